/*
 * Runs the connection coordinator against a scripted VPN plug-in on virtual time and checks which
 * servers and profiles it tries, for how long, and what outcome and events it leaves. The fixture
 * turns its script fields into the callbacks of an Inputs value, and a run drives them in turn:
 * profiles, start, repeated reads, stop, with each event recorded. The start and stop callbacks
 * write the shared record that the read callback answers from, so what a read says depends on the
 * calls before it. Tests set the script, launch or drive a run, move the manual clock and then
 * compare the record. One fixture often serves several runs, so reset() has to come between runs
 * whose records are compared from the start.
 */
#include "data/services/connection/vpn_connection_coordinator.h"

#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include "common/async/task.h"
#include "common/storage/storage_error.h"
#include "data/database/sql_error.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/services/connection/diagnostic_vpn_experiment.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using model::Server;
using model::ServerConnectionProfile;
using model::VpnConnectionSnapshot;
using model::VpnProtocol;
using model::VpnState;
using Json = nlohmann::ordered_json;
using Inputs = VpnConnectionCoordinator::Inputs;

Server server(std::int64_t id, std::optional<QString> remoteId = std::nullopt, VpnProtocol protocol = VpnProtocol::quic) {
  Server s;
  s.id = id;
  s.remoteId = std::move(remoteId);
  s.name = QStringLiteral("Server %1").arg(id);
  s.ipAddress = QStringLiteral("10.0.0.%1:443").arg(id);
  s.domain = QStringLiteral("s%1.example.net").arg(id);
  s.vpnProtocol = protocol;
  return s;
}

ServerConnectionProfile profile(const QString& id, VpnProtocol protocol, const QString& address,
                                std::optional<QString> tlsName = std::nullopt) {
  return ServerConnectionProfile{id, protocol, address, std::move(tlsName)};
}

// The key a snapshot must carry to count as this server's tunnel. It depends on the id and the
// remote id alone, so it stays the same for whichever of the server's profiles is being tried.
QString keyOf(const Server& s) { return model::vpnConnectionKeyForServer(s.id, s.remoteId); }

VpnConnectionSnapshot snapshotOf(VpnState state, std::optional<QString> key = std::nullopt) {
  VpnConnectionSnapshot s;
  s.state = state;
  s.connectionKey = std::move(key);
  return s;
}

// An attempt that the native side gave up: disconnected, but with an error stage, which sets it
// apart from a plain disconnected snapshot. The stage decides whether the run goes on to the next
// profile or server, while the domain and code 42 are looked for again in the events.
VpnConnectionSnapshot nativeError(const QString& stage) {
  VpnConnectionSnapshot s;
  s.state = VpnState::disconnected;
  s.errorStage = stage;
  s.errorDomain = QStringLiteral("tunnel");
  s.errorCode = 42;
  return s;
}

// These helpers take their arguments by value, so the coroutine frame owns them. Lambdas can
// return such a task without being coroutines themselves, and then nothing in the task refers back
// to the lambda's captures.
QCoro::Task<VpnConnectionSnapshot> instantSnapshot(VpnConnectionSnapshot s) { co_return s; }
QCoro::Task<VpnConnectionSnapshot> awaitFuture(Future<VpnConnectionSnapshot> f) { co_return co_await f; }
QCoro::Task<void> noop() { co_return; }

std::vector<std::string> keysOf(const Json& event) {
  std::vector<std::string> keys;
  for (auto it = event.begin(); it != event.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Reduces an outcome's error to one string that a case table can hold. A code is preferred;
// without one, a local storage failure gives its location, for example "LocalFailure(app.sqlite)",
// and what remains is "ConnectionFailed".
std::string errorName(const VpnConnectionOutcome& o) {
  if (!o.error) return "<none>";
  if (auto code = o.errorCode()) return code->toStdString();
  if (const auto* local = std::get_if<VpnConnectionOutcome::LocalFailure>(&*o.error)) {
    // The disk's own error, with the place it names.
    return "LocalFailure(" + storageFailureLocation(local->error).value_or(QStringLiteral("?")).toStdString() + ")";
  }
  return "ConnectionFailed";
}

// The plug-in and the connect flow as scripted callbacks on virtual time. By default an attempt
// reports connecting with its own key for ever, stops are confirmed at once, the network
// capture answers {"type": "wifi"} and the profile order is the server's effective one.
class CoordinatorTest : public ::testing::Test {
 protected:
  testing::ManualClock clock;

  // What a read answers while attempt `attempt` (0-based) runs, `since` its start call.
  std::function<VpnConnectionSnapshot(int attempt, microseconds since)> plugin =
      [this](int attempt, microseconds) { return snapshotOf(VpnState::connecting, keyOf(starts[attempt])); };
  std::function<void(int attempt)> onStart;  // throws to refuse a start
  std::function<void()> onRead;              // throws to fail a read
  std::function<QCoro::Task<QList<ServerConnectionProfile>>(const Server&)> profilesFor;
  std::optional<Json> network = Json{{"type", "wifi"}};  // none: the capture fails
  // Leaves each start waiting on its own completer in heldStarts, which imitates a plug-in that
  // never answers.
  bool holdStarts = false;
  // When false, reads after a stop go on saying connecting, so the coordinator never sees the
  // tunnel go down.
  bool confirmStops = true;
  // Makes the stop request itself throw. This differs from confirmStops, where the request
  // succeeds but its effect never shows.
  bool failStops = false;
  bool cancelPredicate = false;

  std::vector<Server> starts;
  std::vector<microseconds> startTimes;
  // The isCurrent predicates handed to the starts, one per attempt. Tests call them later to see
  // whether an abandoned or cancelled attempt knows that it no longer counts.
  std::vector<std::function<bool()>> currents;
  std::vector<microseconds> stopTimes;
  std::vector<Json> events;
  // Set by stop() and cleared by the next start(). While it is set, read() answers for the stop
  // and leaves the plug-in script alone.
  bool stopRequested = false;
  // A deque leaves the completers already in it where they are when another is added at the end,
  // so earlier held starts are not disturbed by later ones.
  std::deque<Completer<void>> heldStarts;

  // Clears the record and nothing else. The script fields, the hold and stop switches and the
  // clock keep their values, so a later run starts at a later virtual time and the tests measure
  // from a noted start.
  void reset() {
    starts.clear();
    startTimes.clear();
    currents.clear();
    stopTimes.clear();
    events.clear();
  }

  void TearDown() override {
    // Let abandoned starts finish so that no coroutine outlives the test.
    for (auto& held : heldStarts) held.completeError(std::runtime_error("test over"));
  }

  // The callbacks hold the fixture pointer and read its fields when they are called, so a test can
  // change the script in the middle of a run. The network type "cellular" differs on purpose from
  // the captured "wifi": an event then shows which of the two sources was used.
  Inputs inputs(QList<Server> candidates, QSet<std::int64_t> recent = {}) {
    Inputs in;
    in.candidates = std::move(candidates);
    in.profilesFor = [this](const Server& s) {
      return profilesFor ? profilesFor(s) : instantProfiles(s.effectiveConnectionProfiles());
    };
    in.recentlySuccessfulServerIds = std::move(recent);
    in.networkType = QStringLiteral("cellular");
    in.captureNetwork = [this]() { return capture(); };
    in.antiDpiEnabled = &DiagnosticVpnExperiment::antiDpiEnabled;
    in.isCancelled = [this]() { return cancelPredicate; };
    in.readSnapshot = [this]() { return read(); };
    in.startAttempt = [this](Server s, std::function<bool()> isCurrent) { return start(std::move(s), std::move(isCurrent)); };
    in.stopVpn = [this]() { return stop(); };
    in.recordEvent = [this](const Json& e) { events.push_back(e); };
    return in;
  }

  // The run starts at once and goes as far as it can without waiting, so the first start may
  // already be recorded when this returns. The coordinator must outlive the run.
  Future<VpnConnectionOutcome> launch(VpnConnectionCoordinator& c, Inputs in) { return toFuture(c.run(std::move(in))); }

  // Moves virtual time in small steps until the run is over (or `limit` has passed).
  void advanceUntilReady(const Future<VpnConnectionOutcome>& f, microseconds limit = 400s) {
    const microseconds end = clock.monotonic() + limit;
    while (!f.isReady() && clock.monotonic() < end) clock.advance(10ms);
  }

  // Launches a run and moves time until it ends. A run that hangs becomes an exception, so the
  // test fails instead of calling get() on a future that is not ready.
  VpnConnectionOutcome drive(VpnConnectionCoordinator& c, Inputs in) {
    auto f = launch(c, std::move(in));
    advanceUntilReady(f);
    if (!f.isReady()) throw std::runtime_error("the run did not end");
    return f.get();
  }

  std::vector<Json> eventsWith(const std::string& outcome) const {
    std::vector<Json> out;
    for (const auto& e : events) {
      // An event with no "outcome" key falls back to the empty string here instead of throwing.
      if (e.value("outcome", "") == outcome) out.push_back(e);
    }
    return out;
  }

  std::vector<std::string> startedAddresses() const {
    std::vector<std::string> out;
    for (const auto& s : starts) out.push_back(s.ipAddress.toStdString());
    return out;
  }

  static QCoro::Task<QList<ServerConnectionProfile>> instantProfiles(QList<ServerConnectionProfile> p) { co_return p; }
  // An answer that comes after `by` of virtual time. It finishes only if the clock is moved that
  // far, so a test that abandons it has to advance the clock further.
  QCoro::Task<QList<ServerConnectionProfile>> slowProfiles(QList<ServerConnectionProfile> p, microseconds by) {
    co_await clock.sleep(by);
    co_return p;
  }

 private:
  QCoro::Task<Json> capture() {
    if (!network) throw std::runtime_error("no capture");
    Json copy = *network;  // co_return of a member would move it away
    co_return copy;
  }

  QCoro::Task<VpnConnectionSnapshot> read() {
    // Tested before onRead and the plug-in script, so a script of failing reads or native errors
    // cannot disturb the confirmation of a stop. The last start's key makes an unconfirmed stop
    // look like the same attempt still running.
    if (stopRequested) {
      // An unconfirmed stop: the tunnel stays up.
      co_return confirmStops ? VpnConnectionSnapshot::disconnectedSnapshot()
                             : snapshotOf(VpnState::connecting, keyOf(starts.back()));
    }
    if (onRead) onRead();
    if (starts.empty()) co_return VpnConnectionSnapshot::disconnectedSnapshot();
    // The script gets the index of the latest start and the time since that start, so each attempt
    // sees its own time line beginning at zero.
    co_return plugin(static_cast<int>(starts.size()) - 1, clock.monotonic() - startTimes.back());
  }

  // The parameters are taken by value because the coroutine may stay suspended long after its
  // caller has moved on.
  QCoro::Task<void> start(Server s, std::function<bool()> isCurrent) {
    // Recorded before onStart may throw, so a refused start is counted like an accepted one.
    starts.push_back(s);
    startTimes.push_back(clock.monotonic());
    currents.push_back(isCurrent);
    // A new start brings the plug-in script back into force. Without this, reads would go on
    // answering for the stop of the attempt before.
    stopRequested = false;
    if (onStart) onStart(static_cast<int>(starts.size()) - 1);
    if (holdStarts) {
      heldStarts.emplace_back();
      co_await heldStarts.back().future();
    }
  }

  QCoro::Task<void> stop() {
    // Noted before the throw, so a failed stop request still counts as one that was made.
    stopTimes.push_back(clock.monotonic());
    if (failStops) throw PlatformException(QStringLiteral("channel-error"));
    stopRequested = true;
    co_return;
  }
};

// ----- candidate list -----

TEST(VpnConnectionCandidatesTest, SelectedFirstThenAvailableManagedServersOfItsCountry) {
  // A null country leaves the code unset, while "" sets an empty one. The cases try both, because
  // neither may match other servers.
  const auto make = [](std::int64_t id, const char* country, bool managed = true, bool available = true) {
    Server s = server(id);
    if (country != nullptr) s.countryCode = QString::fromLatin1(country);
    s.managed = managed;
    s.available = available;
    return s;
  };
  // Each entry tests one filter. Server 2 is not managed, 3 is not available, 4 is in another
  // country, and 5 appears twice. The codes vary in letter case and must still match, so a "de"
  // selection leaves 1, 5, 6, 7 and 8 in list order.
  const QList<Server> all = {
      make(1, "de"), make(2, "DE", false), make(3, "DE", true, false), make(4, "fr"), make(5, "De"),
      make(6, "de"), make(7, "DE"), make(8, "de"), make(5, "de"),
  };
  struct Case {
    const char* name;
    Server selected;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"available selected, then its country, four at most", make(9, "de", false), {9, 1, 5, 6}},
      {"selected that is also in the list appears once", make(5, "DE"), {5, 1, 6, 7}},
      {"unavailable selected: only the country's available managed servers", make(9, "de", true, false),
       {1, 5, 6, 7}},
      {"an unavailable selected copy does not hide the list's entry of its id", make(1, "de", true, false),
       {1, 5, 6, 7}},
      {"empty country: only the selected server", make(9, ""), {9}},
      {"no country: only the selected server", make(9, nullptr), {9}},
      {"unavailable selected without a country: nothing", make(9, nullptr, true, false), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> ids;
    for (const auto& s : VpnConnectionCoordinator::candidates(all, c.selected)) ids.push_back(s.id);
    EXPECT_EQ(ids, c.expected) << c.name;
  }
}

TEST(DiagnosticVpnExperimentTest, EverySwitchIsOff) {
  // The ids are out of order so that a reordering would show as well as a removal.
  const QList<Server> list = {server(2), server(1)};
  EXPECT_EQ(DiagnosticVpnExperiment::candidates(list), list);
  EXPECT_FALSE(DiagnosticVpnExperiment::antiDpiEnabled());
}

// ----- visits and order -----

TEST_F(CoordinatorTest, PassOrderAndAttemptCopies) {
  Server a = server(1, QStringLiteral("a"));
  a.connectionProfiles = {profile("a2", VpnProtocol::http2, "a2.example.net:8443", QStringLiteral("a.tls.example.net"))};
  Server b = server(2, QStringLiteral("b"));
  b.connectionProfiles = {profile("b2", VpnProtocol::http2, "b2.example.net:443")};
  const Server c = server(3);
  Server d = server(4);
  Server e = server(5);
  Server unavailable = server(9);
  unavailable.available = false;

  struct Case {
    const char* name;
    QList<Server> candidates;
    QSet<std::int64_t> recent;
    std::optional<microseconds> quick;
    std::vector<std::string> expected;
    int servers;
  };
  const std::string a1 = "10.0.0.1:443", a2 = "a2.example.net:8443", b1 = "10.0.0.2:443", b2 = "b2.example.net:443",
                    c1 = "10.0.0.3:443", d1 = "10.0.0.4:443";
  const std::vector<Case> cases = {
      {"two, none recent: quick A, all B, all A", {a, b}, {}, 3500ms, {a1, b1, b2, a1, a2}, 2},
      {"three, none recent", {a, b, c}, {}, 3500ms, {a1, b1, c1, a1, a2, b1, b2}, 3},
      {"three, B recent: B is not probed quickly nor revisited", {a, b, c}, {2}, 3500ms, {a1, b1, b2, c1, a1, a2}, 3},
      {"one candidate: no quick pass", {a}, {}, 3500ms, {a1, a2}, 1},
      {"quick mode off", {a, b}, {}, std::nullopt, {a1, a2, b1, b2}, 2},
      {"zero quick time-out is off", {a, b}, {}, 0ms, {a1, a2, b1, b2}, 2},
      {"repeats and unavailable skipped, four visits at most", {a, a, unavailable, b, c, d, e}, {}, std::nullopt,
       {a1, a2, b1, b2, c1, d1}, 4},
  };
  for (const auto& tc : cases) {
    reset();
    // The native error is there at the first read, so attempts end without using time and neither
    // the budget nor the quick time-out can affect the order.
    plugin = [](int, microseconds) { return nativeError(QStringLiteral("tunnel")); };
    VpnConnectionCoordinator coordinator(60s, tc.quick, clock, clock);
    // A server visited in both passes is counted once: quick A, all B, all A makes five starts but
    // an attemptedServerCount of 2.
    const auto outcome = drive(coordinator, inputs(tc.candidates, tc.recent));
    EXPECT_EQ(startedAddresses(), tc.expected) << tc.name;
    EXPECT_FALSE(outcome.succeeded()) << tc.name;
    EXPECT_EQ(errorName(outcome), "native_start_failed") << tc.name;
    EXPECT_EQ(outcome.attemptedServerCount, tc.servers) << tc.name;
  }

  // The attempt copy: the profile's address, TLS name (else the server's domain) and protocol.
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[0].domain, a.domain);
  EXPECT_EQ(starts[0].vpnProtocol, VpnProtocol::quic);
  EXPECT_EQ(starts[1].domain, QStringLiteral("a.tls.example.net"));
  EXPECT_EQ(starts[1].vpnProtocol, VpnProtocol::http2);
  // Begins as a copy of A and changes three fields, so the comparison also checks that an attempt
  // copy carries over the rest of the server, such as its id and remote id.
  Server expected = a;
  expected.ipAddress = QStringLiteral("a2.example.net:8443");
  expected.domain = QStringLiteral("a.tls.example.net");
  expected.vpnProtocol = VpnProtocol::http2;
  EXPECT_EQ(starts[1], expected);
}

TEST_F(CoordinatorTest, ProfileOrderFromHistoryElseEffectiveProfiles) {
  Server a = server(1);
  a.connectionProfiles = {profile("a2", VpnProtocol::http2, "a2.example.net:443")};
  Server b = server(2);
  b.connectionProfiles = {profile("b2", VpnProtocol::http2, "b2.example.net:443")};
  Server c = server(3);
  c.connectionProfiles = {profile("c2", VpnProtocol::http2, "c2.example.net:443")};
  // The lambda is not a coroutine: for server 3 the exception leaves the call itself, before there
  // is a task to await. A failed lookup must not cost the server its visit.
  profilesFor = [this](const Server& s) -> QCoro::Task<QList<ServerConnectionProfile>> {
    auto effective = s.effectiveConnectionProfiles();
    if (s.id == 1) return instantProfiles({effective[1], effective[0]});   // the history's order
    if (s.id == 2) return slowProfiles({effective[1]}, 300ms);             // too late: effective order
    throw std::runtime_error("history unreadable");                         // effective order
  };
  plugin = [](int, microseconds) { return nativeError(QStringLiteral("tunnel")); };
  VpnConnectionCoordinator coordinator(60s, std::nullopt, clock, clock);
  drive(coordinator, inputs({a, b, c}));
  clock.advance(1s);  // the late history answer finishes unheard
  EXPECT_EQ(startedAddresses(),
            (std::vector<std::string>{"a2.example.net:443", "10.0.0.1:443", "10.0.0.2:443", "b2.example.net:443",
                                      "10.0.0.3:443", "c2.example.net:443"}));
}

// ----- time-outs and budget -----

TEST_F(CoordinatorTest, AttemptTimeOutByPassProtocolAndPing) {
  struct Case {
    const char* name;
    VpnProtocol protocol;
    std::optional<int> pingMs;
    bool quick;
    std::int64_t expectedMs;
  };
  // A quick attempt gets three pings but at least the 3500 ms base, and no more than a full
  // attempt: 8000 ms for QUIC, 15000 ms for HTTP/2. So 2000 ms of ping gives 6000, 500 gives 1500
  // and is raised to 3500, and 4000 gives 12000, which QUIC cuts to 8000.
  const std::vector<Case> cases = {
      {"quick, HTTP/2, ping 2000 ms: three pings", VpnProtocol::http2, 2000, true, 6000},
      {"quick, HTTP/2, ping 500 ms: the quick base", VpnProtocol::http2, 500, true, 3500},
      {"quick, HTTP/2, no ping", VpnProtocol::http2, std::nullopt, true, 3500},
      {"quick, QUIC, ping 4000 ms: capped", VpnProtocol::quic, 4000, true, 8000},
      {"quick, HTTP/2, ping 9000 ms: capped", VpnProtocol::http2, 9000, true, 15000},
      {"full visit, QUIC", VpnProtocol::quic, 2000, false, 8000},
      {"full visit, HTTP/2", VpnProtocol::http2, 2000, false, 15000},
  };
  for (const auto& c : cases) {
    reset();
    Server x = server(1, QStringLiteral("x"), c.protocol);
    x.pingMs = c.pingMs;
    QList<Server> candidates = {x};
    // A second candidate is what makes the first one's visit quick. Alone, the server gets the
    // full visit although the quick time-out is set.
    if (c.quick) candidates.append(server(2));
    VpnConnectionCoordinator coordinator(60s, 3500ms, clock, clock);
    auto f = launch(coordinator, inputs(candidates));
    // Only the first attempt matters here.
    while (eventsWith("timeout").empty() && clock.monotonic() - startTimes.front() < 20s) clock.advance(10ms);
    // Ends the run before its coordinator goes out of scope at the end of the iteration.
    coordinator.cancel();
    ASSERT_TRUE(f.isReady()) << c.name;
    const auto ended = eventsWith("timeout");
    ASSERT_FALSE(ended.empty()) << c.name;
    EXPECT_EQ(ended.front()["duration_ms"], c.expectedMs) << c.name;
  }
}

TEST_F(CoordinatorTest, BudgetEndsPollingAsTimeoutAndNoAttemptStartsWithTheReserveLeft) {
  Server s = server(1);
  // Together with the server's own address this makes three QUIC profiles, so a run that stops
  // after two starts stopped because of the budget and not because it had nothing left to try.
  s.connectionProfiles = {profile("p2", VpnProtocol::quic, "p2.example.net:443"),
                          profile("p3", VpnProtocol::quic, "p3.example.net:443")};
  struct Case {
    microseconds budget;
    std::vector<std::int64_t> durations;  // of the ended events, all "timeout"
  };
  // 20 s: 8 s attempt, then the second is cut at 15 s (5 s left). 13 s: 5 s left after the first.
  for (const Case& c : {Case{20s, {8000, 7000}}, Case{13s, {8000}}, Case{5s, {}}}) {
    reset();
    VpnConnectionCoordinator coordinator(c.budget, std::nullopt, clock, clock);
    const auto outcome = drive(coordinator, inputs({s}));
    std::vector<std::int64_t> durations;
    for (const auto& e : events) {
      if (e["outcome"] == "started") continue;
      EXPECT_EQ(e["outcome"], "timeout");
      durations.push_back(e["duration_ms"].get<std::int64_t>());
    }
    EXPECT_EQ(durations, c.durations) << c.budget.count();
    EXPECT_EQ(starts.size(), c.durations.size());
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_FALSE(outcome.cancelled);
    // Time-outs leave no error in the outcome, so such a failure shows only through succeeded()
    // being false, though it is still worth a report.
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_TRUE(outcome.reportFailure);
  }
}

// ----- how an attempt ends -----

TEST_F(CoordinatorTest, PollEndings) {
  const Server s = server(7, QStringLiteral("r-7"));
  using Script = std::function<VpnConnectionSnapshot(microseconds)>;
  // Server 7 has a remote id, so its own key and the key "local:7" are two different ways to name
  // it, and both have to be accepted.
  const QString own = keyOf(s);
  struct Case {
    const char* name;
    Script script;
    std::string ended;  // outcome of the last event
    std::int64_t durationMs;
    bool reportFailure;
  };
  const auto between = [](microseconds from, microseconds to, VpnState inside, VpnState outside) {
    return [=](microseconds t) { return t >= from && t < to ? inside : outside; };
  };
  // The drop begins at 1 s, after the attempt has been seen connecting. The inner lambda copies
  // what it uses, because `length` is gone once dropFor has returned.
  const auto dropFor = [&](microseconds length) {
    return [=, state = between(1s, 1s + length, VpnState::disconnected, VpnState::connecting)](microseconds t) {
      return snapshotOf(state(t), own);
    };
  };
  const std::vector<Case> cases = {
      {"connected with its own key", [&](microseconds t) {
         return snapshotOf(t >= 2s ? VpnState::connected : VpnState::connecting, own);
       }, "succeeded", 2000, true},
      {"local key of the same server also counts", [&](microseconds) {
         return snapshotOf(VpnState::connected, QStringLiteral("local:7"));
       }, "succeeded", 0, true},
      {"connected with another server's key keeps polling", [](microseconds) {
         return snapshotOf(VpnState::connected, QStringLiteral("managed:other"));
       }, "timeout", 8000, true},
      {"connected without a key is not success", [](microseconds) { return snapshotOf(VpnState::connected); },
       "timeout", 8000, true},
      {"a drop shorter than 750 ms is ridden out", dropFor(500ms), "timeout", 8000, true},
      {"a drop of 750 ms ends the attempt", dropFor(10s), "failed", 1750, true},
      {"never active: only the time-out ends it", [](microseconds) { return snapshotOf(VpnState::disconnected); },
       "timeout", 8000, true},
      {"waiting for network: not worth a report", [&](microseconds) {
         return snapshotOf(VpnState::waitingForNetwork, own);
       }, "timeout", 8000, false},
  };
  for (const auto& c : cases) {
    reset();
    plugin = [&c](int, microseconds since) { return c.script(since); };
    VpnConnectionCoordinator coordinator(60s, std::nullopt, clock, clock);
    const auto outcome = drive(coordinator, inputs({s}));
    // One started event and one ending: the server has a single profile, so there is no second
    // attempt.
    ASSERT_EQ(events.size(), 2u) << c.name;
    EXPECT_EQ(events[1]["outcome"], c.ended) << c.name;
    EXPECT_EQ(events[1]["duration_ms"], c.durationMs) << c.name;
    EXPECT_EQ(outcome.succeeded(), c.ended == "succeeded") << c.name;
    EXPECT_EQ(outcome.reportFailure, c.reportFailure) << c.name;
    // A successful attempt must not be stopped, as that would take down the tunnel just made,
    // while an unsuccessful one must be.
    EXPECT_EQ(stopTimes.empty(), c.ended == "succeeded") << c.name;
  }
}

TEST_F(CoordinatorTest, AttemptErrorsTerminalOrNot) {
  // With two servers on offer, `starts` tells the endings apart: 1 means that the error ended the
  // whole run, 2 that the next server was tried as well.
  struct Case {
    const char* name;
    std::function<void(int)> refuseStart;
    std::function<void()> failRead;
    std::optional<QString> nativeStage;
    std::size_t starts;
    std::string error;
    bool reportFailure;
  };
  const auto refuse = [](const char* code) {
    return [code](int) { throw PlatformException(QString::fromLatin1(code), QStringLiteral("refused")); };
  };
  const std::vector<Case> cases = {
      {"vpn_conflict from the plug-in", refuse("vpn_conflict"), {}, {}, 1, "vpn_conflict", true},
      {"vpn_already_active", refuse("vpn_already_active"), {}, {}, 1, "vpn_already_active", true},
      {"config_error", refuse("config_error"), {}, {}, 1, "config_error", true},
      {"vpn_stop_unconfirmed from the start", refuse("vpn_stop_unconfirmed"), {}, {}, 1, "vpn_stop_unconfirmed", true},
      {"permission_denied from the start", refuse("permission_denied"), {}, {}, 1, "permission_denied", false},
      {"another platform code goes on", refuse("vpn_start_cancelled"), {}, {}, 2, "vpn_start_cancelled", true},
      {"a plain error goes on", [](int) { throw std::runtime_error("boom"); }, {}, {}, 2, "ConnectionFailed", true},
      {"a disk that refused ends the run",
       [](int) {
         throw StorageException(StorageException::Code::WriteFailed, QStringLiteral("full"),
                                QStringLiteral("preferences.json"));
       },
       {}, {}, 1, "LocalFailure(preferences.json)", true},
      {"a database the disk refused ends the run",
       [](int) { throw db::SqlException(13, QStringLiteral("database or disk is full"), QStringLiteral("app.sqlite")); },
       {}, {}, 1, "LocalFailure(app.sqlite)", true},
      {"a value the store would not take goes on",
       [](int) { throw StorageException(StorageException::Code::InvalidValue, QStringLiteral("nan")); }, {}, {}, 2,
       "ConnectionFailed", true},
      {"a failing read goes on", {}, [] { throw PlatformException(QStringLiteral("channel-error")); }, {}, 2,
       "channel-error", true},
      {"native error at the profile stage", {}, {}, QStringLiteral("profile"), 1, "native_start_failed", true},
      {"native error at the permission stage", {}, {}, QStringLiteral("permission"), 1, "permission_denied", false},
      {"native error at another stage goes on", {}, {}, QStringLiteral("tunnel"), 2, "native_start_failed", true},
  };
  for (const auto& c : cases) {
    reset();
    onStart = c.refuseStart;
    onRead = c.failRead;
    plugin = [&c, this](int attempt, microseconds) {
      // The connecting answer is only a filler for cases whose start or read throws before it
      // matters.
      return c.nativeStage ? nativeError(*c.nativeStage) : snapshotOf(VpnState::connecting, keyOf(starts[attempt]));
    };
    VpnConnectionCoordinator coordinator(60s, std::nullopt, clock, clock);
    const microseconds begun = clock.monotonic();
    const auto outcome = drive(coordinator, inputs({server(1), server(2)}));
    EXPECT_EQ(starts.size(), c.starts) << c.name;
    EXPECT_EQ(errorName(outcome), c.error) << c.name;
    EXPECT_EQ(outcome.reportFailure, c.reportFailure) << c.name;
    // This includes refused starts: a start that threw may still have left something running, so a
    // stop goes out before the next server or the end of the run.
    EXPECT_EQ(stopTimes.size(), c.starts) << c.name;  // every failed attempt is stopped first
    EXPECT_EQ(clock.monotonic() - begun, microseconds::zero()) << c.name << ": nothing here waits";
    const auto failed = eventsWith("failed");
    ASSERT_EQ(failed.size(), c.starts) << c.name;
    // A native error brings its own stage, domain and code into the event. Errors thrown by the
    // start or a read are put under "connect" without native fields.
    if (c.nativeStage) {
      EXPECT_EQ(failed[0]["stage"], c.nativeStage->toStdString()) << c.name;
      EXPECT_EQ(failed[0]["native_error_domain"], "tunnel") << c.name;
      EXPECT_EQ(failed[0]["native_error_code"], 42) << c.name;
    } else {
      EXPECT_EQ(failed[0]["stage"], "connect") << c.name;
      EXPECT_FALSE(failed[0].contains("native_error_code")) << c.name;
    }
  }
}

TEST_F(CoordinatorTest, StartAndReadTimeOutsEndTheAttemptAsTimeout) {
  // A start that never answers is abandoned at the attempt time-out, and its predicate turns false.
  holdStarts = true;
  VpnConnectionCoordinator first(60s, std::nullopt, clock, clock);
  auto outcome = drive(first, inputs({server(1)}));
  ASSERT_EQ(eventsWith("timeout").size(), 1u);
  EXPECT_EQ(eventsWith("timeout")[0]["duration_ms"], 8000);
  // Has to be checked before reset() clears the predicates.
  EXPECT_FALSE(currents[0]());
  EXPECT_FALSE(outcome.error.has_value());

  // A read that never answers ends the attempt after 1 s.
  holdStarts = false;
  reset();
  // Declared before the coordinator that waits on them, so the completers are destroyed after it.
  std::deque<Completer<VpnConnectionSnapshot>> heldReads;
  VpnConnectionCoordinator second(60s, std::nullopt, clock, clock);
  Inputs in = inputs({server(1)});
  bool stopping = false;
  in.readSnapshot = [&heldReads, &stopping]() -> QCoro::Task<VpnConnectionSnapshot> {
    // Reads must answer again once the stop is requested. If they stayed silent, the stop could
    // not be confirmed and the run would not end as a plain time-out.
    if (stopping) return instantSnapshot(VpnConnectionSnapshot::disconnectedSnapshot());
    heldReads.emplace_back();
    return awaitFuture(heldReads.back().future());
  };
  in.stopVpn = [&stopping]() {
    stopping = true;
    return noop();
  };
  outcome = drive(second, std::move(in));
  ASSERT_EQ(eventsWith("timeout").size(), 1u);
  EXPECT_EQ(eventsWith("timeout")[0]["duration_ms"], 1000);
  // Lets the abandoned reads finish, so that their coroutines do not stay suspended past the test.
  for (auto& held : heldReads) held.complete(VpnConnectionSnapshot::disconnectedSnapshot());
}

// ----- permission -----

TEST_F(CoordinatorTest, PermissionWaitPausesTheAttemptAndTheBudget) {
  // 38 s of waiting for permission, then connected: without the pause a 40 s budget (35 s usable)
  // and the 8 s attempt time-out would both have ended it.
  const Server s = server(1);
  plugin = [&](int, microseconds since) {
    VpnConnectionSnapshot snap = snapshotOf(since >= 38s ? VpnState::connected : VpnState::connecting, keyOf(s));
    snap.awaitingPermission = since < 38s;
    return snap;
  };
  VpnConnectionCoordinator coordinator(40s, std::nullopt, clock, clock);
  const auto outcome = drive(coordinator, inputs({s}));
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_TRUE(outcome.reportFailure);
  ASSERT_EQ(eventsWith("succeeded").size(), 1u);
  // The waiting is left out of the time-out and the budget, but it does count in the reported
  // duration.
  EXPECT_EQ(eventsWith("succeeded")[0]["duration_ms"], 38000);
}

TEST_F(CoordinatorTest, PermissionWaitOf45SecondsEndsTheRunWithPermissionDenied) {
  // The flag never clears, so the limit on the waiting itself has to end the attempt.
  plugin = [this](int attempt, microseconds) {
    VpnConnectionSnapshot snap = snapshotOf(VpnState::connecting, keyOf(starts[attempt]));
    snap.awaitingPermission = true;
    return snap;
  };
  VpnConnectionCoordinator coordinator(60s, std::nullopt, clock, clock);
  const auto outcome = drive(coordinator, inputs({server(1), server(2)}));
  EXPECT_EQ(errorName(outcome), "permission_denied");
  EXPECT_FALSE(outcome.reportFailure);
  // Another server would need the same permission, so the second one is not tried.
  EXPECT_EQ(starts.size(), 1u);
  ASSERT_EQ(eventsWith("timeout").size(), 1u);
  // The event says "timeout" although the outcome says permission_denied: the two describe the
  // attempt and the run.
  EXPECT_EQ(eventsWith("timeout")[0]["duration_ms"], 45000);
}

TEST_F(CoordinatorTest, PermissionWaitsEndAfterTheFirstOrdinaryFailure) {
  // The first attempt fails outright; the second one's permission flag no longer pauses anything.
  plugin = [this](int attempt, microseconds) {
    if (attempt == 0) return nativeError(QStringLiteral("tunnel"));
    VpnConnectionSnapshot snap = snapshotOf(VpnState::connecting, keyOf(starts[attempt]));
    snap.awaitingPermission = true;
    return snap;
  };
  VpnConnectionCoordinator coordinator(60s, std::nullopt, clock, clock);
  const auto outcome = drive(coordinator, inputs({server(1), server(2)}));
  // The second attempt's time-out brings no error of its own, so the outcome keeps the one from
  // the first attempt.
  EXPECT_EQ(errorName(outcome), "native_start_failed");
  ASSERT_EQ(eventsWith("timeout").size(), 1u);
  EXPECT_EQ(eventsWith("timeout")[0]["duration_ms"], 8000);
}

// ----- stop confirmation -----

TEST_F(CoordinatorTest, UnconfirmedStopEndsTheRun) {
  plugin = [](int, microseconds) { return nativeError(QStringLiteral("tunnel")); };
  confirmStops = false;
  VpnConnectionCoordinator coordinator(60s, std::nullopt, clock, clock);
  const auto outcome = drive(coordinator, inputs({server(1, QStringLiteral("r-1")), server(2)}));
  EXPECT_EQ(errorName(outcome), "vpn_stop_unconfirmed");
  EXPECT_TRUE(outcome.reportFailure);
  // Starting a second tunnel while the first may still be up is what this rule prevents, so server
  // 2 is never started.
  EXPECT_EQ(starts.size(), 1u);
  // Confirmation is awaited for 5 s from the stop request. The failed attempt took no time, so
  // this is the whole length of the run.
  EXPECT_EQ(clock.monotonic() - stopTimes.at(0), 5s);
  ASSERT_EQ(events.size(), 3u);
  const Json& stop = events[2];
  // Unlike the event that ends an attempt, this one has an error_code and no duration_ms.
  EXPECT_EQ(keysOf(stop), (std::vector<std::string>{"name", "attempt_id", "server_id", "target", "protocol",
                                                    "network_type", "network", "anti_dpi_enabled", "stage", "outcome",
                                                    "error_code"}));
  EXPECT_EQ(stop["stage"], "stop");
  EXPECT_EQ(stop["outcome"], "failed");
  EXPECT_EQ(stop["error_code"], "stop_unconfirmed");
  EXPECT_EQ(stop["attempt_id"], events[0]["attempt_id"]);

  // A stop request that fails is unconfirmed at once.
  reset();
  // Stops would be confirmed again, so the failing request is the only thing that can end this
  // run.
  confirmStops = true;
  failStops = true;
  VpnConnectionCoordinator again(60s, std::nullopt, clock, clock);
  const microseconds begun = clock.monotonic();
  EXPECT_EQ(errorName(drive(again, inputs({server(1), server(2)}))), "vpn_stop_unconfirmed");
  EXPECT_EQ(clock.monotonic(), begun);
}

// A state change reported between two polls is read at once, not at the next poll.
TEST_F(CoordinatorTest, PollNowReadsAtOnceBetweenTwoPolls) {
  const Server s = server(7, QStringLiteral("r-7"));
  plugin = [own = keyOf(s)](int, microseconds since) {
    return snapshotOf(since >= 1100ms ? VpnState::connected : VpnState::connecting, own);
  };
  VpnConnectionCoordinator coordinator(60s, std::nullopt, clock, clock);
  coordinator.pollNow();  // nothing waits yet: no effect
  auto f = launch(coordinator, inputs({s}));
  // Polls come every 250 ms, so the last one was at 1000 ms and the next is due at 1250 ms. The
  // change at 1100 ms lies between them.
  clock.advance(1100ms);
  ASSERT_FALSE(f.isReady());
  coordinator.pollNow();
  ASSERT_FALSE(f.isReady());  // from the event loop, not from inside the caller
  // Moving by zero runs what is already due without letting time pass, so the success is recorded
  // at 1100 ms and not at 1250 ms.
  clock.advance(0ms);
  ASSERT_TRUE(f.isReady());
  EXPECT_TRUE(f.get().succeeded());
  EXPECT_EQ(events.back()["duration_ms"], 1100);
}

// ----- cancellation -----

TEST_F(CoordinatorTest, CancelDuringAPollDelayReturnsAtOnceWithoutAnEventOrAStop) {
  VpnConnectionCoordinator coordinator(60s, std::nullopt, clock, clock);
  auto f = launch(coordinator, inputs({server(1), server(2)}));
  clock.advance(1100ms);
  ASSERT_FALSE(f.isReady());
  coordinator.cancel();
  ASSERT_TRUE(f.isReady());
  const auto outcome = f.get();
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(outcome.reportFailure);
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_EQ(outcome.attemptedServerCount, 1);
  // cancel() ends the run from outside and leaves the stopping to its caller, so there is neither
  // a cancelled event nor a stop request. A predicate that turns true does record an event, as the
  // next test shows.
  EXPECT_TRUE(eventsWith("cancelled").empty());
  EXPECT_TRUE(stopTimes.empty());
  EXPECT_FALSE(currents[0]());
  coordinator.cancel();  // again: harmless
}

TEST_F(CoordinatorTest, CancellingPredicateRecordsTheCancelledEvent) {
  VpnConnectionCoordinator coordinator(60s, std::nullopt, clock, clock);
  auto f = launch(coordinator, inputs({server(1)}));
  clock.advance(1100ms);
  cancelPredicate = true;
  // The attempt's predicate asks isCancelled directly, so it is false at once, while the run
  // itself notices at its next poll.
  EXPECT_FALSE(currents[0]());
  // From 1100 ms this reaches the poll at 1250 ms, which is the duration the event must show.
  clock.advance(150ms);
  ASSERT_TRUE(f.isReady());
  EXPECT_TRUE(f.get().cancelled);
  const auto cancelled = eventsWith("cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(keysOf(cancelled[0]), (std::vector<std::string>{"name", "attempt_id", "server_id", "target", "protocol",
                                                            "network_type", "network", "anti_dpi_enabled", "stage",
                                                            "outcome", "duration_ms"}));
  EXPECT_EQ(cancelled[0]["duration_ms"], 1250);
  EXPECT_TRUE(stopTimes.empty());
}

TEST_F(CoordinatorTest, CancelReleasesAHeldStartAndAStopConfirmation) {
  // A start that does not answer.
  holdStarts = true;
  VpnConnectionCoordinator first(60s, std::nullopt, clock, clock);
  auto f = launch(first, inputs({server(1)}));
  clock.advance(3s);
  first.cancel();
  ASSERT_TRUE(f.isReady());
  EXPECT_TRUE(f.get().cancelled);
  EXPECT_FALSE(currents[0]());

  // A stop that is not confirmed yet: no unconfirmed-stop event, no next attempt.
  holdStarts = false;
  reset();
  plugin = [](int, microseconds) { return nativeError(QStringLiteral("tunnel")); };
  confirmStops = false;
  VpnConnectionCoordinator second(60s, std::nullopt, clock, clock);
  f = launch(second, inputs({server(1), server(2)}));
  // Well inside the 5 s allowed for the confirmation, so the run is still waiting for it when it
  // is cancelled.
  clock.advance(2s);
  ASSERT_FALSE(f.isReady());
  second.cancel();
  ASSERT_TRUE(f.isReady());
  EXPECT_TRUE(f.get().cancelled);
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_EQ(events.size(), 2u);  // started, failed
}

TEST_F(CoordinatorTest, CancelledBeforeRunStartsNothing) {
  // The cancellation is remembered by the coordinator, so a run launched afterwards ends without
  // calling start.
  VpnConnectionCoordinator coordinator(60s, 3500ms, clock, clock);
  coordinator.cancel();
  const auto outcome = drive(coordinator, inputs({server(1), server(2)}));
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_TRUE(starts.empty());
  EXPECT_TRUE(events.empty());
}

// ----- events -----

TEST_F(CoordinatorTest, EventsKeepTheirKeyOrderAndShareTheAttemptId) {
  Server s = server(1, QStringLiteral("srv-1"), VpnProtocol::http2);
  s.connectionProfiles = {profile("edge", VpnProtocol::quic, "198.51.100.4:443", QStringLiteral("edge.example.net"))};
  network = Json{{"type", "ethernet"}, {"interface", "eth0"}};
  plugin = [&](int attempt, microseconds since) {
    // "profile_check" is not the stage "profile" that ends a run, so the second profile still gets
    // its attempt.
    if (attempt == 0) return nativeError(QStringLiteral("profile_check"));
    return snapshotOf(since >= 500ms ? VpnState::connected : VpnState::connecting, keyOf(s));
  };
  VpnConnectionCoordinator coordinator(60s, std::nullopt, clock, clock);
  const auto outcome = drive(coordinator, inputs({s}));
  ASSERT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.profile->id, QStringLiteral("edge"));
  EXPECT_EQ(outcome.server->domain, QStringLiteral("edge.example.net"));
  ASSERT_EQ(events.size(), 4u);

  const std::vector<std::string> base = {"name",         "attempt_id", "server_id", "target",
                                         "protocol",     "network_type", "network", "anti_dpi_enabled",
                                         "stage"};
  auto with = [&base](std::initializer_list<const char*> extra) {
    auto keys = base;
    for (const char* k : extra) keys.emplace_back(k);
    return keys;
  };
  // The first two events belong to the failed attempt and the last two to the successful one.
  // Native fields come at the end, and only with the native error.
  EXPECT_EQ(keysOf(events[0]), with({"outcome"}));
  EXPECT_EQ(keysOf(events[1]), with({"outcome", "duration_ms", "native_error_domain", "native_error_code"}));
  EXPECT_EQ(keysOf(events[2]), with({"outcome"}));
  EXPECT_EQ(keysOf(events[3]), with({"outcome", "duration_ms"}));

  EXPECT_EQ(events[0]["name"], "connection");
  EXPECT_EQ(events[0]["server_id"], "srv-1");
  // The target follows the domain of the attempt copy: the server's own at first, then the TLS
  // name of the profile "edge".
  EXPECT_EQ(events[0]["target"], "s1.example.net");
  EXPECT_EQ(events[0]["protocol"], "http2");
  EXPECT_EQ(events[0]["network_type"], "ethernet");
  EXPECT_EQ(events[0]["network"], *network);
  EXPECT_EQ(events[0]["anti_dpi_enabled"], false);
  EXPECT_EQ(events[0]["stage"], "connect");
  EXPECT_EQ(events[1]["stage"], "profile_check");
  EXPECT_EQ(events[1]["outcome"], "failed");
  EXPECT_EQ(events[2]["target"], "edge.example.net");
  // QUIC is written as "http3" in events.
  EXPECT_EQ(events[2]["protocol"], "http3");
  EXPECT_EQ(events[3]["outcome"], "succeeded");
  // A successful ending carries the stage "tunnel", where its started event had "connect".
  EXPECT_EQ(events[3]["stage"], "tunnel");
  EXPECT_EQ(events[3]["duration_ms"], 500);

  // A lower-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  // The anchors \A and \z rule out extra characters, a trailing line break included.
  const QRegularExpression uuid(
      QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
  const auto id = [](const Json& e) { return QString::fromStdString(e["attempt_id"].get<std::string>()); };
  EXPECT_TRUE(uuid.match(id(events[0])).hasMatch()) << id(events[0]).toStdString();
  EXPECT_EQ(id(events[0]), id(events[1]));
  EXPECT_EQ(id(events[2]), id(events[3]));
  // Each attempt gets an id of its own, even when two attempts go to the same server.
  EXPECT_NE(id(events[0]), id(events[2]));
}

TEST_F(CoordinatorTest, EventsWithoutRemoteIdCaptureOrTarget) {
  Server s = server(3);
  s.domain = QString();  // nothing to parse: no "target"
  network.reset();       // the capture fails: the input's network type, no "network"
  plugin = [&](int, microseconds) { return snapshotOf(VpnState::connected, keyOf(s)); };
  VpnConnectionCoordinator coordinator(60s, std::nullopt, clock, clock);
  ASSERT_TRUE(drive(coordinator, inputs({s})).succeeded());
  ASSERT_FALSE(events.empty());
  // "target" and "network" are left out altogether when there is nothing to put in them, whereas
  // "server_id" stays with a null value.
  EXPECT_EQ(keysOf(events[0]), (std::vector<std::string>{"name", "attempt_id", "server_id", "protocol", "network_type",
                                                         "anti_dpi_enabled", "stage", "outcome"}));
  EXPECT_TRUE(events[0]["server_id"].is_null());
  EXPECT_EQ(events[0]["network_type"], "cellular");

  // A capture whose type is null also falls back to the input.
  events.clear();
  network = Json{{"type", nullptr}};
  VpnConnectionCoordinator again(60s, std::nullopt, clock, clock);
  ASSERT_TRUE(drive(again, inputs({s})).succeeded());
  EXPECT_EQ(events[0]["network_type"], "cellular");
  // The captured object is passed on as it is, with its null type, even though network_type had to
  // come from the input.
  EXPECT_EQ(events[0]["network"], *network);
}

}  // namespace
}  // namespace tovrin
