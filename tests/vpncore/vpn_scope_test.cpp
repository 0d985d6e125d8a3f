/*
 * Runs VpnScope against a fake plug-in and a manual clock, so polling, retries and time limits
 * play out inside clock.advance and read counts are exact. A test calls make first, then starts,
 * stops or sends state events, and checks what the scope published, which calls reached the
 * plug-in and how the returned futures ended. The fake keeps its state apart from its event
 * stream: a changed pluginState is noticed when the scope next reads, while states.add delivers an
 * event. Held calls let a test choose when an answer arrives, even after the scope is gone.
 */
#include "feature/vpn/vpn_scope.h"

#include "common/async/future.h"
#include "common/async/guarded.h"
#include "common/async/task.h"
#include "corvel/models/platform_exception.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <deque>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using model::VpnConnectionSnapshot;
using model::VpnState;

// A plug-in seen through the repository: answers at once from `pluginState` unless a test holds
// a call; `stop` takes the tunnel down after `disconnectDelay` of virtual time.
class FakeVpnRepository final : public VpnRepository {
 public:
  explicit FakeVpnRepository(testing::ManualClock& clock) : clock_(clock) {}

  Broadcast<VpnState> states;
  Broadcast<model::VpnLog> logs;
  VpnState pluginState = VpnState::disconnected;
  std::optional<microseconds> disconnectDelay = microseconds::zero();  // none: never disconnects
  bool failStateReads = false;
  bool failSnapshotReads = false;
  bool holdStarts = false;
  bool holdSnapshots = false;
  std::optional<PlatformException> refuseStart;

  int stateReads = 0;
  int snapshotReads = 0;
  int stops = 0;
  int updates = 0;
  int deletes = 0;
  std::vector<std::string> calls;
  // One entry per held call in order of arrival: front is the oldest, back the newest. A deque
  // keeps references to earlier entries valid while later calls append.
  std::deque<Completer<void>> heldStarts;
  std::deque<Completer<VpnConnectionSnapshot>> heldSnapshots;

  Broadcast<VpnState> stateStream() override { return states; }

  // Logs the call before refusing or holding it, so a test can see that it arrived. pluginState
  // turns to connecting only once the call is let through; a held start leaves it as it was.
  QCoro::Task<Broadcast<VpnState>> startListenToStates(QStringList, model::AndroidPerAppSplitConfig,
                                                       model::RoutingProfile, model::Server server) override {
    calls.push_back("start:" + server.name.toStdString());
    if (refuseStart) throw *refuseStart;
    if (holdStarts) {
      heldStarts.emplace_back();
      co_await heldStarts.back().future();
    }
    pluginState = VpnState::connecting;
    Broadcast<VpnState> shared = states;  // co_return of a member would move it away
    co_return shared;
  }

  // Returns without waiting for the tunnel: pluginState changes when the timer fires, so the scope
  // has to poll requestState to confirm a stop. Without a delay value no timer is set and the
  // state stays as it is.
  QCoro::Task<void> stop() override {
    ++stops;
    calls.push_back("stop");
    if (disconnectDelay) {
      downTimer_ = clock_.startTimer(*disconnectDelay, [this]() { pluginState = VpnState::disconnected; });
    }
    co_return;
  }

  QCoro::Task<VpnState> requestState() override {
    ++stateReads;
    if (failStateReads) throw PlatformException(QStringLiteral("channel-error"));
    co_return pluginState;
  }

  QCoro::Task<VpnConnectionSnapshot> requestConnectionSnapshot() override {
    ++snapshotReads;
    if (failSnapshotReads) throw PlatformException(QStringLiteral("channel-error"));
    if (holdSnapshots) {
      heldSnapshots.emplace_back();
      co_return co_await heldSnapshots.back().future();
    }
    VpnConnectionSnapshot s;
    s.state = pluginState;
    // A name the tests never pass to start, so a snapshot read from here can be told from one the
    // scope made itself.
    if (pluginState != VpnState::disconnected) s.serverName = QStringLiteral("from plug-in");
    co_return s;
  }

  QCoro::Task<Broadcast<model::VpnLog>> listenToLogs() override {
    Broadcast<model::VpnLog> shared = logs;
    co_return shared;
  }

  QCoro::Task<void> updateConfiguration(QStringList, model::AndroidPerAppSplitConfig, model::RoutingProfile,
                                        model::Server) override {
    ++updates;
    co_return;
  }
  QCoro::Task<void> deleteConfiguration() override {
    ++deletes;
    co_return;
  }

 private:
  testing::ManualClock& clock_;
  TimerHandle downTimer_;
};

VpnConnectionSnapshot snapshotOf(VpnState state) {
  VpnConnectionSnapshot s;
  s.state = state;
  return s;
}

model::Server server(const char* name, std::int64_t id = 7) {
  model::Server s;
  s.id = id;
  s.name = QString::fromLatin1(name);
  return s;
}

// Never blocks: an unfinished future gives a marker, so a test can ask between clock steps.
// Exceptions other than PlatformException escape and fail the test.
std::string codeOf(const Future<void>& f) {
  if (!f.isReady()) return "<pending>";
  try {
    f.get();
    return "<ok>";
  } catch (const PlatformException& e) {
    return e.code().toStdString();
  }
}

// Members are destroyed in reverse order, so the scope goes before the clock, repository and flag
// it was given.
class VpnScopeTest : public ::testing::Test {
 protected:
  testing::ManualClock clock;
  FakeVpnRepository repo{clock};
  TunnelConnectedFlag connected;
  std::unique_ptr<VpnScope> scope;
  int vpnSignals = 0;
  int logSignals = 0;

  // Without a resolved state the scope gets no snapshot and must read one itself. The signals are
  // connected after construction, so changes published by the constructor are not counted.
  void make(VpnState initial, bool resolved = true) {
    std::optional<VpnConnectionSnapshot> snapshot;
    if (resolved) snapshot = snapshotOf(initial);
    scope = std::make_unique<VpnScope>(repo, initial, snapshot, connected, clock, clock, VpnScope::Options{});
    QObject::connect(scope.get(), &VpnScope::vpnChanged, [this]() { ++vpnSignals; });
    QObject::connect(scope.get(), &VpnScope::logsChanged, [this]() { ++logSignals; });
  }

  // The start runs as far as it can before this returns, and it goes on when the caller drops the
  // future, as some tests do.
  Future<void> startServer(const char* name) {
    return toFuture(scope->start(server(name), model::RoutingProfile::defaultProfile(), {}, {}));
  }
};

TEST_F(VpnScopeTest, UnresolvedStartUpRetriesTheSnapshotEverySecondUntilARead) {
  repo.failSnapshotReads = true;
  make(VpnState::connected, false);
  EXPECT_EQ(scope->state(), VpnState::connected);
  EXPECT_EQ(scope->snapshot(), snapshotOf(VpnState::connected));
  EXPECT_FALSE(scope->stateResolved());
  EXPECT_TRUE(connected.isConnected());
  // One read at construction, then one each second: 1 + 3 = 4 after three seconds. The fifth
  // succeeds and ends the retries.
  EXPECT_EQ(repo.snapshotReads, 1);
  clock.advance(3s);
  EXPECT_EQ(repo.snapshotReads, 4);
  repo.failSnapshotReads = false;
  repo.pluginState = VpnState::disconnected;
  clock.advance(1s);
  EXPECT_EQ(repo.snapshotReads, 5);
  EXPECT_TRUE(scope->stateResolved());
  EXPECT_EQ(scope->state(), VpnState::disconnected);
  EXPECT_FALSE(connected.isConnected());
  clock.advance(5s);
  EXPECT_EQ(repo.snapshotReads, 5);
}

TEST_F(VpnScopeTest, UnresolvedStartUpStopsRetryingOnceAStateEventResolvesIt) {
  repo.failSnapshotReads = true;
  make(VpnState::disconnected, false);
  clock.advance(2s);
  EXPECT_EQ(repo.snapshotReads, 3);
  // The event lands between two retries; its own read fails as well.
  clock.advance(500ms);
  repo.states.add(VpnState::connecting);
  // The event alone settles the state, although the read it causes fails; the count goes from 3 to
  // 4, and the retry due half a second later no longer runs.
  EXPECT_TRUE(scope->stateResolved());
  EXPECT_EQ(repo.snapshotReads, 4);
  clock.advance(10s);
  EXPECT_EQ(repo.snapshotReads, 4);
}

TEST_F(VpnScopeTest, StartPublishesConnectingAndReconcilesAtMostFortyReads) {
  make(VpnState::disconnected);
  const Future<void> started = startServer("A");
  EXPECT_EQ(codeOf(started), "<ok>");
  EXPECT_EQ(scope->state(), VpnState::connecting);
  EXPECT_EQ(scope->snapshot().connectionKey, QStringLiteral("local:7"));
  EXPECT_EQ(scope->snapshot().serverName, QStringLiteral("A"));
  EXPECT_EQ(repo.stops, 0);
  clock.advance(30s);
  // Reads come every 250 ms, so 40 of them take 10 s and the remaining 20 s add none. The fake
  // reports connecting throughout, so the limit is what ends the polling.
  EXPECT_EQ(repo.stateReads, 40);
  EXPECT_EQ(scope->state(), VpnState::connecting);
}

TEST_F(VpnScopeTest, ReconciliationPublishesAReadAndAFailedReadKeepsPolling) {
  make(VpnState::disconnected);
  startServer("A");
  repo.failStateReads = true;
  clock.advance(1s);
  EXPECT_EQ(scope->state(), VpnState::connecting);
  const int before = repo.stateReads;
  clock.advance(1s);
  EXPECT_EQ(repo.stateReads, before + 4);
  repo.failStateReads = false;
  repo.pluginState = VpnState::connected;
  clock.advance(250ms);
  EXPECT_EQ(scope->state(), VpnState::connected);
  EXPECT_TRUE(connected.isConnected());
  const int reads = repo.stateReads;
  clock.advance(5s);
  EXPECT_EQ(repo.stateReads, reads);
}

TEST_F(VpnScopeTest, StartWhileConnectedStopsAndConfirmsFirst) {
  make(VpnState::connected);
  repo.pluginState = VpnState::connected;
  // Polls run every 200 ms: those at 200, 400 and 600 still see connected, and the tunnel falls at
  // 700, between two of them. Until disconnected is read, start:B must not be sent.
  repo.disconnectDelay = 700ms;
  const Future<void> started = startServer("B");
  EXPECT_EQ(repo.calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(scope->state(), VpnState::connected);
  clock.advance(600ms);
  EXPECT_FALSE(started.isReady());
  clock.advance(200ms);  // the poll at 800 ms sees disconnected
  EXPECT_EQ(codeOf(started), "<ok>");
  EXPECT_EQ(repo.calls, (std::vector<std::string>{"stop", "start:B"}));
  EXPECT_EQ(scope->state(), VpnState::connecting);
}

TEST_F(VpnScopeTest, UnconfirmedStopFailsAfterFiveSecondsAndPublishesNothing) {
  make(VpnState::connected);
  repo.pluginState = VpnState::connected;
  repo.disconnectDelay.reset();
  const int signalsBefore = vpnSignals;
  const Future<void> stopped = toFuture(scope->stop());
  // 24 polls have run after this step; the 25th, at 5,000 ms, is the last, and it still sees
  // connected.
  clock.advance(4900ms);
  EXPECT_FALSE(stopped.isReady());
  clock.advance(100ms);
  EXPECT_EQ(codeOf(stopped), "vpn_stop_unconfirmed");
  EXPECT_EQ(scope->state(), VpnState::connected);
  EXPECT_EQ(vpnSignals, signalsBefore);
  EXPECT_EQ(repo.stateReads, 25);  // one read every 200 ms
}

TEST_F(VpnScopeTest, UpdateWhileConnectedIsNotSentWhenTheStopIsUnconfirmed) {
  make(VpnState::connected);
  repo.pluginState = VpnState::connected;
  repo.disconnectDelay.reset();
  const Future<void> updated =
      toFuture(scope->updateConfiguration(server("A"), model::RoutingProfile::defaultProfile(), {}, {}));
  clock.advance(6s);
  EXPECT_EQ(codeOf(updated), "vpn_stop_unconfirmed");
  EXPECT_EQ(repo.updates, 0);

  // The failed stop left the scope connected, so the delete stops again; this time the tunnel
  // falls at 100 ms and the first poll sees it.
  repo.disconnectDelay = 100ms;
  const Future<void> deleted = toFuture(scope->deleteConfiguration());
  clock.advance(1s);
  EXPECT_EQ(codeOf(deleted), "<ok>");
  EXPECT_EQ(repo.deletes, 1);
  EXPECT_EQ(scope->state(), VpnState::disconnected);
}

// The scope ends on the disconnect its own stop published: the update or delete was never sent.
TEST_F(VpnScopeTest, UpdateOrDeleteNotSentBecauseTheScopeEndedFails) {
  for (const bool isDelete : {false, true}) {
    SCOPED_TRACE(isDelete ? "delete" : "update");
    make(VpnState::connected);
    // Set anew in each round, because the round before left the plug-in disconnected.
    repo.pluginState = VpnState::connected;
    repo.disconnectDelay = 100ms;
    QObject::connect(scope.get(), &VpnScope::vpnChanged, [this]() {
      // Destroys the scope from inside its own signal, so the code that published must not touch
      // it afterwards. The null check covers a signal sent during that destruction, when
      // unique_ptr has already cleared its pointer.
      if (scope && scope->state() == VpnState::disconnected) scope.reset();
    });
    const Future<void> done =
        isDelete ? toFuture(scope->deleteConfiguration())
                 : toFuture(scope->updateConfiguration(server("A"), model::RoutingProfile::defaultProfile(), {}, {}));
    clock.advance(1s);
    EXPECT_EQ(scope, nullptr);
    EXPECT_EQ(codeOf(done), "vpn_stop_unconfirmed");
    EXPECT_EQ(repo.updates + repo.deletes, 0);
  }
}

TEST_F(VpnScopeTest, SecondStartCancelsTheFirstAndMutesItsSubscription) {
  make(VpnState::disconnected);
  repo.holdStarts = true;
  const Future<void> first = startServer("A");
  EXPECT_EQ(scope->state(), VpnState::connecting);
  const Future<void> second = startServer("B");  // published connecting: stops first
  // Enough for one poll to confirm the stop; the second start then reaches the plug-in and is held
  // as well, giving two entries in heldStarts.
  clock.advance(200ms);
  EXPECT_EQ(repo.calls, (std::vector<std::string>{"start:A", "stop", "start:B"}));
  repo.heldStarts.front().complete();  // the first start's answer arrives late
  EXPECT_EQ(codeOf(first), "vpn_start_cancelled");
  EXPECT_EQ(repo.states.listenerCount(), 1u);  // only the passive subscription
  repo.heldStarts.back().complete();
  EXPECT_EQ(codeOf(second), "<ok>");
  // The passive subscription plus the one from the second start; a listener left by the first
  // would make three.
  EXPECT_EQ(repo.states.listenerCount(), 2u);
  EXPECT_EQ(scope->snapshot().serverName, QStringLiteral("B"));
}

TEST_F(VpnScopeTest, RefusedStartPassesTheErrorAndShowsThePluginViewAgain) {
  make(VpnState::disconnected);
  repo.refuseStart = PlatformException(QStringLiteral("vpn_conflict"),
                                       QStringLiteral("Disconnect another active VPN configuration first."));
  const Future<void> started = startServer("A");
  EXPECT_EQ(codeOf(started), "vpn_conflict");
  EXPECT_EQ(scope->state(), VpnState::disconnected);
  EXPECT_EQ(scope->snapshot(), VpnConnectionSnapshot::disconnectedSnapshot());
  clock.advance(20s);
  // A refused start begins no polling, and the plug-in's view was not read through requestState.
  EXPECT_EQ(repo.stateReads, 0);
}

TEST_F(VpnScopeTest, SnapshotReadOvertakenByAStopIsDropped) {
  make(VpnState::connected);
  repo.pluginState = VpnState::connected;
  repo.holdSnapshots = true;
  const Future<void> refreshed = toFuture(scope->refreshConnectionSnapshot());
  // The stop confirms through state reads, which are not held, so it finishes at the 200 ms poll
  // while the snapshot read still waits.
  const Future<void> stopped = toFuture(scope->stop());
  clock.advance(300ms);
  EXPECT_EQ(codeOf(stopped), "<ok>");
  EXPECT_EQ(scope->state(), VpnState::disconnected);
  // The answer belongs to a read begun before the stop, so its connected must not bring the state
  // back; the refresh itself still ends without an error.
  repo.heldSnapshots.front().complete(snapshotOf(VpnState::connected));
  EXPECT_EQ(codeOf(refreshed), "<ok>");
  EXPECT_EQ(scope->state(), VpnState::disconnected);
}

TEST_F(VpnScopeTest, StateEventsResolveAndReadTheSnapshotAndClearTheConnectedFlagAtOnce) {
  make(VpnState::connected);
  EXPECT_TRUE(connected.isConnected());
  repo.pluginState = VpnState::recovering;
  // The clock is not moved in this test: state, snapshot and flag all change within the event.
  repo.states.add(VpnState::recovering);
  EXPECT_EQ(scope->state(), VpnState::recovering);
  EXPECT_EQ(scope->snapshot().serverName, QStringLiteral("from plug-in"));
  EXPECT_FALSE(connected.isConnected());
}

// A tunnel that goes down by itself is lost, once; one that goes down on anyone's stop is not.
TEST_F(VpnScopeTest, TunnelGoingDownWithoutAStopIsLost) {
  make(VpnState::connected);
  int lost = 0;
  QObject::connect(scope.get(), &VpnScope::connectionLost, [&] {
    EXPECT_EQ(scope->state(), VpnState::disconnected) << "said after the snapshot is published";
    ++lost;
  });
  repo.pluginState = VpnState::disconnected;
  repo.states.add(VpnState::disconnected);
  EXPECT_EQ(scope->state(), VpnState::disconnected);
  EXPECT_EQ(lost, 1);
  repo.states.add(VpnState::disconnected);
  EXPECT_EQ(lost, 1);

  // Up again: a stop, and the plug-in's own report of it, lose nothing.
  startServer("A");
  // Set after the start, because the fake's start itself puts the state to connecting.
  repo.pluginState = VpnState::connected;
  clock.advance(250ms);
  ASSERT_EQ(scope->state(), VpnState::connected);
  const Future<void> stopped = toFuture(scope->stop());
  // The report arrives before the stop's first poll, so the scope must already know that a stop is
  // under way.
  repo.states.add(VpnState::disconnected);
  clock.advance(300ms);
  EXPECT_EQ(codeOf(stopped), "<ok>");
  EXPECT_EQ(lost, 1);

  // A recovery that ends in disconnected without a stop is a loss; a failed connect is not.
  startServer("B");
  repo.pluginState = VpnState::connected;
  clock.advance(250ms);
  // Recovering still counts as up, so falling from it is the second loss.
  repo.pluginState = VpnState::recovering;
  repo.states.add(VpnState::recovering);
  repo.pluginState = VpnState::disconnected;
  repo.states.add(VpnState::disconnected);
  EXPECT_EQ(lost, 2);
  startServer("C");
  // The scope got no further than connecting, so there was no connection to lose.
  repo.pluginState = VpnState::disconnected;
  repo.states.add(VpnState::disconnected);
  clock.advance(250ms);
  EXPECT_EQ(scope->state(), VpnState::disconnected);
  EXPECT_EQ(lost, 2);
}

TEST_F(VpnScopeTest, LogListKeepsFiveHundredAndOneRowsAndIgnoresErrors) {
  std::vector<std::string> reported;
  // The handler refers to a local and is not owned by the scope, so it is reset before the test
  // ends.
  GuardedZone::setHandler([&reported](std::string_view what, std::exception_ptr) { reported.emplace_back(what); });
  make(VpnState::disconnected);
  const int vpnBefore = vpnSignals;
  // Rows 0 to 501 make 502; the list keeps 501, so row 0 is dropped and the front is 1. Each row
  // still gives one signal, including the one that pushed a row out.
  for (int i = 0; i < 502; ++i) {
    model::VpnLog log;
    log.source = QString::number(i);
    repo.logs.add(log);
  }
  EXPECT_EQ(scope->logs().size(), 501);
  EXPECT_EQ(scope->logs().front().source, QStringLiteral("1"));
  EXPECT_EQ(scope->logs().back().source, QStringLiteral("501"));
  EXPECT_EQ(logSignals, 502);
  EXPECT_EQ(vpnSignals, vpnBefore);
  repo.logs.addError(std::make_exception_ptr(std::runtime_error("bad row")));
  EXPECT_EQ(scope->logs().size(), 501);
  EXPECT_EQ(reported.size(), 1u);
  GuardedZone::resetHandler();
}

// The scope ends while the plug-in holds a start and a read: the callers hear at once what the
// interface promises, without waiting for answers that may never come; when the answers do
// arrive, no body of the dead scope goes on and no listener or signal of it is left.
TEST_F(VpnScopeTest, ScopeEndReleasesCallersOfUnansweredCallsAndLateAnswersReachNoBody) {
  make(VpnState::disconnected);
  repo.holdStarts = true;
  repo.holdSnapshots = true;
  const Future<void> started = startServer("A");
  const Future<void> refreshed = toFuture(scope->refreshConnectionSnapshot());
  ASSERT_EQ(repo.heldStarts.size(), 1u);
  ASSERT_EQ(repo.heldSnapshots.size(), 1u);
  scope.reset();
  EXPECT_EQ(codeOf(started), "vpn_start_cancelled");
  EXPECT_EQ(codeOf(refreshed), "<ok>");
  const int signalsAtEnd = vpnSignals;
  repo.heldStarts.front().complete();
  repo.heldSnapshots.front().complete(snapshotOf(VpnState::connected));
  // Long enough for reconciliation polls to show, had the late answer started them; stateReads
  // stays 0.
  clock.advance(30s);
  EXPECT_EQ(codeOf(started), "vpn_start_cancelled");
  EXPECT_EQ(codeOf(refreshed), "<ok>");
  EXPECT_EQ(vpnSignals, signalsAtEnd);
  EXPECT_FALSE(repo.states.hasListeners());
  EXPECT_EQ(repo.stateReads, 0);
}

TEST_F(VpnScopeTest, TeardownClearsTheFlagAndDropsSubscriptions) {
  make(VpnState::connected);
  EXPECT_TRUE(connected.isConnected());
  // No disconnect is reported here, so the flag must be cleared by the destruction itself.
  scope.reset();
  EXPECT_FALSE(connected.isConnected());
  EXPECT_FALSE(repo.states.hasListeners());
  EXPECT_FALSE(repo.logs.hasListeners());
}

}  // namespace
}  // namespace tovrin
