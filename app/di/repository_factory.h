/*
 * Hands out the repositories and services of one run through an abstract factory, so callers
 * depend on interfaces while one implementation holds the instances. Accessors return references
 * and ownership stays inside; AppRootServices, for example, asks again at each use instead of
 * storing what it gets. The implementation mixes two kinds of member: smart pointers that start
 * empty, and hand-over services held by value that exist from construction. Member order carries
 * meaning, because it fixes the order of both construction and destruction.
 */
#pragma once

#include "common/analytics/app_metrica_service.h"
#include "common/analytics/platform_services.h"
#include "common/analytics/stored_text_preferences.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/auth_repository_impl.h"
#include "data/repository/managed_server_repository_impl.h"
#include "data/repository/device_pairing_repository_impl.h"
#include "data/services/device_identity_service.h"
#include "data/services/firebase_auth_service.h"
#include "data/repository/routing_repository_impl.h"
#include "data/repository/server_repository_impl.h"
#include "data/repository/vpn_repository_impl.h"
#include "data/repository/billing_repository.h"
#include "data/repository/referral_repository.h"
#include "data/repository/settings_repository.h"
#include "data/repository/subscription_repository_impl.h"
#include "data/repository/telegram_auth_repository_impl.h"
#include "data/services/access_update_service.h"
#include "data/services/checkout_deep_link_service.h"
#include "data/services/checkout_flow_guard.h"
#include "data/services/pending_referral_code_storage.h"
#include "data/services/referral_activation_service.h"
#include "data/services/subscription_checkout_flow.h"
#include "data/services/telegram_auth_deep_link_service.h"
#include "data/services/google_sign_in_service_impl.h"
#include "di/dependency_factory.h"
#include "feature/login/login_account_sources.h"
#include "feature/vpn_home/home_diagnostics.h"

#include <memory>

namespace tovrin {

// Only a reference is stored here, so the declaration is enough; code that calls into it includes
// di/app_services.h itself.
class AppServices;

// Owns the repositories and the backend-facing services of one start, made on first use over
// the dependency factory. Lives as long as the screens (its repositories' coroutines use them
// after suspensions).
class RepositoryFactory {
 public:
  // Virtual so that an owner holding the interface destroys the implementation together with the
  // services it owns.
  virtual ~RepositoryFactory() = default;
  // Gives access to what lies below the repositories: the preset catalog set-up takes
  // serverDataSource() from here.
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
  // AppRootServices uses it in three ways: pairDevice() and a deferred match join this
  // installation, approveDevicePairing() approves a pairing by its token.
  virtual DevicePairingRepository& devicePairingRepository() = 0;
  virtual TelegramAuthRepository& telegramAuthRepository() = 0;
  virtual SubscriptionRepository& subscriptionRepository() = 0;
  virtual BillingRepository& billingRepository() = 0;
  virtual ReferralRepository& referralRepository() = 0;
  virtual SettingsRepository& settingsRepository() = 0;
  // The hand-overs of this run: fresh access records, checkout tokens and invite codes.
  virtual AccessUpdateService& accessUpdates() = 0;
  // Asked with isKnown() before a token from a link is emitted; a known token goes no further.
  virtual CheckoutFlowGuard& checkoutFlowGuard() = 0;
  virtual CheckoutDeepLinkService& checkoutDeepLinks() = 0;
  virtual PendingReferralCodeStorage& pendingReferralCodes() = 0;
  // Its applyPendingOrMatched() gives an empty result when no referral was applied, so callers
  // check that before reading the reward.
  virtual ReferralActivationService& referralActivation() = 0;
  // The Telegram sign-in links that come back into the client.
  virtual TelegramAuthDeepLinkService& telegramAuthDeepLinks() = 0;
  // The managed server catalog in the local store, synced from the backend.
  virtual ManagedServerRepository& managedServerRepository() = 0;
  // What the login screen reads of the account after a sign-in.
  virtual LoginAccountSources& loginAccountSources() = 0;
  // The login screen's own Google sign-in, apart from the session's identity service.
  virtual GoogleSignInService& loginGoogleSignIn() = 0;
  // The support journal as the home screen writes to it.
  virtual HomeDiagnostics& homeDiagnostics() = 0;
  // What every purchase road of this run shares: the purchase analytics and its memos, and the
  // check of a returned checkout (each road keeps its own return tokens).
  virtual AppMetricaService& purchaseAnalytics() = 0;
  virtual SubscriptionCheckoutFlow& subscriptionCheckoutFlow() = 0;
};

// Holds one slot per service. Destruction runs through the fields in reverse order of declaration,
// whatever order the accessors were first called in: if routingRepository_ is made before
// serverRepository_, it still goes first, being declared later.
class RepositoryFactoryImpl final : public RepositoryFactory {
 public:
  // Does no more than store the two references and build the value members. Both arguments must
  // outlive this object; ApplicationRoot sees to this for AppServices by clearing its
  // initialization result before it resets services_.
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
  TelegramAuthRepository& telegramAuthRepository() override;
  SubscriptionRepository& subscriptionRepository() override;
  BillingRepository& billingRepository() override;
  ReferralRepository& referralRepository() override;
  SettingsRepository& settingsRepository() override;
  // Needs no creation step: the service is a value member, so the object pairThisDeviceScoped
  // emits on is the one every other caller of this accessor gets.
  AccessUpdateService& accessUpdates() override { return accessUpdates_; }
  CheckoutFlowGuard& checkoutFlowGuard() override { return checkoutFlowGuard_; }
  CheckoutDeepLinkService& checkoutDeepLinks() override { return checkoutDeepLinks_; }
  PendingReferralCodeStorage& pendingReferralCodes() override;
  ReferralActivationService& referralActivation() override;
  TelegramAuthDeepLinkService& telegramAuthDeepLinks() override { return telegramAuthDeepLinks_; }
  ManagedServerRepository& managedServerRepository() override;
  LoginAccountSources& loginAccountSources() override;
  GoogleSignInService& loginGoogleSignIn() override;
  HomeDiagnostics& homeDiagnostics() override;
  AppMetricaService& purchaseAnalytics() override;
  SubscriptionCheckoutFlow& subscriptionCheckoutFlow() override;

 private:
  DependencyFactory& dependencies_;
  AppServices& services_;
  // Kept as the concrete class while the accessor returns the interface, so callers stay bound to
  // the interface alone.
  std::unique_ptr<ServerRepositoryImpl> serverRepository_;
  std::unique_ptr<RoutingRepositoryImpl> routingRepository_;
  std::unique_ptr<VpnRepositoryImpl> vpnRepository_;
  // The one slot with shared ownership: a holder of another copy can keep the client alive after
  // this factory is gone. The plain reference from apiClient() gives no such hold.
  std::shared_ptr<MobileApiClient> apiClient_;
  std::unique_ptr<PushNotificationServiceImpl> pushNotificationService_;
  std::unique_ptr<DeviceIdentityService> deviceIdentity_;
  std::unique_ptr<NoFirebaseAuthService> firebaseAuth_;
  // Last: it uses everything above.
  std::unique_ptr<AuthRepositoryImpl> authRepository_;
  std::unique_ptr<DevicePairingRepositoryImpl> devicePairingRepository_;
  std::unique_ptr<TelegramAuthRepositoryImpl> telegramAuthRepository_;
  std::unique_ptr<SubscriptionRepositoryImpl> subscriptionRepository_;
  std::unique_ptr<BillingRepositoryImpl> billingRepository_;
  std::unique_ptr<ReferralRepositoryImpl> referralRepository_;
  std::unique_ptr<SettingsRepositoryImpl> settingsRepository_;
  // This and the value members below are destroyed before the repositories declared above them, so
  // no destructor of those repositories may still use them.
  AccessUpdateService accessUpdates_;
  CheckoutFlowGuard checkoutFlowGuard_;
  // Built from the guard during construction, so checkoutFlowGuard_ must stay declared above this
  // line; the same order makes the guard outlive the links.
  CheckoutDeepLinkService checkoutDeepLinks_{checkoutFlowGuard_};
  std::unique_ptr<PendingReferralCodeStorage> pendingReferralCodes_;
  std::unique_ptr<ReferralActivationService> referralActivation_;
  TelegramAuthDeepLinkService telegramAuthDeepLinks_;
  std::unique_ptr<ManagedServerRepositoryImpl> managedServerRepository_;
  std::unique_ptr<LoginAccountSourcesImpl> loginAccountSources_;
  // Declared before loginGoogleSignIn_, so the window is destroyed after the sign-in service.
  std::unique_ptr<OAuthBrowserWindow> ownGoogleWindow_;
  std::unique_ptr<GoogleSignInServiceImpl> loginGoogleSignIn_;
  std::unique_ptr<DiagnosticReportHomeDiagnostics> homeDiagnostics_;
  // Destroyed after purchaseAnalytics_ and checkoutFlow_, which are declared below; keep new users
  // of these preferences below this line too.
  std::unique_ptr<StoredTextPreferences> purchasePreferences_;
  std::unique_ptr<AppMetricaService> purchaseAnalytics_;
  std::unique_ptr<SubscriptionCheckoutFlow> checkoutFlow_;
};

}  // namespace tovrin
