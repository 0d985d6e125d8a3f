// Pausing the VPN for the checks and bringing it back, over the real VPN scope and the fake
// plug-in host.
#include "feature/support/support_vpn_pause.h"

#include "common/async/guarded.h"
#include "common/async/task.h"
#include "home/home_fixture.h"

namespace tovrin::home_test {
namespace {

namespace op = ::tovrin::corvel::contract::op;

class VpnPauseTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    serverRepository.servers = {server(1, 4101), server(2, 4102)};
    pause = ScopeVpnPause::create(ScopeVpnPause::Dependencies{
        .vpn = scope,
        .servers = [this] { return serverRepository.getAllServers(); },
        .addresses = addresses,
        .localSettings = {},
        .timers = clock});
  }

  void connectTo(const Server& s) {
    ASSERT_TRUE(stepUntil([&] { return scope.stateResolved(); }));
    spawnGuarded(scope.start(s, s.routingProfile, {}, {}), "test start");
    ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) >= 1; }));
    host.setState(FakePluginHost::State::connected);
    ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connected; }));
  }

  void pauseNow() {
    auto done = toFuture(pause->pause());
    ASSERT_TRUE(stepUntil([&] { return done.isReady(); }));
    ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::disconnected; }));
  }

  std::shared_ptr<ScopeVpnPause> pause;
};

TEST_F(VpnPauseTest, ResumeStartsTheServerThePausedConnectionWasOn) {
  connectTo(serverRepository.servers[1]);
  pauseNow();
  EXPECT_EQ(callsOf(op::kStop), 1u);
  pause->resume();
  ASSERT_TRUE(stepUntil([&] { return startedKeys().size() == 2; }));
  EXPECT_EQ(startedKeys().back(), QStringLiteral("managed:r2"));
  // A second resume finds nothing paused.
  pause->resume();
  settle();
  EXPECT_EQ(startedKeys().size(), 2u);
}

// The screen closes while the tunnel is still going down: the resume waits for the stop and
// brings the connection back instead of finding it up and leaving it to go off.
TEST_F(VpnPauseTest, ResumeDuringTheStopWaitsForItThenStartsAgain) {
  connectTo(serverRepository.servers[1]);
  auto paused = toFuture(pause->pause());
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStop) >= 1; }));
  ASSERT_NE(scope.state(), VpnState::disconnected);
  pause->resume();
  ASSERT_TRUE(stepUntil([&] { return startedKeys().size() == 2; }));
  EXPECT_EQ(startedKeys().back(), QStringLiteral("managed:r2"));
  EXPECT_TRUE(paused.isReady());
}

TEST_F(VpnPauseTest, ResumeLeavesAConnectionStartedMeanwhileAlone) {
  connectTo(serverRepository.servers[0]);
  pauseNow();
  spawnGuarded(scope.start(serverRepository.servers[1], {}, {}, {}), "user start");
  ASSERT_TRUE(stepUntil([&] { return startedKeys().size() == 2; }));
  pause->resume();
  int steps = 0;
  stepUntil([&] { return ++steps > 40; });
  EXPECT_EQ(startedKeys().size(), 2u);
}

}  // namespace
}  // namespace tovrin::home_test
