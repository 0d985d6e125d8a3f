#pragma once

#include "common/analytics/platform_services.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/auth_repository_impl.h"
#include "data/repository/device_pairing_repository_impl.h"
#include "data/services/device_identity_service.h"
#include "data/services/firebase_auth_service.h"
#include "data/repository/routing_repository_impl.h"
#include "data/repository/server_repository_impl.h"
#include "data/repository/vpn_repository_impl.h"
#include "di/dependency_factory.h"

#include <memory>

namespace tovrin {

class AppServices;

// Owns the repositories and the backend-facing services of one start, made on first use over
// the dependency factory. Lives as long as the screens (its repositories' coroutines use them
// after suspensions).
class RepositoryFactory {
 public:
  virtual ~RepositoryFactory() = default;
  virtual DependencyFactory& dependencies() = 0;
  virtual ServerRepository& serverRepository() = 0;
  virtual RoutingRepository& routingRepository() = 0;
  virtual VpnRepository& vpnRepository() = 0;
  virtual MobileApiClient& apiClient() = 0;
  virtual PushNotificationService& pushNotificationService() = 0;
  virtual TokenStorage& tokenStorage() = 0;
  virtual DeviceIdentityService& deviceIdentity() = 0;
  virtual FirebaseAuthService& firebaseAuth() = 0;
  virtual AuthRepository& authRepository() = 0;
  virtual DevicePairingRepository& devicePairingRepository() = 0;
};

class RepositoryFactoryImpl final : public RepositoryFactory {
 public:
  RepositoryFactoryImpl(DependencyFactory& dependencies, AppServices& services)
      : dependencies_(dependencies), services_(services) {}
  ~RepositoryFactoryImpl() override;

  DependencyFactory& dependencies() override { return dependencies_; }
  ServerRepository& serverRepository() override;
  RoutingRepository& routingRepository() override;
  VpnRepository& vpnRepository() override;
  MobileApiClient& apiClient() override;
  PushNotificationService& pushNotificationService() override;
  TokenStorage& tokenStorage() override;
  DeviceIdentityService& deviceIdentity() override;
  FirebaseAuthService& firebaseAuth() override;
  AuthRepository& authRepository() override;
  DevicePairingRepository& devicePairingRepository() override;

 private:
  DependencyFactory& dependencies_;
  AppServices& services_;
  std::unique_ptr<ServerRepositoryImpl> serverRepository_;
  std::unique_ptr<RoutingRepositoryImpl> routingRepository_;
  std::unique_ptr<VpnRepositoryImpl> vpnRepository_;
  std::unique_ptr<MobileApiClient> apiClient_;
  std::unique_ptr<PushNotificationServiceImpl> pushNotificationService_;
  std::unique_ptr<DeviceIdentityService> deviceIdentity_;
  std::unique_ptr<NoFirebaseAuthService> firebaseAuth_;
  // Last: it uses everything above.
  std::unique_ptr<AuthRepositoryImpl> authRepository_;
  std::unique_ptr<DevicePairingRepositoryImpl> devicePairingRepository_;
};

}  // namespace tovrin
