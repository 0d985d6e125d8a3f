#include "di/repository_factory.h"

#include "di/app_services.h"

namespace tovrin {

RepositoryFactoryImpl::~RepositoryFactoryImpl() {
  devicePairingRepository_.reset();
  authRepository_.reset();
}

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

TokenStorage& RepositoryFactoryImpl::tokenStorage() { return services_.tokenStorage(); }

DeviceIdentityService& RepositoryFactoryImpl::deviceIdentity() {
  if (!deviceIdentity_) {
    AppServices* services = &services_;
    deviceIdentity_ = std::make_unique<DeviceIdentityService>(
        services_.deviceInfo(), services_.tokenStorage(), services_.random(),
        [services] { return services->environment().appVersion; });
  }
  return *deviceIdentity_;
}

FirebaseAuthService& RepositoryFactoryImpl::firebaseAuth() {
  if (!firebaseAuth_) firebaseAuth_ = std::make_unique<NoFirebaseAuthService>();
  return *firebaseAuth_;
}

AuthRepository& RepositoryFactoryImpl::authRepository() {
  if (!authRepository_) {
    authRepository_ = std::make_unique<AuthRepositoryImpl>(AuthRepositoryDependencies{
        .api = apiClient(),
        .storage = tokenStorage(),
        .deviceIdentity = deviceIdentity(),
        .firebase = firebaseAuth(),
        .push = pushNotificationService(),
        .accessState = services_.subscriptionAccessState(),
        .identityAvailability = services_.deviceIdentityAvailability(),
        .clock = services_.clock(),
        .timers = services_.timers(),
    });
  }
  return *authRepository_;
}

DevicePairingRepository& RepositoryFactoryImpl::devicePairingRepository() {
  if (!devicePairingRepository_) {
    authRepository();
    devicePairingRepository_ = std::make_unique<DevicePairingRepositoryImpl>(DevicePairingRepositoryDependencies{
        .auth = *authRepository_,
        .api = apiClient(),
        .storage = tokenStorage(),
        .clock = services_.clock(),
        .fingerprint = systemPairingFingerprint(),
    });
  }
  return *devicePairingRepository_;
}

}  // namespace tovrin
