/*
 * Keeps a usable session in storage and runs backend calls with it. A request takes the stored
 * session or a new device login, refreshes it near expiry, runs its step, and after a 401 recovers
 * once and runs the step again. New credentials become a record that is written against an
 * expected epoch; credentials that lose a race are revoked. Two guards work together: the storage
 * epoch tells whether the record is still the one that was read, and generation_ tells whether a
 * sign-in or sign-out came between, so moved() is asked again after waits. The slots bootstrap_
 * and recovery_ let simultaneous requests share one login or refresh.
 */
#include "data/repository/auth_repository_impl.h"

#include "common/async/task.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/subscription_access_state.h"
#include "data/repository/token_storage.h"
#include "data/services/firebase_auth_service.h"

#include "common/analytics/platform_services.h"

#include <QTimer>

#include <array>
#include <string>
#include <vector>

namespace tovrin {

using text::trim;
using text::trimmedOrNone;

namespace {

// Codes after which the session cannot be recovered: they lead to a local sign-out. The array size
// must match the list, since a surplus slot would hold a null pointer that codeIn then reads.
constexpr std::array<const char*, 6> kTerminalCodes = {"ACCOUNT_DELETED", "ACCOUNT_BLOCKED",         "DEVICE_REVOKED",
                                                       "SESSION_REVOKED", "REFRESH_SESSION_REVOKED", "REFRESH_TOKEN_REUSED"};
// Codes that rule out the refresh token but not the device: recoverProper answers them with a new
// device login.
constexpr std::array<const char*, 5> kFallbackCodes = {"REFRESH_TOKEN_EXPIRED", "REFRESH_REPLAY_EXPIRED",
                                                       "SESSION_REPLACED", "INVALID_REFRESH_TOKEN",
                                                       "REFRESH_TOKEN_INVALID"};
constexpr int kUnauthorizedStatus = 401;

// Makes the comparison independent of case and outer blanks: " session_revoked " becomes
// "SESSION_REVOKED".
QString normalizedCode(const MobileApiException& error) { return trim(error.code()).toUpper(); }

// Compares whole codes, not prefixes; N lets one function serve both lists.
template <std::size_t N>
bool codeIn(const MobileApiException& error, const std::array<const char*, N>& codes) {
  const QString code = normalizedCode(error);
  for (const char* c : codes) {
    if (code == QLatin1String(c)) return true;
  }
  return false;
}

// Absent or blank text gives no instant, and a time written without a zone is read under
// NoZone::Local.
std::optional<Instant> parseUtc(const std::optional<QString>& text) {
  auto value = trimmedOrNone(text);
  if (!value) return std::nullopt;
  return Instant::parseIso8601(*value, Instant::NoZone::Local);
}

// The API failure inside `error`, when it is one.
std::optional<MobileApiException> apiFailure(const std::exception_ptr& error) {
  // A stored exception shows its type only when thrown again. The pointer must not be null, so
  // callers come here only after a failure.
  try {
    std::rethrow_exception(error);
  } catch (const MobileApiException& e) {
    return e;
  } catch (...) {
    return std::nullopt;
  }
}

// Leaves the error message out of the record; only the code and the status describe the failure.
Json failureContext(const MobileApiException& error, const char* protocol, const char* result) {
  Json context = Json::object();
  context["protocol"] = protocol;
  context["result"] = result;
  context["code"] = error.code().toStdString();
  context["status_code"] = error.statusCode() ? Json(*error.statusCode()) : Json(nullptr);
  return context;
}

}  // namespace

// Trims the texts and rejects a blank access token before anything is stored. The record starts
// without an idempotency key, so its first refresh gets a new one. The previous session lends
// nothing but its VPN token.
StoredAuthSession storedSessionFrom(const kelvo::MobileSessionCredentials& credentials,
                                    const std::optional<StoredAuthSession>& previous) {
  StoredAuthSession record;
  record.accessToken = trim(credentials.token);
  if (record.accessToken.isEmpty()) {
    throw MobileApiException(QStringLiteral("INVALID_AUTH_RESPONSE"),
                             QStringLiteral("Authentication succeeded without an access token."));
  }
  const bool refreshCapable = credentials.isRefreshCapable();
  // The refresh fields are taken together or not at all, so a partial set in the answer is not
  // stored as a refreshable session.
  if (refreshCapable) {
    record.sessionId = trimmedOrNone(credentials.sessionId);
    record.refreshToken = trimmedOrNone(credentials.refreshToken);
    record.refreshTokenExpiresAt = parseUtc(credentials.refreshTokenExpiresAt);
  }
  record.tokenExpiresAt = parseUtc(credentials.tokenExpiresAt);
  record.vpnExtensionToken = trimmedOrNone(credentials.vpnExtensionToken);
  // A refresh answer may omit the VPN token: if the previous record held "v1", the new one keeps
  // "v1". An answer that is not refresh-capable inherits nothing.
  if (!record.vpnExtensionToken && refreshCapable && previous) record.vpnExtensionToken = previous->vpnExtensionToken;
  return record;
}

// Tells whether the stored record came from these credentials, with the same trimming as
// storedSessionFrom; otherwise a stray blank would make a session look foreign and get it revoked.
bool credentialsMatch(const kelvo::MobileSessionCredentials& credentials, const StoredAuthSession& record) {
  if (record.accessToken != trim(credentials.token)) return false;
  const auto refreshToken = trimmedOrNone(credentials.refreshToken);
  // Credentials without a refresh token match only a record that is not refresh-capable either.
  if (!refreshToken) return !record.isRefreshCapable();
  if (record.refreshToken != refreshToken || record.sessionId != trimmedOrNone(credentials.sessionId)) return false;
  const auto vpnToken = trimmedOrNone(credentials.vpnExtensionToken);
  // A missing VPN token still matches, because storedSessionFrom may have kept the previous one in
  // the record.
  return !vpnToken || vpnToken == record.vpnExtensionToken;
}

AuthRepositoryImpl::AuthRepositoryImpl(AuthRepositoryDependencies deps) : deps_(deps) {}

AuthRepositoryImpl::~AuthRepositoryImpl() = default;

// The code is in neither list and the status is not 401, so this error triggers neither a local
// sign-out nor a recovery.
MobileApiException AuthRepositoryImpl::sessionChangedError() {
  return MobileApiException(QStringLiteral("SESSION_CHANGED"),
                            QStringLiteral("Authentication session changed while the request was running."), 409);
}

// Carries 401 although no request was sent. It is thrown before perform starts, so that status
// does not set off a recovery.
MobileApiException AuthRepositoryImpl::autoLoginDisabledError() {
  return MobileApiException(QStringLiteral("AUTO_LOGIN_DISABLED"),
                            QStringLiteral("Authentication session has been signed out."), kUnauthorizedStatus);
}

bool AuthRepositoryImpl::isTerminalSessionError(const MobileApiException& error) {
  return codeIn(error, kTerminalCodes);
}

// The terminal test comes first because such codes may arrive with 401 too: DEVICE_REVOKED with
// 401 gives false, an unlisted code with 401 gives true, INVALID_REFRESH_TOKEN with 400 gives
// true, an unlisted code with 500 gives false.
bool AuthRepositoryImpl::isRefreshFallbackError(const MobileApiException& error) {
  if (isTerminalSessionError(error)) return false;
  return codeIn(error, kFallbackCodes) || error.statusCode() == kUnauthorizedStatus;
}

// --- The authorised-request wrapper.

ScopedTask<void> AuthRepositoryImpl::runAuthorizedScoped(AuthorizedStep step, bool legacyUpgrade) {
  StoredAuthSession session = co_await sessionForRequest();
  // Taken once the session is in hand; a sign-in or sign-out after this point fails the request.
  const std::uint64_t generation = generation_;
  session = co_await proactiveRefresh(std::move(session), generation);
  // proactiveRefresh can return the old session after a long wait, so the generation is checked
  // before that token is used.
  if (moved(generation)) throw sessionChangedError();
  co_await perform(std::move(session), std::move(step), generation, true, legacyUpgrade);
}

ScopedTask<StoredAuthSession> AuthRepositoryImpl::sessionForRequest() {
  // A stored session wins over the sign-out flag and the consent, which decide only whether a new
  // account may be made.
  const auto stored = co_await deps_.storage.readAuthSession();
  if (stored) co_return *stored;
  const bool signedOut = co_await deps_.storage.readSkipAutoBootstrap();
  if (signedOut) throw autoLoginDisabledError();
  // The automatic device login makes an account; only a user who accepted the documents on
  // the login screen gets one, never a request that a link or a screen started on its own.
  if (!deps_.storage.hasLegalConsent()) throw autoLoginDisabledError();
  // Requests that find no session at the same time share one device login. A finished flight is
  // not joined, even if its starter has not cleared the slot yet.
  if (bootstrap_ && !bootstrap_->future.isReady()) {
    Future<StoredAuthSession> joined = bootstrap_->future;
    co_return co_await joined;
  }
  // Stored in the slot before the wait, so that later callers find it; the id tells this flight
  // from a successor.
  bootstrap_ = Flight{toFuture(bootstrapSession(generation_)), generation_, ++flightIds_};
  co_return co_await awaitOwnFlight(bootstrap_);
}

ScopedTask<StoredAuthSession> AuthRepositoryImpl::awaitOwnFlight(std::optional<Flight>& slot) {
  // A copy, because the slot can be refilled during the wait. If flight 3 ends and another caller
  // puts flight 4 in the slot before this code resumes, the ids differ and flight 4 stays.
  const Flight flight = *slot;
  std::exception_ptr error;
  std::optional<StoredAuthSession> result;
  try {
    result = co_await flight.future;
  } catch (...) {
    error = std::current_exception();
  }
  // Cleared only by its starter, and only while the slot still holds this flight.
  if (slot && slot->id == flight.id) slot.reset();
  if (error) std::rethrow_exception(error);
  co_return *result;
}

ScopedTask<StoredAuthSession> AuthRepositoryImpl::bootstrapSession(std::uint64_t generation) {
  std::exception_ptr error;
  try {
    // Read before the login, so a session stored while the login runs makes the later write fail
    // instead of being overwritten.
    const std::int64_t epoch = co_await deps_.storage.readAuthSessionEpoch();
    const auto credentials = co_await requestDeviceSession(std::nullopt);
    const StoredAuthSession written =
        co_await commitIssuedSession(storedSessionFrom(credentials), credentials, epoch, generation);
    // If finalizing throws, the session has already been discarded; a false answer is left for the
    // code below to clean up.
    const bool finalized = co_await finalizeOrDiscard(written, credentials);
    if (finalized && !moved(generation)) {
      co_await confirmOwnership(written, credentials, generation);
      co_return written;
    }
    co_await discardWrittenSession(written, credentials);
    throw sessionChangedError();
  } catch (const DeviceIdentityUnavailableException&) {
    // Only this failure marks the identity as unavailable; others leave the coroutine untouched.
    // perform takes the mark back once there is a session.
    deps_.identityAvailability.setUnavailable(true);
    error = std::current_exception();
  }
  std::rethrow_exception(error);
}

ScopedTask<StoredAuthSession> AuthRepositoryImpl::proactiveRefresh(StoredAuthSession session,
                                                                    std::uint64_t generation) {
  // A session without a refresh token or without a known expiry is used as it is. An expiry
  // exactly at now plus the window is refreshed; one microsecond later it is not.
  if (!session.isRefreshCapable() || !session.tokenExpiresAt ||
      *session.tokenExpiresAt > deps_.clock.now() + kProactiveRefreshWindow) {
    co_return session;
  }
  // co_await is not allowed inside a catch handler, so the failure is carried out and handled
  // below. The same pattern recurs in the methods that follow.
  std::exception_ptr error;
  try {
    co_return co_await recover(session, generation);
  } catch (...) {
    error = std::current_exception();
  }
  const auto failure = apiFailure(error);
  if (failure) {
    // The session belongs to an earlier generation, so continuing with it would run the request
    // for the wrong account.
    if (normalizedCode(*failure) == QLatin1String("SESSION_CHANGED")) std::rethrow_exception(error);
    if (isTerminalSessionError(*failure)) {
      co_await invalidateTerminalSession(session);
      std::rethrow_exception(error);
    }
    AppLogger::warning("Proactive mobile session refresh deferred",
                       failureContext(*failure, "refresh-v1", "preserved"));
    // A refresh that failed with, say, 503 does not stop the request: the old token may still
    // work, and if it brings a 401, perform can try the recovery again.
    co_return session;
  }
  AppLogger::error("Unexpected proactive mobile session refresh failure", LogError(error),
                   {{"protocol", "refresh-v1"}, {"result", "preserved"}});
  co_return session;
}

// Runs the step and decides from its failure whether to run it again. The repeated runs pass
// recoveryAllowed as false, so one request starts at most one recovery from here, and a 401 after
// it goes to the caller.
ScopedTask<void> AuthRepositoryImpl::perform(StoredAuthSession session, AuthorizedStep step,
                                              std::uint64_t generation, bool recoveryAllowed, bool legacyUpgrade) {
  if (moved(generation)) throw sessionChangedError();
  deps_.identityAvailability.setUnavailable(false);
  std::exception_ptr error;
  try {
    co_await step(session.accessToken);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    // Even a successful step fails when the session changed meanwhile, so a result for the
    // previous account is not handed out.
    if (moved(generation)) throw sessionChangedError();
    if (legacyUpgrade) scheduleLegacyUpgrade(session, generation);
    co_return;
  }
  const auto failure = apiFailure(error);
  // Failures that are not API errors, a cancellation for example, pass unchanged and do not touch
  // the session.
  if (!failure) std::rethrow_exception(error);
  if (moved(generation)) throw sessionChangedError();

  const auto stored = co_await deps_.storage.readAuthSession();
  // Another request has replaced the token meanwhile. If this one ran with A and B is now stored,
  // it runs again with B, whatever the API error was, and needs no recovery.
  if (stored && stored->accessToken != session.accessToken) {
    co_await perform(*stored, std::move(step), generation, false, legacyUpgrade);
    co_return;
  }
  if (isTerminalSessionError(*failure)) {
    co_await invalidateTerminalSession(session);
    std::rethrow_exception(error);
  }
  if (!recoveryAllowed || failure->statusCode() != kUnauthorizedStatus) std::rethrow_exception(error);

  std::optional<StoredAuthSession> recovered;
  std::exception_ptr recoveryError;
  try {
    recovered = co_await recover(session, generation);
  } catch (...) {
    recoveryError = std::current_exception();
  }
  // The caller gets the failure of the recovery, not the first 401; a terminal code also signs the
  // device out.
  if (recoveryError) {
    if (const auto recoveryFailure = apiFailure(recoveryError);
        recoveryFailure && isTerminalSessionError(*recoveryFailure)) {
      co_await invalidateTerminalSession(session);
    }
    std::rethrow_exception(recoveryError);
  }
  co_await perform(*recovered, std::move(step), generation, false, legacyUpgrade);
}

ScopedTask<void> AuthRepositoryImpl::invalidateTerminalSession(StoredAuthSession session) {
  const auto stored = co_await deps_.storage.readAuthSession();
  // Acts only while the rejected token is still the stored one, so a late failure cannot sign out
  // a newer session.
  if (!stored || stored->accessToken != session.accessToken) co_return;
  // Raised before clearing, so requests still running under the old session find the change when
  // they resume. The epoch passed below keeps a session written in between.
  raiseGeneration();
  const bool cleared = co_await clearLocalSession(stored->epoch);
  if (!cleared) co_return;
  try {
    co_await deps_.push.releaseToken();
  } catch (...) {
    // The push service is best effort; the sign-out has happened.
  }
}

ScopedTask<StoredAuthSession> AuthRepositoryImpl::recover(StoredAuthSession failed, std::uint64_t generation) {
  // Requests that get a 401 together share one refresh. A flight of another generation is not
  // joined: its outcome belongs to a session that has since been replaced.
  if (recovery_ && recovery_->generation == generation && !recovery_->future.isReady()) {
    Future<StoredAuthSession> joined = recovery_->future;
    co_return co_await joined;
  }
  recovery_ = Flight{toFuture(recoverProper(std::move(failed), generation)), generation, ++flightIds_};
  co_return co_await awaitOwnFlight(recovery_);
}

// The counter separates keys made in the same microsecond: with the clock at 1700000000000000 and
// the counter at 4 the key is "mobile-1700000000000000-4", and the next one ends in 5.
QString AuthRepositoryImpl::nextIdempotencyKey() {
  return QStringLiteral("mobile-%1-%2").arg(deps_.clock.now().micros()).arg(idempotencyCounter_++);
}

ScopedTask<StoredAuthSession> AuthRepositoryImpl::recoverProper(StoredAuthSession failed,
                                                                 std::uint64_t generation) {
  if (moved(generation)) throw sessionChangedError();
  const auto stored = co_await deps_.storage.readAuthSession();
  // Nothing stored means a sign-out came first; a different token means someone else has recovered
  // already, and that session is used without a request.
  if (!stored) throw sessionChangedError();
  if (stored->accessToken != failed.accessToken) co_return *stored;

  StoredAuthSession baseline = *stored;
  kelvo::MobileSessionCredentials credentials;
  const bool viaRefresh = baseline.isRefreshCapable();
  if (viaRefresh) {
    // The key is stored before the refresh is sent, so if the answer is lost, the next attempt
    // repeats the same key. An existing key is kept for that reason.
    if (!trimmedOrNone(baseline.refreshIdempotencyKey)) {
      const auto written =
          co_await deps_.storage.writeAuthSession(baseline.copyWith(std::nullopt, nextIdempotencyKey()), baseline.epoch);
      if (!written || moved(generation)) throw sessionChangedError();
      // The written record replaces the baseline because its epoch is the one the next write must
      // expect.
      baseline = *written;
    }
    std::exception_ptr refreshError;
    try {
      credentials = co_await deps_.api.refreshSession(*baseline.refreshIdempotencyKey, *baseline.refreshToken);
      // An answer without both parts counts as failed. Its code is not a fallback code and it has
      // no status, so it goes to the caller and does not lead to a device login.
      if (!trimmedOrNone(credentials.sessionId) || !trimmedOrNone(credentials.refreshToken)) {
        throw MobileApiException(QStringLiteral("INVALID_REFRESH_RESPONSE"),
                                 QStringLiteral("Refresh succeeded without rotated credentials."));
      }
    } catch (...) {
      refreshError = std::current_exception();
    }
    if (refreshError) {
      const auto failure = apiFailure(refreshError);
      // A lost connection, a 500 or a terminal code ends the recovery here with the stored session
      // and its key still in place.
      if (!failure || !isRefreshFallbackError(*failure)) std::rethrow_exception(refreshError);
      credentials = co_await requestDeviceSession(std::nullopt);
    }
  } else {
    credentials = co_await requestDeviceSession(std::nullopt);
  }

  // The new credentials came too late. They are revoked unless they are the very ones in storage.
  if (moved(generation)) {
    co_await revokeUnlessCurrent(credentials);
    throw sessionChangedError();
  }
  // The baseline goes in as the previous session so that its VPN token can survive, and its epoch
  // guards the write.
  const auto written = co_await deps_.storage.writeAuthSession(storedSessionFrom(credentials, baseline), baseline.epoch);
  if (written) {
    if (!moved(generation)) {
      co_await confirmOwnership(*written, credentials, generation);
      AppLogger::info("Mobile session recovery completed",
                      {{"protocol", written->isRefreshCapable() ? "refresh-v1" : "legacy"}, {"result", "recovered"}});
      co_return *written;
    }
    co_await discardWrittenSession(*written, credentials);
    throw sessionChangedError();
  }
  // The write was refused because the record changed meanwhile. If storage holds these same
  // credentials, they are in use and must not be revoked.
  const auto now = co_await deps_.storage.readAuthSession();
  if (now && credentialsMatch(credentials, *now)) {
    if (!moved(generation)) co_return *now;
    throw sessionChangedError();
  }
  co_await revokeIssuedCredentials(credentials);
  // Another session of the same generation is stored, so the request can go on with that one.
  if (!moved(generation) && now) co_return *now;
  throw sessionChangedError();
}

void AuthRepositoryImpl::scheduleLegacyUpgrade(const StoredAuthSession& session, std::uint64_t generation) {
  if (legacyUpgradeAttempted_ || session.isRefreshCapable()) return;
  // Set before the start, so other requests that succeed meanwhile do not begin a second upgrade.
  legacyUpgradeAttempted_ = true;
  // The upgrade catches its own failures; the future only tells when it has ended.
  legacyUpgrade_ = toFuture(upgradeLegacySession(session, generation));
}

ScopedTask<void> AuthRepositoryImpl::whenIdle() {
  if (!legacyUpgrade_) co_return;
  // A copy of the future, so the wait does not depend on the member staying as it is.
  const Future<void> running = *legacyUpgrade_;
  co_await running;
}

ScopedTask<void> AuthRepositoryImpl::upgradeLegacySession(StoredAuthSession session, std::uint64_t generation) {
  try {
    // Goes through recover, so requests that need a recovery meanwhile join it; a session without
    // a refresh token takes the device login path there.
    co_await recover(std::move(session), generation);
  } catch (...) {
    AppLogger::warning("Legacy mobile session background upgrade deferred",
                       {{"protocol", "legacy"}, {"result", "preserved"}});
  }
}

// --- Issued sessions.

ScopedTask<DeviceIdentity> AuthRepositoryImpl::resolveDeviceIdentityForSignIn() {
  // Only the timeout becomes an API error; other failures pass through, so bootstrapSession can
  // still recognise an unavailable identity.
  try {
    co_return co_await withTimeout(deps_.deviceIdentity.resolve(), kIdentityTimeout, deps_.timers);
  } catch (const TimeoutException&) {
    AppLogger::warning("Device identity resolution timed out during auth bootstrap",
                       {{"timeout_ms", std::chrono::milliseconds(kIdentityTimeout).count()}});
  }
  throw MobileApiException(QStringLiteral("DEVICE_BOOTSTRAP_TIMEOUT"),
                           QStringLiteral("Timed out while resolving device identity"));
}

// The uid is optional for the login: after a timeout it goes on without one, while other failures
// end the sign-in.
ScopedTask<std::optional<QString>> AuthRepositoryImpl::anonymousUid() {
  try {
    co_return co_await withTimeout(deps_.firebase.getOrCreateAnonymousUid(), kFirebaseTimeout, deps_.timers);
  } catch (const TimeoutException&) {
    AppLogger::warning("Firebase anonymous auth timed out during auth bootstrap; continuing without firebase_uid",
                       {{"timeout_ms", std::chrono::milliseconds(kFirebaseTimeout).count()}});
  }
  co_return std::nullopt;
}

ScopedTask<kelvo::MobileSessionCredentials> AuthRepositoryImpl::requestDeviceSession(std::optional<QString> intent) {
  // The two waits follow one another, so before the login is sent they can take up to both
  // timeouts together.
  const DeviceIdentity identity = co_await resolveDeviceIdentityForSignIn();
  const auto firebaseUid = co_await anonymousUid();
  kelvo::DeviceLoginRequest request;
  request.uid = identity.uid;
  request.platform = identity.platform;
  request.formFactor = identity.formFactor;
  request.model = identity.model;
  request.osVersion = identity.osVersion;
  request.appVersion = identity.appVersion;
  request.firebaseUid = firebaseUid;
  request.intent = std::move(intent);
  const auto answer = co_await deps_.api.loginDevice(std::move(request));
  auto credentials = answer.sessionCredentials();
  if (credentials.token.isEmpty()) {
    // Has a code but no status, so a test for 401 does not match it.
    throw MobileApiException(QStringLiteral("UNAUTHORIZED"), QStringLiteral("Device login succeeded without token"));
  }
  co_return credentials;
}

// Takes the record to store and the credentials to revoke if that fails. It returns only a stored
// session of the given generation; every other outcome throws.
ScopedTask<StoredAuthSession> AuthRepositoryImpl::commitIssuedSession(StoredAuthSession record,
                                                                       kelvo::MobileSessionCredentials credentials,
                                                                       std::int64_t expectedEpoch,
                                                                       std::uint64_t generation) {
  if (moved(generation)) {
    co_await revokeUnlessCurrent(credentials);
    throw sessionChangedError();
  }
  std::optional<StoredAuthSession> written;
  std::exception_ptr writeError;
  try {
    written = co_await deps_.storage.writeAuthSession(std::move(record), expectedEpoch);
  } catch (...) {
    writeError = std::current_exception();
  }
  if (writeError) {
    // The write may have taken effect in spite of its error, so storage is consulted before
    // anything is revoked.
    co_await revokeUnlessCurrent(credentials);
    std::rethrow_exception(writeError);
  }
  if (written) {
    if (!moved(generation)) co_return *written;
    co_await discardWrittenSession(*written, credentials);
    throw sessionChangedError();
  }
  const auto now = co_await deps_.storage.readAuthSession();
  if (now && credentialsMatch(credentials, *now)) {
    if (!moved(generation)) co_return *now;
    throw sessionChangedError();
  }
  // Unlike recoverProper, this does not settle for the other session in storage: the caller wanted
  // this sign-in, so it fails.
  co_await revokeIssuedCredentials(credentials);
  throw sessionChangedError();
}

ScopedTask<bool> AuthRepositoryImpl::owns(StoredAuthSession record) {
  const auto now = co_await deps_.storage.readAuthSession();
  // The epoch is compared too, because the same credentials written again later belong to another
  // write.
  co_return now && now->epoch == record.epoch && now->hasSameCredentials(record);
}

ScopedTask<void> AuthRepositoryImpl::confirmOwnership(StoredAuthSession written,
                                                       kelvo::MobileSessionCredentials credentials,
                                                       std::uint64_t generation) {
  // The hand-off to another platform's VPN extension sits between the two checks; it is
  // empty here, but the second check stays so that the rule holds wherever it is not.
  bool owned = co_await owns(written);
  if (owned && !moved(generation)) {
    owned = co_await owns(written);
    if (owned && !moved(generation)) co_return;
  }
  // Clears the record if it is still this one, and revokes the credentials, before the caller
  // hears of the change.
  co_await discardWrittenSession(written, credentials);
  throw sessionChangedError();
}

ScopedTask<bool> AuthRepositoryImpl::finalizeOrDiscard(StoredAuthSession written,
                                                        kelvo::MobileSessionCredentials credentials) {
  std::exception_ptr error;
  try {
    // A false answer is returned without cleaning up, so callers must discard in that case; after
    // an exception the discarding is done here.
    co_return co_await deps_.storage.finalizeAuthSession(written.epoch);
  } catch (...) {
    error = std::current_exception();
  }
  co_await discardWrittenSession(std::move(written), std::move(credentials));
  std::rethrow_exception(error);
}

ScopedTask<void> AuthRepositoryImpl::discardWrittenSession(StoredAuthSession written,
                                                            kelvo::MobileSessionCredentials credentials) {
  const auto now = co_await deps_.storage.readAuthSession();
  if (now && credentialsMatch(credentials, *now)) {
    // Suppose the record was written at epoch 7. The same credentials at epoch 9 belong to a later
    // write and are left alone; at 7 they are cleared and revoked; if other credentials or none
    // are stored, these are only revoked.
    if (now->epoch > written.epoch) co_return;
    if (now->epoch == written.epoch) {
      const bool cleared = co_await deps_.storage.clearAuthSession(written.epoch);
      // The clearing can lose to a concurrent write, so storage is read again; if that write kept
      // these credentials, revoking them would break a live session.
      if (!cleared) {
        const auto again = co_await deps_.storage.readAuthSession();
        if (again && again->epoch > written.epoch && credentialsMatch(credentials, *again)) co_return;
      }
    }
  }
  co_await revokeIssuedCredentials(credentials);
}

// A failed revocation ends in a warning, not an exception, so callers can go on to throw their own
// error.
ScopedTask<void> AuthRepositoryImpl::revokeIssuedCredentials(kelvo::MobileSessionCredentials credentials) {
  const QString token = trim(credentials.token);
  if (token.isEmpty()) co_return;
  const auto refreshToken = trimmedOrNone(credentials.refreshToken);
  const char* protocol = refreshToken ? "refresh-v1" : "legacy";
  bool revoked = true;
  try {
    if (refreshToken) {
      co_await deps_.api.logoutSession(token, *refreshToken, QStringLiteral("session"));
    } else {
      co_await deps_.api.logout(token);
    }
  } catch (...) {
    revoked = false;
  }
  if (revoked) {
    AppLogger::info("Discarded mobile session was revoked", {{"protocol", protocol}, {"result", "revoked"}});
  } else {
    AppLogger::warning("Discarded mobile session revocation deferred",
                       {{"protocol", protocol}, {"result", "revoke_failed"}});
  }
}

ScopedTask<void> AuthRepositoryImpl::revokeUnlessCurrent(kelvo::MobileSessionCredentials credentials) {
  const auto now = co_await deps_.storage.readAuthSession();
  // Revoking the stored credentials would end the session that the device is using.
  if (now && credentialsMatch(credentials, *now)) co_return;
  co_await revokeIssuedCredentials(std::move(credentials));
}

ScopedTask<StoredAuthSession> AuthRepositoryImpl::applyIssuedSession(kelvo::MobileSessionCredentials credentials,
                                                                      std::uint64_t generation) {
  // Built before storage is touched, so a blank token fails without side effects.
  StoredAuthSession record = storedSessionFrom(credentials);
  const std::int64_t epoch = co_await deps_.storage.readAuthSessionEpoch();
  const StoredAuthSession written = co_await commitIssuedSession(std::move(record), credentials, epoch, generation);
  const bool finalized = co_await finalizeOrDiscard(written, credentials);
  // finalizeOrDiscard cleans up only after an exception, so a false answer and a changed
  // generation are handled here.
  if (!finalized || moved(generation)) {
    co_await discardWrittenSession(written, credentials);
    throw sessionChangedError();
  }
  deps_.identityAvailability.setUnavailable(false);
  co_await confirmOwnership(written, credentials, generation);
  co_return written;
}

ScopedTask<bool> AuthRepositoryImpl::clearLocalSession(std::optional<std::int64_t> expectedEpoch) {
  // Clearing the session comes first: if the epoch no longer fits, false is returned and the
  // account data of the newer session stays.
  const bool cleared = co_await deps_.storage.clearAuthSession(expectedEpoch, true);
  if (!cleared) co_return false;
  // The session is gone: whatever else a store refuses now, the sign-out is complete and the
  // application hears of it.
  std::vector<std::string> refused;
  // Each store has its own try, so a refusal by one does not keep the next from being cleared; the
  // refusals are collected for one warning.
  try {
    co_await deps_.firebase.signOut();
  } catch (const std::exception& e) {
    refused.push_back(std::string("firebase: ") + e.what());
  }
  try {
    co_await deps_.storage.clearAccountData();
  } catch (const std::exception& e) {
    refused.push_back(std::string("account data: ") + e.what());
  }
  try {
    deps_.accessState.clear();
  } catch (const std::exception& e) {
    refused.push_back(std::string("access state: ") + e.what());
  }
  co_await MacOsVpnControlBridge::clearAccessContext();
  if (!refused.empty()) AppLogger::warning("Signed out with part of the account data left", {{"errors", refused}});
  emitSignedOut();
  co_return true;
}

void AuthRepositoryImpl::emitSignedOut() {
  // The zero timer delivers the event from the event loop, after the running code has returned.
  // With eventContext_ as context object the call is dropped once that object is destroyed, so the
  // captured this is not used too late.
  QTimer::singleShot(0, &eventContext_, [this] { events_.add(AuthSessionEvent::signedOut); });
}

}  // namespace tovrin
