/*
 * Assembles the repositories and services of a run into one object graph. A getter builds its
 * object on the first call and pulls the parts it depends on through other getters, so asking for
 * one repository can create a whole chain beneath it, and later callers share those parts. A
 * member is set only after its constructor arguments are ready, so getters must not depend on each
 * other in a circle: that would recurse without end. Process-wide parts come from AppServices and
 * the data sources from the dependency factory; teardown runs from the users down to what they
 * use.
 */
#include "di/repository_factory.h"

#include "di/app_services.h"

#include "data/services/remote_config/remote_config_service.h"

namespace tovrin {

// Each reset comes before those of the objects it was built from: the checkout flow before billing
// and managed servers, the login sources before referral activation and subscriptions. A new
// repository that uses another one needs its place in this order. Members not reset here, such as
// the API client, are still alive during this body and go after it.
RepositoryFactoryImpl::~RepositoryFactoryImpl() {
  checkoutFlow_.reset();
  // What holds the auth repository goes before it.
  telegramAuthRepository_.reset();
  loginAccountSources_.reset();
  managedServerRepository_.reset();
  devicePairingRepository_.reset();
  referralActivation_.reset();
  referralRepository_.reset();
  billingRepository_.reset();
  subscriptionRepository_.reset();
  authRepository_.reset();
}

ServerRepository& RepositoryFactoryImpl::serverRepository() {
  if (!serverRepository_) {
    // The routing data source is the same object that routingRepository() uses, so both
    // repositories work through one source.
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
  // Held by shared pointer because managedServerRepository() takes a share of it; the other
  // repositories get a plain reference to the same client.
  if (!apiClient_) apiClient_ = std::make_shared<MobileApiClient>(services_.makeKelvoClient());
  return *apiClient_;
}

PushNotificationService& RepositoryFactoryImpl::pushNotificationService() {
  if (!pushNotificationService_) pushNotificationService_ = std::make_unique<PushNotificationServiceImpl>();
  return *pushNotificationService_;
}

// Belongs to AppServices, so the stored session does not depend on the lifetime of this factory.
TokenStorage& RepositoryFactoryImpl::tokenStorage() { return services_.tokenStorage(); }

DeviceIdentityService& RepositoryFactoryImpl::deviceIdentity() {
  if (!deviceIdentity_) {
    // The callback captures the services and not this factory, and reads the version when it is
    // called, not when the service is built.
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
    // The initialisers run in order and build the client, the device identity and the other parts
    // before the repository's constructor starts.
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
    // Called for its effect: the initialiser below dereferences authRepository_ directly, which is
    // still null when nobody asked for the auth repository before.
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
    // Fills authRepository_ before it is dereferenced below, since pairing may be the first to
    // need it.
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
    // C++ leaves the evaluation order of these arguments open. Either order works, because
    // authRepository() itself goes through apiClient() and both end up with the same client.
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
    // These initialisers have no field names, so they must follow the order of the fields in
    // Dependencies. The referral and subscription repositories are built here if needed, which is
    // why the destructor resets this service before them.
    referralActivation_ = std::make_unique<ReferralActivationService>(ReferralActivationService::Dependencies{
        pendingReferralCodes(), tokenStorage(), referralRepository(), subscriptionRepository(), accessUpdates_});
  }
  return *referralActivation_;
}

namespace {

// The cached remote configuration's reachability settings, when one is cached.
QCoro::Task<std::optional<ReachabilityScheduler::Settings>> cachedReachabilitySettings(
    std::shared_ptr<RemoteConfigService> config) {
  // The coroutine's own copy of the shared pointer keeps the configuration service alive across
  // the suspension, even if AppServices lets go of it meanwhile.
  std::optional<RemoteConfigData> cached;
  try {
    cached = co_await config->fetchCachedConfig();
  } catch (...) {
    // An unreadable cache counts as none.
  }
  // Nothing cached and a failed read end the same way: the caller gets no settings, not an
  // exception.
  if (!cached) co_return std::nullopt;
  co_return ReachabilityScheduler::Settings{.intervalHours = cached->reachabilityProbeIntervalHours,
                                            .percent = cached->reachabilityProbePercent};
}

}  // namespace

ManagedServerRepository& RepositoryFactoryImpl::managedServerRepository() {
  if (!managedServerRepository_) {
    // Makes sure apiClient_ is set; the initialiser below copies the shared pointer itself and
    // would otherwise copy an empty one.
    apiClient();
    AppServices* services = &services_;
    // Tunnel state, network type and reachability settings are passed as callbacks, so each call
    // sees the current value and not the one at construction. It also means that building this
    // repository does not create the remote configuration service; the first request for the
    // settings does. The callbacks hold the services' address, so they must not run after
    // AppServices is gone.
    managedServerRepository_ = std::make_unique<ManagedServerRepositoryImpl>(ManagedServerRepositoryImpl::Dependencies{
        .apiClient = apiClient_,
        .authorized = ManagedServerRepositoryImpl::authorizedBy(authRepository()),
        .database = dependencies_.database(),
        .protector = services_.serverPasswordProtector(),
        .mirror = services_.mirrorCatalog(),
        .transport = &services_.apiTransport(),
        .isTunnelConnected = [services] { return services->tunnelConnected().isConnected(); },
        .preferences = services_.preferences(),
        .clock = services_.clock(),
        .timers = services_.timers(),
        .diagnostics = services_.diagnostics(),
        .reachabilitySettings = [services] { return cachedReachabilitySettings(services->remoteConfig()); },
        .networkType = [services] { return services->networkContext().type(); },
        .random = services_.random(),
        .probe = {},
    });
  }
  return *managedServerRepository_;
}

LoginAccountSources& RepositoryFactoryImpl::loginAccountSources() {
  if (!loginAccountSources_) {
    // A first call here can build much of the account side. For example, subscriptionRepository()
    // creates the client and the auth repository, then referralActivation() finds that
    // subscription repository already made and reuses it.
    loginAccountSources_ = std::make_unique<LoginAccountSourcesImpl>(LoginAccountSourcesImpl::Dependencies{
        .access = subscriptionRepository(),
        .referrals = referralActivation(),
        .catalog = managedServerRepository(),
        .clock = services_.clock(),
    });
  }
  return *loginAccountSources_;
}

GoogleSignInService& RepositoryFactoryImpl::loginGoogleSignIn() {
  if (!loginGoogleSignIn_) {
    OAuthBrowserWindow* window = services_.environment().googleSignInWindow;
    // The fallback window is kept in a member because the service is handed a reference to it. The
    // environment is read only on the first call; a window set later is not picked up.
    if (window == nullptr) {
      ownGoogleWindow_ = std::make_unique<UnavailableOAuthBrowserWindow>();
      window = ownGoogleWindow_.get();
    }
    loginGoogleSignIn_ = std::make_unique<GoogleSignInServiceImpl>(GoogleSignInSettings::fromBuild(), *window,
                                                                   services_.timers(), services_.random());
  }
  return *loginGoogleSignIn_;
}

HomeDiagnostics& RepositoryFactoryImpl::homeDiagnostics() {
  // The report service belongs to AppServices and is made by this call if nothing used it before.
  if (!homeDiagnostics_) homeDiagnostics_ = std::make_unique<DiagnosticReportHomeDiagnostics>(services_.diagnosticReports());
  return *homeDiagnostics_;
}

AppMetricaService& RepositoryFactoryImpl::purchaseAnalytics() {
  if (!purchaseAnalytics_) {
    // Must be set before the next line dereferences it, and stays a member because the analytics
    // service receives it by reference.
    purchasePreferences_ = std::make_unique<StoredTextPreferences>(services_.preferences());
    purchaseAnalytics_ = std::make_unique<AppMetricaService>(*purchasePreferences_);
  }
  return *purchaseAnalytics_;
}

SubscriptionCheckoutFlow& RepositoryFactoryImpl::subscriptionCheckoutFlow() {
  if (!checkoutFlow_) {
    // Asking for the managed servers also creates the AppDatabase object and the API transport if
    // nothing did so earlier. The flow refers to the billing, auth and server repositories, so the
    // destructor drops it first.
    checkoutFlow_ = std::make_unique<SubscriptionCheckoutFlow>(SubscriptionCheckoutFlow::Dependencies{
        .billing = billingRepository(),
        .auth = authRepository(),
        .servers = managedServerRepository(),
        .analytics = purchaseAnalytics(),
        .guard = checkoutFlowGuard(),
        .clock = services_.clock(),
        .timers = services_.timers(),
    });
  }
  return *checkoutFlow_;
}

}  // namespace tovrin
