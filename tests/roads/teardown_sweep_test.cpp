// The teardown sweep: a road runs once to learn how many turns of the event loop it takes, then
// again and again with the whole root destroyed at turn k while the loop goes on. Whatever was in
// flight (requests, store reads, timers, the plug-in's answers) lands after its owner is gone;
// under the sanitizers nothing may be reported, and nothing may end the process.
//
// CI takes a spread of turns per road; TOVRIN_TEARDOWN_EVERY_TURN=1 takes every one of them.
#include "road.h"

#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_screen.h"

#include <cstdlib>
#include <iostream>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

constexpr int kSpreadPoints = 10;
constexpr auto kDiagnosticsLimit = 60s;
constexpr char kAddress[] = "eve@mail.test";

using PluginState = testsupport::FakePluginHost::State;

// A guest connects (the plug-in reports the tunnel up), opens the profile and signs out while
// connected.
void connectThenSignOut(Service&, Program& run) {
  run.signInAsGuest(QStringLiteral("Ada"));
  auto* home = homeWithServers(run);
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-primary-button")));
  ASSERT_TRUE(run.waitUntil([&] { return run.plugin().callsOf("start") > 0; }));
  run.plugin().setState(PluginState::connected);
  ASSERT_TRUE(run.waitUntil([&] { return home->view().buttonMode == VpnHomeButtonMode::connected; }));
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-profile-button")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-screen")));
  ASSERT_TRUE(run.click(QStringLiteral("profile-account-menu-button")));
  ASSERT_TRUE(run.click(QStringLiteral("profile-account-sign-out")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("login_screen")));
}

// E-mail sign-in on virtual time: the code sheet, its timers, a new account's name.
void emailSignIn(Service& service, Program& run) {
  ASSERT_TRUE(run.askForEmailCode(QString::fromLatin1(kAddress)));
  ASSERT_TRUE(run.type(QStringLiteral("email_auth_code_field"), service.emailCode(kAddress)));
  ASSERT_TRUE(run.waitFor(QStringLiteral("email_auth_name_input")));
  ASSERT_TRUE(run.type(QStringLiteral("email_auth_name_input"), QStringLiteral("Eve")));
  ASSERT_TRUE(run.click(QStringLiteral("email_auth_primary")));
  ASSERT_TRUE(run.advanceUntil([&] { return run.sees(QStringLiteral("vpn-home-screen")); }, 10s, 100ms,
                               QStringLiteral("home")));
}

// The diagnostics run from the profile: probes, the journal and the report's delivery.
void diagnosticsRun(Service&, Program& run) {
  run.signInAsGuest(QStringLiteral("Ada"));
  ASSERT_TRUE(run.waitFor(QStringLiteral("vpn-home-screen")));
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-profile-button")));
  ASSERT_TRUE(run.click(QStringLiteral("profile-support-tile")));
  ASSERT_TRUE(run.click(QStringLiteral("diagnostics-send-button")));
  ASSERT_TRUE(run.waitUntil([&] { return !run.textOf(QStringLiteral("diagnostics-report-number")).isEmpty(); },
                            kDiagnosticsLimit, QStringLiteral("the report's number")));
}

struct SweptRoad {
  const char* name;
  ProgramOptions options;
  void (*walk)(Service&, Program&);
};

const SweptRoad kRoads[] = {
    {"ConnectThenSignOut", {}, connectThenSignOut},
    {"EmailSignIn", {.virtualTime = true}, emailSignIn},
    {"DiagnosticsRun", {}, diagnosticsRun},
};

std::vector<int> teardownPoints(int length) {
  std::vector<int> points;
  if (std::getenv("TOVRIN_TEARDOWN_EVERY_TURN") != nullptr || length <= kSpreadPoints) {
    for (int k = 1; k <= length; ++k) points.push_back(k);
    return points;
  }
  for (int i = 0; i < kSpreadPoints; ++i) points.push_back(1 + i * (length - 1) / (kSpreadPoints - 1));
  return points;
}

class TeardownSweep : public ::testing::TestWithParam<SweptRoad> {};

TEST_P(TeardownSweep, RootDestroyedAtEachTurnEndsEverythingInFlightQuietly) {
  const SweptRoad& road = GetParam();
  int length = 0;
  {
    Service service;
    Computer computer(service);
    Program run(computer, road.options);
    run.start();
    road.walk(service, run);
    ASSERT_FALSE(HasFailure()) << "the road itself fails";
    length = run.turns();
  }
  const std::vector<int> points = teardownPoints(length);
  int abandoned = 0;
  for (const int k : points) {
    SCOPED_TRACE(::testing::Message() << road.name << " torn down at turn " << k);
    Service service;
    Computer computer(service);
    ProgramOptions options = road.options;
    options.teardownAtTurn = k;
    Program run(computer, options);
    try {
      run.start();
      road.walk(service, run);
    } catch (const RoadAbandoned&) {
      ++abandoned;
    }
  }
  // Later runs can be quicker than the first; most must still have been cut short.
  EXPECT_GE(abandoned * 2, int(points.size()));
  std::cout << "teardown sweep " << road.name << ": " << points.size() << " teardowns over " << length
            << " turns, " << abandoned << " cut the road short\n";
}

INSTANTIATE_TEST_SUITE_P(Roads, TeardownSweep, ::testing::ValuesIn(kRoads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrin::roads
