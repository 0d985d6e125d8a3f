#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/async/future.h"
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

// The account session repository. One per process, kept for its whole life: its background
// work (the legacy-session upgrade) may outlive a call.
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

  QCoro::Task<QString> loginAsGuest() override;
  QCoro::Task<QString> loginWithSocial(SocialSignInResult result) override;
  QCoro::Task<EmailAuthChallenge> requestEmailCode(QString email) override;
  QCoro::Task<EmailAuthVerificationResult> verifyEmailCode(QString challengeId, QString code) override;
  QCoro::Task<void> applyAuthorizedSession(kelvo::MobileSessionCredentials credentials) override;
  QCoro::Task<void> logout() override;
  QCoro::Task<void> deleteAccount() override;
  QCoro::Task<bool> consumeSkipAutoBootstrap() override;
  QCoro::Task<void> schedulePushPermissionPromptAfterLogin() override;

  QCoro::Task<AuthProfile> getCachedProfile() override;
  QCoro::Task<AuthProfile> getProfile() override;
  QCoro::Task<AuthProfile> syncProfileFromMe() override;
  QCoro::Task<QString> updateDisplayName(QString name) override;
  QCoro::Task<std::optional<QString>> getDisplayName() override;
  QCoro::Task<std::vector<AuthDevice>> getDevices() override;
  QCoro::Task<void> deleteDevice(QString id) override;

  Broadcast<AuthSessionEvent>& events() override { return events_; }

  // Completes once the background work started so far (the legacy-session upgrade) has
  // ended; await it before the repository and what it was built from go away.
  QCoro::Task<void> whenIdle();

  // --- For sign-in roads built beside this class (device pairing, Telegram).

  // Raises the session generation and gives the new value. A sign-in raises it before it
  // sends anything, so that its late answer cannot overwrite a newer sign-in or a sign-out.
  std::uint64_t raiseGeneration() { return ++generation_; }
  std::uint64_t generation() const { return generation_; }
  // Commits `credentials` as the current session under `generation` (from raiseGeneration)
  // and finalizes it. Fails with "SESSION_CHANGED" when the generation moved meanwhile; the
  // credentials are then revoked unless they became current.
  QCoro::Task<StoredAuthSession> applyIssuedSession(kelvo::MobileSessionCredentials credentials,
                                                    std::uint64_t generation);
  // The device identity within kIdentityTimeout ("DEVICE_BOOTSTRAP_TIMEOUT" after it).
  QCoro::Task<DeviceIdentity> resolveDeviceIdentityForSignIn();
  // Ends issued credentials on the server; never fails.
  QCoro::Task<void> revokeIssuedCredentials(kelvo::MobileSessionCredentials credentials);

  // The errors this repository raises.
  static MobileApiException sessionChangedError();
  static MobileApiException autoLoginDisabledError();
  // Codes after which a session is dead and is signed out locally.
  static bool isTerminalSessionError(const MobileApiException& error);
  // Refresh failures after which a new device login is tried instead.
  static bool isRefreshFallbackError(const MobileApiException& error);

 protected:
  QCoro::Task<void> runAuthorized(AuthorizedStep step, bool legacyUpgrade) override;

 private:
  struct Flight {
    Future<StoredAuthSession> future;
    std::uint64_t generation = 0;
    std::uint64_t id = 0;
  };

  // Authorised requests and recovery.
  QCoro::Task<StoredAuthSession> sessionForRequest();
  // Waits for the flight in `slot` that the caller started, then clears the slot.
  QCoro::Task<StoredAuthSession> awaitOwnFlight(std::optional<Flight>& slot);
  QCoro::Task<StoredAuthSession> bootstrapSession(std::uint64_t generation);
  QCoro::Task<StoredAuthSession> proactiveRefresh(StoredAuthSession session, std::uint64_t generation);
  QCoro::Task<void> perform(StoredAuthSession session, AuthorizedStep step, std::uint64_t generation,
                            bool recoveryAllowed, bool legacyUpgrade);
  QCoro::Task<void> invalidateTerminalSession(StoredAuthSession session);
  QCoro::Task<StoredAuthSession> recover(StoredAuthSession failed, std::uint64_t generation);
  QCoro::Task<StoredAuthSession> recoverProper(StoredAuthSession failed, std::uint64_t generation);
  void scheduleLegacyUpgrade(const StoredAuthSession& session, std::uint64_t generation);
  QCoro::Task<void> upgradeLegacySession(StoredAuthSession session, std::uint64_t generation);
  QString nextIdempotencyKey();

  // Issued sessions.
  QCoro::Task<kelvo::MobileSessionCredentials> requestDeviceSession(std::optional<QString> intent);
  QCoro::Task<std::optional<QString>> anonymousUid();
  QCoro::Task<StoredAuthSession> commitIssuedSession(StoredAuthSession record,
                                                     kelvo::MobileSessionCredentials credentials,
                                                     std::int64_t expectedEpoch, std::uint64_t generation);
  QCoro::Task<void> confirmOwnership(StoredAuthSession written, kelvo::MobileSessionCredentials credentials,
                                     std::uint64_t generation);
  QCoro::Task<bool> owns(StoredAuthSession record);
  QCoro::Task<void> discardWrittenSession(StoredAuthSession written, kelvo::MobileSessionCredentials credentials);
  QCoro::Task<void> revokeUnlessCurrent(kelvo::MobileSessionCredentials credentials);
  QCoro::Task<bool> clearLocalSession(std::optional<std::int64_t> expectedEpoch);
  QCoro::Task<AuthProfile> profileAfterSignIn();
  void emitSignedOut();

  bool moved(std::uint64_t generation) const { return generation != generation_; }

  AuthRepositoryDependencies deps_;
  Broadcast<AuthSessionEvent> events_;
  // Posts event deliveries; destroyed with the repository, so none arrives after it.
  QObject eventContext_;
  std::uint64_t generation_ = 0;
  // Expires with the repository: an authorized call whose answer lands after the client was
  // torn down (the API client lives on in the call's frame) must not read this object.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::uint64_t idempotencyCounter_ = 0;
  std::uint64_t flightIds_ = 0;
  bool legacyUpgradeAttempted_ = false;
  std::optional<Future<void>> legacyUpgrade_;
  std::optional<Flight> recovery_;
  std::optional<Flight> bootstrap_;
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
