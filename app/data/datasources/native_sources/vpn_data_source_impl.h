#pragma once

#include "corvel/domain/corvel.h"
#include "data/datasources/native_sources/vpn_data_source.h"

#include <functional>
#include <optional>

namespace tovrin {

class VpnDataSourceImpl final : public VpnDataSource {
 public:
  // The normal form of a domain rule, or nothing when the rule is not a domain.
  using DomainParser = std::function<std::optional<QString>(const QString& rule)>;

  VpnDataSourceImpl(corvel::Corvel& corvel, DomainParser tryParseDomain);

  Broadcast<model::VpnState> stateStream() override { return stateStream_; }
  Broadcast<model::VpnLog> logStream() override { return logStream_; }
  QCoro::Task<void> start(QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig,
                          model::RoutingProfile routingProfile, model::Server server) override;
  QCoro::Task<void> stop() override;
  QCoro::Task<model::VpnState> requestState() override;
  QCoro::Task<model::VpnConnectionSnapshot> requestConnectionSnapshot() override;
  QCoro::Task<void> updateConfiguration(QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig,
                                        model::RoutingProfile routingProfile, model::Server server) override;
  QCoro::Task<void> deleteConfiguration() override;

  // The tunnel configuration for a server, its effective routing profile and excluded routes.
  corvel::Configuration buildConfiguration(const model::Server& server, const model::RoutingProfile& routingProfile,
                                           const QStringList& excludedRoutes) const;
  // The active rule list: other rules first, then each domain and its "*." form, no repeats.
  QStringList exclusionsByMode(const model::RoutingProfile& routingProfile) const;

  static model::VpnState toVpnState(corvel::VpnManagerState state);
  static corvel::AndroidPerAppSplitConfig mapPerAppConfig(const model::AndroidPerAppSplitConfig& config);
  static model::VpnLog toVpnLog(const corvel::QueryLogRow& row);

 private:
  corvel::Corvel& corvel_;
  DomainParser tryParseDomain_;
  Broadcast<model::VpnState> stateStream_;
  Broadcast<model::VpnLog> logStream_;
  Subscription stateSub_;
  Subscription logSub_;
};

}  // namespace tovrin
