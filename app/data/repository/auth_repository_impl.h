#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include "common/time/clock.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/auth_repository.h"
#include "data/repository/stored_auth_session.h"
#include "data/services/device_identity_service.h"
#include "kelvo/models/signin_models.h"

namespace tovrin {

class MobileApiClient;
class TokenStorage;
class FirebaseAuthService;
class PushNotificationService;
class SubscriptionAccessState;

// What the repository is built from; every reference must outlive it.
struct AuthRepositoryDependencies {
  MobileApiClient& api;
  TokenStorage& storage;
  DeviceIdentityService& deviceIdentity;
  FirebaseAuthService& firebase;
  PushNotificationService& push;
  SubscriptionAccessState& accessState;
  DeviceIdentityAvailability& identityAvailability;
  const Clock& clock;
  Timers& timers;
};

// The account session repository. One per process; its background work (the legacy-session
// upgrade) may outlive a call, and whatever still runs when it goes ends at its next wait.
//
// Session generation: every operation that replaces or ends the signed-in state raises it
// before it starts; work that runs for a while compares it with the value it started under
// and gives up with "SESSION_CHANGED" when it moved, revoking credentials that were issued
// to it and did not become current. So a late answer never overwrites a newer sign-in or a
// sign-out.
class AuthRepositoryImpl final : public AuthRepository {
 public:
  static constexpr auto kIdentityTimeout = std::chrono::seconds(8);
  static constexpr auto kFirebaseTimeout = std::chrono::seconds(8);
  // Refresh-capable sessions are renewed this long before they expire.
  static constexpr auto kProactiveRefreshWindow = std::chrono::seconds(300);

  explicit AuthRepositoryImpl(AuthRepositoryDependencies deps);
  ~AuthRepositoryImpl() override;

  QCoro::Task<QString> loginAsGuest() override { return loginAsGuestScoped(); }
  QCoro::Task<QString> loginWithSocial(SocialSignInResult result) override {
    return loginWithSocialScoped(std::move(result));
  }
  QCoro::Task<EmailAuthChallenge> requestEmailCode(QString email) override {
    return requestEmailCodeScoped(std::move(email));
  }
  QCoro::Task<EmailAuthVerificationResult> verifyEmailCode(QString challengeId, QString code) override {
    return verifyEmailCodeScoped(std::move(challengeId), std::move(code));
  }
  QCoro::Task<void> applyAuthorizedSession(kelvo::MobileSessionCredentials credentials) override {
    return applyAuthorizedSessionScoped(std::move(credentials));
  }
  QCoro::Task<void> logout() override { return logoutScoped(); }
  QCoro::Task<void> deleteAccount() override { return deleteAccountScoped(); }
  QCoro::Task<bool> consumeSkipAutoBootstrap() override { return consumeSkipAutoBootstrapScoped(); }
  QCoro::Task<void> schedulePushPermissionPromptAfterLogin() override;

  QCoro::Task<AuthProfile> getCachedProfile() override { return getCachedProfileScoped(); }
  QCoro::Task<AuthProfile> getProfile() override { return getProfileScoped(); }
  QCoro::Task<AuthProfile> syncProfileFromMe() override { return syncProfileFromMeScoped(); }
  QCoro::Task<QString> updateDisplayName(QString name) override { return updateDisplayNameScoped(std::move(name)); }
  QCoro::Task<std::optional<QString>> getDisplayName() override { return getDisplayNameScoped(); }
  QCoro::Task<std::vector<AuthDevice>> getDevices() override { return getDevicesScoped(); }
  QCoro::Task<void> deleteDevice(QString id) override { return deleteDeviceScoped(std::move(id)); }

  Broadcast<AuthSessionEvent>& events() override { return events_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

  // Completes once the background work started so far (the legacy-session upgrade) has
  // ended; await it before the repository and what it was built from go away.
  ScopedTask<void> whenIdle();

  // --- For sign-in roads built beside this class (device pairing, Telegram).

  // Raises the session generation and gives the new value. A sign-in raises it before it
  // sends anything, so that its late answer cannot overwrite a newer sign-in or a sign-out.
  std::uint64_t raiseGeneration() { return ++generation_; }
  std::uint64_t generation() const { return generation_; }
  // Commits `credentials` as the current session under `generation` (from raiseGeneration)
  // and finalizes it. Fails with "SESSION_CHANGED" when the generation moved meanwhile; the
  // credentials are then revoked unless they became current.
  ScopedTask<StoredAuthSession> applyIssuedSession(kelvo::MobileSessionCredentials credentials,
                                                    std::uint64_t generation);
  // The device identity within kIdentityTimeout ("DEVICE_BOOTSTRAP_TIMEOUT" after it).
  ScopedTask<DeviceIdentity> resolveDeviceIdentityForSignIn();
  // Ends issued credentials on the server; never fails.
  ScopedTask<void> revokeIssuedCredentials(kelvo::MobileSessionCredentials credentials);

  // The errors this repository raises.
  static MobileApiException sessionChangedError();
  static MobileApiException autoLoginDisabledError();
  // Codes after which a session is dead and is signed out locally.
  static bool isTerminalSessionError(const MobileApiException& error);
  // Refresh failures after which a new device login is tried instead.
  static bool isRefreshFallbackError(const MobileApiException& error);

 protected:
  QCoro::Task<void> runAuthorized(AuthorizedStep step, bool legacyUpgrade) override {
    return runAuthorizedScoped(std::move(step), legacyUpgrade);
  }

 private:
  struct Flight {
    Future<StoredAuthSession> future;
    std::uint64_t generation = 0;
    std::uint64_t id = 0;
  };

  // The bodies of the overrides above, ending with this repository.
  ScopedTask<void> runAuthorizedScoped(AuthorizedStep step, bool legacyUpgrade);
  ScopedTask<QString> loginAsGuestScoped();
  ScopedTask<QString> loginWithSocialScoped(SocialSignInResult result);
  ScopedTask<EmailAuthChallenge> requestEmailCodeScoped(QString email);
  ScopedTask<EmailAuthVerificationResult> verifyEmailCodeScoped(QString challengeId, QString code);
  ScopedTask<void> applyAuthorizedSessionScoped(kelvo::MobileSessionCredentials credentials);
  ScopedTask<void> logoutScoped();
  ScopedTask<bool> consumeSkipAutoBootstrapScoped();
  ScopedTask<void> deleteAccountScoped();
  ScopedTask<AuthProfile> getCachedProfileScoped();
  ScopedTask<AuthProfile> getProfileScoped();
  ScopedTask<AuthProfile> syncProfileFromMeScoped();
  ScopedTask<QString> updateDisplayNameScoped(QString name);
  ScopedTask<std::optional<QString>> getDisplayNameScoped();
  ScopedTask<std::vector<AuthDevice>> getDevicesScoped();
  ScopedTask<void> deleteDeviceScoped(QString id);

  // Authorised requests and recovery.
  ScopedTask<StoredAuthSession> sessionForRequest();
  // Waits for the flight in `slot` that the caller started, then clears the slot.
  ScopedTask<StoredAuthSession> awaitOwnFlight(std::optional<Flight>& slot);
  ScopedTask<StoredAuthSession> bootstrapSession(std::uint64_t generation);
  ScopedTask<StoredAuthSession> proactiveRefresh(StoredAuthSession session, std::uint64_t generation);
  ScopedTask<void> perform(StoredAuthSession session, AuthorizedStep step, std::uint64_t generation,
                            bool recoveryAllowed, bool legacyUpgrade);
  ScopedTask<void> invalidateTerminalSession(StoredAuthSession session);
  ScopedTask<StoredAuthSession> recover(StoredAuthSession failed, std::uint64_t generation);
  ScopedTask<StoredAuthSession> recoverProper(StoredAuthSession failed, std::uint64_t generation);
  void scheduleLegacyUpgrade(const StoredAuthSession& session, std::uint64_t generation);
  ScopedTask<void> upgradeLegacySession(StoredAuthSession session, std::uint64_t generation);
  QString nextIdempotencyKey();

  // Issued sessions.
  ScopedTask<kelvo::MobileSessionCredentials> requestDeviceSession(std::optional<QString> intent);
  ScopedTask<std::optional<QString>> anonymousUid();
  ScopedTask<StoredAuthSession> commitIssuedSession(StoredAuthSession record,
                                                     kelvo::MobileSessionCredentials credentials,
                                                     std::int64_t expectedEpoch, std::uint64_t generation);
  ScopedTask<void> confirmOwnership(StoredAuthSession written, kelvo::MobileSessionCredentials credentials,
                                     std::uint64_t generation);
  ScopedTask<bool> owns(StoredAuthSession record);
  ScopedTask<void> discardWrittenSession(StoredAuthSession written, kelvo::MobileSessionCredentials credentials);
  // Finalizes a session just written; when the store refuses, the session is discarded and the
  // failure goes on to the caller, so a sign-in reported as failed leaves no session behind.
  ScopedTask<bool> finalizeOrDiscard(StoredAuthSession written, kelvo::MobileSessionCredentials credentials);
  ScopedTask<void> revokeUnlessCurrent(kelvo::MobileSessionCredentials credentials);
  ScopedTask<bool> clearLocalSession(std::optional<std::int64_t> expectedEpoch);
  ScopedTask<AuthProfile> profileAfterSignIn();
  void emitSignedOut();

  bool moved(std::uint64_t generation) const { return generation != generation_; }

  AuthRepositoryDependencies deps_;
  Broadcast<AuthSessionEvent> events_;
  // Posts event deliveries; destroyed with the repository, so none arrives after it.
  QObject eventContext_;
  std::uint64_t generation_ = 0;
  std::uint64_t idempotencyCounter_ = 0;
  std::uint64_t flightIds_ = 0;
  bool legacyUpgradeAttempted_ = false;
  std::optional<Future<void>> legacyUpgrade_;
  std::optional<Flight> recovery_;
  std::optional<Flight> bootstrap_;
  LifetimeScope lifetime_;
};

// Issued credentials as a stored record (epoch 0, no idempotency key). A missing VPN extension
// token of refresh-capable credentials is taken from `previous`. Throws MobileApiException
// "INVALID_AUTH_RESPONSE" for a blank token.
StoredAuthSession storedSessionFrom(const kelvo::MobileSessionCredentials& credentials,
                                    const std::optional<StoredAuthSession>& previous = std::nullopt);
// The device block of a device-bound sign-in request.
kelvo::DeviceBlock deviceBlock(const DeviceIdentity& identity);
// Whether issued credentials are the ones in `record`.
bool credentialsMatch(const kelvo::MobileSessionCredentials& credentials, const StoredAuthSession& record);

}  // namespace tovrin
