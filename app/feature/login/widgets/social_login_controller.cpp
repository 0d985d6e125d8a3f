/*
 * Runs the account linking flows behind a sheet: Google through the service and the repository,
 * Telegram and e-mail through the presenter. Each start method returns at once when the state is
 * busy, otherwise sets its own flag, awaits the outcome, clears the flag and only then closes the
 * sheet with true on success. A Google failure becomes a localized snack bar and an analytics
 * event.
 */
#include "feature/login/widgets/social_login_controller.h"

#include <typeinfo>

#include "common/analytics/app_metrica_service.h"
#include "common/async/guarded.h"
#include "common/logging/app_logger.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/auth_repository.h"
#include "data/services/google_sign_in_service.h"
#include "feature/login/login_texts.h"
#include "feature/login/widgets/social_login_texts.h"

namespace tovrin {

namespace {

void report(const char* event, Json attributes = Json::object()) {
  spawnGuarded(AppMetricaService::reportEvent(QString::fromLatin1(event), attributes), "link account analytics");
}

// Once this returns the account is linked: the success is reported even when the sheet has gone
// meanwhile.
QCoro::Task<void> linkWithGoogle(AuthRepository& auth, SocialSignInResult result) {
  // An exception here skips the success report and reaches the catch in startGoogle().
  co_await auth.loginWithSocial(std::move(result));
  report("login_google_success");
}

}  // namespace

SocialLoginController::SocialLoginController(SocialLoginDependencies deps, SocialLoginPresenter& presenter,
                                             bool allowTelegram, QObject* parent)
    : BaseStateController<SocialLoginState>(SocialLoginState{}, parent),
      deps_(std::move(deps)),
      presenter_(presenter),
      allowTelegram_(allowTelegram) {}

ScopedTask<void> SocialLoginController::loadConfig() {
  std::optional<RemoteConfigData> config;
  try {
    auto read = deps_.cachedConfig();
    config = co_await std::move(read);
  } catch (...) {
    AppLogger::error("Link account sheet could not read the cached configuration", std::current_exception());
  }
  // A failed read or an absent configuration leaves the method flags as they were; configLoaded is
  // set in either case, so the state does not wait for a configuration that will not come.
  update([&config](SocialLoginState& s) {
    if (config) {
      s.telegramEnabled = config->telegramLoginEnabled;
      s.googleEnabled = config->googleLoginEnabled;
      s.appleEnabled = config->appleLoginEnabled;
      s.emailEnabled = config->emailLoginEnabled;
    }
    s.configLoaded = true;
  });
}

// Returns the text for the user and fills attributes for analytics on the way. The handlers go
// from specific types to general ones; the last two only record a type and share the text built
// after the try block.
QString SocialLoginController::failureText(std::exception_ptr error, Json& attributes) const {
  const QString fallback = (deps_.russian ? kSocialLoginTexts.ru : kSocialLoginTexts.en).signInFailed;
  try {
    std::rethrow_exception(error);
  } catch (const MobileApiException& e) {
    attributes["code"] = e.code().toStdString();
    if (e.statusCode()) attributes["status_code"] = *e.statusCode();
    return localizeMobileApiError(deps_.russian, e, fallback);
  } catch (const SocialSignInFailure& e) {
    if (e.code()) attributes["code"] = e.code()->toStdString();
    if (auto message = sanitizeForAnalytics(e.message())) attributes["message"] = message->toStdString();
    // Tested after the code and message are recorded, so analytics keeps the cause although the
    // user sees only the "unavailable" text.
    if (socialSignInUnavailable(error)) return (deps_.russian ? kLoginTexts.ru : kLoginTexts.en).googleUnavailable;
    return socialSignInErrorText(fallback, error, deps_.russian);
  } catch (const std::exception& e) {
    attributes["error_type"] = typeid(e).name();
  } catch (...) {
    attributes["error_type"] = "unknown";
  }
  return socialSignInErrorText(fallback, error, deps_.russian);
}

ScopedTask<void> SocialLoginController::startGoogle() {
  if (state().busy()) co_return;
  update([](SocialLoginState& s) { s.googleBusy = true; });
  report("login_google_start");
  GoogleSignInService& google = deps_.google;
  AuthRepository& auth = deps_.auth;
  std::exception_ptr failure;
  bool linked = false;
  try {
    const auto result = co_await google.signInWithGoogle();
    // An empty result is neither a failure nor a link: the busy flag is cleared and the sheet
    // stays open without a message.
    if (result) {
      co_await linkWithGoogle(auth, *result);
      linked = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Json attributes = Json::object();
    const QString text = failureText(failure, attributes);
    report("login_google_failure", attributes);
    presenter_.showInfoSnackBar(text);
  }
  update([](SocialLoginState& s) { s.googleBusy = false; });
  // Closing comes last, so this coroutine touches no state after asking the presenter to close.
  if (linked) presenter_.close(true);
}

ScopedTask<void> SocialLoginController::startTelegram() {
  if (state().busy()) co_return;
  update([](SocialLoginState& s) { s.telegramBusy = true; });
  const bool signedIn = co_await presenter_.openTelegramSignIn();
  update([](SocialLoginState& s) { s.telegramBusy = false; });
  if (signedIn) presenter_.close(true);
}

ScopedTask<void> SocialLoginController::startEmail() {
  if (state().busy()) co_return;
  update([](SocialLoginState& s) { s.emailBusy = true; });
  const auto outcome = co_await presenter_.runEmailSheet();
  const auto& [result, authenticated] = outcome;
  update([](SocialLoginState& s) { s.emailBusy = false; });
  // Either a true sheet result or the authenticated flag is enough; a missing result counts as
  // false.
  if (result.value_or(false) || authenticated) presenter_.close(true);
}

void SocialLoginController::closeRequested() {
  // A request to close is ignored while a sign-in is running.
  if (state().busy()) return;
  presenter_.close(false);
}

}  // namespace tovrin
