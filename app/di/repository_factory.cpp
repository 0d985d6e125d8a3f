#include "di/repository_factory.h"

#include "di/app_services.h"

namespace tovrin {

RepositoryFactoryImpl::~RepositoryFactoryImpl() {
  // What holds the auth repository goes before it.
  telegramAuthRepository_.reset();
  devicePairingRepository_.reset();
  referralActivation_.reset();
  referralRepository_.reset();
  billingRepository_.reset();
  subscriptionRepository_.reset();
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

TelegramAuthRepository& RepositoryFactoryImpl::telegramAuthRepository() {
  if (!telegramAuthRepository_) {
    authRepository();
    telegramAuthRepository_ = std::make_unique<TelegramAuthRepositoryImpl>(TelegramAuthRepositoryImpl::Dependencies{
        .api = apiClient(),
        .auth = *authRepository_,
        .identity = deviceIdentity(),
        .firebase = firebaseAuth(),
        .clock = services_.clock(),
        .timers = services_.timers(),
    });
  }
  return *telegramAuthRepository_;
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

SubscriptionRepository& RepositoryFactoryImpl::subscriptionRepository() {
  if (!subscriptionRepository_) {
    subscriptionRepository_ =
        std::make_unique<SubscriptionRepositoryImpl>(apiClient(), authRepository(), tokenStorage(), services_.clock());
  }
  return *subscriptionRepository_;
}

BillingRepository& RepositoryFactoryImpl::billingRepository() {
  if (!billingRepository_) billingRepository_ = std::make_unique<BillingRepositoryImpl>(apiClient(), authRepository());
  return *billingRepository_;
}

ReferralRepository& RepositoryFactoryImpl::referralRepository() {
  if (!referralRepository_) referralRepository_ = std::make_unique<ReferralRepositoryImpl>(apiClient(), authRepository());
  return *referralRepository_;
}

SettingsRepository& RepositoryFactoryImpl::settingsRepository() {
  if (!settingsRepository_) settingsRepository_ = std::make_unique<SettingsRepositoryImpl>(dependencies_.settingsDataSource());
  return *settingsRepository_;
}

PendingReferralCodeStorage& RepositoryFactoryImpl::pendingReferralCodes() {
  if (!pendingReferralCodes_) pendingReferralCodes_ = std::make_unique<PendingReferralCodeStorage>(services_.preferences());
  return *pendingReferralCodes_;
}

ReferralActivationService& RepositoryFactoryImpl::referralActivation() {
  if (!referralActivation_) {
    referralActivation_ = std::make_unique<ReferralActivationService>(ReferralActivationService::Dependencies{
        pendingReferralCodes(), tokenStorage(), referralRepository(), subscriptionRepository(), accessUpdates_});
  }
  return *referralActivation_;
}

}  // namespace tovrin
