// The teardown sweeps: a road runs once to learn how many turns of the event loop it takes, then
// again and again with the whole root destroyed at turn k while the loop goes on, and once more
// for each turn at which a page or sheet lay over the root page, with that screen destroyed and
// the rest of the program going on. Whatever was in flight (requests, store reads, timers, the
// plug-in's answers) lands after its owner is gone; under the sanitizers nothing may be reported,
// and nothing may end the process.
//
// CI takes a spread of turns per road; TOVRIN_TEARDOWN_EVERY_TURN=1 takes every one of them.
#include "road.h"

#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_screen.h"

#include <cstdlib>
#include <iostream>
#include <numeric>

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

// A spread of `turns` (all of them in the longer job).
std::vector<int> teardownPoints(const std::vector<int>& turns) {
  if (std::getenv("TOVRIN_TEARDOWN_EVERY_TURN") != nullptr || int(turns.size()) <= kSpreadPoints) return turns;
  std::vector<int> points;
  const int last = int(turns.size()) - 1;
  for (int i = 0; i < kSpreadPoints; ++i) points.push_back(turns[std::size_t(i * last / (kSpreadPoints - 1))]);
  return points;
}

struct FirstRun {
  int length = 0;
  std::vector<int> screenTurns;
};

class TeardownSweep : public ::testing::TestWithParam<SweptRoad> {
 protected:
  // The road once through, to learn its turns.
  FirstRun runOnce() {
    const SweptRoad& road = GetParam();
    Service service;
    Computer computer(service);
    Program run(computer, road.options);
    run.start();
    road.walk(service, run);
    EXPECT_FALSE(HasFailure()) << "the road itself fails";
    return {run.turns(), run.turnsWithAScreenOnTop()};
  }

  // The road again at each point, torn down as `tearDownAt` sets; how many were cut short.
  int sweep(const std::vector<int>& points, const char* what, void (*tearDownAt)(ProgramOptions&, int)) {
    const SweptRoad& road = GetParam();
    int abandoned = 0;
    for (const int k : points) {
      SCOPED_TRACE(::testing::Message() << road.name << ": " << what << " torn down at point " << k);
      Service service;
      Computer computer(service);
      ProgramOptions options = road.options;
      tearDownAt(options, k);
      Program run(computer, options);
      try {
        run.start();
        road.walk(service, run);
      } catch (const RoadAbandoned&) {
        ++abandoned;
      }
    }
    return abandoned;
  }
};

TEST_P(TeardownSweep, RootDestroyedAtEachTurnEndsEverythingInFlightQuietly) {
  const FirstRun first = runOnce();
  ASSERT_FALSE(HasFailure());
  std::vector<int> turns(std::size_t(first.length));
  std::iota(turns.begin(), turns.end(), 1);
  const std::vector<int> points = teardownPoints(turns);
  const int abandoned = sweep(points, "the root", [](ProgramOptions& o, int k) { o.teardownAtTurn = k; });
  // Later runs can be quicker than the first; most must still have been cut short.
  EXPECT_GE(abandoned * 2, int(points.size()));
  std::cout << "teardown sweep " << GetParam().name << ": " << points.size() << " root teardowns over "
            << first.length << " turns, " << abandoned << " cut the road short\n";
}

TEST_P(TeardownSweep, ScreenOnTopDestroyedAtEachTurnEndsItsWorkQuietly) {
  const FirstRun first = runOnce();
  ASSERT_FALSE(HasFailure());
  ASSERT_FALSE(first.screenTurns.empty()) << "no page or sheet ever lies over the root page";
  // Counted in turns with a screen on top, so the early ones are met whatever the machine's pace.
  std::vector<int> screenTurns(first.screenTurns.size());
  std::iota(screenTurns.begin(), screenTurns.end(), 1);
  const std::vector<int> points = teardownPoints(screenTurns);
  const int abandoned = sweep(points, "the screen on top",
                              [](ProgramOptions& o, int k) { o.screenTeardownAtScreenTurn = k; });
  // A quicker run can have fewer such turns than the first, so the last points may pass.
  EXPECT_GT(abandoned, 0);
  std::cout << "teardown sweep " << GetParam().name << ": " << points.size() << " screen teardowns over "
            << first.screenTurns.size() << " turns with a screen on top, " << abandoned
            << " cut the road short\n";
}

INSTANTIATE_TEST_SUITE_P(Roads, TeardownSweep, ::testing::ValuesIn(kRoads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrin::roads
