/*
 * Implements the VPN repository interface as a thin layer over one data source. The asynchronous
 * overrides are not coroutines themselves: each calls its private scoped counterpart and returns
 * that task as the interface's task type. The state stream is the exception, being passed through
 * directly.
 */
#pragma once

#include "common/async/lifetime_scope.h"
#include "data/datasources/native_sources/vpn_data_source.h"
#include "data/repository/vpn_repository.h"

namespace tovrin {

class VpnRepositoryImpl final : public VpnRepository {
 public:
  // Keeps a reference, not a copy: the data source must outlive this object.
  explicit VpnRepositoryImpl(VpnDataSource& dataSource) : dataSource_(dataSource) {}

  Broadcast<model::VpnState> stateStream() override { return dataSource_.stateStream(); }
  QCoro::Task<Broadcast<model::VpnState>> startListenToStates(QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig, model::RoutingProfile routingProfile, model::Server server) override {
    // The arguments are moved into by-value parameters, so the coroutine's own frame holds them
    // while it is suspended and the caller's objects need not live on.
    return startListenToStatesScoped(std::move(excludedRoutes), std::move(perAppSplitConfig), std::move(routingProfile), std::move(server));
  }
  QCoro::Task<void> stop() override { return stopScoped(); }
  QCoro::Task<model::VpnState> requestState() override { return requestStateScoped(); }
  QCoro::Task<model::VpnConnectionSnapshot> requestConnectionSnapshot() override {
    return requestConnectionSnapshotScoped();
  }
  QCoro::Task<Broadcast<model::VpnLog>> listenToLogs() override { return listenToLogsScoped(); }
  QCoro::Task<void> updateConfiguration(QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig, model::RoutingProfile routingProfile, model::Server server) override {
    return updateConfigurationScoped(std::move(excludedRoutes), std::move(perAppSplitConfig), std::move(routingProfile), std::move(server));
  }
  QCoro::Task<void> deleteConfiguration() override { return deleteConfigurationScoped(); }

 private:
  VpnDataSource& dataSource_;

 public:
  // Hands out the member itself, so the reference is good only as long as this object.
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<void> updateConfigurationScoped(QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig, model::RoutingProfile routingProfile, model::Server server);
  ScopedTask<Broadcast<model::VpnState>> startListenToStatesScoped(QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig, model::RoutingProfile routingProfile, model::Server server);
  ScopedTask<void> stopScoped();
  ScopedTask<model::VpnState> requestStateScoped();
  ScopedTask<model::VpnConnectionSnapshot> requestConnectionSnapshotScoped();
  ScopedTask<Broadcast<model::VpnLog>> listenToLogsScoped();
  ScopedTask<void> deleteConfigurationScoped();
  // Declared last, so it is destroyed first, before the other members.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
