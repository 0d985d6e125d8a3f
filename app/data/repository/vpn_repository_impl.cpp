/*
 * Each member awaits one call on the data source, and the two stream members hand out its
 * broadcast handles. Nothing is cached, retried or translated here, so an exception from an
 * awaited call passes straight to whoever awaits the task. Configurations are taken by value and
 * moved on, so this layer keeps no copy.
 */
#include "data/repository/vpn_repository_impl.h"

namespace tovrin {

ScopedTask<Broadcast<model::VpnState>> VpnRepositoryImpl::startListenToStatesScoped(
    QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig,
    model::RoutingProfile routingProfile, model::Server server) {
  VpnDataSource& source = dataSource_;
  co_await source.start(std::move(excludedRoutes), std::move(perAppSplitConfig), std::move(routingProfile),
                        std::move(server));
  // Reached only after the start has completed: a start that throws leaves at the await above, and
  // the caller gets no stream.
  Broadcast<model::VpnState> states = source.stateStream();
  co_return states;
}

ScopedTask<void> VpnRepositoryImpl::stopScoped() { co_await dataSource_.stop(); }

ScopedTask<model::VpnState> VpnRepositoryImpl::requestStateScoped() { co_return co_await dataSource_.requestState(); }

ScopedTask<model::VpnConnectionSnapshot> VpnRepositoryImpl::requestConnectionSnapshotScoped() {
  co_return co_await dataSource_.requestConnectionSnapshot();
}

ScopedTask<Broadcast<model::VpnLog>> VpnRepositoryImpl::listenToLogsScoped() {
  // Nothing is awaited here; this is a task only because the interface declares it as one.
  Broadcast<model::VpnLog> logs = dataSource_.logStream();
  co_return logs;
}

ScopedTask<void> VpnRepositoryImpl::updateConfigurationScoped(QStringList excludedRoutes,
                                                         model::AndroidPerAppSplitConfig perAppSplitConfig,
                                                         model::RoutingProfile routingProfile, model::Server server) {
  co_await dataSource_.updateConfiguration(std::move(excludedRoutes), std::move(perAppSplitConfig),
                                           std::move(routingProfile), std::move(server));
}

ScopedTask<void> VpnRepositoryImpl::deleteConfigurationScoped() { co_await dataSource_.deleteConfiguration(); }

}  // namespace tovrin
