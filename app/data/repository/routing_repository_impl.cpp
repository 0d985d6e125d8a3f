/*
 * Carries out each profile change by awaiting one call on the routing data source, with no checks
 * or caching here. The public overrides start these coroutines, and an exception from the data
 * source passes through the await to whoever awaits the override's task.
 */
#include "data/repository/routing_repository_impl.h"

namespace tovrin {

ScopedTask<model::RoutingProfile> RoutingRepositoryImpl::addNewProfileScoped(QString name, model::RoutingMode defaultMode,
                                                                        QStringList bypassRules, QStringList vpnRules) {
  co_return co_await routingDataSource_.addNewProfile(std::move(name), defaultMode, std::move(bypassRules),
                                                      std::move(vpnRules));
}

ScopedTask<void> RoutingRepositoryImpl::deleteProfileScoped(std::int64_t id) { co_await routingDataSource_.deleteProfile(id); }

ScopedTask<void> RoutingRepositoryImpl::setRulesScoped(std::int64_t profileId, model::RoutingMode mode, QStringList rules) {
  // The list belongs to the coroutine frame, so moving it on leaves the caller's copy alone.
  co_await routingDataSource_.setRules(profileId, mode, std::move(rules));
}

ScopedTask<void> RoutingRepositoryImpl::setDefaultRoutingModeScoped(std::int64_t profileId, model::RoutingMode mode) {
  co_await routingDataSource_.setDefaultRoutingMode(profileId, mode);
}

ScopedTask<void> RoutingRepositoryImpl::setProfileNameScoped(std::int64_t profileId, QString name) {
  co_await routingDataSource_.setProfileName(profileId, std::move(name));
}

}  // namespace tovrin
