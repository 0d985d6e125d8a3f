// Home's roads over the assembled program: a guest reaches home, connects through the real
// plug-in and the tunnel stand-in, disconnects and exits from the tray; home opens its pages.
#include "plugin_world.h"
#include "road.h"

#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_screen.h"

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

namespace plugintest = corvel_native::testing;
using model::VpnState;

// The stand-in reports connected some 4 s after its launch.
constexpr auto kConnectLimit = 20s;

TEST(HomeRoads, GuestSignsInConnectsThroughTheTunnelDisconnectsAndExits) {
  Service service;
  Computer computer(service);
  PluginWorld plugin;
  Program run(computer, {.realPlugin = &plugin});
  run.start();
  ASSERT_TRUE(run.waitFor(QStringLiteral("login_screen")));
  run.signInAsGuest(QStringLiteral("Ada"));
  auto* home = run.waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  VpnScope& vpn = run.vpn();
  ASSERT_TRUE(run.waitUntil([&] { return home->view().hasServers && vpn.stateResolved(); }));

  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-primary-button")));
  ASSERT_TRUE(run.waitUntil([&] { return plugin.tunnels().size() == 1; }, 15s));
  // The tunnel reads its configuration from a file only this user can read.
  const std::vector<std::string> configs = plugin.configurations();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(plugintest::modeOf(plugin.privateFolder() + "/" + configs[0]), 0600u);

  ASSERT_TRUE(run.waitUntil([&] { return vpn.state() == VpnState::connected; }, kConnectLimit));
  ASSERT_TRUE(run.waitUntil([&] { return home->view().buttonMode == VpnHomeButtonMode::connected; }));
  EXPECT_TRUE(home->view().activeServerId.has_value());
  EXPECT_TRUE(run.services().tunnelConnected().isConnected());

  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-primary-button")));
  ASSERT_TRUE(run.waitUntil([&] { return vpn.state() == VpnState::disconnected; }, 15s));
  ASSERT_TRUE(run.waitUntil([&] { return plugin.tunnels().empty(); }));
  // The file goes once the stop has seen the tunnel end, a moment after the process is gone.
  EXPECT_TRUE(run.waitUntil([&] { return plugin.configurations().empty(); }));
  EXPECT_TRUE(run.waitUntil([&] { return home->view().buttonMode == VpnHomeButtonMode::disconnected; }));

  // "Exit" in the tray ends the program with 0.
  run.exitFromTray();
  EXPECT_EQ(run.exits(), std::vector<int>{0});
}

TEST(HomeRoads, GuestReachesHomeAndTheNextStartOpensHome) {
  Service service;
  Computer computer(service);
  {
    Program run(computer);
    run.start();
    ASSERT_TRUE(run.waitFor(QStringLiteral("login_screen")));
    EXPECT_FALSE(run.sees(QStringLiteral("placeholder-login")));
    run.signInAsGuest(QStringLiteral("Ada"));
    auto* home = run.waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
    ASSERT_NE(home, nullptr);
    // Home replaced the root page: nothing to go back to.
    EXPECT_EQ(run.navigator().depth(), 1);
    EXPECT_TRUE(run.waitGone(QStringLiteral("login_screen")));
    // The catalog synced after the sign-in is what home lists.
    EXPECT_TRUE(run.waitUntil([&] { return home->view().hasServers; }));
    EXPECT_EQ(service.count("POST", "/auth/device/login"), 1u);
  }
  // Signed in: the next start goes straight home, with no new account.
  Program again(computer);
  again.start();
  auto* home = again.waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(again.sees(QStringLiteral("login_screen")));
  EXPECT_TRUE(again.waitUntil([&] { return home->view().hasServers; }));
  EXPECT_EQ(service.count("POST", "/auth/device/login"), 1u);
}

TEST(HomeRoads, HomeOpensSettingsProfileAndDiagnostics) {
  Service service;
  Computer computer(service);
  Program run(computer);
  run.start();
  run.signInAsGuest(QStringLiteral("Ada"));
  auto* home = run.waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(run.waitUntil([&] { return home->view().hasServers; }));

  struct Road {
    const char* control;
    const char* page;
  };
  const std::vector<Road> roads{
      {"vpn-home-settings-button", "vpn-settings-screen"},
      {"vpn-home-profile-button", "profile-screen"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.page);
    ASSERT_TRUE(run.click(QString::fromLatin1(road.control)));
    ASSERT_TRUE(run.waitUntil([&] { return run.onPage(QString::fromLatin1(road.page)); }));
    EXPECT_EQ(run.navigator().depth(), 2);
    run.navigator().pop();
    ASSERT_TRUE(run.waitUntil([&] { return run.navigator().depth() == 1; }));
  }
  // A failed connection offers the diagnostics, which open on the connection-failure look.
  emit home->controller().supportDiagnosticsRequested(true);
  ASSERT_TRUE(run.waitUntil([&] { return run.onPage(QStringLiteral("support-diagnostics-screen")); }));
}

}  // namespace
}  // namespace tovrin::roads
