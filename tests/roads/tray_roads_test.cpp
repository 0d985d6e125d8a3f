// The tray over the assembled program: it follows the session the window shows.
#include "road.h"

#include "feature/app/root_app.h"
#include "feature/app/tray/tray_controller.h"
#include "support/wait_task.h"

#include <QAction>
#include <QMenu>

namespace tovrin::roads {
namespace {

// A missing tray counts as not offering. The entry is looked up by object name among the menu's
// children, so one that is hidden or disabled still counts as offered.
bool trayOffersConnect(Program& run) {
  TrayController* tray = run.tray();
  return tray != nullptr && tray->menu().findChild<QAction*>(QStringLiteral("tray-connect")) != nullptr;
}

// Looks through the plugin's recorded calls, so a single "start" at any point among them makes
// this true.
bool pluginStarted(Program& run) {
  const auto calls = run.plugin().calls();
  return std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.operation == "start"; });
}

TEST(TrayRoads, ConnectIsOfferedOnlyWhileAnAccountIsSignedIn) {
  Service service;
  Computer computer(service);
  Program run(computer);
  run.start();
  ASSERT_TRUE(run.waitFor(QStringLiteral("login_screen")));
  EXPECT_FALSE(trayOffersConnect(run));

  run.signInAsGuest(QStringLiteral("Ada"));
  ASSERT_TRUE(run.waitFor(QStringLiteral("vpn-home-screen")));
  ASSERT_TRUE(run.waitUntil([&] { return trayOffersConnect(run); }));

  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-profile-button")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-screen")));
  ASSERT_TRUE(run.click(QStringLiteral("profile-account-menu-button")));
  ASSERT_TRUE(run.click(QStringLiteral("profile-account-sign-out")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("login_screen")));
  ASSERT_TRUE(run.waitGone(QStringLiteral("vpn-home-screen")));
  EXPECT_TRUE(run.waitUntil([&] { return !trayOffersConnect(run); }));
  // trayOffersConnect is also false without a tray; finding this entry shows that the menu is
  // still there and only the connect entry went.
  EXPECT_NE(run.tray()->menu().findChild<QAction*>(QStringLiteral("tray-open")), nullptr);

  // A connect from a menu shown before the sign-out starts nothing.
  testsupport::waitTask(run.root().app()->trayConnect());
  // That nothing happens can't be waited for as a condition, so the event loop turns for a fixed
  // 100 ms, giving a late start time to reach the plugin.
  QTest::qWait(100);
  EXPECT_FALSE(pluginStarted(run));
}

}  // namespace
}  // namespace tovrin::roads
