#include "data/repository/routing_repository_impl.h"

namespace tovrin {

QCoro::Task<model::RoutingProfile> RoutingRepositoryImpl::addNewProfile(QString name, model::RoutingMode defaultMode,
                                                                        QStringList bypassRules, QStringList vpnRules) {
  co_return co_await routingDataSource_.addNewProfile(std::move(name), defaultMode, std::move(bypassRules),
                                                      std::move(vpnRules));
}

QCoro::Task<void> RoutingRepositoryImpl::deleteProfile(std::int64_t id) { co_await routingDataSource_.deleteProfile(id); }

QCoro::Task<void> RoutingRepositoryImpl::setRules(std::int64_t profileId, model::RoutingMode mode, QStringList rules) {
  co_await routingDataSource_.setRules(profileId, mode, std::move(rules));
}

QCoro::Task<void> RoutingRepositoryImpl::setDefaultRoutingMode(std::int64_t profileId, model::RoutingMode mode) {
  co_await routingDataSource_.setDefaultRoutingMode(profileId, mode);
}

QCoro::Task<void> RoutingRepositoryImpl::setProfileName(std::int64_t profileId, QString name) {
  co_await routingDataSource_.setProfileName(profileId, std::move(name));
}

}  // namespace tovrin
