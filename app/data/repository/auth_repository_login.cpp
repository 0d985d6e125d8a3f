// The sign-in and sign-out operations of the auth repository.
#include "data/repository/auth_repository_impl.h"

#include "common/analytics/platform_services.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/token_storage.h"

namespace tovrin {

using text::trim;

kelvo::DeviceBlock deviceBlock(const DeviceIdentity& identity) {
  kelvo::DeviceBlock block;
  block.uid = identity.uid;
  block.platform = identity.platform;
  block.model = identity.model;
  block.osVersion = identity.osVersion;
  block.appVersion = identity.appVersion;
  block.formFactor = identity.formFactor;
  return block;
}

namespace {

constexpr char kAnonymousProvider[] = "anonymous";

// An absent, empty or whitespace-only string counts as no text. Only the test trims, so a caller
// that goes on to use the value gets it with its spaces.
bool hasText(const std::optional<QString>& text) { return text && !trim(*text).isEmpty(); }

}  // namespace

// Reuses the stored guest session where there is one, otherwise signs the device in anew with a
// device session request.
ScopedTask<QString> AuthRepositoryImpl::loginAsGuestScoped() {
  const auto token = co_await deps_.storage.readToken();
  if (hasText(token)) {
    const AuthProfile cached = co_await getCachedProfile();
    // Both tests are needed: a stored token alone may belong to a named account, which must not be
    // handed back as a guest. Returning here leaves the generation alone, so work already running
    // for this session is not cut off.
    if (cached.authProvider == QLatin1String(kAnonymousProvider)) co_return *token;
  }
  const std::uint64_t generation = raiseGeneration();
  const auto credentials = co_await requestDeviceSession(QStringLiteral("guest_signin"));
  const StoredAuthSession written = co_await applyIssuedSession(credentials, generation);
  co_return written.accessToken;
}

ScopedTask<QString> AuthRepositoryImpl::loginWithSocialScoped(SocialSignInResult result) {
  // Raised before the first wait. If this gives 5 and a sign-out during the identity or network
  // wait makes it 6, applyIssuedSession is called with 5 and fails with "SESSION_CHANGED".
  const std::uint64_t generation = raiseGeneration();
  const DeviceIdentity identity = co_await resolveDeviceIdentityForSignIn();
  kelvo::SocialAuthResponse answer;
  // The Firebase token wins when both are present; the Google token is read only in the other
  // branch.
  if (hasText(result.firebaseIdToken)) {
    kelvo::SocialAuthRequest request;
    request.firebaseIdToken = *result.firebaseIdToken;
    request.device = deviceBlock(identity);
    request.displayName = result.displayName;
    answer = co_await deps_.api.socialLogin(std::move(request));
  } else {
    kelvo::GoogleTokenAuthRequest request;
    request.googleIdToken = result.googleIdToken.value_or(QString());
    request.device = deviceBlock(identity);
    request.displayName = result.displayName;
    answer = co_await deps_.api.socialLoginWithGoogleToken(std::move(request));
  }
  const auto credentials = answer.sessionCredentials();
  // Thrown before anything is committed, so the stored session stays as it was, though the
  // generation has already moved.
  if (credentials.token.isEmpty()) {
    throw MobileApiException(QStringLiteral("UNAUTHORIZED"), QStringLiteral("Social login succeeded without token"));
  }
  const StoredAuthSession written = co_await applyIssuedSession(credentials, generation);
  co_await profileAfterSignIn();
  co_await schedulePushPermissionPromptAfterLogin();
  co_return written.accessToken;
}

// Leaves the generation alone, because asking for a code does not change who is signed in;
// verifyEmailCodeScoped raises it.
ScopedTask<EmailAuthChallenge> AuthRepositoryImpl::requestEmailCodeScoped(QString email) {
  // A named request: g++ 12 destroys a braced temporary inside a co_await expression twice.
  kelvo::EmailAuthCodeRequest request{std::move(email)};
  const auto answer = co_await deps_.api.requestEmailCode(std::move(request));
  co_return EmailAuthChallenge{answer.challengeId, answer.resendAfterSeconds};
}

ScopedTask<EmailAuthVerificationResult> AuthRepositoryImpl::verifyEmailCodeScoped(QString challengeId, QString code) {
  const std::uint64_t generation = raiseGeneration();
  const DeviceIdentity identity = co_await resolveDeviceIdentityForSignIn();
  kelvo::EmailAuthVerifyRequest request;
  request.challengeId = std::move(challengeId);
  request.code = std::move(code);
  request.device = deviceBlock(identity);
  const auto answer = co_await deps_.api.verifyEmailCode(std::move(request));
  const auto credentials = answer.sessionCredentials();
  if (credentials.token.isEmpty()) {
    throw MobileApiException(QStringLiteral("UNAUTHORIZED"), QStringLiteral("Email login succeeded without token"));
  }
  co_await applyIssuedSession(credentials, generation);
  const AuthProfile profile = co_await profileAfterSignIn();
  co_await schedulePushPermissionPromptAfterLogin();

  EmailAuthVerificationResult result;
  result.displayName = profile.displayName;
  // The synced profile's name comes first and the answer's account only fills a gap: no profile
  // name and an account name "Ann" gives "Ann".
  if (!result.displayName && answer.account) result.displayName = answer.account->displayName;
  // False when the answer carries no account.
  result.displayNamePromptRequired = answer.account && answer.account->displayNamePromptRequired;
  co_return result;
}

// The session is committed by now: a failing profile read does not undo the sign-in.
ScopedTask<AuthProfile> AuthRepositoryImpl::profileAfterSignIn() {
  // Keeps the failure for the log line and lets the fallback run after the handler, since C++ does
  // not allow co_await inside a catch block. A failure of the cached read itself does reach the
  // caller.
  std::exception_ptr error;
  try {
    co_return co_await syncProfileFromMe();
  } catch (...) {
    error = std::current_exception();
  }
  AppLogger::warning("Profile sync after sign-in failed; using the cached profile", {{"error", LogError(error).text().value_or("")}});
  co_return co_await getCachedProfile();
}

ScopedTask<void> AuthRepositoryImpl::applyAuthorizedSessionScoped(kelvo::MobileSessionCredentials credentials) {
  const std::uint64_t generation = raiseGeneration();
  co_await applyIssuedSession(std::move(credentials), generation);
}

ScopedTask<void> AuthRepositoryImpl::logoutScoped() {
  // The new value is not needed; raising it is enough to make sign-ins and refreshes still in
  // flight give up.
  raiseGeneration();
  // Read before the local clear, because the server call at the end needs these tokens.
  const auto session = co_await deps_.storage.readAuthSession();
  if (session) {
    try {
      co_await deps_.push.releaseToken();
    } catch (...) {
      // Best effort; the sign-out goes on.
    }
  }
  // Comes before the server call, so a slow or unreachable server cannot delay the local sign-out.
  // A failure here does reach the caller, and the server call is then not made.
  co_await clearLocalSession(std::nullopt);
  if (!session) co_return;
  try {
    // A blank refresh token is treated like a missing one: " " leads to the logout that sends the
    // access token alone.
    if (session->refreshToken && !trim(*session->refreshToken).isEmpty()) {
      co_await deps_.api.logoutSession(session->accessToken, *session->refreshToken);
    } else {
      co_await deps_.api.logout(session->accessToken);
    }
  } catch (...) {
    // The local sign-out stands; the server ends the session when it expires.
  }
}

ScopedTask<void> AuthRepositoryImpl::deleteAccountScoped() {
  raiseGeneration();
  const auto session = co_await deps_.storage.readAuthSession();
  if (session) {
    try {
      co_await deps_.push.releaseToken();
    } catch (...) {
      // Best effort.
    }
    // Unlike in logoutScoped, the server goes first and its failure is passed on: the local
    // session is then kept, so the user can try again while still signed in. By that point the
    // push token release has already been attempted.
    co_await deps_.api.deleteAccount(session->accessToken);
  }
  // Also reached when no session was stored, so leftover local state is cleared without a server
  // call.
  co_await clearLocalSession(std::nullopt);
}

ScopedTask<bool> AuthRepositoryImpl::consumeSkipAutoBootstrapScoped() {
  const bool signedOut = co_await deps_.storage.readSkipAutoBootstrap();
  // A sign-out the user saw complete stays complete: whatever of the account a refusing disk
  // kept is gone before any screen reads it.
  if (signedOut) co_await deps_.storage.finishSignOut();
  co_return signedOut;
}

// Not a coroutine itself: it hands on the push service's task, so unlike the Scoped bodies it is
// not tied to this repository's lifetime.
QCoro::Task<void> AuthRepositoryImpl::schedulePushPermissionPromptAfterLogin() {
  return deps_.push.schedulePermissionPromptAfterLogin();
}

}  // namespace tovrin
