#include "di/repository_factory.h"

#include "di/app_services.h"

namespace tovrin {

RepositoryFactoryImpl::~RepositoryFactoryImpl() = default;

ServerRepository& RepositoryFactoryImpl::serverRepository() {
  if (!serverRepository_) {
    serverRepository_ = std::make_unique<ServerRepositoryImpl>(dependencies_.serverDataSource(),
                                                               dependencies_.routingDataSource());
  }
  return *serverRepository_;
}

RoutingRepository& RepositoryFactoryImpl::routingRepository() {
  if (!routingRepository_) routingRepository_ = std::make_unique<RoutingRepositoryImpl>(dependencies_.routingDataSource());
  return *routingRepository_;
}

VpnRepository& RepositoryFactoryImpl::vpnRepository() {
  if (!vpnRepository_) vpnRepository_ = std::make_unique<VpnRepositoryImpl>(dependencies_.vpnDataSource());
  return *vpnRepository_;
}

MobileApiClient& RepositoryFactoryImpl::apiClient() {
  if (!apiClient_) apiClient_ = std::make_unique<MobileApiClient>(services_.makeKelvoClient());
  return *apiClient_;
}

PushNotificationService& RepositoryFactoryImpl::pushNotificationService() {
  if (!pushNotificationService_) pushNotificationService_ = std::make_unique<PushNotificationServiceImpl>();
  return *pushNotificationService_;
}

}  // namespace tovrin
