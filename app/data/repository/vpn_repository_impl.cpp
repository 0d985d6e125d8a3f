#include "data/repository/vpn_repository_impl.h"

namespace tovrin {

QCoro::Task<Broadcast<model::VpnState>> VpnRepositoryImpl::startListenToStates(
    QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig,
    model::RoutingProfile routingProfile, model::Server server) {
  VpnDataSource& source = dataSource_;
  co_await source.start(std::move(excludedRoutes), std::move(perAppSplitConfig), std::move(routingProfile),
                        std::move(server));
  Broadcast<model::VpnState> states = source.stateStream();
  co_return states;
}

QCoro::Task<void> VpnRepositoryImpl::stop() { co_await dataSource_.stop(); }

QCoro::Task<model::VpnState> VpnRepositoryImpl::requestState() { co_return co_await dataSource_.requestState(); }

QCoro::Task<model::VpnConnectionSnapshot> VpnRepositoryImpl::requestConnectionSnapshot() {
  co_return co_await dataSource_.requestConnectionSnapshot();
}

QCoro::Task<Broadcast<model::VpnLog>> VpnRepositoryImpl::listenToLogs() {
  Broadcast<model::VpnLog> logs = dataSource_.logStream();
  co_return logs;
}

QCoro::Task<void> VpnRepositoryImpl::updateConfiguration(QStringList excludedRoutes,
                                                         model::AndroidPerAppSplitConfig perAppSplitConfig,
                                                         model::RoutingProfile routingProfile, model::Server server) {
  co_await dataSource_.updateConfiguration(std::move(excludedRoutes), std::move(perAppSplitConfig),
                                           std::move(routingProfile), std::move(server));
}

QCoro::Task<void> VpnRepositoryImpl::deleteConfiguration() { co_await dataSource_.deleteConfiguration(); }

}  // namespace tovrin
