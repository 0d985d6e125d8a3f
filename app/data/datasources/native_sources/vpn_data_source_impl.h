/*
 * Puts the corvel engine behind the VpnDataSource interface. Each task override forwards at once
 * to a private coroutine of matching purpose and returns its ScopedTask as the QCoro::Task that
 * callers expect, while the stream getters return the two Broadcast members. The static functions
 * need no instance: they translate between the app's model types and corvel's, covering
 * configuration, state, split settings and log rows. The order of the data members also fixes the
 * order of teardown.
 */
#pragma once

#include "common/async/lifetime_scope.h"
#include "corvel/domain/corvel.h"
#include "data/datasources/native_sources/vpn_data_source.h"

#include <optional>

namespace tovrin {

class VpnDataSourceImpl final : public VpnDataSource {
 public:
  explicit VpnDataSourceImpl(corvel::Corvel& corvel);

  Broadcast<model::VpnState> stateStream() override { return stateStream_; }
  Broadcast<model::VpnLog> logStream() override { return logStream_; }
  // Not a coroutine itself: it takes its arguments by value and moves them on, so startScoped owns
  // its copies and does not depend on the caller's objects while it is suspended.
  QCoro::Task<void> start(QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig,
                          model::RoutingProfile routingProfile, model::Server server) override {
    return startScoped(std::move(excludedRoutes), std::move(perAppSplitConfig), std::move(routingProfile),
                       std::move(server));
  }
  QCoro::Task<void> stop() override { return stopScoped(); }
  QCoro::Task<model::VpnState> requestState() override { return requestStateScoped(); }
  QCoro::Task<model::VpnConnectionSnapshot> requestConnectionSnapshot() override {
    return requestConnectionSnapshotScoped();
  }
  QCoro::Task<void> updateConfiguration(QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig,
                                        model::RoutingProfile routingProfile, model::Server server) override {
    return updateConfigurationScoped(std::move(excludedRoutes), std::move(perAppSplitConfig),
                                     std::move(routingProfile), std::move(server));
  }
  QCoro::Task<void> deleteConfiguration() override { return deleteConfigurationScoped(); }

  // The tunnel configuration for a server, its effective routing profile and excluded routes.
  // Throws PlatformException("invalid_endpoint_port") for an address whose port is above 65535.
  static corvel::Configuration buildConfiguration(const model::Server& server,
                                                  const model::RoutingProfile& routingProfile,
                                                  const QStringList& excludedRoutes);
  // The active rule list: other rules first, then each domain and its "*." form, no repeats.
  static QStringList exclusionsByMode(const model::RoutingProfile& routingProfile);

  static model::VpnState toVpnState(corvel::VpnManagerState state);
  static corvel::AndroidPerAppSplitConfig mapPerAppConfig(const model::AndroidPerAppSplitConfig& config);
  static model::VpnLog toVpnLog(const corvel::QueryLogRow& row);

  // The reference is mutable and points into this object, so it must not be kept after the object
  // is destroyed.
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<void> startScoped(QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig,
                               model::RoutingProfile routingProfile, model::Server server);
  ScopedTask<void> stopScoped();
  ScopedTask<model::VpnState> requestStateScoped();
  ScopedTask<model::VpnConnectionSnapshot> requestConnectionSnapshotScoped();
  ScopedTask<void> updateConfigurationScoped(QStringList excludedRoutes,
                                             model::AndroidPerAppSplitConfig perAppSplitConfig,
                                             model::RoutingProfile routingProfile, model::Server server);
  ScopedTask<void> deleteConfigurationScoped();
  void listenStates();
  void listenLogs();

  // Held by reference and not owned, so the engine must outlive this object.
  corvel::Corvel& corvel_;
  Broadcast<model::VpnState> stateStream_;
  Broadcast<model::VpnLog> logStream_;
  // Declared after the broadcasts: members are destroyed in reverse order, so both subscriptions
  // go before the streams above them.
  Subscription stateSub_;
  Subscription logSub_;
  // Kept last so that it is destroyed first, while the subscriptions, the streams and the engine
  // reference still exist. A member added below it would be gone before the scope ends.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
