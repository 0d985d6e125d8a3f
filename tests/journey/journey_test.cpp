// The whole client on one machine: the real root over the real plug-in, the tunnel stand-in as the
// tunnel and the development backend on loopback, driven through the screens by name.
#include "client_run.h"
#include "plugin_world.h"

#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "feature/app/tray/tray_controller.h"

#include <QAction>
#include <QMenu>

using namespace std::chrono_literals;

namespace tovrin::journey {
namespace {

namespace plugintest = corvel_native::testing;
using model::VpnState;

// The stand-in reports connected some 4 s after its launch.
constexpr auto kConnectLimit = 20s;

TEST(Journey, GuestSignsInConnectsThroughTheTunnelAndDisconnects) {
  Machine machine;
  PluginWorld plugin;
  ClientRun run(machine, std::nullopt, &plugin.appMessenger());
  run.start();
  ASSERT_NE(run.driver().waitFor(QStringLiteral("login_screen")), nullptr);
  run.signInAsGuest(QStringLiteral("Ada"));
  auto* home = run.driver().waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  VpnScope& vpn = *run.root().vpnScope();
  ASSERT_TRUE(run.driver().waitUntil([&] { return home->view().hasServers && vpn.stateResolved(); }));

  ASSERT_TRUE(run.driver().click(QStringLiteral("vpn-home-primary-button")));
  ASSERT_TRUE(run.driver().waitUntil([&] { return plugin.tunnels().size() == 1; }, 15s));
  // The tunnel reads its configuration from a file only this user can read.
  const std::vector<std::string> configs = plugin.configurations();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(plugintest::modeOf(plugin.privateFolder() + "/" + configs[0]), 0600u);

  ASSERT_TRUE(run.driver().waitUntil([&] { return vpn.state() == VpnState::connected; }, kConnectLimit));
  ASSERT_TRUE(run.driver().waitUntil([&] { return home->view().buttonMode == VpnHomeButtonMode::connected; }));
  EXPECT_TRUE(home->view().activeServerId.has_value());
  EXPECT_TRUE(run.root().services().tunnelConnected().isConnected());

  ASSERT_TRUE(run.driver().click(QStringLiteral("vpn-home-primary-button")));
  ASSERT_TRUE(run.driver().waitUntil([&] { return vpn.state() == VpnState::disconnected; }, 15s));
  ASSERT_TRUE(run.driver().waitUntil([&] { return plugin.tunnels().empty(); }));
  // The file goes once the stop has seen the tunnel end, a moment after the process is gone.
  EXPECT_TRUE(run.driver().waitUntil([&] { return plugin.configurations().empty(); }));
  EXPECT_TRUE(run.driver().waitUntil([&] { return home->view().buttonMode == VpnHomeButtonMode::disconnected; }));

  // "Exit" in the tray ends the program with 0.
  run.root().tray()->menu().findChild<QAction*>(QStringLiteral("tray-exit"))->trigger();
  EXPECT_EQ(run.exits, std::vector<int>{0});
}

}  // namespace
}  // namespace tovrin::journey
