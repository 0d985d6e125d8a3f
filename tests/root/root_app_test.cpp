#include "feature/app/application_root.h"

#include "di/dependency_scope.h"
#include "di/repository_factory.h"

#include "widgets/navigator.h"
#include "engine/method_channel.h"
#include "feature/app/root_app.h"
#include "feature/app/tray/tray_controller.h"
#include "common/async/guarded.h"
#include "common/storage/preferences_store.h"
#include "common/storage/secure_storage_impl.h"
#include "feature/root/root_route_controller.h"
#include "feature/vpn/vpn_scope.h"
#include "platform/fake_file_system.h"
#include "root_fixture.h"
#include "support/fake_backend.h"
#include "support/outside_text.h"
#include "support/settle.h"
#include "support/shell_recording_log_sink.h"
#include "support/wait_task.h"
#include "widgets/smooth_appear.h"
#include "widgets/snack_bar.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <map>
#include <mutex>

using namespace std::chrono_literals;
using namespace tovrin;

namespace {

constexpr auto kFrame = 16ms;

// The real root over a temporary app-support folder, the fake plug-in host and a local backend.
struct RootRun {
  tovrin::testing::RootWorld world;
  tovrin::testing::TestCertificate certificate;
  tovrin::testing::FakeBackend backend{certificate};
  QWidget window;
  QWidget* container = new QWidget(&window);
  std::vector<int> exits;
  std::optional<QString> pendingLink;
  std::function<void()> beforeScreens;
  // Called with the root made, before its start.
  std::function<void(ApplicationRoot&)> beforeStart;
  // The stores' files; null: the system's.
  platform::FileSystem* files = nullptr;
  // The session's language and the desktop: English, a tray host, a full-HD display.
  std::vector<AppLocale> locales{AppLocale::fromTag(QStringLiteral("en"))};
  bool trayAvailable = true;
  QRect screenArea{0, 0, 1920, 1040};
  std::unique_ptr<ApplicationRoot> root;

  RootRun() {
    backend.on("GET", "/api/v1/config", tovrin::testing::FakeBackend::Answer::json(R"({"data":{"latest_version":"1.4.0"}})"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
    // The engine's root container holds the application without margins.
    (new QVBoxLayout(container))->setContentsMargins(0, 0, 0, 0);
    // The runner's side of "tovrin/windows": the link that started the program.
    engine::MethodChannel(world.plugin.platformMessenger(), QStringLiteral("tovrin/windows"))
        .setMethodCallHandler([this](const engine::MethodCall& call, const engine::MethodResult& result) {
          if (call.method == QLatin1String("consumePendingDeepLink") && pendingLink) {
            result.success(engine::EncodableValue(*std::exchange(pendingLink, std::nullopt)));
          } else {
            result.success();
          }
        });
    window.show();
  }
  ~RootRun() {
    // The start's requests land before the client goes: a reply into a freed session crashes.
    std::size_t seen = backend.requests().size();
    for (int i = 0; i < 20; ++i) {
      QTest::qWait(150);
      const std::size_t now = backend.requests().size();
      if (now == seen) break;
      seen = now;
    }
    root.reset();
  }

  void start() {
    AppEnvironment env = world.environment();
    env.fileSystem = files;
    env.apiEndpoints = kelvo::ApiEndpoints{
        backend.url(), {}, {{backend.url(), QStringLiteral("fake-backend.test"), certificate.der()}}, {}};
    root = std::make_unique<ApplicationRoot>(
        std::move(env), container,
        ApplicationRoot::Options{.exitProcess = [this](int code) { exits.push_back(code); },
                                 .screens = std::nullopt,
                                 .beforeScreens = beforeScreens,
                                 .preferredLocales = locales,
                                 .desktop = WindowShell::Environment{.trayAvailable = [this] { return trayAvailable; },
                                                                     .availableArea = [this] { return screenArea; }}});
    // The first menu, as the tray comes up after the first page.
    QObject::connect(root.get(), &ApplicationRoot::desktopReady, [this] { firstMenu = menuTexts(); });
    if (beforeStart) beforeStart(*root);
    auto task = root->start();
    EXPECT_NE(container->findChild<QWidget*>(QStringLiteral("startup-placeholder")), nullptr);
    testsupport::waitTask(std::move(task));
  }
  // The tray, once the desktop set-up after the first page made it; time moves on meanwhile, so
  // that a page held back gives way to the set-up's deadline.
  TrayController& tray() {
    const bool made = QTest::qWaitFor(
        [&] {
          if (root->tray() != nullptr) return true;
          world.clock.advance(kFrame);
          return false;
        },
        10000);
    if (!made) throw std::runtime_error("no tray");
    return *root->tray();
  }
  template <class T = QWidget>
  T* find(const char* name) {
    return window.findChild<T*>(QString::fromLatin1(name));
  }
  bool waitFor(const char* name) {
    return QTest::qWaitFor([&] { return find(name) != nullptr && find(name)->isVisible(); }, 10000);
  }
  // The texts of the snack bar shown now, joined.
  QString snack() {
    CustomSnackBar* bar = root->app()->navigator().messenger().current();
    if (bar == nullptr) return {};
    QStringList texts;
    for (auto* label : bar->findChildren<QLabel*>()) texts << label->text();
    return texts.join(QLatin1Char('|'));
  }
  bool sentTo(const std::string& path) {
    const auto requests = backend.requests();
    return std::any_of(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; });
  }
  void deliverLink(const char* link) {
    engine::MethodChannel(world.plugin.platformMessenger(), QStringLiteral("tovrin/windows"))
        .invokeMethod(QStringLiteral("deepLinkReceived"), engine::EncodableValue(link));
  }
  QStringList menuTexts() {
    QStringList out;
    for (const QAction* action : tray().menu().actions()) {
      if (!action->isSeparator()) out << action->text();
    }
    return out;
  }
  bool trayOffersConnect() {
    return tray().menu().findChild<QAction*>(QStringLiteral("tray-connect")) != nullptr;
  }
  QStringList firstMenu;
};

QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts the moves of one named widget to another parent.
class ParentChanges : public QObject {
 public:
  explicit ParentChanges(QString name) : name_(std::move(name)) {}
  int count = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ParentChange && watched->objectName() == name_) ++count;
    return false;
  }

 private:
  QString name_;
};

TEST(RootApplication, StartsThroughInitialisationAndRoutingToLogin) {
  RootRun run;
  int waitsBeforeScreens = 0;
  bool screenBuiltBeforeWait = false;
  run.beforeScreens = [&] {
    ++waitsBeforeScreens;
    screenBuiltBeforeWait = run.find("root-screen") != nullptr;
  };
  ParentChanges loginMoves(QStringLiteral("login_screen"));
  qApp->installEventFilter(&loginMoves);
  run.start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return run.find("startup-placeholder") == nullptr; }));
  ASSERT_TRUE(run.waitFor("login_screen"));
  qApp->removeEventFilter(&loginMoves);
  EXPECT_EQ(waitsBeforeScreens, 1);
  EXPECT_FALSE(screenBuiltBeforeWait);
  ASSERT_NE(run.find("root-login"), nullptr);
  // Built inside its fading frame, never moved there afterwards (a move restyles every widget).
  EXPECT_EQ(run.find("login_screen")->parentWidget(), run.find("root-login"));
  EXPECT_EQ(loginMoves.count, 0);
  EXPECT_TRUE(run.root->services().storageReady().isOpen());
  // The first run wrote its bootstrap marks.
  EXPECT_EQ(run.root->services().preferences().getInt(QStringLiteral("storage_bootstrap_version")), 2);
  // The window set-up follows the first page.
  run.tray();
  EXPECT_EQ(run.window.windowTitle(), QStringLiteral("Tovrin VPN"));
  EXPECT_EQ(run.window.size(), QSize(390, 780));
}

// Sees whether a widget inside the one named `name` was painted.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QString name) : name_(std::move(name)) {}
  bool painted = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    for (auto* w = static_cast<QWidget*>(watched); w != nullptr && !painted; w = w->parentWidget()) {
      painted = w->objectName() == name_;
    }
    return false;
  }

 private:
  QString name_;
};

TEST(RootApplication, WindowAndTrayAreSetUpOnlyAfterTheFirstPageIsDrawn) {
  RootRun run;
  PaintWatch loginPaints(QStringLiteral("root-login"));
  qApp->installEventFilter(&loginPaints);
  std::optional<bool> trayAtMount;
  QString titleAtMount;
  std::optional<bool> pageDrawnAtDesktop;
  run.beforeStart = [&](ApplicationRoot& root) {
    QObject::connect(&root, &ApplicationRoot::mounted, [&] {
      trayAtMount = root.tray() != nullptr;
      titleAtMount = run.window.windowTitle();
    });
    QObject::connect(&root, &ApplicationRoot::desktopReady, [&] { pageDrawnAtDesktop = loginPaints.painted; });
  };
  run.start();
  ASSERT_TRUE(run.waitFor("login_screen"));
  run.tray();
  qApp->removeEventFilter(&loginPaints);
  EXPECT_EQ(trayAtMount, false);
  EXPECT_TRUE(titleAtMount.isEmpty());
  EXPECT_EQ(pageDrawnAtDesktop, true);
  // Then everything the set-up did before: the window's title, the icon up with its first menu.
  EXPECT_EQ(run.window.windowTitle(), QStringLiteral("Tovrin VPN"));
  EXPECT_TRUE(run.tray().icon().isVisible());
  EXPECT_EQ(run.firstMenu, (QStringList{QStringLiteral("Open"), QStringLiteral("Exit")}));
}

// The start's first page is seen in the first frame after it is built, still fading in: the
// world's clock does not move here, so no animation tick can be what shows it.
TEST(RootApplication, FirstPageIsDrawnInItsFirstFrameAndThenFadesIn) {
  RootRun run;
  PaintWatch loginPaints(QStringLiteral("login_screen"));
  qApp->installEventFilter(&loginPaints);
  run.start();
  ASSERT_TRUE(run.waitFor("login_screen"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return loginPaints.painted && run.root->tray() != nullptr; }, 10000));
  qApp->removeEventFilter(&loginPaints);
  auto* appear = run.find<SmoothAppear>("root-login");
  ASSERT_NE(appear, nullptr);
  EXPECT_GT(appear->progress(), 0.0);
  EXPECT_LT(appear->progress(), 0.5);
  run.world.clock.advance(700ms);
  EXPECT_DOUBLE_EQ(appear->progress(), 1.0);
}

TEST(RootApplication, PairingMatchThatNeverAnswersHoldsTheFirstPageOnlyAsLongAsAFreshConfig) {
  RootRun run;
  tovrin::testing::FakeBackend::Answer silent;
  silent.fault = tovrin::testing::FakeBackend::Fault::stall;
  run.backend.on("POST", "/api/v1/auth/device/pairings/match", silent);
  run.start();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const auto requests = run.backend.requests();
    return std::any_of(requests.begin(), requests.end(),
                       [](const auto& r) { return r.path == "/api/v1/auth/device/pairings/match"; });
  }));
  run.world.clock.advance(RootRouteController::kDeferredPairingWait - 1ms);
  testsupport::settleTurns();
  EXPECT_NE(run.find("root-loading"), nullptr);
  EXPECT_EQ(run.find("login_screen"), nullptr);
  // A held page holds the window and the tray back only so long.
  static_assert(RootRouteController::kDeferredPairingWait - 1ms >= ApplicationRoot::kDesktopSetUpLatest);
  EXPECT_NE(run.root->tray(), nullptr);
  EXPECT_EQ(run.window.windowTitle(), QStringLiteral("Tovrin VPN"));
  run.world.clock.advance(1ms);
  ASSERT_TRUE(run.waitFor("login_screen"));
}

TEST(RootApplication, TrayMenuSpeaksTheSessionsLanguageFromTheFirstShow) {
  for (const char* tag : {"en", "ru"}) {
    RootRun run;
    run.locales = {AppLocale::fromTag(QString::fromLatin1(tag))};
    run.start();
    ASSERT_TRUE(run.waitFor("login_screen"));
    run.tray();
    const bool russian = QByteArray(tag) == "ru";
    EXPECT_EQ(run.firstMenu, russian ? (QStringList{QStringLiteral("Открыть"), QStringLiteral("Выйти")})
                                     : (QStringList{QStringLiteral("Open"), QStringLiteral("Exit")}));
    // No VPN change yet: still the first menu, in the same language.
    EXPECT_EQ(run.menuTexts(), run.firstMenu) << tag;
    // Signed out: the tray offers no connect while the window shows the sign-in screen.
    EXPECT_FALSE(run.trayOffersConnect());
  }
}

TEST(RootApplication, WindowFitsADisplayShorterThanItAndItsPagesFitIt) {
  struct Case {
    QRect area;
    QRect window;
    bool shorter;
  };
  for (const Case& c : {Case{QRect(0, 0, 1920, 1040), QRect(765, 130, 390, 780), false},
                        // 1366 x 768 with a 28-pixel panel at the top.
                        Case{QRect(0, 28, 1366, 740), QRect(488, 28, 390, 740), true}}) {
    RootRun run;
    run.screenArea = c.area;
    run.start();
    ASSERT_TRUE(run.waitFor("login_screen"));
    run.tray();  // the window set-up follows the first page
    ASSERT_EQ(run.window.windowTitle(), QStringLiteral("Tovrin VPN"));
    // The frame (title bar, borders) is inside the free area, the client takes what is left of it.
    const QRect frame = run.window.frameGeometry();
    EXPECT_TRUE(c.area.contains(frame)) << frame.y() << " " << frame.height();
    EXPECT_EQ(run.window.width(), 390);
    EXPECT_EQ(run.window.height(), std::min(780, c.area.height() - (frame.height() - run.window.height())));
    EXPECT_LE(std::abs(frame.center().x() - c.area.center().x()), 1);
    if (c.shorter) {
      EXPECT_EQ(frame.top(), c.area.top());
    }
    QApplication::processEvents();
    // The pages get the window's height and scroll their own bodies under a header that stays:
    // nothing above them scrolls the whole tree.
    Navigator& navigator = run.root->app()->navigator();
    EXPECT_EQ(navigator.height(), run.window.height());
    for (QWidget* w = navigator.parentWidget(); w != nullptr; w = w->parentWidget()) {
      EXPECT_EQ(qobject_cast<QScrollArea*>(w), nullptr) << w->objectName().toStdString();
    }
  }
}

TEST(RootApplication, CloseWithoutATrayHostEndsTheProgram) {
  RootRun run;
  run.trayAvailable = false;
  run.start();
  ASSERT_TRUE(run.waitFor("login_screen"));
  // The icon is up for a host to dock it, though none is there yet.
  EXPECT_TRUE(run.tray().icon().isVisible());
  run.window.close();
  // Hidden, the window could never come back; the program ends as "Exit" ends it.
  EXPECT_EQ(run.exits, std::vector<int>{0});
  // A tray host that appears later (a panel started after the program) docks the icon that is
  // already shown, and closing hides the window again; the tray's open brings it back.
  run.trayAvailable = true;
  run.window.close();
  EXPECT_FALSE(run.window.isVisible());
  EXPECT_EQ(run.exits, std::vector<int>{0});
  run.tray().menu().findChild<QAction*>(QStringLiteral("tray-open"))->trigger();
  EXPECT_TRUE(run.window.isVisible());
  // The host goes away again: the next close ends the program.
  run.trayAvailable = false;
  run.window.close();
  EXPECT_EQ(run.exits, (std::vector<int>{0, 0}));
}

TEST(RootApplication, ForcedUpdateLeavesTheTrayWithoutConnect) {
  RootRun run;
  run.backend.on("GET", "/api/v1/config",
                 tovrin::testing::FakeBackend::Answer::json(
                     R"({"data":{"latest_version":"9.0.0","force_update":true,"windows_download_url":"http://dl.example/setup"}})"));
  // Connected when the program starts: the forced update stops the tunnel, and the tray sees it.
  run.world.plugin.setState(testsupport::FakePluginHost::State::connected);
  run.start();
  ASSERT_TRUE(run.waitFor("force-update"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.root->vpnScope()->state() == model::VpnState::disconnected; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.tray().shown().tooltip == QStringLiteral("Disconnected"); }));
  EXPECT_FALSE(run.trayOffersConnect());
  EXPECT_EQ(run.menuTexts(), (QStringList{QStringLiteral("Open Tovrin VPN"), QStringLiteral("Exit")}));
  // "Update now" opens the compiled https page, not the backend's plain-http one.
  QTest::mouseClick(run.find("force-update-button"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !run.world.launcher.requests.isEmpty(); }));
  EXPECT_EQ(run.world.launcher.launched, QList<QUrl>{QUrl(QString::fromLatin1(AppUpdateUrlUtils::kFallbackDownloadUrl))});
}

// The version the backend names is shown as it is written, never as markup.
TEST(RootApplication, ForcedUpdateShowsTheBackendsVersionAsWritten) {
  RootRun run;
  const QString latest = QStringLiteral("9.0.0") + testsupport::kMarkupValue;
  run.backend.on("GET", "/api/v1/config",
                 tovrin::testing::FakeBackend::Answer::json(R"({"data":{"latest_version":)" +
                                                            nlohmann::json(latest.toStdString()).dump() +
                                                            R"(,"force_update":true}})"));
  run.start();
  ASSERT_TRUE(run.waitFor("force-update"));
  const auto* text = run.find<QLabel>("force-update-text");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->text().contains(latest));
  EXPECT_FALSE(testsupport::drawsAsMarkup(text));
}

// Nothing could be read at the start: the login page says the service cannot be reached, and
// "Try again" reads the configuration and shows the ways to sign in it offers, on the same page.
TEST(RootApplication, UnreachableServiceAtStartIsSaidAndTryAgainBringsTheMethods) {
  RootRun run;
  run.backend.on("GET", "/api/v1/config",
                 tovrin::testing::FakeBackend::Answer::json(R"({"error":{"code":"INTERNAL","message":"down"}})", 500));
  run.start();
  ASSERT_TRUE(run.waitFor("login_service_unreachable"));
  EXPECT_FALSE(run.find("login_email_button")->isVisible());
  QPointer<QWidget> login(run.find("login_screen"));

  run.backend.on("GET", "/api/v1/config",
                 tovrin::testing::FakeBackend::Answer::json(
                     R"({"data":{"latest_version":"1.4.0","email_login_enabled":true,"telegram_login_enabled":true}})"));
  QTest::mouseClick(run.find("login_retry_configuration"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.find("login_email_button")->isVisible(); }, 10000));
  EXPECT_TRUE(run.find("login_telegram_button")->isVisible());
  EXPECT_FALSE(run.find("login_service_unreachable")->isVisible());
  EXPECT_EQ(run.find("login_screen"), login.data()) << "the same page, given the new values";
}

TEST(RootApplication, CloseHidesTrayOpensAndExitEndsWithZero) {
  RootRun run;
  run.trayAvailable = true;
  run.start();
  ASSERT_TRUE(run.waitFor("login_screen"));
  run.tray();
  ASSERT_TRUE(run.window.isVisible());
  run.window.close();
  EXPECT_FALSE(run.window.isVisible());
  QMenu& menu = run.tray().menu();
  menu.findChild<QAction*>(QStringLiteral("tray-open"))->trigger();
  EXPECT_TRUE(run.window.isVisible());
  menu.findChild<QAction*>(QStringLiteral("tray-exit"))->trigger();
  EXPECT_EQ(run.exits, std::vector<int>{0});
  // calls() gives a copy: one copy, so that both ends belong to the same list.
  const auto calls = run.world.plugin.calls();
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const auto& c) { return c.operation == "stop"; }));
}

TEST(RootApplication, LinksAtStartAndFromALaterStartReachTheirRoutes) {
  RootRun run;
  run.pendingLink = QStringLiteral("tovrinvpn://ref/WELCOME");
  run.start();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return run.root->services().preferences().getString(QStringLiteral("pending_referral_code")) ==
               QStringLiteral("WELCOME");
      },
      5000));
  ASSERT_TRUE(run.waitFor("login_screen"));
  // A later start forwards its link through the runner; signed out, it only invites to sign in.
  run.deliverLink("tovrinvpn://device-pair?token=P1&action=approve");
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.snack().contains(QStringLiteral("Sign in on this device")); }, 5000));
  // Hostile texts change nothing.
  RecordingLogScope logs;
  run.deliverLink("https://evil.example/profile");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto messages = logs.messages();
        return std::any_of(messages.begin(), messages.end(),
                           [](const auto& m) { return m.value("message", "") == "Ignoring a link with no route"; });
      },
      5000));
  testsupport::settleTurns();
  EXPECT_EQ(run.root->app()->navigator().depth(), 1);
}

// The root goes while a confirmed pairing link's request is on the wire: the handler ends with
// it, and the answer that lands afterwards reaches neither a snack bar nor a fresh root.
TEST(RootApplication, RootGoneWhileALinksPairingIsOnTheWire) {
  RootRun run;
  tovrin::testing::FakeBackend::Answer paired =
      tovrin::testing::FakeBackend::Answer::json(R"({"data":{"token":"paired-by-link"}})");
  paired.fault = tovrin::testing::FakeBackend::Fault::delayAnswer;
  paired.slowInterval = 300ms;
  run.backend.on("POST", "/api/v1/auth/device/pair", paired);
  run.start();
  ASSERT_TRUE(run.waitFor("login_screen"));
  run.deliverLink("tovrinvpn://device-pair/P1");
  ASSERT_TRUE(run.waitFor("link-confirm-accept"));
  QTest::mouseClick(run.find<QPushButton>("link-confirm-accept"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.sentTo("/api/v1/auth/device/pair"); }, 5000));
  run.root.reset();
  QTest::qWait(600);  // the answer lands; under the sanitizers nothing of the root may be reached
}

// A fresh install on its login page: a link from any web page opens neither the profile nor
// a checkout, whose requests would make an account past the consent sheet; it invites to sign
// in, and the checkout's token stays pending for after the sign-in.
TEST(RootApplication, ProfileAndCheckoutLinksOnAFreshInstallOnlyInviteToSignIn) {
  RootRun run;
  run.backend.on("POST", "/api/v1/auth/device/login",
                 tovrin::testing::FakeBackend::Answer::json(R"({"data":{"token":"made-by-a-link"}})"));
  run.start();
  ASSERT_TRUE(run.waitFor("login_screen"));
  struct Case {
    const char* link;
    const char* invitation;
  };
  for (const Case c : {Case{"tovrinvpn://profile", "Sign in to open your profile."},
                       Case{"tovrin://checkout/payment?token=T1", "Sign in to see your payment in your profile."}}) {
    run.deliverLink(c.link);
    EXPECT_TRUE(QTest::qWaitFor([&] { return run.snack().contains(QLatin1String(c.invitation)); }, 5000)) << c.link;
    testsupport::settleTurns();
    EXPECT_EQ(run.find("profile-screen"), nullptr) << c.link;
    EXPECT_EQ(run.root->app()->navigator().depth(), 1) << c.link;
  }
  EXPECT_FALSE(run.sentTo("/api/v1/auth/device/login"));
  EXPECT_EQ(testsupport::waitTask(run.root->services().tokenStorage().readToken()), std::nullopt);
  DependencyScope* scope = run.find<DependencyScope>("dependency-scope");
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->repositories().checkoutDeepLinks().pending(), QStringLiteral("T1"));
}

// A settings file the user cannot read (left by a run under another user): the program starts
// on defaults, says once what is wrong and where, writes nothing over the file and wipes
// nothing as if the installation were new.
TEST(RootApplication, UnreadableSettingsStartOnDefaultsAndAreLeftUntouched) {
  RootRun run;
  const QString preferences = run.world.path(QStringLiteral("preferences.json"));
  const QByteArray stored = R"({"device_uid":"u-1","storage_bootstrap_version":2})";
  {
    QFile file(preferences);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(stored);
  }
  {
    SecureStorageImpl credentials(run.world.path(QStringLiteral("credentials.enc")), run.world.keys);
    testsupport::waitTask(credentials.write(QStringLiteral("probe"), QStringLiteral("kept")));
  }
  platform::FaultyFileSystem disk;
  disk.setScope([preferences](const QString& path) { return path == preferences; });
  disk.failFrom(platform::FileOp::Read, 1, EACCES);
  run.files = &disk;
  run.start();
  ASSERT_TRUE(run.waitFor("login_screen"));
  ASSERT_TRUE(run.waitFor("storage-notice-sheet"));
  const QString notice = run.find<QLabel>("storage-notice-text")->text();
  EXPECT_TRUE(notice.contains(QStringLiteral("no permission to read it"))) << notice.toStdString();
  EXPECT_TRUE(notice.contains(preferences)) << notice.toStdString();
  EXPECT_EQ(run.root->services().preferences().getInt(QStringLiteral("storage_bootstrap_version")), 2);
  ASSERT_EQ(run.root->app()->navigator().depth(), 2);
  QTest::mouseClick(run.find<QPushButton>("storage-notice-ok"), Qt::LeftButton);
  EXPECT_EQ(run.root->app()->navigator().depth(), 1);

  EXPECT_EQ(contentOf(preferences), stored);
  EXPECT_EQ(disk.count(platform::FileOp::Write) + disk.count(platform::FileOp::Rename), 0);
  EXPECT_EQ(testsupport::waitTask(run.root->services().secureStorage().read(QStringLiteral("probe"))),
            QStringLiteral("kept"));
}

// Passes every step to the system's files and keeps what each replacement of a file put in its
// place: the file's name and its new content.
class ReplacementLog final : public platform::FileSystem {
 public:
  struct Replacement {
    QString file;
    QByteArray content;
  };
  std::vector<Replacement> replacements() const {
    std::lock_guard lock(mutex_);
    return replacements_;
  }

  platform::FileRead read(const QString& path, qint64 maxSize) override { return inner_.read(path, maxSize); }
  std::unique_ptr<platform::OutputFile> createTemporary(const QString& path, mode_t mode, QString& tempPath,
                                                        platform::FileStatus& status) override {
    return inner_.createTemporary(path, mode, tempPath, status);
  }
  platform::FileStatus rename(const QString& from, const QString& to) override {
    const QByteArray content = contentOf(from);
    platform::FileStatus status = inner_.rename(from, to);
    if (status) {
      std::lock_guard lock(mutex_);
      replacements_.push_back({QFileInfo(to).fileName(), content});
    }
    return status;
  }
  platform::FileStatus renameNoReplace(const QString& from, const QString& to) override {
    return inner_.renameNoReplace(from, to);
  }
  platform::FileStatus remove(const QString& path) override { return inner_.remove(path); }
  platform::FileStatus syncDir(const QString& dir) override { return inner_.syncDir(dir); }
  platform::FileStatus makePrivateDirs(const QString& path) override { return inner_.makePrivateDirs(path); }
  QStringList list(const QString& dir, const QString& prefix) override { return inner_.list(dir, prefix); }

 private:
  platform::FileSystem& inner_ = platform::systemFileSystem();
  mutable std::mutex mutex_;
  std::vector<Replacement> replacements_;
};

// A fresh start writes, until its first page, only what must outlast it: the bootstrap's two marks
// together, then the fetched configuration with its time. Nothing the first-run wipe clears again,
// no mark of a move that found nothing to move, no file written again as it already was.
TEST(RootApplication, FreshStartWritesOnlyWhatMustLastBeforeTheFirstPage) {
  RootRun run;
  ReplacementLog disk;
  run.files = &disk;
  std::optional<std::vector<ReplacementLog::Replacement>> beforePage;
  run.beforeStart = [&](ApplicationRoot& root) {
    QObject::connect(&root, &ApplicationRoot::desktopReady, [&] { beforePage = disk.replacements(); });
  };
  run.start();
  ASSERT_TRUE(run.waitFor("login_screen"));
  run.tray();
  ASSERT_TRUE(beforePage);
  std::vector<std::vector<std::string>> preferenceWrites;
  std::map<QString, QByteArray> last;
  for (const auto& [file, content] : *beforePage) {
    EXPECT_NE(last[file], content) << file.toStdString() << " written again unchanged";
    last[file] = content;
    if (file != QLatin1String(PreferencesStore::kFileName)) continue;
    std::vector<std::string> keys;
    const Json written = Json::parse(content.toStdString());
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    preferenceWrites.push_back(keys);
  }
  const std::vector<std::vector<std::string>> expected = {
      {"storage_bootstrap_version", "secure_storage_initialized_v1"},
      {"storage_bootstrap_version", "secure_storage_initialized_v1", "cached_remote_config_v1",
       "cached_remote_config_at_v1"}};
  EXPECT_EQ(preferenceWrites, expected);
}

TEST(RootApplication, SignOutWhileDisconnectedResetsToAFreshRootWithoutAStop) {
  RootRun run;
  run.start();
  ASSERT_TRUE(run.waitFor("login_screen"));
  // A deeper stack, to see it replaced.
  spawnGuarded(run.root->app()->navigator().push<bool>(new QWidget));
  ASSERT_EQ(run.root->app()->navigator().depth(), 2);
  QPointer<QWidget> before(run.find("root-screen"));
  DependencyScope* scope = run.find<DependencyScope>("dependency-scope");
  ASSERT_NE(scope, nullptr);
  scope->repositories().authRepository().events().add(AuthSessionEvent::signedOut);
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.root->app()->navigator().depth() == 1 && before.isNull(); }));
  ASSERT_TRUE(run.waitFor("login_screen"));
  const auto calls = run.world.plugin.calls();
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const auto& c) { return c.operation == "stop"; }));
  // The fresh root routes from the cached configuration and refreshes it in the background; let
  // that request end before the backend goes.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const auto requests = run.backend.requests();
    return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/api/v1/config"; }) >= 2;
  }));
  QTest::qWait(200);
}

}  // namespace
