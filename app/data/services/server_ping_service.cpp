/*
 * Measures latency as the time for a TCP connect plus a TLS handshake that agrees on HTTP/2.
 * QtPingSocketConnector supplies the two socket steps, measureEndpoint times them under one shared
 * limit, and measureServer takes the best of a server's endpoints. measureForServers waits for the
 * whole list, while measureUntil collects results in a ProgressiveRun and may answer earlier.
 * Failed probes become empty values rather than errors.
 */
#include "data/services/server_ping_service.h"

#include <QTimer>
#include <algorithm>
#include <vector>

#include "common/async/guarded.h"
#include "common/async/task.h"
#include "common/text/text.h"
#include "data/services/server_endpoint_parser.h"

namespace tovrin {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// How often a progressive measurement asks its stop rule while no probe finishes.
constexpr auto kStopRulePeriod = 25ms;
// The server's own endpoint plus up to two stored profiles.
constexpr qsizetype kMaxEndpoints = 3;
constexpr int kMaxPort = 65535;

const QByteArray kHttp2 = QByteArrayLiteral("h2");
// The one protocol a probe offers and requires.
const QList<QByteArray> kOfferedProtocols{kHttp2};
constexpr const char* kDeadlineExceeded = "TLS handshake deadline exceeded";
constexpr const char* kNoHttp2 = "Endpoint did not negotiate HTTP/2";

PingProbeException connectError(QAbstractSocket::SocketError error) {
  if (error == QAbstractSocket::SocketTimeoutError) {
    return {PingFailure::connectTimedOut, "TCP connect timed out"};
  }
  return {PingFailure::connectFailed, "TCP connect failed (socket error " + std::to_string(int(error)) + ")"};
}

// Socket signals complete their wait from the event loop, so the awaiting probe never closes
// a socket from inside that socket's own signal.
template <class T, class V>
void completeLater(Completer<T> done, V value) {
  QTimer::singleShot(0, [done, value = std::move(value)]() mutable { done.complete(std::move(value)); });
}
template <class T>
void completeLater(Completer<T> done) {
  QTimer::singleShot(0, [done]() mutable { done.complete(); });
}
template <class T>
void failLater(Completer<T> done, PingProbeException error) {
  QTimer::singleShot(0, [done, error]() mutable { done.completeError(error); });
}

// Thrown through a function: g++ 12 rejects string literals in throw expressions of coroutines.
[[noreturn]] void fail(PingFailure kind, const char* message) { throw PingProbeException(kind, message); }

// Disconnecting first keeps abort from signalling handlers of a wait that is over. deleteLater
// leaves the destruction to the event loop, so the last hold may go even while the socket is
// emitting.
ProbeSocket makeProbeSocket() {
  return ProbeSocket(new QSslSocket, [](QSslSocket* s) {
    s->disconnect();
    s->abort();
    s->deleteLater();
  });
}

}  // namespace

// Registers a wait with its connector for as long as the waiting frame lives.
class QtPingSocketConnector::OpenWait {
 public:
  template <class T>
  OpenWait(const std::shared_ptr<OpenWaits>& waits, Completer<T> done) : waits_(waits) {
    std::lock_guard lock(waits_->mutex);
    id_ = waits_->next++;
    waits_->cancels.emplace(id_, [done]() mutable {
      done.completeError(PingProbeException(PingFailure::connectFailed, "probes stopped"));
    });
  }
  ~OpenWait() {
    // Dropping the cancel can drop the last hold on a wait that then ends another probe, whose
    // own OpenWait takes the lock: it goes after the lock is released.
    std::function<void()> cancel;
    {
      std::lock_guard lock(waits_->mutex);
      const auto found = waits_->cancels.find(id_);
      if (found == waits_->cancels.end()) return;
      cancel = std::move(found->second);
      waits_->cancels.erase(found);
    }
  }
  OpenWait(const OpenWait&) = delete;
  OpenWait& operator=(const OpenWait&) = delete;

 private:
  // Shared, so the destructor can still unregister after the connector has gone.
  std::shared_ptr<OpenWaits> waits_;
  std::uint64_t id_ = 0;
};

// Copies the cancels instead of walking the map while calling them, because a probe that ends
// erases its entry and would upset the iteration.
void QtPingSocketConnector::cancelOpenWaits() {
  std::vector<std::function<void()>> cancels;
  {
    std::lock_guard lock(openWaits_->mutex);
    for (const auto& [id, cancel] : openWaits_->cancels) cancels.push_back(cancel);
  }
  // Each ends its probe here and now, which unregisters it: called outside the lock.
  for (auto& cancel : cancels) cancel();
}

QCoro::Task<ProbeSocket> QtPingSocketConnector::connectSocket(QString host, int port, microseconds limit) {
  // Out of range would wrap round to some other port and measure a different service.
  if (port < 1 || port > kMaxPort) fail(PingFailure::connectFailed, "TCP port out of range");
  ProbeSocket socket = makeProbeSocket();
  Completer<void> done;
  QObject::connect(socket.get(), &QAbstractSocket::connected, [done] { completeLater(done); });
  QObject::connect(socket.get(), &QAbstractSocket::errorOccurred,
                   [done](QAbstractSocket::SocketError e) { failLater(done, connectError(e)); });
  TimerHandle timer = timers_.startTimer(limit, [done]() mutable {
    done.completeError(PingProbeException(PingFailure::connectTimedOut, "TCP connect timed out"));
  });
  const OpenWait open(openWaits_, done);
  socket->connectToHost(host, static_cast<quint16>(port));
  co_await done.future();
  // Drops the connect handlers, or an error in the later handshake would still reach this finished
  // wait.
  socket->disconnect();
  co_return socket;
}

// Holding the socket by value keeps it alive through the handshake. Returns the protocol the peer
// agreed to, empty if none; judging it is up to measureEndpoint.
QCoro::Task<QByteArray> QtPingSocketConnector::secureSocket(ProbeSocket socket, QString serverName,
                                                            QList<QByteArray> protocols) {
  // A peer that closed between connect and handshake: Qt would start no handshake and report
  // nothing, leaving this wait to the deadline and the socket alive after it.
  if (socket->state() != QAbstractSocket::ConnectedState) {
    fail(PingFailure::tlsFailed, "socket closed before the TLS handshake");
  }
  QSslConfiguration config = tls_;
  config.setAllowedNextProtocols(protocols);
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  socket->setSslConfiguration(config);
  // The certificate is checked against this name and not the address connected to, which may be a
  // bare IP.
  socket->setPeerVerifyName(serverName);

  Completer<QByteArray> done;
  // A raw pointer, because a handler owning the socket it is attached to would form a cycle.
  QSslSocket* raw = socket.get();
  QObject::connect(raw, &QSslSocket::encrypted,
                   [done, raw] { completeLater(done, raw->sslConfiguration().nextNegotiatedProtocol()); });
  QObject::connect(raw, &QAbstractSocket::errorOccurred, [done](QAbstractSocket::SocketError e) {
    failLater(done, PingProbeException(PingFailure::tlsFailed,
                                       "TLS handshake failed (socket error " + std::to_string(int(e)) + ")"));
  });
  // Closing the socket from outside (the probe's deadline) must end this wait too.
  QObject::connect(raw, &QAbstractSocket::stateChanged, [done](QAbstractSocket::SocketState s) {
    if (s == QAbstractSocket::UnconnectedState) {
      failLater(done, PingProbeException(PingFailure::tlsFailed, "socket closed during the TLS handshake"));
    }
  });
  const OpenWait open(openWaits_, done);
  raw->startClientEncryption();
  QByteArray negotiated = co_await done.future();
  // Without this, the abort at the end of measureEndpoint would trigger the stateChanged handler
  // of a finished wait.
  raw->disconnect();
  co_return negotiated;
}

// The server's own pair comes first and is always there, so the list is never empty. Up to two
// HTTP/2 profiles with an address follow, using the server's domain when they have no TLS name.
// The same address under another TLS name counts as a separate endpoint.
QList<std::pair<QString, QString>> ServerPingService::endpointsOf(const model::Server& server) {
  QList<std::pair<QString, QString>> endpoints{{server.ipAddress, server.domain}};
  for (const auto& profile : server.connectionProfiles) {
    if (endpoints.size() >= kMaxEndpoints) break;
    if (profile.protocol != model::VpnProtocol::http2 || text::isBlank(profile.address)) continue;
    std::pair<QString, QString> endpoint{profile.address, profile.tlsName.value_or(server.domain)};
    if (!endpoints.contains(endpoint)) endpoints.append(std::move(endpoint));
  }
  return endpoints;
}

ScopedTask<std::optional<int>> ServerPingService::measureEndpoint(QString address, ServerPingPurpose,
                                                                   QString tlsName) {
  // Both texts must parse, so a blank TLS name means no measurement and no socket.
  const auto endpoint = ServerEndpointParser::parse(address);
  const auto tls = ServerEndpointParser::parse(tlsName);
  if (!endpoint || !tls) co_return std::nullopt;

  const auto start = clock_.monotonic();
  ProbeSocket socket;
  std::optional<int> latency;
  try {
    socket = co_await connector_.connectSocket(endpoint->host, endpoint->port, timeout_);
    // One budget covers both steps: with a limit of 1000 ms and a connect of 300 ms, the handshake
    // gets 700 ms.
    const auto remaining = timeout_ - (clock_.monotonic() - start);
    if (remaining <= 0us) fail(PingFailure::handshakeTimedOut, kDeadlineExceeded);
    QByteArray negotiated;
    try {
      negotiated = co_await withTimeout(connector_.secureSocket(socket, tls->host, kOfferedProtocols), remaining, timers_);
    } catch (const TimeoutException&) {
      fail(PingFailure::handshakeTimedOut, kDeadlineExceeded);
    }
    if (negotiated != kHttp2) fail(PingFailure::noHttp2, kNoHttp2);
    const auto elapsed = duration_cast<milliseconds>(clock_.monotonic() - start);
    // Whole milliseconds, rounded down but at least 1: 12.9 ms gives 12 and 0.4 ms gives 1.
    latency = std::max<int>(1, static_cast<int>(elapsed.count()));
  } catch (...) {
    // Every failure, whatever its kind, reads as "no latency".
    latency.reset();
  }
  // After a handshake timeout, closing the socket ends a secureSocket wait that is still open,
  // through its stateChanged handler.
  if (socket) socket->abort();
  co_return latency;
}

// Not a coroutine itself: its parameters are gone once it returns, so the job given to the runner
// carries copies.
QCoro::Task<std::optional<int>> ServerPingService::probeEndpoint(QString address, ServerPingPurpose purpose,
                                                                 QString tlsName) {
  if (runner_ == nullptr) return measureEndpoint(std::move(address), purpose, std::move(tlsName));
  return runner_->run([this, address, purpose, tlsName] { return measureEndpoint(address, purpose, tlsName); });
}

// Waits for all endpoints and takes the lowest: 40, none and 25 give 25. The result is empty only
// if every endpoint failed.
ScopedTask<std::optional<int>> ServerPingService::measureServer(model::Server server, ServerPingPurpose purpose) {
  const auto endpoints = endpointsOf(server);
  if (endpoints.size() == 1) co_return co_await probeEndpoint(endpoints[0].first, purpose, endpoints[0].second);
  std::vector<QCoro::Task<std::optional<int>>> probes;
  for (const auto& [address, tlsName] : endpoints) probes.push_back(probeEndpoint(address, purpose, tlsName));
  const auto results = co_await whenAll(std::move(probes));
  std::optional<int> best;
  for (const auto& r : results) {
    if (r && (!best || *r < *best)) best = r;
  }
  co_return best;
}

ScopedTask<ServerPingMap> ServerPingService::measureForServers(QList<model::Server> servers) {
  std::vector<QCoro::Task<std::optional<int>>> probes;
  QList<std::int64_t> probed;
  ServerPingMap out;
  out.reserve(servers.size());
  for (const auto& s : servers) {
    // Each server gets an entry up front, so an unavailable one stays in the map with an empty
    // value.
    out.insert(s.id, std::nullopt);
    if (!s.available) continue;
    probed.append(s.id);
    probes.push_back(measureServer(s, ServerPingPurpose::serverListRefresh));
  }
  const auto results = co_await whenAll(std::move(probes));
  for (qsizetype i = 0; i < probed.size(); ++i) out.insert(probed[i], results[static_cast<std::size_t>(i)]);
  co_return out;
}

namespace {

// State shared by the probes, the timers and the caller of one measureUntil run. results and
// unfinished change only until stopped is set; done is completed once.
struct ProgressiveRun {
  Clock* clock = nullptr;
  microseconds start{0};
  ServerPingService::IsEnough isEnough;
  ServerPingMap results;
  ServerIdSet unfinished;
  bool stopped = false;
  TimerHandle periodic;
  TimerHandle capTimer;
  Completer<ProgressivePingResult> done;

  // Cancels the timers but not the running probes, whose late values probeInto drops. Ids left in
  // unfinished had no answer in time, unlike a null in results.
  void stop() {
    if (stopped) return;
    stopped = true;
    periodic.cancel();
    capTimer.cancel();
    done.complete({results, unfinished, clock->monotonic() - start});
  }

  // Runs on each tick, after each finished probe and once after the start. With nothing unfinished
  // it stops without asking isEnough.
  void evaluate() {
    if (stopped) return;
    if (unfinished.isEmpty() || isEnough(ServerPingMap(results), clock->monotonic() - start)) stop();
  }
};

// Shares ownership of run, since a probe can outlast the measurement. A failure is recorded as an
// empty value and still leaves unfinished; otherwise the run could wait until the cap for a probe
// already over.
QCoro::Task<void> probeInto(std::shared_ptr<ProgressiveRun> run, QCoro::Task<std::optional<int>> probe,
                            std::int64_t id) {
  std::optional<int> value;
  try {
    value = co_await std::move(probe);
  } catch (...) {
    value.reset();
  }
  if (run->stopped) co_return;
  run->results.insert(id, value);
  run->unfinished.remove(id);
  run->evaluate();
}

}  // namespace

ScopedTask<ProgressivePingResult> ServerPingService::measureUntil(QList<model::Server> servers, microseconds cap,
                                                                   IsEnough isEnough) {
  auto run = std::make_shared<ProgressiveRun>();
  run->clock = &clock_;
  run->start = clock_.monotonic();
  run->isEnough = std::move(isEnough);
  // Every available id must be in unfinished before the first probe starts; one that ended at once
  // would otherwise find the set empty and stop the run too early.
  for (const auto& s : servers) {
    if (!s.available) {
      run->results.insert(s.id, std::nullopt);
    } else {
      run->unfinished.insert(s.id);
    }
  }
  // run owns the timers, so callbacks owning run would form a cycle.
  std::weak_ptr<ProgressiveRun> weak = run;
  run->periodic = timers_.startPeriodic(kStopRulePeriod, [weak] {
    if (auto r = weak.lock()) r->evaluate();
  });
  run->capTimer = timers_.startTimer(cap, [weak] {
    if (auto r = weak.lock()) r->stop();
  });
  for (const auto& s : servers) {
    // A probe can end without suspending, for instance on an unparsable address, and satisfy the
    // stop rule inside this loop. The remaining servers are then not probed and stay in
    // unfinished.
    if (!s.available || run->stopped) continue;
    spawnGuarded(probeInto(run, measureServer(s, ServerPingPurpose::smartConnectSelection), s.id),
                 "progressive latency probe");
  }
  // With no available server no probe will report, so this call completes the run at once instead
  // of at the first tick.
  run->evaluate();
  co_return co_await run->done.future();
}

}  // namespace tovrin
