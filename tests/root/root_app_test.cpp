#include "feature/app/application_root.h"

#include "di/dependency_scope.h"
#include "di/repository_factory.h"

#include "widgets/navigator.h"
#include "engine/method_channel.h"
#include "feature/app/root_app.h"
#include "feature/app/tray/tray_controller.h"
#include "feature/root/root_route_controller.h"
#include "root_fixture.h"
#include "support/fake_backend.h"
#include "support/wait_task.h"

#include <QAction>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tovrin;

namespace {

// The real root over a temporary app-support folder, the fake plug-in host and a local backend.
struct RootRun {
  tovrin::testing::RootWorld world;
  tovrin::testing::FakeBackend backend;
  QWidget window;
  QWidget* container = new QWidget(&window);
  std::vector<int> exits;
  std::optional<QString> pendingLink;
  std::function<void()> beforeScreens;
  std::unique_ptr<ApplicationRoot> root;

  RootRun() {
    backend.on("GET", "/api/v1/config", tovrin::testing::FakeBackend::Answer::json(R"({"data":{"latest_version":"1.4.0"}})"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
    new QVBoxLayout(container);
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
  ~RootRun() { root.reset(); }

  void start() {
    AppEnvironment env = world.environment();
    const QString base = backend.url();
    env.makeKelvoClient = [base](std::function<bool()> isConnected) {
      return std::make_shared<kelvo::KelvoClient>(base, nullptr, std::move(isConnected));
    };
    root = std::make_unique<ApplicationRoot>(std::move(env), container,
                                             ApplicationRoot::Options{.exitProcess = [this](int code) {
                                                                        exits.push_back(code);
                                                                      },
                                                                      .screens = std::nullopt,
                                                                      .beforeScreens = beforeScreens});
    auto task = root->start();
    EXPECT_NE(container->findChild<QWidget*>(QStringLiteral("startup-placeholder")), nullptr);
    testsupport::waitTask(std::move(task));
  }
  template <class T = QWidget>
  T* find(const char* name) {
    return window.findChild<T*>(QString::fromLatin1(name));
  }
  bool waitFor(const char* name) {
    return QTest::qWaitFor([&] { return find(name) != nullptr && find(name)->isVisible(); }, 10000);
  }
};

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
  QTest::qWait(10);  // the window set-up runs after the first frame
  EXPECT_EQ(run.window.windowTitle(), QStringLiteral("Tovrin VPN"));
  EXPECT_EQ(run.window.size(), QSize(390, 780));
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
  QTest::qWait(50);
  EXPECT_NE(run.find("root-loading"), nullptr);
  EXPECT_EQ(run.find("login_screen"), nullptr);
  run.world.clock.advance(1ms);
  ASSERT_TRUE(run.waitFor("login_screen"));
}

TEST(RootApplication, CloseHidesTrayOpensAndExitEndsWithZero) {
  RootRun run;
  run.start();
  ASSERT_TRUE(run.waitFor("login_screen"));
  ASSERT_TRUE(run.window.isVisible());
  run.window.close();
  EXPECT_FALSE(run.window.isVisible());
  QMenu& menu = run.root->tray()->menu();
  menu.findChild<QAction*>(QStringLiteral("tray-open"))->trigger();
  EXPECT_TRUE(run.window.isVisible());
  menu.findChild<QAction*>(QStringLiteral("tray-exit"))->trigger();
  EXPECT_EQ(run.exits, std::vector<int>{0});
  EXPECT_TRUE(run.world.plugin.calls().empty() ||
              std::none_of(run.world.plugin.calls().begin(), run.world.plugin.calls().end(),
                           [](const auto& c) { return c.operation == "stop"; }));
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
  // A later start forwards its link through the runner.
  engine::MethodChannel(run.world.plugin.platformMessenger(), QStringLiteral("tovrin/windows"))
      .invokeMethod(QStringLiteral("deepLinkReceived"), engine::EncodableValue("tovrinvpn://profile"));
  ASSERT_TRUE(run.waitFor("profile-screen"));
  EXPECT_EQ(run.root->app()->navigator().depth(), 2);
  // Hostile texts change nothing.
  engine::MethodChannel(run.world.plugin.platformMessenger(), QStringLiteral("tovrin/windows"))
      .invokeMethod(QStringLiteral("deepLinkReceived"), engine::EncodableValue("https://evil.example/profile"));
  QTest::qWait(50);
  EXPECT_EQ(run.root->app()->navigator().depth(), 2);
}

TEST(RootApplication, SignOutWhileDisconnectedResetsToAFreshRootWithoutAStop) {
  RootRun run;
  run.start();
  ASSERT_TRUE(run.waitFor("login_screen"));
  engine::MethodChannel(run.world.plugin.platformMessenger(), QStringLiteral("tovrin/windows"))
      .invokeMethod(QStringLiteral("deepLinkReceived"), engine::EncodableValue("tovrinvpn://profile"));
  ASSERT_TRUE(run.waitFor("profile-screen"));
  QPointer<QWidget> before(run.find("root-screen"));
  DependencyScope* scope = run.find<DependencyScope>("dependency-scope");
  ASSERT_NE(scope, nullptr);
  DependencyScope::getRepositoryFactory(scope).authRepository().events().add(AuthSessionEvent::signedOut);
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
