#include "data/services/stuck_connection_watcher.h"

#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using model::VpnState;

class StuckConnectionWatcherTest : public ::testing::Test {
 protected:
  testing::ManualClock clock;
  int stalls = 0;
  StuckConnectionWatcher watcher{{
      .onStall = [this]() { ++stalls; },
      .stallTimeout = 20s,
      .minReconnectInterval = 120s,
      .clock = clock,
      .timers = clock,
  }};
};

TEST_F(StuckConnectionWatcherTest, RecoveryLastingTheTimeoutAfterConnectedStallsOnce) {
  watcher.update(VpnState::connected);
  watcher.update(VpnState::recovering);
  clock.advance(19s);
  watcher.update(VpnState::waitingForRecovery);  // does not restart the timer
  clock.advance(1s);
  EXPECT_EQ(stalls, 1);
  EXPECT_FALSE(watcher.isArmed());
  clock.advance(60s);
  EXPECT_EQ(stalls, 1);
}

TEST_F(StuckConnectionWatcherTest, StatesThatDisarmOrPause) {
  // Recovery without a connected before it never starts a timer.
  watcher.update(VpnState::recovering);
  EXPECT_FALSE(watcher.isTimerPending());

  // waitingForNetwork cancels but keeps the watcher armed; the next recovery starts afresh.
  watcher.update(VpnState::connected);
  watcher.update(VpnState::recovering);
  clock.advance(15s);
  watcher.update(VpnState::waitingForNetwork);
  clock.advance(30s);
  EXPECT_EQ(stalls, 0);
  EXPECT_TRUE(watcher.isArmed());
  watcher.update(VpnState::recovering);
  clock.advance(19s);
  EXPECT_EQ(stalls, 0);
  clock.advance(1s);
  EXPECT_EQ(stalls, 1);

  // connecting and disconnected disarm.
  for (auto reset : {VpnState::connecting, VpnState::disconnected}) {
    watcher.update(VpnState::connected);
    watcher.update(VpnState::recovering);
    watcher.update(reset);
    watcher.update(VpnState::recovering);
    EXPECT_FALSE(watcher.isTimerPending());
    EXPECT_FALSE(watcher.isArmed());
  }
}

TEST_F(StuckConnectionWatcherTest, SecondStallWithin120sIsSwallowedButStaysArmed) {
  watcher.update(VpnState::connected);
  watcher.update(VpnState::recovering);
  clock.advance(20s);
  ASSERT_EQ(stalls, 1);

  watcher.update(VpnState::connected);
  watcher.update(VpnState::recovering);
  clock.advance(20s);  // 40 s after the first stall
  EXPECT_EQ(stalls, 1);
  EXPECT_TRUE(watcher.isArmed());
  EXPECT_FALSE(watcher.isTimerPending());

  // Only a later recovery state starts a new timer.
  clock.advance(80s);
  EXPECT_EQ(stalls, 1);
  watcher.update(VpnState::waitingForRecovery);
  clock.advance(20s);  // exactly 120 s after the first stall
  EXPECT_EQ(stalls, 2);
}

TEST_F(StuckConnectionWatcherTest, CancelDropsThePendingTimer) {
  watcher.update(VpnState::connected);
  watcher.update(VpnState::recovering);
  watcher.cancel();
  clock.advance(30s);
  EXPECT_EQ(stalls, 0);
}

}  // namespace
}  // namespace tovrin
