/*
 * Puts login screens, sheets and the Telegram page into chosen states with fake services, then
 * hands each window to the caller's save callback. run() goes through both languages; each drawing
 * helper builds a new Navigator, lets manual time and Qt events move on, saves, and deletes the
 * window before its own locals go. The fakes and the clock are shared by the whole run, so a
 * changed setting stays until it is put back, while loginScreen() replaces the preferences and the
 * stores built on them.
 */
#include "login_gallery.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

#include "common/async/future.h"
#include "common/l10n/localization_scope.h"
#include "common/storage/preferences_store.h"
#include "data/repository/subscription_access_state.h"
#include "data/repository/token_storage.h"
#include "data/services/google_sign_in_service.h"
#include "feature/login/login_screen.h"
#include "feature/login/widgets/email_auth_sheet.h"
#include "feature/login/widgets/guest_display_name_sheet.h"
#include "feature/login/widgets/social_login_sheet.h"
#include "feature/login/widgets/telegram_auth_web_view_screen.h"
#include "support/login_idle_auth.h"
#include "support/manual_clock.h"
#include "support/shell_fake_url_launcher.h"
#include "support/storage_fake_secure_storage.h"
#include "widgets/navigator.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
constexpr QSize kWindow{390, 780};

// A Telegram session that opens (or not) and then reports what the picture needs.
class ScriptedTelegram final : public TelegramAuthRepository {
 public:
  bool failStart = false;
  // Empty means the poll listener is not called at all; a value is reported once, on subscribing.
  std::optional<QString> pollStatus;
  QCoro::Task<TelegramAuthSessionSnapshot> start(TelegramAuthIntent) override {
    // Inside a coroutine the exception is kept in the task and reaches the page when it awaits the
    // result, as a failed request would.
    if (failStart) throw std::runtime_error("backend down");
    TelegramAuthSessionSnapshot s;
    s.sessionId = QStringLiteral("tg-gallery");
    s.status = QStringLiteral("pending");
    s.authUrl = QUrl(QStringLiteral("https://tg.example/auth"));
    s.clientToken = QStringLiteral("ct");
    co_return s;
  }
  // The listener runs before this returns, so the page gets the snapshot before it holds the
  // subscription. The session id is echoed back from the caller, which keeps the snapshot tied to
  // the session being polled.
  Subscription poll(const QString& sessionId, TelegramAuthPollListener listener) override {
    if (pollStatus && listener.onSnapshot) {
      TelegramAuthSessionSnapshot s;
      s.sessionId = sessionId;
      s.status = *pollStatus;
      listener.onSnapshot(s);
    }
    return {};
  }
  QCoro::Task<TelegramAuthSessionSnapshot> resolveWidgetResult(QString, QString) override {
    co_return TelegramAuthSessionSnapshot{};
  }
  QCoro::Task<TelegramAuthCompleteResult> complete(QString) override { co_return TelegramAuthCompleteResult{}; }
};

// An aggregate: the three references come from the caller and the rest is built in place. Members
// are destroyed in reverse order, so the token and access stores go before the preferences and
// secure storage they were built on, and the temporary folder goes last.
struct LoginPictures {
  const UiContext& ui;
  testing::ManualClock& clock;
  const std::function<QImage(QWidget*, const QString&)>& save;

  QTemporaryDir dir;
  std::unique_ptr<PreferencesStore> prefs;
  testsupport::FakeSecureStorage secure;
  std::unique_ptr<TokenStorage> tokens;
  std::unique_ptr<SubscriptionAccessState> access;
  testsupport::IdleAuthRepository auth;
  testsupport::QuietLoginSources sources;
  testsupport::PendingGoogleSignIn google;
  testing::FakeUrlLauncher launcher;

  // Alternates time and events because work finished by one step may start the next. The default
  // of four rounds moves the clock by 1600 ms; settle(1) moves it by 400 ms.
  void settle(int rounds = 4) {
    for (int i = 0; i < rounds; ++i) {
      clock.advance(400ms);
      QApplication::processEvents();
    }
  }

  // A random file name gives each login picture its own preferences, so the consent stored for the
  // busy picture is not carried into the next one. Call it before building a screen, since the
  // screen's dependencies point at these objects.
  void freshStores() {
    prefs = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs-%1.json").arg(rand())));
    tokens = std::make_unique<TokenStorage>(*prefs, secure);
    access = std::make_unique<SubscriptionAccessState>(*prefs);
  }

  Navigator* navigator() {
    auto* nav = new Navigator(ui);
    nav->resize(kWindow);
    return nav;
  }

  // The login screen; `action` taps something before the picture.
  void loginScreen(bool russian, const QString& name, LoginInputs inputs,
                   const std::function<void(Navigator*)>& action = {}) {
    freshStores();
    LocalizationScope scope({AppLocale::fromTag(russian ? QStringLiteral("ru-RU") : QStringLiteral("en-US"))});
    Navigator* nav = navigator();
    LoginDependencies deps{auth,   *tokens,  sources, *access, *prefs, google, launcher, clock,
                           clock,  [](const QString&, const QString&) { return QStringLiteral("https://dl.example"); },
                           QStringLiteral("1.4.0"), QStringLiteral("140")};
    LoginScreenRoutes routes;
    routes.next = [](bool, bool) { return new QWidget; };
    nav->setRoot(new LoginScreen(ui, *nav, scope, deps, routes, std::move(inputs)));
    nav->show();
    settle();
    // Runs after the first settle because click() only finds buttons that are already visible; the
    // second settle lets the tap take effect before the picture.
    if (action) {
      action(nav);
      settle();
    }
    save(nav, name);
    // Deleted by hand so that the screen goes while the localization scope and dependencies above
    // still exist.
    delete nav;
    settle(1);
  }

  // Several buttons may share an object name, so hidden ones are passed over and the first visible
  // one is clicked. With no visible match nothing happens.
  void click(Navigator* nav, const char* name) {
    for (auto* b : nav->findChildren<QAbstractButton*>(QString::fromLatin1(name))) {
      if (b->isVisible()) {
        b->click();
        return;
      }
    }
  }

  // Shows a ready sheet over a blank root page. The sheet brings its own language, so no
  // localization scope is needed here.
  void sheetOver(const QString& name, QWidget* sheet) {
    Navigator* nav = navigator();
    nav->setRoot(new QWidget);
    nav->show();
    auto task = nav->showCustomBottomSheet<bool>(sheet);
    settle();
    save(nav, name);
    delete nav;
    settle(1);
  }

  // The script is used by reference and must outlive the page, which holds because the window is
  // deleted before this returns.
  void telegramPage(bool russian, const QString& name, ScriptedTelegram& script) {
    TelegramAuthDeepLinkService links;
    Navigator* nav = navigator();
    nav->setRoot(new QWidget);
    nav->show();
    auto task = nav->push<bool>(new TelegramAuthWebViewScreen({script, links, launcher, clock, russian}));
    settle();
    save(nav, name);
    delete nav;
    settle(1);
  }

  void linkSheet(bool russian, const QString& name, std::optional<RemoteConfigData> config, bool tapGoogle = false) {
    SocialLoginDependencies deps{
        auth, google, [config]() -> QCoro::Task<std::optional<RemoteConfigData>> { co_return config; }, russian};
    auto* sheet = new SocialLoginSheet(deps, LinkAccountSheetArgs::forOpener(LinkAccountOpener::profile, russian),
                                       clock, [] { return new QWidget; });
    Navigator* nav = navigator();
    nav->setRoot(new QWidget);
    nav->show();
    auto task = nav->showCustomBottomSheet<bool>(sheet);
    settle();
    if (tapGoogle) {
      click(nav, "link-google");
      settle();
    }
    save(nav, name);
    delete nav;
    settle(1);
  }

  void run() {
    for (bool russian : {false, true}) {
      const QString lang = russian ? QStringLiteral("_ru") : QStringLiteral("_en");
      LoginInputs inputs;
      inputs.telegramLoginEnabled = true;
      inputs.emailLoginEnabled = true;
      loginScreen(russian, QStringLiteral("login") + lang, inputs);
      loginScreen(russian, QStringLiteral("login_consent_sheet") + lang, inputs,
                  [this](Navigator* nav) { click(nav, "login_guest_link"); });
      // No configuration could be read: the page says so and offers to try again.
      LoginInputs offline;
      offline.serviceUnreachable = true;
      offline.retryConfiguration = []() -> QCoro::Task<void> { co_return; };
      loginScreen(russian, QStringLiteral("login_service_unreachable") + lang, offline);
      // A copy, so the update version does not leak into the later login pictures that reuse the
      // same inputs.
      LoginInputs update = inputs;
      update.updateVersion = QStringLiteral("1.5.0");
      loginScreen(russian, QStringLiteral("login_soft_update") + lang, update);
      loginScreen(russian, QStringLiteral("login_google_busy") + lang, inputs, [this, russian](Navigator* nav) {
        // Consent must be stored before the tap, or the consent sheet would come up instead of the
        // busy state. The signature is resolved for the same language as the screen. This runs
        // inside loginScreen(), so prefs is already the new store.
        prefs->setString(QString::fromLatin1(LoginController::kLegalConsentKey),
                         LoginLegalDocuments::resolve(russian, {}).signature());
        click(nav, "login_google_button");
      });

      sheetOver(QStringLiteral("login_guest_name_sheet") + lang, new GuestDisplayNameSheet(russian, QString()));
      sheetOver(QStringLiteral("login_email_sheet") + lang, new EmailAuthSheet(russian, auth, clock, [] {}));

      ScriptedTelegram waiting;
      waiting.pollStatus = QStringLiteral("pending");
      telegramPage(russian, QStringLiteral("telegram_sign_in_waiting") + lang, waiting);
      // No browser took the address: the page says so and offers the link to copy.
      launcher.result = false;
      ScriptedTelegram notOpened;
      notOpened.pollStatus = QStringLiteral("pending");
      telegramPage(russian, QStringLiteral("telegram_sign_in_not_opened") + lang, notOpened);
      launcher.result = true;
      ScriptedTelegram failed;
      failed.failStart = true;
      telegramPage(russian, QStringLiteral("telegram_sign_in_failed") + lang, failed);
      ScriptedTelegram expired;
      expired.pollStatus = QStringLiteral("expired");
      telegramPage(russian, QStringLiteral("telegram_sign_in_expired") + lang, expired);

      RemoteConfigData all;
      all.telegramLoginEnabled = all.googleLoginEnabled = all.appleLoginEnabled = all.emailLoginEnabled = true;
      linkSheet(russian, QStringLiteral("link_account_sheet") + lang, all);
      linkSheet(russian, QStringLiteral("link_account_sheet_busy") + lang, all, true);
      linkSheet(russian, QStringLiteral("link_account_sheet_unavailable") + lang, std::nullopt);
    }
  }
};

}  // namespace

void renderLoginPictures(const UiContext& ui, testing::ManualClock& clock,
                         const std::function<QImage(QWidget*, const QString&)>& save) {
  LoginPictures pictures{ui, clock, save};
  pictures.run();
}

}  // namespace tovrin
