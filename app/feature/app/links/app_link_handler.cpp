/*
 * Carries out incoming links: the link is resolved to a route, and the route's coroutine then
 * checks the session, asks the user where the account is at stake, calls the feature services and
 * reports the outcome in a snack bar. The navigator is fetched anew at each use because the
 * window's state may have changed while a coroutine was suspended. The coroutines run under the
 * handler's lifetime scope, and the texts are chosen by the language in force when they are
 * needed.
 */
#include "feature/app/links/app_link_handler.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localized_texts.h"
#include "common/logging/app_logger.h"
#include "common/storage/preferences_store.h"
#include "common/text/text.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/token_storage.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace tovrin {
namespace {

// Both tables below fill these fields by position. All of them are strings, so a field added or
// moved here without the same change in both tables can still compile and show the wrong text.
struct LinkTexts {
  QString deviceAdded;
  QString failed;
  QString signInToApprove;
  QString signInForProfile;
  QString signInForCheckout;
  QString approveTitle;
  QString approveText;
  QString pairTitle;
  QString pairText;
  QString cancel;
  QString confirm;
  QString referralSignIn;
  QString referralApplied;
};

const LinkTexts kEn{
    QStringLiteral("Device added successfully"),
    QStringLiteral("Could not complete the request. Please try again later."),
    QStringLiteral("Sign in on this device to confirm the sign-in of another device."),
    QStringLiteral("Sign in to open your profile."),
    QStringLiteral("Sign in to see your payment in your profile."),
    QStringLiteral("Confirm sign-in?"),
    QStringLiteral("The new device will get access to your account. Confirm only if you sent this link yourself."),
    QStringLiteral("Sign in to another account?"),
    QStringLiteral("This device will be signed in to the account that created this link, and the current "
                   "account will be signed out here. Confirm only if you created this link yourself."),
    QStringLiteral("Cancel"),
    QStringLiteral("Confirm"),
    QStringLiteral("🎁 Log in to claim your referral bonus access"),
    QStringLiteral("Referral code applied!")};
const LinkTexts kRu{
    QStringLiteral("Устройство успешно добавлено"),
    QStringLiteral("Не получилось, попробуйте позже"),
    QStringLiteral("Войдите в аккаунт на этом устройстве, чтобы подтвердить вход другого устройства."),
    QStringLiteral("Войдите в аккаунт, чтобы открыть профиль."),
    QStringLiteral("Войдите в аккаунт, чтобы увидеть оплату в профиле."),
    QStringLiteral("Подтвердить вход?"),
    QStringLiteral("Новое устройство получит доступ к вашему аккаунту. Подтверждайте, только если ссылку отправили "
                   "вы сами."),
    QStringLiteral("Войти в другой аккаунт?"),
    QStringLiteral("Это устройство войдёт в аккаунт, создавший эту ссылку, а текущий аккаунт здесь будет закрыт. "
                   "Подтверждайте, только если ссылку создали вы сами."),
    QStringLiteral("Отмена"),
    QStringLiteral("Подтвердить"),
    QStringLiteral("Вы установили приложение по ссылке, войдите и получите бонусный доступ прямо сейчас!"),
    QStringLiteral("Реферальный код применён!")};

}  // namespace

// The services, the token storage and the preferences are kept as references and must outlive the
// handler.
AppLinkHandler::AppLinkHandler(Dependencies deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

// Parameters are taken by value, here and in the other coroutines, because a reference could
// dangle once the coroutine suspends. An unroutable link is dropped before the navigator is looked
// at, so it never causes a retry.
ScopedTask<void> AppLinkHandler::handleUri(QUrl uri, bool retryIfContextUnavailable) {
  const AppLinkRoute route = resolveAppLink(uri);
  if (route.kind == AppLinkRoute::Kind::ignored) {
    AppLogger::warning("Ignoring a link with no route", {{"link", linkForLog(uri).toStdString()}});
    co_return;
  }
  if (deps_.navigator() == nullptr) {
    if (retryIfContextUnavailable) {
      // The second attempt runs with the retry turned off: a link that still finds no navigator is
      // dropped instead of being rescheduled forever.
      deferGuarded(this, "deferred app link handler",
                   [this, uri] { lifetime_.spawn(handleUri(uri, false), "app link"); });
    }
    co_return;
  }
  switch (route.kind) {
    case AppLinkRoute::Kind::telegramAuth:
      // The whole link is handed over, since this route carries no token of its own.
      deps_.services.emitTelegramAuthLink(uri);
      break;
    case AppLinkRoute::Kind::profile:
      co_await openProfileWhenSignedIn();
      break;
    case AppLinkRoute::Kind::checkout:
      co_await returnFromCheckout(route.token);
      break;
    case AppLinkRoute::Kind::devicePair:
      co_await pairThisDevice(route.token);
      break;
    case AppLinkRoute::Kind::approvePairing:
      co_await approvePairingRequest(route.token);
      break;
    case AppLinkRoute::Kind::referral:
      co_await applyReferral(route.token);
      break;
    case AppLinkRoute::Kind::ignored:
      break;
  }
}

ScopedTask<void> AppLinkHandler::openProfileWhenSignedIn() {
  // The profile's requests would make an account for a device nobody signed in on: a link
  // from any web page must not do that past the consent of the login screen.
  const bool signedIn = co_await hasAccessToken();
  if (!signedIn) {
    showSnack((deps_.isRussian() ? kRu : kEn).signInForProfile, AppSnackKind::info);
    co_return;
  }
  openProfile();
}

ScopedTask<void> AppLinkHandler::returnFromCheckout(QString token) {
  // The token stays pending either way: the profile takes it over once the user is signed in.
  deps_.services.emitCheckoutToken(token);
  const bool signedIn = co_await hasAccessToken();
  if (!signedIn) {
    showSnack((deps_.isRussian() ? kRu : kEn).signInForCheckout, AppSnackKind::info);
    co_return;
  }
  // After the next frame: an open profile screen takes the token over first.
  deferGuarded(this, "deferred app link handler", [this, token] {
    // If the pending token has been taken or replaced by now, another part of the program has
    // dealt with this return, and opening a profile here would put a second one on top.
    if (deps_.services.pendingCheckoutToken() == token) openProfile();
  });
}

void AppLinkHandler::openProfile() {
  Navigator* navigator = deps_.navigator();
  if (navigator == nullptr || !deps_.makeProfileScreen) return;
  // The push is spawned, not awaited, so the link's coroutine ends without waiting for the page's
  // result.
  spawnGuarded(navigator->push<bool>(deps_.makeProfileScreen()), "open profile");
}

ScopedTask<bool> AppLinkHandler::hasAccessToken() {
  const std::optional<QString> token = co_await deps_.tokens.readToken();
  // A missing token and a stored empty one both count as signed out. Only presence is tested;
  // whether the service still accepts the token is not asked here.
  co_return token && !token->isEmpty();
}

// Gives true only for an explicit press of the accept button. Without a navigator, or when the
// sheet closes with no answer, the result is false, so callers can treat it as consent.
ScopedTask<bool> AppLinkHandler::confirm(QString title, QString text) {
  Navigator* navigator = deps_.navigator();
  if (navigator == nullptr) co_return false;
  const LinkTexts& t = deps_.isRussian() ? kRu : kEn;
  auto* body = new QLabel(text);
  body->setWordWrap(true);
  CustomAlertDialog::Params params;
  params.title = title;
  params.content = body;
  QPointer<Navigator> nav(navigator);
  // The texts are copied into the builder and the navigator is held weakly, so a press after the
  // navigator is gone does nothing.
  params.actionsBuilder = [t, nav](int) {
    auto* cancel = new QPushButton(t.cancel);
    cancel->setObjectName(QStringLiteral("link-confirm-cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto* accept = new QPushButton(t.confirm);
    accept->setObjectName(QStringLiteral("link-confirm-accept"));
    connectGuarded(cancel, &QPushButton::clicked, cancel, "cancel clicked", [nav, cancel] {
      if (nav) nav->popFrom(cancel, false);
    });
    connectGuarded(accept, &QPushButton::clicked, accept, "accept clicked", [nav, accept] {
      if (nav) nav->popFrom(accept, true);
    });
    return QList<QWidget*>{cancel, accept};
  };
  auto* dialog = new CustomAlertDialog(navigator->ui(), std::move(params));
  dialog->setObjectName(QStringLiteral("link-confirm-sheet"));
  const std::optional<bool> answer = co_await navigator->showCustomBottomSheet<bool>(dialog);
  co_return answer.value_or(false);
}

ScopedTask<void> AppLinkHandler::pairThisDevice(QString token) {
  // The reference points at one of the constant tables, so it stays valid across the suspensions
  // below. The language is fixed here for the question and the success message; showFailure reads
  // it again.
  const LinkTexts& t = deps_.isRussian() ? kRu : kEn;
  // Pairing signs this device into another account: nothing happens without the user's yes.
  const bool confirmed = co_await confirm(t.pairTitle, t.pairText);
  if (!confirmed) co_return;
  // The error is kept and looked at after the navigator check, so that check covers success and
  // failure alike: with no navigator left there is neither a message nor a reset.
  std::exception_ptr failure;
  try {
    co_await deps_.services.pairThisDevice(token);
  } catch (...) {
    failure = std::current_exception();
  }
  if (deps_.navigator() == nullptr) co_return;
  if (failure) {
    // Rethrown only to inspect its type. One API code ends here as a success; other codes and
    // other exception types leave the handlers and reach showFailure with the original error.
    try {
      std::rethrow_exception(failure);
    } catch (const MobileApiException& e) {
      // The code is compared without regard to case or surrounding blanks. This device already
      // belongs to the account, so the user sees success, but the screens are not reset.
      if (e.code().trimmed().toUpper() == QLatin1String("DEVICE_PAIRING_SAME_ACCOUNT")) {
        showSnack(t.deviceAdded, AppSnackKind::success);
        co_return;
      }
    } catch (...) {
    }
    showFailure(failure);
    co_return;
  }
  showSnack(t.deviceAdded, AppSnackKind::success);
  // Reached only when the service call returned without an error; the screens built for the
  // previous account are replaced as a whole.
  if (deps_.resetToFreshRoot) deps_.resetToFreshRoot();
}

ScopedTask<void> AppLinkHandler::approvePairingRequest(QString token) {
  // The session is checked before the question is asked, because approving lends this device's
  // account to another one. pairThisDevice has no such check: it can also start from a signed-out
  // device.
  const bool signedIn = co_await hasAccessToken();
  const LinkTexts& t = deps_.isRussian() ? kRu : kEn;
  if (!signedIn) {
    showSnack(t.signInToApprove, AppSnackKind::info);
    co_return;
  }
  const bool confirmed = co_await confirm(t.approveTitle, t.approveText);
  if (!confirmed) co_return;
  try {
    co_await deps_.services.approvePairing(token);
  } catch (...) {
    showFailure(std::current_exception());
    co_return;
  }
  showSnack(t.deviceAdded, AppSnackKind::success);
}

ScopedTask<void> AppLinkHandler::applyReferral(QString code) {
  // The code stays pending whatever happens next; it is applied at the next home screen.
  const QString trimmed = text::trim(code);
  // Written before the first suspension, so a handler that ends during the token read does not
  // lose the code. A blank code is not written and leaves an earlier pending one in place.
  if (!trimmed.isEmpty()) deps_.preferences.setString(QString::fromLatin1(kPendingReferralCodeKey), trimmed);
  const bool signedIn = co_await hasAccessToken();
  const LinkTexts& t = deps_.isRussian() ? kRu : kEn;
  if (!signedIn) {
    showSnack(t.referralSignIn, AppSnackKind::info);
    co_return;
  }
  std::optional<ReferralActivationResult> result;
  try {
    result = co_await deps_.services.applyPendingReferral();
  } catch (...) {
    showFailure(std::current_exception());
    co_return;
  }
  if (!result) co_return;  // nothing applied: nothing to announce
  // The test is for the presence of a day count: with 7 days the text names the number, without a
  // count the general text is used.
  showSnack(result->daysAdded ? appLocalizationsFor(deps_.isRussian()).referralAppliedDays(*result->daysAdded)
                              : t.referralApplied,
            AppSnackKind::success);
}

void AppLinkHandler::showSnack(const QString& text, AppSnackKind kind) {
  // Without a navigator the message is dropped, not queued.
  if (Navigator* navigator = deps_.navigator()) navigator->messenger().showInfoSnackBar(text, kind);
}

// Takes the error as a pointer, so it also works outside a catch block, as pairThisDevice needs.
void AppLinkHandler::showFailure(std::exception_ptr error) {
  const bool russian = deps_.isRussian();
  showSnack(localizeFailure(russian, error, (russian ? kRu : kEn).failed), AppSnackKind::error);
}

}  // namespace tovrin
