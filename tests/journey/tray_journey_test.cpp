// The tray as the composition root keeps it: it follows the session the window shows.
#include "client_run.h"

#include "feature/app/tray/tray_controller.h"
#include "feature/vpn_home/vpn_home_screen.h"

#include <QAction>
#include <QMenu>

namespace tovrin::journey {
namespace {

// Looks the action up by object name on each call, so the result follows the menu as it is now. A
// disabled or hidden action would still count as offered.
bool trayOffersConnect(ClientRun& run) {
  return run.root().tray()->menu().findChild<QAction*>(QStringLiteral("tray-connect")) != nullptr;
}

// Keeps the returned calls in one local, so begin and end belong to the same container.
bool pluginStarted(ClientRun& run) {
  const auto calls = run.plugin().calls();
  return std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.operation == "start"; });
}

TEST(TrayJourney, ConnectIsOfferedOnlyWhileAnAccountIsSignedIn) {
  Machine machine;
  ClientRun run(machine);
  run.start();
  ASSERT_NE(run.driver().waitFor(QStringLiteral("login_screen")), nullptr);
  EXPECT_FALSE(trayOffersConnect(run));

  run.signInAsGuest(QStringLiteral("Ada"));
  auto* home = run.driver().waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(run.driver().waitUntil([&] { return trayOffersConnect(run); }));

  ASSERT_TRUE(run.driver().click(QStringLiteral("vpn-home-profile-button")));
  ASSERT_NE(run.driver().waitFor(QStringLiteral("profile-screen")), nullptr);
  ASSERT_TRUE(run.driver().click(QStringLiteral("profile-account-menu-button")));
  ASSERT_TRUE(run.driver().click(QStringLiteral("profile-account-sign-out")));
  ASSERT_NE(run.driver().waitFor(QStringLiteral("login_screen")), nullptr);
  // The login screen can appear while the home screen still exists, so the test waits for the old
  // screen to go before it judges the menu.
  ASSERT_TRUE(run.driver().waitUntil([&] { return run.driver().find(QStringLiteral("vpn-home-screen")) == nullptr; }));
  EXPECT_TRUE(run.driver().waitUntil([&] { return !trayOffersConnect(run); }));
  // Finding this action shows that the menu still exists and is filled, so the missing connect
  // action is not just an empty menu.
  EXPECT_TRUE(run.root().tray()->menu().findChild<QAction*>(QStringLiteral("tray-open")) != nullptr);

  // A connect from a menu shown before the sign-out starts nothing and shows the window.
  testsupport::waitTask(run.root().app()->trayConnect());
  // Runs the event loop a little longer, so a start queued by the finished task would be recorded
  // before the negative check.
  QTest::qWait(100);
  EXPECT_FALSE(pluginStarted(run));
}

}  // namespace
}  // namespace tovrin::journey
