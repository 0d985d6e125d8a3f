// The network checks: step order and callbacks, each probe's outcome and code on virtual time,
// and the real probes against loopback listeners.
#include "data/services/diagnostics/network_diagnostics.h"

#include "common/async/errors.h"
#include "common/async/task.h"

#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/servers_tls_fixture.h"
#include "support/wait_task.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace tovrin;
using namespace std::chrono_literals;
using tovrin::testing::ManualClock;
using tovrin::testsupport::waitTask;

namespace {

// The defaults describe a server that the servers step will probe: managed, available and with the
// domain "localhost". The address is "ip:port" text, and an empty one stands for a server without
// an endpoint. The id also builds the remote id, so server(3, ...) shows up in results as serverId
// "srv-3".
model::Server server(int id, QString address, QString domain = QStringLiteral("localhost"), bool managed = true,
                     bool available = true) {
  model::Server s;
  s.id = id;
  s.remoteId = QStringLiteral("srv-%1").arg(id);
  s.ipAddress = std::move(address);
  s.domain = std::move(domain);
  s.managed = managed;
  s.available = available;
  return s;
}

// Without an OS number the error carries no hint of its cause, so it classifies as CONNECT_FAILED
// at the tcp stage, or as DNS_FAILED when it comes from a lookup.
std::exception_ptr socketError(std::optional<int> os = std::nullopt) {
  return std::make_exception_ptr(ProbeSocketError("socket", os));
}

// Fake probes, scripted per host, on virtual time. A script that "hangs" sleeps an hour.
struct Script {
  // A host missing here resolves to an empty list rather than an error, which the lookup step
  // reports as DNS_EMPTY.
  std::map<QString, QList<QHostAddress>> addresses;
  std::map<QString, std::exception_ptr> lookupErrors;
  std::set<QString> hangingLookups;
  // By host; a host without an entry answers 200, so tests list only the unusual statuses.
  std::map<QString, int> statuses;
  std::map<QString, std::exception_ptr> httpErrors;
  // Applies to every connect, the second one made for the neutral probe included.
  std::chrono::milliseconds connectDelay{0};
  std::map<int, std::exception_ptr> connectErrors;  // by port
  std::map<QString, QByteArray> negotiated;          // by server name; absent: hangs
  // Filled at the start of each lookup, before any hang or error, so it counts attempts and not
  // answers.
  std::vector<QString> lookedUp;
  std::vector<int> connectedPorts;
  int neutralHandshakes = 0;
  bool appApi = true;
};

// The script and clock come in as pointers and the host by value because the coroutine can outlive
// the call that started it. After a hang it still reads the script, so the script has to stay
// alive until the clock has woken it.
QCoro::Task<QList<QHostAddress>> scriptedLookup(Script* s, ManualClock* clock, QString host) {
  s->lookedUp.push_back(host);
  if (s->hangingLookups.count(host) != 0) co_await clock->sleep(1h);
  if (auto e = s->lookupErrors.find(host); e != s->lookupErrors.end()) std::rethrow_exception(e->second);
  co_return s->addresses[host];
}
// Only the URL's host selects the answer; scheme and path are ignored. An error entry wins over a
// status for the same host.
QCoro::Task<int> scriptedHttps(Script* s, QUrl url) {
  if (auto e = s->httpErrors.find(url.host()); e != s->httpErrors.end()) std::rethrow_exception(e->second);
  co_return s->statuses.count(url.host()) != 0 ? s->statuses[url.host()] : 200;
}
// The port is noted first, then the delay passes, then a scripted error is thrown, so refused and
// slow connects are counted too. The returned socket is never connected: the scripted handshakes
// take no socket and answer from the script alone.
QCoro::Task<DiagnosticSocket> scriptedConnect(Script* s, ManualClock* clock, int port) {
  s->connectedPorts.push_back(port);
  if (s->connectDelay > 0ms) co_await clock->sleep(s->connectDelay);
  if (auto e = s->connectErrors.find(port); e != s->connectErrors.end()) std::rethrow_exception(e->second);
  co_return DiagnosticSocket(new QSslSocket, [](QSslSocket* socket) { delete socket; });
}
// The handshake is chosen by server name, not by port. A name without an entry sleeps for an hour,
// far beyond the run's own limits, and then throws, so a woken fake never passes off an empty
// protocol as a real answer.
QCoro::Task<QByteArray> scriptedSecure(Script* s, ManualClock* clock, QString name) {
  if (s->negotiated.count(name) == 0) co_await clock->sleep(1h);
  if (s->negotiated.count(name) == 0) std::rethrow_exception(std::make_exception_ptr(ProbeTlsError("none", true)));
  co_return s->negotiated[name];
}
// Succeeds at once whatever the server, and the counter shows whether the fallback was used at
// all.
QCoro::Task<QByteArray> scriptedNeutral(Script* s) {
  ++s->neutralHandshakes;
  co_return QByteArrayLiteral("h2");
}
QCoro::Task<bool> scriptedAppApi(Script* s) { co_return s->appApi; }
QCoro::Task<Json> networkMap() { co_return Json{{"type", "wifi"}}; }

// Tests fill the script first and then call run(), which builds the diagnostics and drives the
// clock. Results come back as the run's value, while the recorded events are read from the sink
// afterwards.
class NetworkDiagnosticsTest : public ::testing::Test {
 protected:
  // The longest fake sleep is one hour and a run covers at most 40 s of virtual time, so two hours
  // wake them all. This has to happen in the destructor body, while the script the woken
  // coroutines read still exists.
  ~NetworkDiagnosticsTest() override {
    // Lets every sleeping fake finish so no coroutine frame is left behind.
    clock.advance(2h);
  }

  // The probe lambdas are plain functions that hand pointers to fixture members to the coroutines,
  // so the fixture must outlive the diagnostics and every fake it started. One ManualClock serves
  // as both clock and timers, which keeps measured durations and timeouts on the same virtual
  // time. captureNetwork is read here, so a test replaces it before calling run().
  std::shared_ptr<NetworkDiagnostics> make() {
    NetworkProbes probes;
    probes.lookup = [this](QString host) { return scriptedLookup(&script, &clock, std::move(host)); };
    probes.httpsProbe = [this](QUrl url, std::chrono::milliseconds) { return scriptedHttps(&script, std::move(url)); };
    probes.connect = [this](QString, int port, std::chrono::milliseconds) {
      return scriptedConnect(&script, &clock, port);
    };
    probes.secure = [this](DiagnosticSocket, QString name) { return scriptedSecure(&script, &clock, std::move(name)); };
    probes.secureNeutral = [this](DiagnosticSocket, QString) { return scriptedNeutral(&script); };
    return NetworkDiagnostics::create(NetworkDiagnostics::Dependencies{
        .probes = std::move(probes),
        .captureNetwork = captureNetwork,
        .reports = sink,
        .appApiProbe = [this] { return scriptedAppApi(&script); },
        .clock = clock,
        .timers = clock});
  }

  // Drives one complete run on virtual time. The shared pointer stays in scope until the result is
  // taken, so the diagnostics object lives as long as its task.
  DiagnosticsRun run(NetworkDiagnostics::RunArgs args) {
    auto diagnostics = make();
    auto task = diagnostics->run(std::move(args));
    // Virtual time moves in small steps until the run is done.
    Completer<DiagnosticsRun> done;
    // The relay turns the task into something the loop can poll without blocking. Its lambda
    // captures nothing and takes the task and completer by value, so both live in the coroutine
    // frame after the temporary lambda is gone.
    auto relay = [](QCoro::Task<DiagnosticsRun> t, Completer<DiagnosticsRun> out) -> QCoro::Task<void> {
      out.complete(co_await std::move(t));
    }(std::move(task), done);
    // The limit is 4000 steps of 10 ms, or 40 s of virtual time, so a run that never ends fails
    // the expectation below instead of looping forever. Delays and expected durations in these
    // tests are multiples of 10 ms, which is why they can be compared exactly.
    for (int i = 0; i < 4000 && !done.isCompleted(); ++i) clock.advance(10ms);
    EXPECT_TRUE(done.isCompleted());
    return done.future().get();
  }

  std::vector<Json> events() { return sink.takePending(); }

  ManualClock clock;
  Script script;
  InMemoryDiagnosticSink sink;
  std::function<Future<Json>()> captureNetwork = [] { return toFuture(networkMap()); };
};

// Gives the first match, or null if there is none. The pointer refers into the list passed in, so
// the list must be a named variable that outlives it.
const ProbeResult* find(const std::vector<ProbeResult>& list, const QString& operation, const QString& target) {
  for (const auto& r : list) {
    if (r.operation == operation && r.target == target) return &r;
  }
  return nullptr;
}

}  // namespace

TEST(ClassifyError, FirstMatchWins) {
  struct Case {
    std::exception_ptr error;
    // True when the error came from a name lookup. It is separate from the stage because a socket
    // error during a lookup must not be read as a failed connection.
    bool dns;
    const char* stage;
    const char* code;
  };
  // The rows fix the order of the checks. Timeouts and TLS errors are recognised before the lookup
  // flag matters: a TLS error with the flag set is still TLS_ERROR. The flag in turn beats the OS
  // number, so 111 gives DNS_FAILED in a lookup but CONNECTION_REFUSED at the tcp stage. Different
  // OS numbers share a code because platforms number the same error differently: 104 and 54 both
  // mean CONNECTION_RESET. Timeout codes take their prefix from the stage.
  const Case cases[] = {
      {std::make_exception_ptr(TimeoutException()), true, "dns", "DNS_TIMEOUT"},
      {std::make_exception_ptr(TimeoutException()), false, "tcp", "TCP_TIMEOUT"},
      {std::make_exception_ptr(TimeoutException()), false, "api", "API_TIMEOUT"},
      {std::make_exception_ptr(ProbeTlsError("x", true)), false, "tls", "TLS_HANDSHAKE_FAILED"},
      {std::make_exception_ptr(ProbeTlsError("x", false)), true, "tls", "TLS_ERROR"},
      {socketError(111), true, "dns", "DNS_FAILED"},
      {socketError(101), false, "tcp", "NO_ROUTE"},
      {socketError(10065), false, "tcp", "NO_ROUTE"},
      {socketError(104), false, "tcp", "CONNECTION_RESET"},
      {socketError(54), false, "api", "CONNECTION_RESET"},
      {socketError(110), false, "tcp", "TCP_TIMEOUT"},
      {socketError(10060), false, "api", "API_TIMEOUT"},
      {socketError(111), false, "tcp", "CONNECTION_REFUSED"},
      {socketError(10061), false, "tcp", "CONNECTION_REFUSED"},
      {socketError(13), false, "tcp", "CONNECT_FAILED"},
      {socketError(), false, "tcp", "CONNECT_FAILED"},
      {std::make_exception_ptr(ProbeHttpError("x")), false, "api", "HTTP_ERROR"},
      {std::make_exception_ptr(std::logic_error("x")), false, "api", "ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkDiagnostics::classifyError(c.error, c.dns, QString::fromLatin1(c.stage)), QLatin1String(c.code))
        << c.code;
  }
}

TEST_F(NetworkDiagnosticsTest, StepsRunInOrderWithDefaultControlHostsAndEachResultIsRecorded) {
  const QString api = QStringLiteral("api.tovrin.test");
  const QString control = NetworkDiagnostics::defaultControlHosts().front();
  script.addresses[api] = {QHostAddress(QStringLiteral("198.51.100.7"))};
  script.addresses[control] = {QHostAddress(QStringLiteral("198.51.100.8"))};
  std::vector<std::pair<DiagnosticStep, bool>> calls;
  NetworkDiagnostics::RunArgs args;
  // Three entries but two distinct hosts, one of which is also a control host, so this covers
  // duplicates within the API list and across both lists.
  args.apiHosts = {api, control, api};
  // A null pointer marks the start of a step and a non-null one its end with results; only that
  // difference is recorded.
  args.onStep = [&calls](DiagnosticStep step, const std::vector<ProbeResult>* results) {
    calls.emplace_back(step, results != nullptr);
  };
  const DiagnosticsRun result = run(std::move(args));

  EXPECT_EQ(result.controlHosts, NetworkDiagnostics::defaultControlHosts());
  // Five steps with two calls each. Calls 0 and 1 belong to the first step, 2 and 3 to the second,
  // so i / 2 gives the step and an odd i is the call with results. The servers step reports both
  // calls even though it has nothing to probe.
  ASSERT_EQ(calls.size(), 10u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, kDiagnosticSteps[i / 2]);
    EXPECT_EQ(calls[i].second, i % 2 == 1);
  }
  // An API host that is also a control host is looked up once.
  EXPECT_EQ(std::count(script.lookedUp.begin(), script.lookedUp.end(), control), 1);
  // The control host in the API list adds nothing, so only the one other API host comes on top of
  // the defaults. Control hosts without a scripted address still produce a result, a failed one.
  EXPECT_EQ(result.of(DiagnosticStep::dns).size(), NetworkDiagnostics::defaultControlHosts().size() + 1);
  ASSERT_EQ(result.of(DiagnosticStep::network).size(), 1u);
  EXPECT_EQ(result.of(DiagnosticStep::network)[0].network, (Json{{"type", "wifi"}}));
  EXPECT_TRUE(result.of(DiagnosticStep::servers).empty());
  // The API step: one probe per distinct host, then the application's own client.
  const auto& apiResults = result.of(DiagnosticStep::api);
  ASSERT_EQ(apiResults.size(), 3u);
  EXPECT_EQ(apiResults.back().operation, QStringLiteral("app_api_probe"));
  EXPECT_EQ(apiResults.back().target, QStringLiteral("app"));

  const std::vector<Json> recorded = events();
  // One event per result holds here because no server is probed; a neutral probe records an event
  // without adding a result.
  ASSERT_EQ(recorded.size(), result.all().size());
  // The network type is lifted out of the snapshot into a field of its own, next to the full
  // snapshot.
  EXPECT_EQ(recorded[0], (Json{{"name", "diagnostic_check"}, {"operation", "network_info"}, {"stage", "api"},
                               {"outcome", "succeeded"}, {"network", {{"type", "wifi"}}}, {"network_type", "wifi"}}));
}

TEST_F(NetworkDiagnosticsTest, LookupOutcomes) {
  // Each row holds host, addresses, expected outcome, expected code and address count. In the
  // link.test row a single link-local address spoils the answer although the other one is usable,
  // and the count still covers both.
  const std::vector<std::tuple<QString, QList<QHostAddress>, const char*, const char*, std::int64_t>> answers = {
      {QStringLiteral("ok.test"), {QHostAddress(QStringLiteral("203.0.113.1"))}, "succeeded", "", 1},
      {QStringLiteral("loop.test"), {QHostAddress(QStringLiteral("127.0.0.1"))}, "failed", "DNS_BOGUS_ADDRESS", 1},
      {QStringLiteral("link.test"),
       {QHostAddress(QStringLiteral("203.0.113.1")), QHostAddress(QStringLiteral("fe80::1"))},
       "failed",
       "DNS_BOGUS_ADDRESS",
       2},
      {QStringLiteral("zero.test"), {QHostAddress(QStringLiteral("0.0.0.0"))}, "failed", "DNS_BOGUS_ADDRESS", 1},
      {QStringLiteral("empty.test"), {}, "failed", "DNS_EMPTY", 0},
  };
  NetworkDiagnostics::RunArgs args;
  for (const auto& [host, addresses, outcome, code, count] : answers) {
    script.addresses[host] = addresses;
    args.apiHosts.push_back(host);
  }
  script.lookupErrors[QStringLiteral("broken.test")] = socketError();
  script.hangingLookups.insert(QStringLiteral("slow.test"));
  args.apiHosts.push_back(QStringLiteral("broken.test"));
  args.apiHosts.push_back(QStringLiteral("slow.test"));
  args.controlHosts = {QStringLiteral("control.test")};
  script.addresses[QStringLiteral("control.test")] = {QHostAddress(QStringLiteral("203.0.113.2"))};

  // The list is copied because the run it comes from is a temporary that ends with this statement,
  // while find() returns pointers into the list below.
  const auto dns = run(std::move(args)).of(DiagnosticStep::dns);
  for (const auto& [host, addresses, outcome, code, count] : answers) {
    const ProbeResult* r = find(dns, QStringLiteral("dns_lookup"), host);
    ASSERT_NE(r, nullptr) << host.toStdString();
    EXPECT_EQ(r->outcome, QLatin1String(outcome)) << host.toStdString();
    // A missing code becomes an empty string, which matches the empty code in the row for the
    // successful lookup.
    EXPECT_EQ(r->errorCode.value_or(QString()), QLatin1String(code)) << host.toStdString();
    EXPECT_EQ(r->count, count) << host.toStdString();
  }
  const ProbeResult* broken = find(dns, QStringLiteral("dns_lookup"), QStringLiteral("broken.test"));
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->errorCode, QStringLiteral("DNS_FAILED"));
  EXPECT_EQ(broken->outcome, QStringLiteral("failed"));
  const ProbeResult* slow = find(dns, QStringLiteral("dns_lookup"), QStringLiteral("slow.test"));
  ASSERT_NE(slow, nullptr);
  EXPECT_EQ(slow->errorCode, QStringLiteral("DNS_TIMEOUT"));
  EXPECT_EQ(slow->outcome, QStringLiteral("timeout"));
  // The fake would sleep for an hour, so this duration is the lookup's own 4 s limit, measured on
  // virtual time.
  EXPECT_EQ(slow->durationMs, 4000);
  // Results keep the order of the hosts: API hosts, then the control host.
  EXPECT_EQ(dns.back().target, QStringLiteral("control.test"));
}

TEST_F(NetworkDiagnosticsTest, HttpAnswersAndTheApplicationProbe) {
  // None of these hosts has a scripted address, so their lookups come back empty, yet the API step
  // still probes them: it does not depend on the DNS results.
  script.statuses[QStringLiteral("notfound.test")] = 404;
  script.statuses[QStringLiteral("bad.test")] = 502;
  script.httpErrors[QStringLiteral("refused.test")] = socketError(111);
  script.appApi = false;
  NetworkDiagnostics::RunArgs args;
  args.apiHosts = {QStringLiteral("notfound.test"), QStringLiteral("bad.test"), QStringLiteral("refused.test")};
  args.controlHosts = {QStringLiteral("control.test")};
  const DiagnosticsRun result = run(std::move(args));

  const auto& api = result.of(DiagnosticStep::api);
  // Three hosts in the order given, then the application's own probe. A 404 proves that the host
  // answered and counts as success, while a 502 fails with the status built into its code.
  ASSERT_EQ(api.size(), 4u);
  EXPECT_EQ(api[0].outcome, QStringLiteral("succeeded"));
  EXPECT_EQ(api[0].httpStatus, 404);
  EXPECT_EQ(api[1].outcome, QStringLiteral("failed"));
  EXPECT_EQ(api[1].errorCode, QStringLiteral("HTTP_502"));
  EXPECT_EQ(api[2].errorCode, QStringLiteral("CONNECTION_REFUSED"));
  EXPECT_EQ(api[3].operation, QStringLiteral("app_api_probe"));
  EXPECT_EQ(api[3].outcome, QStringLiteral("failed"));
  // The application probe returns only true or false, so a failure has no error to classify and no
  // code.
  EXPECT_FALSE(api[3].errorCode.has_value());
  // Internet probes count any answer as reached.
  ASSERT_EQ(result.of(DiagnosticStep::internet).size(), 1u);
  EXPECT_EQ(result.of(DiagnosticStep::internet)[0].outcome, QStringLiteral("succeeded"));
  EXPECT_EQ(result.of(DiagnosticStep::internet)[0].operation, QStringLiteral("internet_probe"));
}

TEST_F(NetworkDiagnosticsTest, NoNetworkSnapshotInTwoSeconds) {
  // The snapshot future stays pending for the whole run, so the network step can finish only
  // through its own time limit.
  auto never = std::make_shared<Completer<Json>>();
  captureNetwork = [never] { return never->future(); };
  const DiagnosticsRun result = run({});
  ASSERT_EQ(result.of(DiagnosticStep::network).size(), 1u);
  EXPECT_EQ(result.of(DiagnosticStep::network)[0].errorCode, QStringLiteral("NETWORK_UNKNOWN"));
  EXPECT_EQ(result.of(DiagnosticStep::network)[0].outcome, QStringLiteral("failed"));
  // The result is already fixed at this point; completing the future lets anything still waiting
  // on it finish before the fixture goes away.
  never->completeError(std::make_exception_ptr(std::runtime_error("done")));
}

TEST_F(NetworkDiagnosticsTest, ServersProbedAreTheFirstSixManagedAvailableOnes) {
  script.negotiated[QStringLiteral("localhost")] = QByteArrayLiteral("h2");
  NetworkDiagnostics::RunArgs args;
  // Server 1 is not managed and server 2 is not available, so neither may use up one of the six
  // places. Of the seven eligible servers 3 to 9, the last is dropped.
  args.servers = {server(1, QStringLiteral("10.0.0.1:1001"), QStringLiteral("localhost"), false),
                  server(2, QStringLiteral("10.0.0.1:1002"), QStringLiteral("localhost"), true, false)};
  for (int id = 3; id <= 9; ++id) args.servers.append(server(id, QStringLiteral("10.0.0.1:%1").arg(1000 + id)));
  const auto servers = run(std::move(args)).of(DiagnosticStep::servers);
  // The exact list shows that skipped servers are not even connected to, and that no second
  // connect was made for a neutral probe.
  EXPECT_EQ(script.connectedPorts, (std::vector<int>{1003, 1004, 1005, 1006, 1007, 1008}));
  // Six servers with two results each, tcp then tls, so server n of the probed ones sits at
  // indexes 2n and 2n + 1, counting from 0.
  ASSERT_EQ(servers.size(), 12u);
  EXPECT_EQ(servers[0].serverId, QStringLiteral("srv-3"));
  EXPECT_EQ(servers[0].stage, QStringLiteral("tcp"));
  EXPECT_EQ(servers[1].stage, QStringLiteral("tls"));
  EXPECT_EQ(servers[1].outcome, QStringLiteral("succeeded"));
  EXPECT_EQ(script.neutralHandshakes, 0);
}

TEST_F(NetworkDiagnosticsTest, ServerFailures) {
  script.negotiated[QStringLiteral("h1.test")] = QByteArrayLiteral("http/1.1");
  script.connectErrors[2002] = socketError(111);
  NetworkDiagnostics::RunArgs args;
  // One server per kind of failure: wrong protocol, refused connect, no address, and a handshake
  // that hangs because "filtered.test" has no scripted protocol.
  args.servers = {server(1, QStringLiteral("10.0.0.1:2001"), QStringLiteral("h1.test")),
                  server(2, QStringLiteral("10.0.0.1:2002")),
                  server(3, QString(), QStringLiteral("h1.test")),
                  server(4, QStringLiteral("10.0.0.1:2004"), QStringLiteral("filtered.test"))};
  const auto servers = run(std::move(args)).of(DiagnosticStep::servers);
  // A failed connect ends that server's probing, so the results are two for server 1 (0 and 1),
  // one each for servers 2 and 3 (2 and 3), and two for server 4 (4 and 5). The neutral probe is
  // not among them; it appears only in the events.
  ASSERT_EQ(servers.size(), 6u);
  // HTTP/1.1 instead of h2: a handshake that counts as failed, without a neutral probe.
  EXPECT_EQ(servers[1].errorCode, QStringLiteral("ALPN_MISMATCH"));
  EXPECT_EQ(servers[1].outcome, QStringLiteral("failed"));
  EXPECT_EQ(servers[2].stage, QStringLiteral("tcp"));
  EXPECT_EQ(servers[2].errorCode, QStringLiteral("CONNECTION_REFUSED"));
  EXPECT_EQ(servers[3].errorCode, QStringLiteral("NO_ENDPOINT"));
  // No connection was attempted, so there is nothing to time.
  EXPECT_FALSE(servers[3].durationMs.has_value());
  EXPECT_EQ(servers[4].outcome, QStringLiteral("succeeded"));
  // The handshake that never completes: the neutral probe runs first, then the failure.
  EXPECT_EQ(servers[5].errorCode, QStringLiteral("TLS_TIMEOUT"));
  EXPECT_EQ(servers[5].outcome, QStringLiteral("timeout"));
  EXPECT_EQ(script.neutralHandshakes, 1);
  // Each entry is the operation, a colon and the error code. A successful neutral probe has no
  // code and becomes "server_neutral_probe:". It must come first, so no server_probe event may be
  // recorded ahead of it.
  std::vector<std::string> order;
  for (const Json& e : events()) {
    if (e.value("operation", "") == "server_neutral_probe" || e.value("operation", "") == "server_probe") {
      order.push_back(e["operation"].get<std::string>() + ":" + e.value("error_code", ""));
    }
  }
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "server_neutral_probe:");
}

TEST_F(NetworkDiagnosticsTest, SlowConnectStillLeavesOneSecondForTheHandshake) {
  // The slow connect eats most of the time for the server, and the handshake to "stalls.test"
  // never answers, so the handshake runs into its minimum allowance.
  script.connectDelay = 4500ms;
  NetworkDiagnostics::RunArgs args;
  args.servers = {server(1, QStringLiteral("10.0.0.1:3001"), QStringLiteral("stalls.test"))};
  const auto servers = run(std::move(args)).of(DiagnosticStep::servers);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].durationMs, 4500);
  // One second of handshake, then the neutral probe's own 4.5 s connect.
  EXPECT_EQ(servers[1].durationMs, 1000 + 4500);
  EXPECT_EQ(servers[1].errorCode, QStringLiteral("TLS_TIMEOUT"));
}

// ---- the real probes on loopback ----

class LoopbackProbesTest : public ::testing::Test {
 protected:
  // The TLS configuration decides which certificates the probes accept. The probes are also kept
  // in the fixture, so a test can call one directly without a full run.
  std::shared_ptr<NetworkDiagnostics> make(QSslConfiguration tls) {
    probes = std::make_shared<QtNetworkProbes>(qtTimers(), std::move(tls));
    return NetworkDiagnostics::create(NetworkDiagnostics::Dependencies{
        .probes = probes->probes(),
        .captureNetwork = {},
        .reports = sink,
        .appApiProbe = {},
        .clock = systemClock(),
        .timers = qtTimers(),
        .connectTimeout = 1s});
  }

  // All steps run, but only the servers step is returned, so the assertions do not depend on what
  // the other steps find on the machine running the test.
  std::vector<ProbeResult> probeServers(QList<model::Server> servers) {
    auto diagnostics = make(servers_test::LoopbackTlsServer::trustingClientConfig());
    NetworkDiagnostics::RunArgs args;
    args.servers = std::move(servers);
    return waitTask(diagnostics->run(std::move(args))).of(DiagnosticStep::servers);
  }

  // Listening on port 0 makes the system pick a free port; closing the listener then leaves a port
  // number on which loopback connects are refused.
  static quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
  }

  std::shared_ptr<QtNetworkProbes> probes;
  InMemoryDiagnosticSink sink;
};

TEST_F(LoopbackProbesTest, TcpThenTlsWithAlpn) {
  servers_test::LoopbackTlsServer h2({QByteArrayLiteral("h2")});
  // A server without ALPN completes the handshake selecting nothing; one that only speaks
  // HTTP/1.1 refuses an offer of h2 alone.
  servers_test::LoopbackTlsServer plain({});
  servers_test::LoopbackTlsServer h1({QByteArrayLiteral("http/1.1")});
  const auto results = probeServers({server(1, QStringLiteral("127.0.0.1:%1").arg(h2.boundPort())),
                                     server(2, QStringLiteral("127.0.0.1:%1").arg(plain.boundPort())),
                                     server(3, QStringLiteral("127.0.0.1:%1").arg(h1.boundPort())),
                                     server(4, QStringLiteral("127.0.0.1:%1").arg(closedPort()))});
  // Two results for each of the three listeners and one for the closed port, whose tcp failure
  // leaves no handshake to try. Servers 1 to 3 therefore have their tls results at indexes 1, 3
  // and 5.
  ASSERT_EQ(results.size(), 7u);
  EXPECT_EQ(results[0].outcome, QStringLiteral("succeeded"));
  EXPECT_EQ(results[1].outcome, QStringLiteral("succeeded"));
  EXPECT_EQ(results[1].stage, QStringLiteral("tls"));
  // A handshake that completes without choosing a protocol is a mismatch, whereas the server that
  // rejects the offer fails the handshake itself.
  EXPECT_EQ(results[3].errorCode, QStringLiteral("ALPN_MISMATCH"));
  EXPECT_EQ(results[3].outcome, QStringLiteral("failed"));
  EXPECT_EQ(results[5].errorCode, QStringLiteral("TLS_HANDSHAKE_FAILED"));
  EXPECT_EQ(results[6].stage, QStringLiteral("tcp"));
  EXPECT_EQ(results[6].errorCode, QStringLiteral("CONNECTION_REFUSED"));
  EXPECT_EQ(results[6].outcome, QStringLiteral("failed"));
}

TEST_F(LoopbackProbesTest, FailedHandshakeRunsTheNeutralProbeFirst) {
  servers_test::LoopbackTlsServer h2({QByteArrayLiteral("h2")});
  // Accepts the TCP connection but never answers the handshake, so its tcp result succeeds and its
  // tls result times out.
  servers_test::LoopbackTlsServer silent({}, false);
  // The certificate names "localhost": a different name fails normal verification only.
  const auto results =
      probeServers({server(1, QStringLiteral("127.0.0.1:%1").arg(h2.boundPort()), QStringLiteral("other.test")),
                    server(2, QStringLiteral("127.0.0.1:%1").arg(silent.boundPort()))});
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[1].errorCode, QStringLiteral("TLS_HANDSHAKE_FAILED"));
  EXPECT_EQ(results[3].errorCode, QStringLiteral("TLS_TIMEOUT"));
  EXPECT_EQ(results[3].outcome, QStringLiteral("timeout"));
  std::map<std::string, std::string> neutral;
  for (const Json& e : sink.takePending()) {
    if (e.value("operation", "") == "server_neutral_probe") {
      // Outcome and code are joined without a separator, so a timeout reads "timeoutTLS_TIMEOUT"
      // and a success stays plain "succeeded".
      neutral[e["server_id"].get<std::string>()] = e["outcome"].get<std::string>() + e.value("error_code", "");
      // The neutral probe goes out under the neutral host's name and not the server's domain; only
      // server_id ties the event to the server.
      EXPECT_EQ(e["target"], NetworkDiagnostics::defaultNeutralHost().toStdString());
    }
  }
  // Any certificate passes the neutral probe; the silent listener never completes it.
  EXPECT_EQ(neutral["srv-1"], "succeeded");
  EXPECT_EQ(neutral["srv-2"], "timeoutTLS_TIMEOUT");
  // Two connections, one for the server's own handshake and one for the neutral probe, which shows
  // that the neutral probe opens a fresh connection to the same address.
  EXPECT_EQ(silent.accepted(), 2);
}

TEST_F(LoopbackProbesTest, HttpsProbeGivesTheStatusWithoutFollowingRedirects) {
  tovrin::testing::TestCertificate certificate{"localhost", "127.0.0.1"};
  tovrin::testing::FakeBackend backend(certificate);
  tovrin::testing::FakeBackend::Answer moved;
  moved.status = 302;
  // Nothing useful waits at this location, so a probe that followed the redirect could not return
  // the 302 expected below.
  moved.headers = {{"Location", "https://127.0.0.1:1/elsewhere"}};
  backend.on("GET", "/moved", moved);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Replaces the list of trusted authorities, so the test certificate is the only one this
  // configuration accepts.
  tls.setCaCertificates({QSslCertificate(certificate.der(), QSsl::Der)});
  // Called for its side effect of filling the probes member; the diagnostics object it returns is
  // not needed.
  make(tls);
  // No answer is registered for this path, so the backend gives 404. The probe returns it as a
  // value: an HTTP error status is not an exception at this level.
  EXPECT_EQ(waitTask(probes->httpsProbe(QUrl(backend.url(QStringLiteral("/api/v1/config"))), 3s)), 404);
  EXPECT_EQ(waitTask(probes->httpsProbe(QUrl(backend.url(QStringLiteral("/moved"))), 3s)), 302);
  // The real exception from a refused connect goes through classifyError, which ties the Qt
  // probe's error type and OS number to the code that the table test checks with made-up errors.
  try {
    waitTask(probes->httpsProbe(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(closedPort())), 3s));
    FAIL() << "a closed port answered";
  } catch (...) {
    EXPECT_EQ(NetworkDiagnostics::classifyError(std::current_exception(), false, QStringLiteral("api")),
              QStringLiteral("CONNECTION_REFUSED"));
  }
}
