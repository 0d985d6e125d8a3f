/*
 * Drives ServersController, its latency cache and ServersScope against an in-memory repository and
 * a scripted socket connector. A controller call goes to the repository, or through the ping
 * service to the connector, and its result comes back as a published state that the tests read.
 * The repository, connector, ping service and controller share one ManualClock, so a test starts
 * an operation, flushes or advances the clock past the scripted delays, and only then checks the
 * outcome. Listeners record the kind at each notification, which makes the order of states
 * testable too.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "feature/server/servers/controller/servers_controller.h"
#include "feature/server/servers/widget/scope/servers_scope.h"
#include "servers_fixtures.h"
#include "support/manual_clock.h"

using namespace std::chrono_literals;
using tovrin::servers_test::ScriptedConnector;
using tovrin::ServerLatencyCache;
using tovrin::ServersController;
using tovrin::ServersState;
using tovrin::model::Server;

namespace {

// Port = id, so the scripted connector decides each server's latency.
Server listed(std::int64_t id, bool selected = false, bool available = true) {
  Server s = tovrin::servers_test::managed(id);
  s.ipAddress = QStringLiteral("10.2.0.1:%1").arg(id);
  s.domain = QStringLiteral("s.example");
  s.selected = selected;
  s.available = available;
  return s;
}

// Throws for getAllServers, where the exception travels through the awaited task and looks like a
// failed read.
[[noreturn]] void failLoadNow() { throw std::runtime_error("disk gone"); }

// Stands in for the stored server list. Tests edit `servers` directly between loads, and the
// controller sees the edit only when it reads again. The clock is held by reference and must
// outlive the repository.
class FakeServerRepository final : public tovrin::ServerRepository {
 public:
  explicit FakeServerRepository(tovrin::testing::ManualClock& clock) : clock_(clock) {}
  QList<Server> servers;
  std::chrono::microseconds loadDelay{0};
  bool failLoad = false;
  int clears = 0;
  QList<std::int64_t> selections;

  QCoro::Task<QList<Server>> getAllServers() override {
    // The wait comes before the failure check and the copy, so a change to `failLoad` or `servers`
    // made while a read is pending still affects that read.
    co_await clock_.sleep(loadDelay);
    if (failLoad) failLoadNow();
    // A copy: co_return of a member would move it away on g++ 12.
    QList<Server> copy = servers;
    co_return copy;
  }
  QCoro::Task<void> clearSelectedServer() override {
    ++clears;
    // The stored rows lose their flag too, so the next read returns no selected server.
    for (auto& s : servers) s.selected = false;
    co_return;
  }
  QCoro::Task<void> setSelectedServerId(std::int64_t id) override {
    selections.append(id);
    // Every row is rewritten, which keeps the selection to the one matching id; an id that is not
    // stored would leave nothing selected.
    for (auto& s : servers) s.selected = s.id == id;
    co_return;
  }
  // The server list never adds servers.
  QCoro::Task<Server> addNewServer(tovrin::ServerValues) override {
    // The co_return after the throw is never reached, but it makes this function a coroutine, so
    // the exception is delivered through the task and not from the call itself.
    throw std::logic_error("not used by the server list");
    co_return Server{};
  }

 private:
  tovrin::testing::ManualClock& clock_;
};

class ServersControllerTest : public ::testing::Test {
 protected:
  // The order of these members matters: each one uses those declared above it, and destruction in
  // reverse takes the controller down before the ping service, repository and clock it refers to.
  tovrin::testing::ManualClock clock;
  FakeServerRepository repository{clock};
  ScriptedConnector connector{clock};
  tovrin::ServerPingService ping{4500ms, connector, clock, clock};
  ServersController controller{repository, ping, clock, clock};
  QList<ServersState::Kind> kinds;

  void SetUp() override {
    // Records one entry per notification, not per change of kind, so a state republished with the
    // same kind shows up as a repeated entry.
    controller.addListener([this] { kinds.append(controller.state().kind); });
  }

  // Suits the default zero `loadDelay`; tests that set a delay call fetchServers themselves and
  // advance the clock.
  void load() {
    controller.fetchServers();
    clock.flush();
  }
  // Returns nullopt both for a listed server without a latency and for an id that is not listed,
  // so a null result alone does not prove that the server is there.
  std::optional<int> pingOf(std::int64_t id) const {
    for (const auto& s : controller.state().servers) {
      if (s.id == id) return s.pingMs;
    }
    return std::nullopt;
  }
};

}  // namespace

TEST_F(ServersControllerTest, FirstLoadClearsAStoredSelectionLaterLoadsKeepIt) {
  repository.servers = {listed(1), listed(2, /*selected=*/true)};
  load();
  EXPECT_EQ(repository.clears, 1);
  EXPECT_FALSE(controller.state().selectedServerId);
  EXPECT_FALSE(controller.state().servers[1].selected);
  // One successful load notifies three times: loading, idle with the new list, and idle again from
  // the completion step.
  EXPECT_EQ(kinds, (QList<ServersState::Kind>{ServersState::Kind::loading, ServersState::Kind::idle,
                                                ServersState::Kind::idle}));

  // Changes the store behind the controller's back. The second load has to take this selection
  // over, because the clearing belongs to the first load only.
  repository.servers[0].selected = true;
  load();
  EXPECT_EQ(repository.clears, 1);
  EXPECT_EQ(controller.state().selectedServerId, 1);
  // Stops the test here on null, since the next line dereferences the pointer.
  ASSERT_NE(controller.state().selectedServer(), nullptr);
  EXPECT_EQ(controller.state().selectedServer()->id, 1);

  // A selected but unavailable server gives no selected id.
  repository.servers[0].available = false;
  load();
  EXPECT_FALSE(controller.state().selectedServerId);
}

TEST_F(ServersControllerTest, FailedLoadShowsErrorThenIdleWithTheOldData) {
  repository.servers = {listed(1)};
  load();
  repository.failLoad = true;
  // Drops the entries of the successful first load, so the comparison covers the failed one alone.
  kinds.clear();
  load();
  EXPECT_EQ(kinds, (QList<ServersState::Kind>{ServersState::Kind::loading, ServersState::Kind::error,
                                                ServersState::Kind::idle}));
  EXPECT_EQ(controller.state().servers.size(), 1);
}

TEST_F(ServersControllerTest, Selection) {
  repository.servers = {listed(1), listed(2), listed(3, false, /*available=*/false)};
  load();

  // The test calls no load afterwards, so selectServer itself has to write the store and bring the
  // flags in the published list in line.
  controller.selectServer(2);
  clock.flush();
  EXPECT_EQ(repository.selections, (QList<std::int64_t>{2}));
  EXPECT_EQ(controller.state().selectedServerId, 2);
  QList<bool> selected;
  for (const auto& s : controller.state().servers) selected.append(s.selected);
  EXPECT_EQ(selected, (QList<bool>{false, true, false}));

  // Unlisted and unavailable ids change nothing but still end in idle.
  kinds.clear();
  controller.selectServer(9);
  controller.selectServer(3);
  clock.flush();
  // Still the single entry from selecting server 2: neither 9 nor 3 reached the store.
  EXPECT_EQ(repository.selections.size(), 1);
  EXPECT_EQ(controller.state().selectedServerId, 2);
  EXPECT_EQ(kinds, (QList<ServersState::Kind>{ServersState::Kind::idle, ServersState::Kind::idle}));

  controller.selectServer(std::nullopt);
  clock.flush();
  // The stored list had no selection at the first load, so that load cleared nothing and this one
  // clear comes from deselecting.
  EXPECT_EQ(repository.clears, 1);
  EXPECT_FALSE(controller.state().selectedServerId);
  EXPECT_FALSE(controller.state().servers[1].selected);
}

TEST_F(ServersControllerTest, SelectionQueuedBehindAFetchSeesTheFetchedList) {
  repository.loadDelay = 100ms;
  repository.servers = {listed(1), listed(7)};
  controller.fetchServers();
  // The read is still waiting and the controller's list is empty. Handled at once, id 7 would
  // count as unlisted and be ignored; it has to wait for the fetch.
  controller.selectServer(7);
  clock.advance(100ms);
  EXPECT_EQ(controller.state().selectedServerId, 7);
  EXPECT_EQ(repository.selections, (QList<std::int64_t>{7}));
}

TEST_F(ServersControllerTest, RefreshMeasuresSmoothsAndWaitsTenSeconds) {
  repository.servers = {listed(1), listed(2), listed(3, false, /*available=*/false)};
  // Covers the three outcomes in one refresh: server 1 answers after 40 ms, server 2 is refused,
  // and server 3 is unavailable.
  connector.scripts.insert(1, {.connect = 40ms});
  connector.scripts.insert(2, {.refuse = true});
  load();

  controller.refreshPings();
  EXPECT_TRUE(controller.state().pingValuesHidden);
  EXPECT_TRUE(controller.refreshingPings());
  clock.advance(50ms);
  EXPECT_FALSE(controller.refreshingPings());
  EXPECT_FALSE(controller.state().pingValuesHidden);
  EXPECT_EQ(pingOf(1), 40);
  EXPECT_EQ(pingOf(2), std::nullopt);
  // Every server has a cache key now, a failed one with null: nothing is due within 10 s.
  EXPECT_EQ(controller.latencyCache().cachedPings(),
            (tovrin::ServerPingMap{{1, 40}, {2, std::nullopt}, {3, std::nullopt}}));
  kinds.clear();
  controller.refreshPings();
  EXPECT_TRUE(kinds.isEmpty());

  // A new server without a key makes it due again.
  repository.servers.append(listed(4));
  connector.scripts.insert(4, {.connect = 70ms});
  load();
  // The missing key makes the whole list due, not just server 4. Server 1 is measured again as
  // well, which is where its second sample of 40 comes from.
  controller.refreshPings();
  EXPECT_TRUE(controller.refreshingPings());
  clock.advance(100ms);
  EXPECT_EQ(pingOf(4), 70);

  // After 10 s it is due again; the shown value is the median of the samples.
  clock.advance(10s);
  connector.scripts[1].connect = 300ms;
  controller.refreshPings();
  clock.advance(400ms);
  // Sorted, the samples are 40, 40, 300 and the middle one is 40, so a single spike does not reach
  // the shown value.
  EXPECT_EQ(controller.latencyCache().pingSamples().value(1), (QList<int>{40, 40, 300}));
  EXPECT_EQ(pingOf(1), 40);

  // The wall clock set back an hour changes nothing: 10 s of monotonic time make it due.
  clock.jumpWallClock(-1h);
  kinds.clear();
  controller.refreshPings();
  EXPECT_TRUE(kinds.isEmpty());
  // Measured by the wall clock, the age of the last result would now be about minus one hour, and
  // these ten seconds would not make it due.
  clock.advance(10s);
  controller.refreshPings();
  EXPECT_TRUE(controller.refreshingPings());
  clock.advance(400ms);
  // The samples are now 40, 40, 300 and 300, still within the window of five.
  EXPECT_EQ(controller.latencyCache().pingSamples().value(1).size(), 4);
}

// With nothing to probe, refreshPings must return without notifying, so the shown values are not
// hidden for a moment.
TEST_F(ServersControllerTest, NoAvailableServerPublishesNothing) {
  repository.servers = {listed(1, false, false)};
  load();
  kinds.clear();
  controller.refreshPings();
  EXPECT_TRUE(kinds.isEmpty());
  EXPECT_FALSE(controller.refreshingPings());
}

TEST_F(ServersControllerTest, AllProbesFailingRetriesOnceAfterOneSecond) {
  repository.servers = {listed(1)};
  connector.scripts.insert(1, {.connect = 10ms});
  load();
  controller.refreshPings();
  clock.advance(20ms);
  ASSERT_EQ(pingOf(1), 10);

  clock.advance(10s);
  connector.scripts[1].refuse = true;
  controller.refreshPings();
  clock.advance(20ms);
  // The one handshake belongs to the first refresh. A refused connect fails before secureSocket is
  // called.
  EXPECT_EQ(connector.handshakesStarted, 1);
  EXPECT_TRUE(controller.refreshingPings()) << "waits for the retry";
  // Replacing the whole script also resets `refuse` to false, so the retry can succeed.
  connector.scripts[1] = {.connect = 30ms};
  // The first step reaches the start of the retry, the second covers its 30 ms connect.
  clock.advance(1s);
  clock.advance(40ms);
  EXPECT_FALSE(controller.refreshingPings());
  // Samples 10 and 30: the median of two is the upper one.
  EXPECT_EQ(pingOf(1), 30);
}

TEST_F(ServersControllerTest, LateResultGoesOntoTheCurrentListById) {
  repository.servers = {listed(1), listed(2)};
  connector.scripts.insert(1, {.connect = 200ms});
  connector.scripts.insert(2, {.connect = 100ms});
  load();
  controller.refreshPings();

  // The list changes while the probes run: server 2 removed, server 1 renamed, server 5 added.
  repository.servers = {listed(1), listed(5)};
  repository.servers[0].name = QStringLiteral("renamed");
  load();
  clock.advance(250ms);

  const auto& servers = controller.state().servers;
  ASSERT_EQ(servers.size(), 2);
  // Publishing the list captured when the probes started would bring back the old name "s1".
  EXPECT_EQ(servers[0].name, "renamed");
  EXPECT_EQ(servers[0].pingMs, 200);
  EXPECT_EQ(servers[1].id, 5);
  // Server 5 joined after the probes had started, so this measurement has no result for it.
  EXPECT_FALSE(servers[1].pingMs);
  EXPECT_FALSE(controller.latencyCache().cachedPings().contains(2)) << "removed server keeps no value";
}

// The controller object stays alive here. The probe would finish after 100 ms, but after dispose
// its result must reach neither the list nor the cache.
TEST_F(ServersControllerTest, DisposeDropsARunningMeasurement) {
  repository.servers = {listed(1)};
  connector.scripts.insert(1, {.connect = 100ms});
  load();
  controller.refreshPings();
  controller.dispose();
  clock.advance(200ms);
  EXPECT_FALSE(pingOf(1));
  EXPECT_TRUE(controller.latencyCache().cachedPings().isEmpty());
}

// The read or the probes return into a controller that no longer exists: nothing of it may be
// touched (the sanitizer build reports any use, and any frame left waiting), no listener hears of
// it, and the store is not written.
TEST(ServersController, DestroyedWhileALoadOrARefreshRunsIsLeftAlone) {
  for (const bool refresh : {false, true}) {
    SCOPED_TRACE(refresh ? "latency refresh" : "load");
    tovrin::testing::ManualClock clock;
    FakeServerRepository repository{clock};
    // In the load case the stored selection is one that a first load would clear, so zero clears
    // proves that the load went no further. In the refresh case nothing is selected, because the
    // load before it completes and would otherwise add a clear.
    repository.servers = {listed(1, /*selected=*/!refresh)};
    ScriptedConnector connector{clock};
    // Connecting takes no scripted time, so this handshake is what keeps the refresh running when
    // the controller is destroyed.
    connector.handshake = 100ms;
    tovrin::ServerPingService ping{4500ms, connector, clock, clock};
    auto controller = std::make_unique<ServersController>(repository, ping, clock, clock);
    if (refresh) {
      controller->fetchServers();
      clock.flush();
      controller->refreshPings();
      ASSERT_TRUE(controller->refreshingPings());
    } else {
      repository.loadDelay = 100ms;
      controller->fetchServers();
    }
    int heard = 0;
    // Added after the operation has started, so the count covers only notifications sent once the
    // controller is gone.
    controller->addListener([&heard] { ++heard; });
    controller.reset();
    clock.advance(200ms);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(repository.clears, 0);
  }
}

TEST(ServerLatencyCache, MedianAndSampleWindow) {
  // Sorted: 100, 200, 300, 400. With an even count the upper of the two middle values is taken,
  // here 300.
  EXPECT_EQ(ServerLatencyCache::medianPing({100, 300, 200, 400}), 300);
  EXPECT_EQ(ServerLatencyCache::medianPing({7}), 7);
  EXPECT_EQ(ServerLatencyCache::medianPing({}), std::nullopt);

  ServerLatencyCache cache;
  const QList<Server> one = {listed(1)};
  const auto t0 = std::chrono::seconds(1'000);
  // Six values go into a window of five, so 10 drops out and the median of 20 to 60 is 40. The
  // time is the same for each call, so the window is shown to depend on the count alone.
  for (int v : {10, 20, 30, 40, 50, 60}) cache.apply(one, {{1, v}}, t0);
  EXPECT_EQ(cache.pingSamples().value(1), (QList<int>{20, 30, 40, 50, 60}));
  EXPECT_EQ(cache.cachedPings().value(1), 40);
  cache.apply(one, {{1, std::nullopt}}, t0);
  EXPECT_EQ(cache.cachedPings().value(1), 40) << "a failed probe keeps the previous value";
  EXPECT_EQ(cache.pingSamples().value(1).size(), 5);

  // Hundreds of measurements later the window still holds five samples in a small allocation.
  for (int v = 1; v <= 300; ++v) cache.apply(one, {{1, v}}, t0);
  EXPECT_EQ(cache.pingSamples().value(1), (QList<int>{296, 297, 298, 299, 300}));
  // The size alone would not show a buffer that keeps growing while old samples are dropped.
  EXPECT_LE(cache.pingSamples().value(1).capacity(), 8);
}

TEST(ServersScope, NotifiesPerAspectAndFindsItselfFromBelow) {
  tovrin::testing::ManualClock clock;
  FakeServerRepository repository{clock};
  repository.servers = {listed(1)};
  ScriptedConnector connector{clock};
  tovrin::ServerPingService ping{4500ms, connector, clock, clock};
  auto* child = new QWidget;
  auto* grandChild = new QWidget(child);
  tovrin::ServersScope scope(repository, ping, clock, clock, child);
  // The spies are attached after the constructor and before the flush, so they miss what the
  // constructor emitted but see the load finish.
  QSignalSpy servers(&scope, &tovrin::ServersScope::serversChanged);
  QSignalSpy loading(&scope, &tovrin::ServersScope::loadingChanged);
  QSignalSpy any(&scope, &tovrin::ServersScope::stateChanged);
  clock.flush();
  // The lookup starts two levels below the scope and has to climb through `child` to find it.
  EXPECT_EQ(&tovrin::ServersScope::controllerOf(grandChild), &scope);
  EXPECT_EQ(scope.state().servers.size(), 1);
  // The first load started in the constructor; the idle after loading changes the list and the kind.
  EXPECT_EQ(servers.count(), 1);
  EXPECT_GE(loading.count(), 1);
  // The completion step republishes equal data: a new state, but no list change.
  EXPECT_GT(any.count(), servers.count());

  QWidget outside;
  // A widget with no scope above it gets an exception, so callers never receive a reference to
  // nothing.
  EXPECT_THROW(tovrin::ServersScope::controllerOf(&outside), std::invalid_argument);
}
