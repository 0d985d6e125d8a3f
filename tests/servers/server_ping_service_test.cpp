/*
 * Checks how server latency is measured by connecting and completing a TLS handshake that agrees
 * on h2. One group of tests uses loopback sockets and system time to cover certificates, refused
 * ports and silent peers. The other gives the service a scripted connector and a manual clock, so
 * budgets, caps and ticks are tested to the millisecond without waiting. In results, an empty
 * latency means a finished but failed probe, whereas an unfinished server is listed separately.
 * The last tests cover probes on their own thread and what happens to them when it stops.
 */
#include <gtest/gtest.h>

#include <QMutex>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <chrono>
#include <memory>

#include "common/async/task.h"
#include "data/services/ping_probe_thread.h"
#include "data/services/server_ping_service.h"
#include "servers_fixtures.h"
#include "support/manual_clock.h"
#include "support/servers_tls_fixture.h"
#include "support/wait_task.h"

using namespace std::chrono_literals;
using tovrin::servers_test::LoopbackTlsServer;
using tovrin::servers_test::managed;
using tovrin::testsupport::waitTask;
using tovrin::PingFailure;
using tovrin::PingProbeException;
using tovrin::ServerPingMap;
using tovrin::ServerPingService;
using tovrin::model::Server;
using tovrin::model::ServerConnectionProfile;
using tovrin::model::VpnProtocol;

namespace {

constexpr auto kBudget = 4500ms;

// Keeps the address to dial apart from the name checked in the TLS handshake. An empty domain
// therefore gives a server that has an address but no TLS name.
Server at(std::int64_t id, quint16 port, const QString& domain = QStringLiteral("localhost")) {
  Server s = managed(id);
  s.ipAddress = QStringLiteral("127.0.0.1:%1").arg(port);
  s.domain = domain;
  return s;
}

// Port 0 lets the system choose a free port. Closing the listener before returning leaves nothing
// listening there, so a connect is refused.
quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// Member order matters: the service is built from the connector, so the connector must be
// constructed first and destroyed last.
struct RealSockets {
  tovrin::QtPingSocketConnector connector{tovrin::qtTimers(), LoopbackTlsServer::trustingClientConfig()};
  ServerPingService service{kBudget, connector, tovrin::systemClock(), tovrin::qtTimers()};
};

}  // namespace

TEST(ServerPingService, EndpointsAreOwnThenUpToTwoHttp2Profiles) {
  Server s = managed(1);
  s.ipAddress = QStringLiteral("10.0.0.1");
  s.domain = QStringLiteral("a.example");
  // Walks through the filter: quic and blank addresses are dropped, and "same" repeats the
  // server's own address and name. None of these use up the limit of two, so p2 and p3 are taken
  // and p4 is left over. p2 has no TLS name and inherits the server's domain.
  s.connectionProfiles = {
      {.id = "q", .protocol = VpnProtocol::quic, .address = "10.0.0.9"},
      {.id = "blank", .protocol = VpnProtocol::http2, .address = "  "},
      {.id = "same", .protocol = VpnProtocol::http2, .address = "10.0.0.1", .tlsName = QStringLiteral("a.example")},
      {.id = "p2", .protocol = VpnProtocol::http2, .address = "10.0.0.2"},
      {.id = "p3", .protocol = VpnProtocol::http2, .address = "10.0.0.3", .tlsName = QStringLiteral("b.example")},
      {.id = "p4", .protocol = VpnProtocol::http2, .address = "10.0.0.4"},
  };
  const QList<std::pair<QString, QString>> expected = {
      {"10.0.0.1", "a.example"}, {"10.0.0.2", "a.example"}, {"10.0.0.3", "b.example"}};
  EXPECT_EQ(ServerPingService::endpointsOf(s), expected);
}

TEST(ServerPingService, LoopbackOutcomes) {
  RealSockets real;
  LoopbackTlsServer h2({QByteArrayLiteral("h2")});
  LoopbackTlsServer http11({QByteArrayLiteral("http/1.1")});
  const quint16 closed = closedPort();

  Server down = at(5, h2.boundPort());
  down.available = false;
  // A port past 65535 must not wrap round onto the h2 server's port.
  Server wrapped = at(6, h2.boundPort());
  // Cut to 16 bits, this number would equal the h2 port again: 50000 + 65536 = 115536, which wraps
  // to 50000. The probe would then succeed by mistake.
  wrapped.ipAddress = QStringLiteral("127.0.0.1:%1").arg(int(h2.boundPort()) + 65536);
  const QList<Server> servers = {at(1, h2.boundPort()), at(2, http11.boundPort()), at(3, closed),
                                 at(4, h2.boundPort(), QString()), down, wrapped,
                                 at(7, h2.boundPort(), QStringLiteral("other.example"))};
  const ServerPingMap pings = waitTask(real.service.measureForServers(servers));

  // Looking up an absent id also yields an empty latency, so the size check is what proves that
  // failed servers have entries too.
  ASSERT_EQ(pings.size(), 7);
  ASSERT_TRUE(pings.value(1).has_value()) << "h2 server not measured";
  // Loopback can take less than a millisecond, and a measured latency still reads as at least 1.
  EXPECT_GE(*pings.value(1), 1);
  EXPECT_LT(*pings.value(1), 4500);
  EXPECT_FALSE(pings.value(2).has_value()) << "HTTP/1.1 must not count";
  EXPECT_FALSE(pings.value(3).has_value());
  EXPECT_FALSE(pings.value(4).has_value());
  EXPECT_FALSE(pings.value(5).has_value());
  EXPECT_FALSE(pings.value(6).has_value());
  // This server does connect and fails later, in the handshake, so it accounts for the second
  // accepted connection next to server 1.
  EXPECT_FALSE(pings.value(7).has_value()) << "the certificate must match the TLS name";
  // Server 4 (no TLS name), 5 (unavailable) and 6 (no such port) opened no connection.
  EXPECT_EQ(h2.accepted(), 2);
}

TEST(ServerPingService, UntrustedCertificateFailsTheHandshake) {
  LoopbackTlsServer h2({QByteArrayLiteral("h2")});
  // No client configuration is passed, so the fixture's certificate is not among the trusted ones.
  tovrin::QtPingSocketConnector systemRoots(tovrin::qtTimers());
  // Connecting succeeds because certificates play no part until secureSocket runs.
  auto socket = waitTask(systemRoots.connectSocket(QStringLiteral("127.0.0.1"), h2.boundPort(), 2s));
  try {
    waitTask(systemRoots.secureSocket(socket, QStringLiteral("localhost"), {QByteArrayLiteral("h2")}));
    // Without this line the test would pass silently if no exception came.
    FAIL() << "an untrusted certificate was accepted";
  } catch (const PingProbeException& e) {
    EXPECT_EQ(e.kind(), PingFailure::tlsFailed);
  }
}

TEST(ServerPingService, ConnectFailuresAreClassifiedByErrorCode) {
  tovrin::QtPingSocketConnector connector(tovrin::qtTimers());
  try {
    waitTask(connector.connectSocket(QStringLiteral("127.0.0.1"), closedPort(), 2s));
    FAIL() << "connected to a closed port";
  } catch (const PingProbeException& e) {
    EXPECT_EQ(e.kind(), PingFailure::connectFailed);
  }
}

TEST(ServerPingService, HandshakeOnASocketClosedAfterConnectFailsAtOnce) {
  // The peer may reset between the connect and the handshake; Qt then starts no handshake.
  LoopbackTlsServer silent({}, /*handshake=*/false);
  tovrin::QtPingSocketConnector connector(tovrin::qtTimers(), LoopbackTlsServer::trustingClientConfig());
  auto socket = waitTask(connector.connectSocket(QStringLiteral("127.0.0.1"), silent.boundPort(), 2s));
  // Closes the socket locally right away, so secureSocket receives one that is no longer
  // connected. It has to report this itself, since no handshake signal will come.
  socket->abort();
  try {
    waitTask(connector.secureSocket(socket, QStringLiteral("localhost"), {QByteArrayLiteral("h2")}), 2s);
    FAIL() << "a handshake on a closed socket succeeded";
  } catch (const PingProbeException& e) {
    EXPECT_EQ(e.kind(), PingFailure::tlsFailed);
  }
}

TEST(ServerPingService, SilentListenerTimesOutWithinTheBudget) {
  LoopbackTlsServer silent({}, /*handshake=*/false);
  tovrin::QtPingSocketConnector connector(tovrin::qtTimers(), LoopbackTlsServer::trustingClientConfig());
  // The short budget is what ends this probe: the peer accepts the connection but never answers
  // the handshake.
  ServerPingService service(200ms, connector, tovrin::systemClock(), tovrin::qtTimers());
  const auto ping = waitTask(service.measureServer(at(1, silent.boundPort()), tovrin::ServerPingPurpose::serverListRefresh), 5s);
  EXPECT_FALSE(ping.has_value());
  // One accepted connection shows that the time ran out in the handshake and not while connecting.
  EXPECT_EQ(silent.accepted(), 1);
}

namespace {

using tovrin::servers_test::ScriptedConnector;

// The scripted connector opens no socket to this address; the port selects the script to play. The
// domain carries a port of its own so that a test can check it is removed from the TLS name.
Server onPort(std::int64_t id, int port) {
  Server s = managed(id);
  s.ipAddress = QStringLiteral("10.1.1.1:%1").arg(port);
  s.domain = QStringLiteral("name.example:8443");
  return s;
}

}  // namespace

TEST(ServerPingService, BudgetCoversConnectAndHandshakeOnVirtualTime) {
  struct Case {
    const char* name;
    std::chrono::microseconds connect;
    std::chrono::microseconds handshake;
    std::optional<int> expected;
    // Handshakes expected to start, whether or not they finish in time.
    int handshakes;
  };
  // Connect and handshake share one budget of 4500 ms. 4400 + 50 gives 4450 and counts; 4400 + 150
  // gives 4550 and fails, though the handshake had begun. A connect that takes all 4500 ms leaves
  // nothing, so no handshake starts. 300 microseconds are rounded up to 1 ms.
  const QList<Case> cases = {
      {"fast handshake reads as 1", 0us, 300us, 1, 1},
      {"slow connect leaves the rest", 4400ms, 50ms, 4450, 1},
      {"slow connect, handshake past the deadline", 4400ms, 150ms, std::nullopt, 1},
      {"connect uses the whole budget", 4500ms, 0us, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    tovrin::testing::ManualClock clock;
    ScriptedConnector connector(clock);
    connector.scripts.insert(1, {.connect = c.connect});
    connector.handshake = c.handshake;
    // The manual clock serves as both time source and timer source, so measured time and timeouts
    // move together.
    ServerPingService service(kBudget, connector, clock, clock);
    auto result = tovrin::toFuture(service.measureServer(onPort(1, 1), tovrin::ServerPingPurpose::serverListRefresh));
    // Goes past the budget, so each case has ended by then, whether by success or by timeout.
    clock.advance(6s);
    ASSERT_TRUE(result.isReady()) << c.name;
    EXPECT_EQ(result.get(), c.expected) << c.name;
    EXPECT_EQ(connector.handshakesStarted, c.handshakes) << c.name;
    // The last case starts no handshake and so records no name.
    if (c.handshakes > 0) {
      EXPECT_EQ(connector.serverNames.value(0), "name.example") << c.name;
    }
  }
}

TEST(ServerPingService, BestOfSeveralEndpointsAndNoHttp2) {
  tovrin::testing::ManualClock clock;
  ScriptedConnector connector(clock);
  connector.scripts.insert(1, {.connect = 300ms});
  connector.scripts.insert(2, {.connect = 80ms});
  connector.scripts.insert(3, {.refuse = true});
  ServerPingService service(kBudget, connector, clock, clock);
  Server s = onPort(1, 1);
  // The server's own endpoint takes 300 ms, the first profile 80 ms, and the second is refused.
  // The lowest success wins and the refusal does not spoil it.
  s.connectionProfiles = {{.id = "a", .protocol = VpnProtocol::http2, .address = "10.1.1.2:2"},
                          {.id = "b", .protocol = VpnProtocol::http2, .address = "10.1.1.3:3"}};
  auto best = tovrin::toFuture(service.measureServer(s, tovrin::ServerPingPurpose::serverListRefresh));
  clock.advance(1s);
  ASSERT_TRUE(best.isReady());
  EXPECT_EQ(best.get(), 80);
}

TEST(ServerPingService, MeasureUntilStopsAtOnceWithOnlyUnavailableServers) {
  tovrin::testing::ManualClock clock;
  ScriptedConnector connector(clock);
  ServerPingService service(kBudget, connector, clock, clock);
  Server a = onPort(1, 1);
  Server b = onPort(2, 2);
  a.available = b.available = false;
  int asked = 0;
  auto result = tovrin::toFuture(service.measureUntil({a, b}, 3s, [&](const ServerPingMap&, auto) {
    ++asked;
    return false;
  }));
  // The clock has not been advanced: unavailable servers count as finished from the start, so the
  // call completes without a tick and without asking the stop rule.
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.get().pingsByServerId, (ServerPingMap{{1, std::nullopt}, {2, std::nullopt}}));
  EXPECT_TRUE(result.get().unfinishedServerIds.isEmpty());
  EXPECT_EQ(result.get().elapsed, 0us);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(connector.handshakesStarted, 0);
}

TEST(ServerPingService, MeasureUntilStopsAtCapAndIgnoresLateResults) {
  tovrin::testing::ManualClock clock;
  ScriptedConnector connector(clock);
  connector.scripts.insert(1, {.connect = 100ms});
  connector.scripts.insert(2, {.connect = 2s});
  ServerPingService service(kBudget, connector, clock, clock);
  auto result = tovrin::toFuture(
      service.measureUntil({onPort(1, 1), onPort(2, 2)}, 1s, [](const ServerPingMap&, auto) { return false; }));
  // Server 1 finished at 100 ms, but the rule refuses to stop and server 2 needs 2 s, so the cap
  // of 1 s is what ends the call.
  clock.advance(999ms);
  EXPECT_FALSE(result.isReady());
  clock.advance(1ms);
  ASSERT_TRUE(result.isReady());
  const auto snapshot = result.get();
  // Server 2 has no entry at all here, because an empty latency would claim that its probe had
  // failed.
  EXPECT_EQ(snapshot.pingsByServerId, (ServerPingMap{{1, 100}}));
  EXPECT_EQ(snapshot.unfinishedServerIds, (tovrin::ServerIdSet{2}));
  EXPECT_EQ(snapshot.elapsed, 1s);
  // Carries the clock past 2 s, when the second probe ends. Its latency must not reach a result
  // already handed out.
  clock.advance(3s);
  EXPECT_EQ(result.get().pingsByServerId, snapshot.pingsByServerId);
  EXPECT_EQ(result.get().unfinishedServerIds, snapshot.unfinishedServerIds);
}

TEST(ServerPingService, MeasureUntilAsksTheStopRule) {
  tovrin::testing::ManualClock clock;
  ScriptedConnector connector(clock);
  connector.scripts.insert(1, {.connect = 100ms});
  connector.scripts.insert(2, {.connect = 2s});
  ServerPingService service(kBudget, connector, clock, clock);
  // Enough 200 ms after the first latency: checked by the 25 ms tick, not only on results.
  auto result = tovrin::toFuture(service.measureUntil(
      {onPort(1, 1), onPort(2, 2)}, 4s,
      [](const ServerPingMap& pings, std::chrono::microseconds elapsed) { return pings.contains(1) && elapsed >= 300ms; }));
  // The rule was already asked when the first latency arrived at 100 ms and said no, because too
  // little time had passed.
  clock.advance(299ms);
  EXPECT_FALSE(result.isReady());
  // Moves to 325 ms, which covers two ticks, 300 and 325. The elapsed time of 300 ms below shows
  // that the first of them ended the call.
  clock.advance(26ms);
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.get().elapsed, 300ms);
  EXPECT_EQ(result.get().unfinishedServerIds, (tovrin::ServerIdSet{2}));
  clock.advance(2s);  // the late probe ends
}

TEST(ServerPingService, MeasureUntilStopsWhenAllFinished) {
  tovrin::testing::ManualClock clock;
  ScriptedConnector connector(clock);
  connector.scripts.insert(1, {.connect = 100ms});
  connector.scripts.insert(2, {.connect = 150ms, .refuse = true});
  ServerPingService service(kBudget, connector, clock, clock);
  auto result = tovrin::toFuture(
      service.measureUntil({onPort(1, 1), onPort(2, 2)}, 4s, [](const ServerPingMap&, auto) { return false; }));
  clock.advance(150ms);
  ASSERT_TRUE(result.isReady());
  // A refused connect counts as finished, so the call ends at 150 ms, long before the 4 s cap, and
  // the failure is stored as an empty latency.
  EXPECT_EQ(result.get().pingsByServerId, (ServerPingMap{{1, 100}, {2, std::nullopt}}));
  // The cap, the tick and the probe budgets must leave no timer behind once the call has ended.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

namespace {

// Forwards to the real connector and notes the thread each connect runs on.
class ThreadNotingConnector final : public tovrin::PingSocketConnector {
 public:
  // Holds a reference only, so the inner connector must outlive this object.
  explicit ThreadNotingConnector(tovrin::PingSocketConnector& inner) : inner_(inner) {}
  QCoro::Task<tovrin::ProbeSocket> connectSocket(QString host, int port, std::chrono::microseconds limit) override {
    {
      // The lock covers just the append and is released before the call is forwarded. Connects
      // arrive on the probe thread while the test reads the list from its own.
      QMutexLocker lock(&mutex_);
      threads_.append(QThread::currentThread());
    }
    // Hands back the inner task without awaiting it. This function is therefore no coroutine, and
    // the thread is noted at the moment of the call.
    return inner_.connectSocket(std::move(host), port, limit);
  }
  QCoro::Task<QByteArray> secureSocket(tovrin::ProbeSocket socket, QString serverName,
                                       QList<QByteArray> protocols) override {
    return inner_.secureSocket(std::move(socket), std::move(serverName), std::move(protocols));
  }
  QList<QThread*> threads() const {
    // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
    QMutexLocker lock(&mutex_);
    return threads_;
  }

 private:
  tovrin::PingSocketConnector& inner_;
  mutable QMutex mutex_;
  QList<QThread*> threads_;
};

}  // namespace

TEST(ServerPingService, ProbesRunOffTheCallingThread) {
  LoopbackTlsServer h2({QByteArrayLiteral("h2")});
  LoopbackTlsServer http11({QByteArrayLiteral("http/1.1")});
  tovrin::QtPingSocketConnector real(tovrin::qtTimers(), LoopbackTlsServer::trustingClientConfig());
  ThreadNotingConnector connector(real);
  // Declared after the connector and before the service, so on exit the service goes first, then
  // the thread, and the connectors it used last.
  tovrin::PingProbeThread probeThread;
  ServerPingService service(kBudget, connector, tovrin::systemClock(), tovrin::qtTimers(), &probeThread);

  // Its own endpoint speaks only HTTP/1.1 and fails, so the latency must come from the h2 profile.
  Server twoEndpoints = at(2, http11.boundPort());
  twoEndpoints.connectionProfiles = {
      {.id = "h2", .protocol = VpnProtocol::http2, .address = QStringLiteral("127.0.0.1:%1").arg(h2.boundPort())}};
  const ServerPingMap pings =
      waitTask(service.measureForServers({at(1, h2.boundPort()), twoEndpoints, at(3, http11.boundPort())}));

  EXPECT_TRUE(pings.value(1).has_value());
  EXPECT_TRUE(pings.value(2).has_value()) << "the best endpoint counts";
  EXPECT_FALSE(pings.value(3).has_value());
  const auto threads = connector.threads();
  // One connect for server 1, two for the two-endpoint server and one for server 3.
  ASSERT_EQ(threads.size(), 4);
  for (QThread* t : threads) EXPECT_NE(t, QThread::currentThread());
}

// Probes still shaking hands when the probe thread stops end there as failed: a waiting probe and
// its socket hold each other, so one left waiting would keep both and never answer its caller.
TEST(ServerPingService, ProbesWaitingWhenTheirThreadStopsEndAsFailed) {
  LoopbackTlsServer silent({}, /*handshake=*/false);
  tovrin::QtPingSocketConnector connector(tovrin::qtTimers(), LoopbackTlsServer::trustingClientConfig());
  // The callback ends the connector's open waits as the thread stops. Without it the pending
  // handshake would have nothing to resume it.
  auto probeThread = std::make_unique<tovrin::PingProbeThread>([&connector] { connector.cancelOpenWaits(); });
  ServerPingService service(kBudget, connector, tovrin::systemClock(), tovrin::qtTimers(), probeThread.get());
  auto ping = tovrin::toFuture(service.measureServer(at(1, silent.boundPort()), tovrin::ServerPingPurpose::serverListRefresh));
  // Waits with the event loop running, so the connection can be accepted and the probe can move on
  // to its handshake.
  ASSERT_TRUE(QTest::qWaitFor([&] { return silent.accepted() == 1; }, 5000));
  QTest::qWait(50);  // the handshake has begun
  // Destroys the thread while the service still holds a plain pointer to it, so no further
  // measurement may be started through this service.
  probeThread.reset();
  // At once, long before the probe's own budget would have ended it.
  ASSERT_TRUE(ping.isReady());
  EXPECT_FALSE(ping.get().has_value());
}
