/*
 * Drives the login screen from start-up to the move to the next screen. Start-up may offer an
 * update, then tries to leave on cached account state and falls back to a check against the
 * service. Each sign-in the user starts claims a busy flag, runs its steps and, except for the
 * guest one, ends in that same access check. State changes go through one helper that publishes
 * only real differences, and the navigated flag lets just the first path to finish replace the
 * screen.
 */
#include "feature/login/login_controller.h"

#include <QUrl>

#include "common/async/guarded.h"
#include "common/logging/app_logger.h"
#include "common/storage/preferences_store.h"
#include "common/time/clock.h"
#include "common/utils/url_launcher.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/auth_repository.h"
#include "data/repository/subscription_access_state.h"
#include "data/repository/token_storage.h"
#include "data/services/google_sign_in_service.h"
#include "feature/login/login_texts.h"

namespace tovrin {
namespace {

const LoginTexts& texts(bool russian) { return russian ? kLoginTexts.ru : kLoginTexts.en; }

nlohmann::ordered_json stepContext(const char* step) { return {{"step", step}}; }

}  // namespace

LoginController::LoginController(LoginDependencies deps, LoginPresenter& presenter, LoginInputs inputs, QObject* parent)
    : BaseStateController<LoginState>(LoginState{}, parent),
      deps_(std::move(deps)),
      presenter_(presenter),
      inputs_(std::move(inputs)) {
  const QString version = deps_.appVersion.trimmed();
  const QString build = deps_.appBuildNumber.trimmed();
  // Without a version there is no label, even if a build number is known. Version 1.2 with build
  // 34 gives "1.2 (34)", and with a blank build just "1.2".
  if (!version.isEmpty()) {
    update([&](LoginState& s) { s.appVersionLabel = build.isEmpty() ? version : version + QStringLiteral(" (") + build + u')'; });
  }
}

void LoginController::setInputs(LoginInputs inputs) {
  inputs_ = std::move(inputs);
  // The inputs are not part of LoginState, so update() would see no difference; listeners have to
  // be told directly.
  notifyListeners();
}

// Changes a copy and compares it with the current state, so setting a value that is already there
// notifies nobody.
void LoginController::update(const std::function<void(LoginState&)>& change) {
  LoginState next = state();
  change(next);
  if (next == state()) return;
  setState(std::move(next));
}

// Decides whether a failed referral also clears the pending code from the state. The received code
// is trimmed and upper-cased before the lookup, so new entries must be written in upper case.
bool LoginController::isTerminalReferralError(const MobileApiException& error) {
  static const QStringList kTerminal{
      QStringLiteral("REFERRAL_NOT_FOUND"),    QStringLiteral("REFERRAL_OWN_CODE"), QStringLiteral("REFERRAL_ALREADY_USED"),
      QStringLiteral("REFERRAL_LIMIT_REACHED"), QStringLiteral("PROMO_ALREADY_USED"), QStringLiteral("PROMO_EXPIRED"),
      QStringLiteral("PROMO_TYPE_PLACEHOLDER"), QStringLiteral("PROMO_NOT_FOUND"),   QStringLiteral("PROMO_EXHAUSTED")};
  return kTerminal.contains(error.code().trimmed().toUpper());
}

ScopedTask<void> LoginController::start() {
  if (started_) co_return;
  // Set before the first wait, so a second call that arrives while the update prompt is open
  // returns at once.
  started_ = true;
  const auto version = inputs_.updateVersion;
  if (!state().softUpdateChecked && version && !version->isEmpty()) {
    update([](LoginState& s) { s.softUpdateChecked = true; });
    co_await maybeShowSoftUpdateDialog(*version);
  }
  // With the reviewer screen requested there is no referral prefetch and no automatic
  // continuation; the user has to sign in by hand.
  if (inputs_.openReviewerScreen) co_return;
  // Spawned and not awaited, so a slow prefetch does not hold up the cached-state steps below.
  lifetime_.spawn(prefetchReferralCode(), "login referral prefetch");
  const bool skip = co_await deps_.auth.consumeSkipAutoBootstrap();
  // Neither the cached state nor the service check moves the user on in this case; they stay here
  // to choose a sign-in.
  if (skip) co_return;
  co_await navigateUsingCachedState();
  if (state().navigated) co_return;
  lifetime_.spawn(checkAccess(lifetime_.beginAttempt(Road::startUp)), "login access check");
}

ScopedTask<void> LoginController::maybeShowSoftUpdateDialog(QString version) {
  if (const auto dismissedAt = deps_.preferences.getInt(QString::fromLatin1(kSoftUpdateDismissedKey))) {
    const auto nowMs = deps_.clock.now().millis();
    // A dismissal in the future (clock set back) counts as recent.
    if (nowMs - *dismissedAt < std::chrono::milliseconds(kSoftUpdateQuietPeriod).count()) co_return;
  }
  const auto answer = co_await presenter_.askSoftUpdate(version);
  // No answer records nothing, so the next start may ask again; only an explicit `later` begins
  // the quiet period.
  if (!answer) co_return;
  if (*answer == SoftUpdateAnswer::later) {
    // Only keeps the prompt away for a while: a disk that refuses it must not stop the start.
    (void)deps_.preferences.trySet(QString::fromLatin1(kSoftUpdateDismissedKey), Json(deps_.clock.now().millis()),
                                   "soft update dismissal");
    co_return;
  }
  const QString link = deps_.resolveUpdateUrl ? deps_.resolveUpdateUrl(inputs_.iosStoreUrl, inputs_.androidStoreUrl)
                                              : QString();
  // Strict mode makes a malformed address invalid instead of letting Qt repair it. Without a
  // resolver the link is empty and the method ends below.
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  if (link.trimmed().isEmpty() || !url.isValid()) co_return;
  // A link that is refused or fails to open is logged and goes no further, so start() continues
  // with its remaining steps.
  try {
    // Only https: a configuration must not send the user anywhere else.
    ExternalUrlPolicy::check(url, {QStringLiteral("https")});
    co_await deps_.launcher.launchExternal(url);
  } catch (const std::exception& e) {
    AppLogger::warning("Soft update link could not be opened", {{"error", e.what()}});
  }
}

ScopedTask<void> LoginController::prefetchReferralCode() {
  std::optional<QString> code;
  try {
    code = co_await deps_.account.prefetchPendingReferralCode();
  } catch (...) {
    // A failed prefetch costs only the referral banner, and the sign-in does not depend on it.
    co_return;
  }
  if (!code || code->trimmed().isEmpty()) co_return;
  update([&](LoginState& s) { s.pendingReferralCode = code->trimmed(); });
}

// A display name is enough, even with the anonymous provider. Without one, any provider value
// other than "anonymous" counts as identified, an empty value included.
ScopedTask<bool> LoginController::isIdentified() {
  const AuthProfile profile = co_await deps_.auth.getCachedProfile();
  const bool named = profile.displayName && !profile.displayName->trimmed().isEmpty();
  co_return named || profile.authProvider != u"anonymous";
}

// Leaves on cached data alone, without refreshing the access. Access that is still granted is
// enough; failing that, so is past access, a subscription seen before or an identified account. A
// user whose access has run out therefore moves on instead of being held here, while an
// unidentified account with none of these stays for checkAccess().
ScopedTask<void> LoginController::navigateUsingCachedState() {
  const bool identified = co_await isIdentified();
  const auto access = co_await deps_.account.cachedAccess();
  if (access && access->grantsAccess()) {
    // Recorded only for active access, because the mark later lets the account through even when
    // its access has ended.
    if (access->active) deps_.accessState.markActiveSubscriptionSeen();
    navigateAfterLogin();
    co_return;
  }
  if ((access && access->accessHistory) || deps_.accessState.hasSeenActiveSubscription() || identified) {
    navigateAfterLogin();
  }
}

// Applies the same conditions as navigateUsingCachedState() to freshly fetched access, and tries a
// pending referral before leaving. Without a stored token there is no session to check, so it
// returns silently. An account that meets none of the conditions stays on the screen without a
// message.
ScopedTask<void> LoginController::checkAccess(Attempt road) {
  const auto token = co_await deps_.tokens.readToken();
  if (!token || token->isEmpty()) co_return;
  // C++ forbids co_await inside a catch handler, so the exception is kept here and the failure
  // path, which has to wait again, runs after the block.
  std::exception_ptr failure;
  try {
    const bool identified = co_await isIdentified();
    const LoginAccessSummary access = co_await deps_.account.refreshAccess();
    if (access.grantsAccess()) {
      if (access.active) deps_.accessState.markActiveSubscriptionSeen();
      co_await applyPendingReferralIfNeeded(road);
      navigateAfterLogin();
      co_return;
    }
    if (access.accessHistory || deps_.accessState.hasSeenActiveSubscription() || identified) {
      co_await applyPendingReferralIfNeeded(road);
      navigateAfterLogin();
    }
  } catch (const std::exception& e) {
    AppLogger::warning("Login access check failed", {{"error", e.what()}});
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The refresh gave no answer, so local knowledge decides: a subscription seen before or an
  // identified account is enough to go on.
  const bool seen = deps_.accessState.hasSeenActiveSubscription();
  const bool identified = co_await isIdentified();
  // The user has just signed in and the session is stored: left here in silence they would find
  // only buttons that now add a device or make another account. Say why and go on; home checks
  // the access again itself. At start-up an account nobody identified still waits here quietly.
  const bool signedInNow = road.kind() == AttemptKind(Road::signIn);
  if (signedInNow) presenter_.showErrorSnackBar(localizeFailure(russian(), failure, texts(russian()).requestFailed));
  if (!(seen || identified || signedInNow)) co_return;
  co_await applyPendingReferralIfNeeded(road);
  navigateAfterLogin();
}

// Keeps a referral problem from stopping the sign-in, since exceptions from the apply call end
// here. A terminal service error clears the pending code and shows a message; other service errors
// show the message but keep the code; anything else passes without a word.
ScopedTask<void> LoginController::applyPendingReferralIfNeeded(Attempt /*road*/) {
  std::optional<LoginReferralApplied> applied;
  try {
    applied = co_await deps_.account.applyPendingReferral();
  } catch (const MobileApiException& error) {
    if (isTerminalReferralError(error)) update([](LoginState& s) { s.pendingReferralCode.reset(); });
    presenter_.showErrorSnackBar(localizeMobileApiError(russian(), error));
    co_return;
  } catch (...) {
    co_return;
  }
  // No result means there is nothing to announce, and the pending code stays as it was.
  if (!applied) co_return;
  update([](LoginState& s) { s.pendingReferralCode.reset(); });
  const auto& t = texts(russian());
  presenter_.showSuccessSnackBar(applied->rewardDays ? appLocalizationsFor(russian()).referralAppliedDays(*applied->rewardDays)
                                                    : t.referralApplied);
}

ScopedTask<void> LoginController::retryConfiguration() {
  // Ignores a repeated request while a read is running, and does nothing when no callback was
  // supplied.
  if (state().configurationRetrying || !inputs_.retryConfiguration) co_return;
  update([](LoginState& s) { s.configurationRetrying = true; });
  // The root hands the screen the new values (setInputs) before this wait ends; a failed read
  // leaves the notice up for another try.
  QCoro::Task<void> reading = inputs_.retryConfiguration();
  co_await std::move(reading);
  update([](LoginState& s) { s.configurationRetrying = false; });
}

void LoginController::navigateAfterLogin() {
  if (state().navigated || isDisposed()) return;
  // Set before the screen is replaced, so another path that finishes later finds it and returns.
  // Without it the start-up check and a sign-in could both replace the screen.
  update([](LoginState& s) { s.navigated = true; });
  presenter_.replaceWithNext(inputs_.openReviewerScreen);
}

ScopedTask<bool> LoginController::ensureLegalConsentAccepted() {
  // Consent is stored as the signature of the documents resolved for the current language and
  // files. If that signature changes, or none is stored, the comparison below fails and the user
  // is asked again.
  const LoginLegalDocuments documents = LoginLegalDocuments::resolve(russian(), inputs_.legalFiles);
  const QString signature = documents.signature();
  if (deps_.preferences.getString(QString::fromLatin1(kLegalConsentKey)) == signature) co_return true;
  const bool accepted = co_await presenter_.showLegalConsent(documents);
  if (!accepted) co_return false;
  // The user agreed: a disk that cannot remember it only means the consent is asked again at
  // the next sign-in, never that this one stops.
  (void)deps_.preferences.trySet(QString::fromLatin1(kLegalConsentKey), Json(signature.toStdString()), "legal consent");
  co_return true;
}

ScopedTask<void> LoginController::continueAsGuest() {
  if (state().anyBusy()) co_return;
  // Has to come after the busy check: beginning a road supersedes the one before it, so a tap
  // meant to be ignored would otherwise end the sign-in in progress.
  const Attempt road = beginRoad();
  co_await bindAttempt(road);
  update([](LoginState& s) { s.guestBusy = true; });
  AppLogger::info("Guest login flow started");
  std::exception_ptr failure;
  try {
    co_await runGuestRoad(road);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A disk that refuses the account's stores is named as such; a retry would not help.
    const QString text = localizeFailure(russian(), failure, texts(russian()).guestFailed);
    // Rethrown only to sort the exception by type for the log; the text for the user is already
    // chosen. A service error without a status code is logged with a JSON null in its place.
    try {
      std::rethrow_exception(failure);
    } catch (const MobileApiException& error) {
      AppLogger::warning(
          "Guest login failed",
          {{"code", error.code().toStdString()},
           {"status_code", error.statusCode() ? nlohmann::ordered_json(*error.statusCode()) : nlohmann::ordered_json()},
           {"message", sanitizeForAnalytics(error.message()).value_or(QString()).toStdString()}});
    } catch (const std::exception& error) {
      AppLogger::error("Guest login failed unexpectedly", error);
    } catch (...) {
      AppLogger::error("Guest login failed unexpectedly", "unknown error");
    }
    presenter_.showErrorSnackBar(text);
  }
  // Reached after success, failure and a cancelled prompt alike. A flag left set would make
  // anyBusy() turn away every later sign-in.
  update([](LoginState& s) { s.guestBusy = false; });
}

// Consent and name both come before the first sign-in call, so backing out of either prompt leaves
// no guest login behind.
ScopedTask<void> LoginController::runGuestRoad(Attempt road) {
  const bool accepted = co_await ensureLegalConsentAccepted();
  if (!accepted) {
    AppLogger::info("Guest login flow cancelled before auth", {{"stage", "legal_consent"}});
    co_return;
  }
  co_await deps_.timers.sleep(kGuestNamePromptDelay);
  AppLogger::info("Guest login step started", stepContext("promptDisplayName"));
  const auto cached = co_await deps_.auth.getDisplayName();
  const auto name = co_await presenter_.askGuestName(cached.value_or(QString()));
  // An absent answer cancels, but an empty name does not: it goes on to the sign-in as it is.
  if (!name) {
    AppLogger::info("Guest login flow cancelled before auth", {{"stage", "display_name_prompt"}});
    co_return;
  }
  AppLogger::info("Guest login step completed", stepContext("promptDisplayName"));
  co_await runGuestSignIn(*name, road);
}

// Only the guest login itself and the local saving of the name can fail this method. By the later
// steps the login has succeeded, so each of them catches its own failure and lets the next one
// run. The method leaves the screen even if all of them fail.
ScopedTask<void> LoginController::runGuestSignIn(QString name, Attempt road) {
  AppLogger::info("Guest login step started", stepContext("loginAsGuest"));
  co_await deps_.auth.loginAsGuest();
  AppLogger::info("Guest login step completed", stepContext("loginAsGuest"));

  AppLogger::info("Guest login step started",
                  {{"step", "updateDisplayName"}, {"has_display_name", !name.trimmed().isEmpty()}});
  // Remembers the failure for after the try block, because the local write has to be awaited and a
  // catch handler cannot do that.
  bool saveLocally = false;
  try {
    co_await deps_.auth.updateDisplayName(name);
    AppLogger::info("Guest login step completed", stepContext("updateDisplayName"));
  } catch (const MobileApiException&) {
    AppLogger::warning("Guest login display name sync failed; saving locally", stepContext("updateDisplayName"));
    saveLocally = true;
  } catch (...) {
    AppLogger::warning("Guest login display name sync failed unexpectedly; saving locally",
                       stepContext("updateDisplayName"));
    saveLocally = true;
  }
  // Keeps the chosen name on the device when the service did not take it. An exception from this
  // write is not caught here and is reported by continueAsGuest().
  if (saveLocally) co_await deps_.tokens.writeDisplayName(name);

  AppLogger::info("Guest login step started", stepContext("syncProfileFromMe"));
  try {
    co_await deps_.auth.syncProfileFromMe();
    AppLogger::info("Guest login step completed", stepContext("syncProfileFromMe"));
  } catch (...) {
    AppLogger::warning("Guest login profile sync failed; continuing with cached profile");
  }

  AppLogger::info("Guest login step started", stepContext("refreshAccess"));
  try {
    const LoginAccessSummary access = co_await deps_.account.refreshAccess();
    if (access.active) deps_.accessState.markActiveSubscriptionSeen();
    AppLogger::info("Guest login step completed", {{"step", "refreshAccess"},
                                                   {"is_active", access.active},
                                                   {"has_server_access", access.grantsAccess()},
                                                   {"has_access_history", access.accessHistory}});
  } catch (...) {
    AppLogger::warning("Guest login access refresh failed; home screen will retry");
  }

  AppLogger::info("Guest login step started", stepContext("managedServerSync"));
  try {
    co_await deps_.account.syncManagedServers();
    AppLogger::info("Guest login step completed", stepContext("managedServerSync"));
  } catch (...) {
    AppLogger::warning("Guest login managed servers sync failed; home screen will retry");
  }

  co_await applyPendingReferralIfNeeded(road);
  // Access is not a condition here, unlike in checkAccess(): a new guest moves on even if the
  // refresh above failed or granted nothing.
  navigateAfterLogin();
}

ScopedTask<void> LoginController::startGoogleFlow() {
  if (state().anyBusy()) co_return;
  const Attempt road = beginRoad();
  co_await bindAttempt(road);
  // Claimed before the consent sheet opens, so other sign-ins are turned away while it is up.
  update([](LoginState& s) { s.googleBusy = true; });
  AppLogger::info("Google login flow started");
  std::exception_ptr failure;
  try {
    const bool accepted = co_await ensureLegalConsentAccepted();
    if (!accepted) {
      AppLogger::info("Google login flow cancelled before auth", {{"stage", "legal_consent"}});
      // This return skips the reset at the end of the method, so the flag has to be cleared here
      // as well.
      update([](LoginState& s) { s.googleBusy = false; });
      co_return;
    }
    // Inside the same try block, so a failed sign-out is reported like a failed sign-in and ends
    // the flow.
    co_await deps_.google.signOut();
    const auto result = co_await deps_.google.signInWithGoogle();
    // No result ends the flow without a message and without touching the account.
    if (result) {
      co_await deps_.auth.loginWithSocial(*result);
      co_await checkAccess(road);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString fallback = texts(russian()).signInFailed;
    // Starts as the general text and keeps it for exception types that have no handler of their
    // own below.
    QString text = fallback;
    try {
      std::rethrow_exception(failure);
    } catch (const MobileApiException& error) {
      text = localizeMobileApiError(russian(), error, fallback);
    } catch (const SocialSignInFailure&) {
      text = socialSignInUnavailable(failure) ? texts(russian()).googleUnavailable
                                              : socialSignInErrorText(fallback, failure, russian());
    } catch (...) {
    }
    presenter_.showErrorSnackBar(text);
  }
  update([](LoginState& s) { s.googleBusy = false; });
}

ScopedTask<void> LoginController::startTelegramFlow() {
  if (state().anyBusy()) co_return;
  const Attempt road = beginRoad();
  co_await bindAttempt(road);
  const bool accepted = co_await ensureLegalConsentAccepted();
  if (!accepted) co_return;
  // The consent wait ran without this flow's flag set, so the state is looked at again before the
  // flag is claimed.
  if (state().anyBusy()) co_return;
  update([](LoginState& s) { s.telegramBusy = true; });
  const bool signedIn = co_await presenter_.openTelegramSignIn();
  // Cleared before the access check, while the Google, e-mail and QR flows hold theirs until the
  // check is over. The buttons are therefore usable again while this check runs.
  update([](LoginState& s) { s.telegramBusy = false; });
  if (signedIn) co_await checkAccess(road);
}

ScopedTask<void> LoginController::startEmailFlow() {
  if (state().anyBusy()) co_return;
  const Attempt road = beginRoad();
  co_await bindAttempt(road);
  const bool accepted = co_await ensureLegalConsentAccepted();
  if (!accepted) co_return;
  if (state().anyBusy()) co_return;
  update([](LoginState& s) { s.emailBusy = true; });
  // Holds the exception until the busy flag is cleared; it is then rethrown to the caller, as this
  // flow shows no message of its own.
  std::exception_ptr failure;
  try {
    const EmailSheetOutcome outcome = co_await presenter_.runEmailSheet();
    // Either signal is enough. An empty result with `authenticated` set counts as signed in, while
    // a result of false without it still waits for the last code check, if there was one.
    bool signedIn = outcome.result.value_or(false) || outcome.authenticated;
    // Dismissed while the code was being checked: the service may still sign the account in, and
    // the screen follows it rather than stay on a sign-in that already happened.
    if (!signedIn && outcome.lastVerification) signedIn = co_await *outcome.lastVerification;
    if (signedIn) co_await checkAccess(road);
  } catch (...) {
    failure = std::current_exception();
  }
  update([](LoginState& s) { s.emailBusy = false; });
  if (failure) std::rethrow_exception(failure);
}

// Follows the flag and rethrow pattern of startEmailFlow(), but goes straight to pairing with no
// consent step. A pairing that returns false ends without an access check.
ScopedTask<void> LoginController::loginViaQrFlow() {
  if (state().anyBusy()) co_return;
  const Attempt road = beginRoad();
  co_await bindAttempt(road);
  update([](LoginState& s) { s.qrBusy = true; });
  std::exception_ptr failure;
  try {
    const bool paired = co_await presenter_.openQrPairing();
    if (paired) co_await checkAccess(road);
  } catch (...) {
    failure = std::current_exception();
  }
  update([](LoginState& s) { s.qrBusy = false; });
  // Comes after the reset above, so a failed pairing does not block the next attempt.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tovrin
