#pragma once

#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "data/model/local_vpn_settings.h"

namespace tovrin::db {
class AppDatabase;
}

namespace tovrin {

// A stored settings list that is JSON but not an array.
class SettingsTypeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The device-wide VPN settings, kept in settings row 1.
class SettingsDataSource {
 public:
  virtual ~SettingsDataSource() = default;
  // Throws when the row is missing (db::StateException), when a list column is not JSON
  // (the JSON reader's parse error) or not an array (SettingsTypeException).
  virtual QCoro::Task<model::LocalVpnSettings> getLocalVpnSettings() = 0;
  virtual QCoro::Task<void> setLocalVpnSettings(model::LocalVpnSettings settings) = 0;
};

class SettingsDataSourceImpl final : public SettingsDataSource {
 public:
  explicit SettingsDataSourceImpl(db::AppDatabase& database) : database_(database) {}

  QCoro::Task<model::LocalVpnSettings> getLocalVpnSettings() override;
  QCoro::Task<void> setLocalVpnSettings(model::LocalVpnSettings settings) override;

 private:
  db::AppDatabase& database_;
};

}  // namespace tovrin
