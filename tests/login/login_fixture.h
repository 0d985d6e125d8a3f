/*
 * Lets a test script what surrounds the login screen, show it and drive it by object name as a
 * user would. The fakes' fields and the backend's answers are set first; build() then passes
 * everything to a new screen, and the helpers click, type and read back the snack bar or the top
 * page. A second build() replaces the navigator, the localization scope and the screen, but keeps
 * the fakes, preferences and stored credentials, so earlier steps still have effect unless the
 * test clears them.
 */
#pragma once

// The login screen over the real auth repository and the loopback fake backend, with a
// navigator, virtual time and fakes for access, referral and Google.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <deque>

#include "common/l10n/localization_scope.h"
#include "common/theme/dark_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_context.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/services/google_sign_in_service.h"
#include "feature/login/login_screen.h"
#include "session/auth_fixture.h"
#include "support/shell_fake_url_launcher.h"

namespace tovrin::logintest {

using tovrin::AppHaptics;
using tovrin::DarkTheme;
using tovrin::MotionSettings;
using tovrin::Navigator;
using tovrin::ThemeData;
using tovrin::UiContext;

using tovrin::sessiontest::errorAnswer;
using tovrin::sessiontest::meAnswer;
using tovrin::sessiontest::sessionAnswer;
using tovrin::testing::FakeBackend;

// Answers from its public fields at the moment a call reaches them, so a test can change an answer
// between two steps.
class FakeSources final : public tovrin::LoginAccountSources {
 public:
  std::optional<tovrin::LoginAccessSummary> cached;
  tovrin::LoginAccessSummary fresh;
  bool refreshFails = false;
  std::optional<QString> referralCode;
  std::optional<tovrin::LoginReferralApplied> applied;
  int refreshCalls = 0;
  int syncCalls = 0;
  // When set, a refresh stays on the wire until it is ready.
  std::optional<tovrin::Future<void>> refreshHeld;

  QCoro::Task<std::optional<tovrin::LoginAccessSummary>> cachedAccess() override { co_return cached; }
  QCoro::Task<tovrin::LoginAccessSummary> refreshAccess() override {
    // Counted before any wait, so a test can tell that a held refresh has begun. Both refreshFails
    // and fresh are read after the wait and may still be changed during it.
    ++refreshCalls;
    if (refreshHeld) co_await *refreshHeld;
    if (refreshFails) throw tovrin::MobileApiException(QStringLiteral("HTTP_500"), QStringLiteral("down"), 500);
    co_return fresh;
  }
  QCoro::Task<std::optional<QString>> prefetchPendingReferralCode() override { co_return referralCode; }
  QCoro::Task<std::optional<tovrin::LoginReferralApplied>> applyPendingReferral() override { co_return applied; }
  QCoro::Task<void> syncManagedServers() override {
    ++syncCalls;
    // Makes the body a coroutine; without a co_ keyword it would be a plain function that returns
    // no task.
    co_return;
  }
};

// Answers each sign-in with the next scripted outcome.
class FakeGoogle final : public tovrin::GoogleSignInService {
 public:
  std::optional<tovrin::SocialSignInResult> result;
  std::optional<tovrin::SocialSignInFailure> failure;
  int signIns = 0;
  QCoro::Task<void> signOut() override { co_return; }
  QCoro::Task<std::optional<tovrin::SocialSignInResult>> signInWithGoogle() override {
    ++signIns;
    // A set failure wins over result and is thrown on each call until it is reset.
    if (failure) throw *failure;
    co_return result;
  }
};

struct Haptics : AppHaptics {};

class LoginFixture : public tovrin::sessiontest::AuthFixture {
 protected:
  LoginFixture() {
    // The login screen meets a new user: no legal documents accepted yet.
    prefs.store->remove(QString::fromLatin1(tovrin::TokenStorage::kLegalConsentKey));
    // Default answers for the guest road. A test calls on() again for the same method and path to
    // change one.
    fake.on("POST", kLogin, sessionAnswer("guest-token", "guest-refresh"));
    fake.on("GET", kMe, meAnswer());
    fake.on("PATCH", kMe, meAnswer(R"(,"display_name":"Ann")"));
  }

  ~LoginFixture() override {
    // The screen goes first, so nothing on it reacts to the answers that arrive during the wait
    // below.
    screen = nullptr;
    nav.reset();
    // Background work of the repository (profile reads after a sign-in) may still be on the
    // wire; let it land while the client and its sinks exist.
    QElapsedTimer quiet;
    // Real time, not the virtual clock: the loopback requests do not follow the fixture's clock.
    quiet.start();
    while (quiet.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  tovrin::LoginDependencies deps() {
    return tovrin::LoginDependencies{repository, storage, sources, accessState, *prefs.store, google, launcher, clock,
                                     clock, [](const QString&, const QString&) { return updateUrl; },
                                     QStringLiteral("1.2.3"), QStringLiteral("45")};
  }

  // Builds and shows the screen as the navigator's root page.
  void build(tovrin::LoginInputs inputs = {}, bool russian = false) {
    // The old navigator and its screen go before the scope is replaced, because that screen was
    // built with the old scope.
    screen = nullptr;
    nav.reset();
    scope = std::make_unique<tovrin::LocalizationScope>(
        std::vector{tovrin::AppLocale::fromTag(russian ? QStringLiteral("ru-RU") : QStringLiteral("en-US"))});
    nav = std::make_unique<Navigator>(ui);
    nav->resize(420, 860);
    tovrin::LoginScreenRoutes routes;
    // The page names are what onPage() looks for; the reviewer flag picks between them.
    routes.next = [](bool reviewer, bool) {
      auto* page = new QWidget;
      page->setObjectName(reviewer ? QStringLiteral("reviewer-page") : QStringLiteral("home-page"));
      return page;
    };
    routes.qrPairing = [this] {
      auto* page = new QWidget;
      page->setObjectName(QStringLiteral("qr-page"));
      return page;
    };
    screen = new tovrin::LoginScreen(ui, *nav, *scope, deps(), routes, std::move(inputs));
    nav->setRoot(screen);
    nav->show();
    settle();
  }


  // The shown widget of that name when there is one (a closed sheet may linger until its
  // deferred deletion), else any.
  template <class T = QWidget>
  T* find(const QString& name) const {
    if (!nav) return nullptr;
    const auto all = nav->findChildren<T*>(name);
    for (T* w : all) {
      if (w->isVisible()) return w;
    }
    return all.isEmpty() ? nullptr : all.front();
  }
  // Null when the widget is missing or hidden. Use this for waits and presence checks, as find()
  // may return a hidden widget.
  template <class T = QWidget>
  T* shown(const QString& name) const {
    T* w = find<T>(name);
    return w && w->isVisible() ? w : nullptr;
  }

  // A failed ASSERT leaves this helper only; the calling test carries on with its next line.
  void click(const QString& name) {
    auto* button = find<QPushButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_TRUE(button->isVisible()) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }

  // Expects three unticked boxes, since a click on a ticked one would clear it.
  void acceptConsent() {
    ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("login_legal_consent_sheet")) != nullptr; }));
    for (const char* box : {"consent_privacy", "consent_personal_data", "consent_agreement"}) {
      QTest::mouseClick(find<QCheckBox>(QString::fromLatin1(box)), Qt::LeftButton);
    }
    click(QStringLiteral("consent_continue"));
    settle(2);
  }

  // Joins the texts of all labels in the current bar with spaces, and is empty when no bar shows.
  QString snackText() const {
    auto* bar = nav->messenger().current();
    if (!bar) return {};
    QStringList parts;
    for (auto* label : bar->findChildren<QLabel*>()) parts << label->text();
    return parts.join(u' ');
  }

  // Looks at the top route and its descendants; a page covered by another does not count.
  bool onPage(const char* name) const {
    QWidget* top = nav->topRoute();
    return top && (top->objectName() == QLatin1String(name) || top->findChild<QWidget*>(QString::fromLatin1(name)));
  }

  // Shared by all tests of the process and read when the address is asked for, so a test that
  // changes it must put it back.
  inline static QString updateUrl = QStringLiteral("https://download.example/app");

  MotionSettings motion;
  ThemeData theme = DarkTheme::data();
  Haptics haptics;
  // Declared after motion, theme and haptics, from which it is built.
  UiContext ui{clock, clock, motion, theme, haptics};
  FakeSources sources;
  FakeGoogle google;
  tovrin::testing::FakeUrlLauncher launcher;
  std::unique_ptr<tovrin::LocalizationScope> scope;
  std::unique_ptr<Navigator> nav;
  // Borrowed: the navigator's tree holds the widget. A test that replaces the root must clear this
  // pointer.
  tovrin::LoginScreen* screen = nullptr;
};

}  // namespace tovrin::logintest
