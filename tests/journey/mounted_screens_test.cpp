// The login and home screens as the composition root mounts them, over the development backend.
#include "client_run.h"

#include "feature/vpn_home/vpn_home_screen.h"

#include <QToolButton>

using namespace std::chrono_literals;

namespace tovrin::journey {
namespace {

// Both starts use one Machine, so what the first run stores in its folder is what the second run
// finds. The second run never signs in, so reaching home there depends on that stored state.
TEST(MountedScreens, GuestSignInOnTheLoginScreenReachesHomeAndTheNextStartOpensHome) {
  Machine machine;
  {
    // The inner block ends this run before the next one opens the same folder: its destructor
    // waits for a quiet backend, flushes the journal and then drops the root.
    ClientRun run(machine);
    run.start();
    ASSERT_NE(run.driver().waitFor(QStringLiteral("login_screen")), nullptr);
    // makePlaceholderPage puts "placeholder-" before the name it is given, so finding no such
    // widget shows that the registered login screen was mounted instead.
    EXPECT_EQ(run.driver().find(QStringLiteral("placeholder-login")), nullptr);
    run.signInAsGuest(QStringLiteral("Ada"));
    auto* home = run.driver().waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
    ASSERT_NE(home, nullptr);
    // Home replaced the root page: nothing to go back to.
    EXPECT_EQ(run.navigator().depth(), 1);
    EXPECT_TRUE(run.driver().waitUntil([&] { return run.driver().find(QStringLiteral("login_screen")) == nullptr; }));
    // The catalog synced after the sign-in is what home lists.
    EXPECT_TRUE(run.driver().waitUntil([&] { return home->view().hasServers; }));
  }
  // Signed in: the next start goes straight home.
  ClientRun again(machine);
  again.start();
  auto* home = again.driver().waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(again.driver().find(QStringLiteral("login_screen")), nullptr);
  EXPECT_TRUE(again.driver().waitUntil([&] { return home->view().hasServers; }));
}

TEST(MountedScreens, HomeRequestsPushTheirBuildersPages) {
  Machine machine;
  // One entry per builder call, with nullopt when home passed no server. Both vectors are captured
  // by reference, so they are declared before the run and outlive it.
  std::vector<std::optional<std::int64_t>> settingsHeaders;
  std::vector<bool> diagnosticsFailures;
  // Each page a home request opens is a recording page of the test's, whatever the features build.
  ScreenRegistry screens = ScreenRegistry::withPlaceholders();
  // This must come before the assignments below, which then replace the builders for the three
  // pages under test; login and home stay the real ones.
  registerFeatureScreens(screens);
  screens.vpnSettings = [&](ScreenContext&, std::optional<model::Server> header) {
    settingsHeaders.push_back(header ? std::optional(header->id) : std::nullopt);
    return makePlaceholderPage(QStringLiteral("opened-settings"), QStringLiteral("Settings"));
  };
  screens.profile = [](ScreenContext&) {
    return makePlaceholderPage(QStringLiteral("opened-profile"), QStringLiteral("Profile"));
  };
  screens.supportDiagnostics = [&](ScreenContext&, bool connectionFailure) {
    diagnosticsFailures.push_back(connectionFailure);
    return makePlaceholderPage(QStringLiteral("opened-diagnostics"), QStringLiteral("Diagnostics"));
  };

  ClientRun run(machine, screens);
  run.start();
  run.signInAsGuest(QStringLiteral("Ada"));
  auto* home = run.driver().waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(run.driver().waitUntil([&] { return home->view().hasServers; }));
  // Read only after the servers have arrived and before a page opens, so it is the value home
  // should hand to the settings builder.
  const std::optional<std::int64_t> header =
      home->view().headerServer ? std::optional(home->view().headerServer->id) : std::nullopt;

  struct Road {
    std::function<void()> open;
    const char* page;
  };
  // The first two roads click real buttons; the third emits the controller's signal directly, with
  // true as the connection-failure flag that the builder records.
  const std::vector<Road> roads{
      {[&] { run.driver().click(QStringLiteral("vpn-home-settings-button")); }, "placeholder-opened-settings"},
      {[&] { run.driver().click(QStringLiteral("vpn-home-profile-button")); }, "placeholder-opened-profile"},
      {[&] { emit home->controller().supportDiagnosticsRequested(true); }, "placeholder-opened-diagnostics"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.page);
    road.open();
    ASSERT_TRUE(run.driver().waitUntil([&] { return run.onPage(QString::fromLatin1(road.page)); }));
    // Home plus the opened page. Popping back to depth 1 before the next road keeps this at 2 each
    // time; without the pop the second road would reach 3.
    EXPECT_EQ(run.navigator().depth(), 2);
    run.navigator().pop();
    ASSERT_TRUE(run.driver().waitUntil([&] { return run.navigator().depth() == 1; }));
  }
  // Comparing whole vectors checks the call count as well as the argument: a builder called twice
  // would leave two entries and fail.
  EXPECT_EQ(settingsHeaders, (std::vector<std::optional<std::int64_t>>{header}));
  EXPECT_EQ(diagnosticsFailures, std::vector<bool>{true});
}

}  // namespace
}  // namespace tovrin::journey
