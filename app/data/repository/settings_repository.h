#pragma once

#include "common/async/lifetime_scope.h"
#include <qcoro/qcorotask.h>

#include "data/model/local_vpn_settings.h"

namespace tovrin {

class SettingsDataSource;

// The device's VPN settings for screens and services.
class SettingsRepository {
 public:
  virtual ~SettingsRepository() = default;
  virtual QCoro::Task<model::LocalVpnSettings> getLocalVpnSettings() = 0;
  virtual QCoro::Task<void> setLocalVpnSettings(model::LocalVpnSettings settings) = 0;
};

// Passes straight through to the data source: the mobile-only default bypass has no desktop
// counterpart, so what was stored is what is read. Data source failures pass on unchanged.
class SettingsRepositoryImpl final : public SettingsRepository {
 public:
  // `source` must outlive the repository.
  explicit SettingsRepositoryImpl(SettingsDataSource& source) : source_(source) {}

  QCoro::Task<model::LocalVpnSettings> getLocalVpnSettings() override;
  QCoro::Task<void> setLocalVpnSettings(model::LocalVpnSettings settings) override;

 private:
  SettingsDataSource& source_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  LifetimeScope lifetime_;
};

}  // namespace tovrin
