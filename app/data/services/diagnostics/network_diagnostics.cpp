/*
 * Runs the connection checks one step after another and turns each outcome, failures included,
 * into ProbeResult records. run calls stepBody for each step; the group checks gather several
 * probes and await them together, and the probes catch their own exceptions so that one failure
 * doesn't spoil the rest. Results go to deps_.reports as events, to the onStep callback and into
 * the returned DiagnosticsRun. QtNetworkProbes makes the real network calls and signals trouble
 * with typed exceptions, which failure and classifyError translate into an outcome and an error
 * code.
 */
#include "data/services/diagnostics/network_diagnostics.h"

#include "common/async/errors.h"
#include "common/async/task.h"
#include "data/services/server_endpoint_parser.h"
#include "kelvo/build_config.h"

#include <platform/tcp_connect.h>

#include <QHostInfo>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cerrno>
#include <set>

namespace tovrin {

namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

const QString kSucceeded = QStringLiteral("succeeded");
const QString kFailed = QStringLiteral("failed");
const QString kTimeout = QStringLiteral("timeout");
const QString kStageApi = QStringLiteral("api");
const QString kStageDns = QStringLiteral("dns");
const QString kStageTcp = QStringLiteral("tcp");
const QString kStageTls = QStringLiteral("tls");
const QString kServerProbe = QStringLiteral("server_probe");
const QByteArray kHttp2 = QByteArrayLiteral("h2");

// The same conditions under their BSD/macOS, Linux and Windows Sockets numbers.
constexpr int kUnreachable[] = {51, 65, 101, 113, 10051, 10065};
constexpr int kReset[] = {54, 104, 10054};
constexpr int kTimedOut[] = {60, 110, 10060};
constexpr int kRefused[] = {61, 111, 10061};

template <std::size_t N>
bool oneOf(int value, const int (&list)[N]) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Rethrowing is how the type behind an exception_ptr is found. `error` must not be null, since
// rethrowing a null pointer is undefined.
bool isTimeout(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutException&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isUnspecified(const QHostAddress& address) {
  const QString text = address.toString();
  return text == u"0.0.0.0" || text == u"::";
}

std::vector<QString> distinct(const std::vector<QString>& hosts) {
  std::vector<QString> out;
  for (const QString& host : hosts) {
    if (std::find(out.begin(), out.end(), host) == out.end()) out.push_back(host);
  }
  return out;
}

QUrl httpsUrl(const QString& host, const QString& path) {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(host);
  url.setPath(path);
  return url;
}

// Handlers are cut before abort, because abort changes the socket's state and would otherwise call
// them during teardown. deleteLater leaves the deletion to the event loop, so the last owner may
// let go even inside one of the socket's own signals.
DiagnosticSocket makeSocket() {
  return DiagnosticSocket(new QSslSocket, [](QSslSocket* socket) {
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
  });
}

// Accepts the null socket left by a failed connect. abort drops the connection at once, while the
// object lives on until its last owner lets go.
void closeQuietly(const DiagnosticSocket& socket) {
  if (socket) socket->abort();
}

[[noreturn]] void throwSocket(const char* what, std::optional<int> osError = std::nullopt) {
  throw ProbeSocketError(what, osError);
}

[[noreturn]] void throwTls(const char* what, bool handshake) { throw ProbeTlsError(what, handshake); }
// Thrown through functions: g++ 12 rejects string literals in throw expressions of coroutines.
[[noreturn]] void throwTimeout(const char* what) { throw TimeoutException(what); }
[[noreturn]] void throwHttp(const char* what) { throw ProbeHttpError(what); }
[[noreturn]] void throwMissing(const char* what) { throw std::logic_error(what); }

// Keep the probe object alive while one of its calls runs.
QCoro::Task<QList<QHostAddress>> keptLookup(std::shared_ptr<QtNetworkProbes> self, QString host) {
  co_return co_await self->lookup(std::move(host));
}
QCoro::Task<int> keptHttps(std::shared_ptr<QtNetworkProbes> self, QUrl url, milliseconds timeout) {
  co_return co_await self->httpsProbe(std::move(url), timeout);
}
QCoro::Task<DiagnosticSocket> keptConnect(std::shared_ptr<QtNetworkProbes> self, QString host, int port,
                                          milliseconds timeout) {
  co_return co_await self->connect(std::move(host), port, timeout);
}
QCoro::Task<QByteArray> keptSecure(std::shared_ptr<QtNetworkProbes> self, DiagnosticSocket socket,
                                   QString serverName, bool acceptAny) {
  co_return co_await self->secure(std::move(socket), std::move(serverName), acceptAny);
}

}  // namespace

// ---- results ----

QString diagnosticStepName(DiagnosticStep step) {
  switch (step) {
    case DiagnosticStep::network: return QStringLiteral("network");
    case DiagnosticStep::internet: return QStringLiteral("internet");
    case DiagnosticStep::dns: return QStringLiteral("dns");
    case DiagnosticStep::api: return QStringLiteral("api");
    case DiagnosticStep::servers: return QStringLiteral("servers");
  }
  return QString();
}

// Absent optional fields are left out of the event, not written as null. A timed-out lookup, for
// example, carries target, duration_ms and error_code but no count.
Json ProbeResult::toEvent() const {
  Json event = Json::object();
  event["name"] = "diagnostic_check";
  event["operation"] = operation.toStdString();
  event["stage"] = stage.toStdString();
  event["outcome"] = outcome.toStdString();
  if (target) event["target"] = target->toStdString();
  if (serverId) event["server_id"] = serverId->toStdString();
  if (durationMs) event["duration_ms"] = *durationMs;
  if (errorCode) event["error_code"] = errorCode->toStdString();
  if (count) event["count"] = *count;
  if (httpStatus) event["http_status"] = *httpStatus;
  if (network) {
    event["network"] = *network;
    if (network->is_object() && network->contains("type")) event["network_type"] = (*network)["type"];
  }
  return event;
}

// A missing step reads as an empty list, so callers need no check of their own. The reference to a
// stored list lasts as long as the run keeps that list.
const std::vector<ProbeResult>& DiagnosticsRun::of(DiagnosticStep step) const {
  static const std::vector<ProbeResult> kNone;
  const auto it = results.find(step);
  return it == results.end() ? kNone : it->second;
}

// Walks kDiagnosticSteps and not the map, so the results come out in the order in which run
// performs the steps.
std::vector<ProbeResult> DiagnosticsRun::all() const {
  std::vector<ProbeResult> out;
  for (DiagnosticStep step : kDiagnosticSteps) {
    const auto& list = of(step);
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

// ---- real probes ----

QtNetworkProbes::QtNetworkProbes(Timers& timers, QSslConfiguration tls) : timers_(timers), tls_(std::move(tls)) {
  // With manual redirects a 301 is itself the answer, so a probe measures the host it was given
  // and not the one that host points to.
  http_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  http_.setCookieJar(nullptr);
}

NetworkProbes QtNetworkProbes::probes() {
  // shared_from_this needs an object already held by a shared_ptr and throws std::bad_weak_ptr
  // otherwise. Each function below holds a share, so the object lives at least as long as they do.
  std::shared_ptr<QtNetworkProbes> self = shared_from_this();
  NetworkProbes p;
  p.lookup = [self](QString host) { return keptLookup(self, std::move(host)); };
  p.httpsProbe = [self](QUrl url, milliseconds timeout) { return keptHttps(self, std::move(url), timeout); };
  p.connect = [self](QString host, int port, milliseconds timeout) {
    return keptConnect(self, std::move(host), port, timeout);
  };
  p.secure = [self](DiagnosticSocket socket, QString name) {
    return keptSecure(self, std::move(socket), std::move(name), false);
  };
  // Same handshake as `secure`; the last argument alone differs and makes it accept any
  // certificate.
  p.secureNeutral = [self](DiagnosticSocket socket, QString name) {
    return keptSecure(self, std::move(socket), std::move(name), true);
  };
  return p;
}

ScopedTask<QList<QHostAddress>> QtNetworkProbes::lookup(QString host) {
  Completer<QHostInfo> done;
  // Receiver for the callback. If the task is dropped while waiting, destroying this object keeps
  // Qt from delivering a late answer.
  auto context = std::make_unique<QObject>();
  QHostInfo::lookupHost(host, context.get(), [done](const QHostInfo& info) mutable { done.complete(info); });
  const QHostInfo info = co_await done.future();
  // Carries no system error number, so it ends as DNS_FAILED in the dns step and as CONNECT_FAILED
  // when connect makes the lookup.
  if (info.error() != QHostInfo::NoError) throwSocket("name lookup failed");
  co_return info.addresses();
}

// Any HTTP status counts as an answer and is returned; an exception means that no status arrived.
ScopedTask<int> QtNetworkProbes::httpsProbe(QUrl url, milliseconds timeout) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  // Limits how long the transfer may stall. The timer below caps the request as a whole, which a
  // slow trickle of bytes could otherwise stretch.
  request.setTransferTimeout(static_cast<int>(timeout.count()));
  // Every probe measures a fresh connection and leaves none open behind it.
  request.setRawHeader("Connection", "close");
  request.setSslConfiguration(tls_);
  // Disconnecting first keeps abort, which emits finished, from reaching the handler while the
  // reply is being released.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(http_.get(request), [](QNetworkReply* r) {
    r->disconnect();
    r->abort();
    r->deleteLater();
  });
  auto timedOut = std::make_shared<bool>(false);
  Completer<void> done;
  // Queued, so the coroutine resumes from the event loop. Resumed inside the reply's own signal,
  // it would go on to release the object that is still emitting.
  QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [done]() mutable { done.complete(); },
                   Qt::QueuedConnection);
  QNetworkReply* raw = reply.get();
  // This abort ends as OperationCanceledError like any other cancellation; `timedOut` lets the
  // switch below tell them apart.
  TimerHandle timer = timers_.startTimer(timeout, [raw, timedOut] {
    *timedOut = true;
    raw->abort();
  });
  co_await done.future();
  // The callback holds a bare pointer to the reply, so the timer must be off before the reply is
  // released.
  timer.cancel();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Read ahead of error(), because Qt sets an error for 4xx and 5xx answers as well: a 404 is
  // returned as 404, not thrown.
  if (status.isValid() && status.toInt() > 0) co_return status.toInt();
  switch (reply->error()) {
    case QNetworkReply::TimeoutError:
      throwTimeout("HTTPS probe timed out");
    case QNetworkReply::OperationCanceledError:
      if (*timedOut) throwTimeout("HTTPS probe timed out");
      throwSocket("request cancelled");
    case QNetworkReply::ConnectionRefusedError:
      throwSocket("connection refused", ECONNREFUSED);
    case QNetworkReply::RemoteHostClosedError:
      throwSocket("connection closed", ECONNRESET);
    case QNetworkReply::HostNotFoundError:
      throwSocket("host not found");
    case QNetworkReply::SslHandshakeFailedError:
      throwTls("TLS handshake failed", true);
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
      throwHttp("redirect failed");
    default:
      break;
  }
  // Qt numbers connection-level errors below the proxy ones, which start at 101.
  // UnknownNetworkError (99) therefore becomes a socket error, and what lies above ends as
  // HTTP_ERROR.
  if (reply->error() < QNetworkReply::ProxyConnectionRefusedError) throwSocket("network error");
  throwHttp("HTTP request failed");
}

// Makes the TCP connection alone and leaves TLS to secure, so the two stages get separate timings
// and errors. A literal address skips the lookup; for a name, the first address found is the one
// tried. `timeout` starts after the lookup, so a caller needs an outer limit to bound both.
ScopedTask<DiagnosticSocket> QtNetworkProbes::connect(QString host, int port, milliseconds timeout) {
  QString address = host;
  if (!ServerEndpointParser::isIpLiteral(host)) {
    const QList<QHostAddress> found = co_await lookup(host);
    if (found.isEmpty()) throwSocket("name has no address");
    address = found.first().toString();
  }
  Completer<platform::TcpConnectOutcome> done;
  // Timer and attempt complete the same wait, and the first to finish decides. ETIMEDOUT makes an
  // elapsed wait look like a connect that the system itself gave up on.
  TimerHandle timer = timers_.startTimer(timeout, [done]() mutable {
    done.completeError(ProbeSocketError("TCP connect timed out", ETIMEDOUT));
  });
  std::unique_ptr<platform::TcpConnectAttempt> attempt = platform::TcpConnectAttempt::start(
      address, port, [done](platform::TcpConnectOutcome outcome) mutable { done.complete(outcome); });
  const platform::TcpConnectOutcome outcome = co_await done.future();
  attempt.reset();
  if (outcome.descriptor < 0) throwSocket("TCP connect failed", outcome.osError);
  DiagnosticSocket socket = makeSocket();
  // Wraps the connected descriptor, so the socket starts in ConnectedState and is ready for secure
  // without connecting again.
  if (!socket->setSocketDescriptor(static_cast<qintptr>(outcome.descriptor), QAbstractSocket::ConnectedState)) {
    throwSocket("socket not usable");
  }
  co_return socket;
}

// Returns the protocol agreed through ALPN, empty when there is none. The socket stays with the
// caller, who must close it after success and failure alike.
ScopedTask<QByteArray> QtNetworkProbes::secure(DiagnosticSocket socket, QString serverName, bool acceptAny) {
  // The peer may hang up between connect and this call. Starting encryption on a closed socket
  // would bring no signal to end the wait.
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
    throwTls("connection closed before the TLS handshake", true);
  }
  QSslConfiguration config = tls_;
  config.setAllowedNextProtocols({kHttp2});
  // Only the neutral probe, on a socket of its own that carries no data, accepts any certificate.
  config.setPeerVerifyMode(acceptAny ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
  socket->setSslConfiguration(config);
  // The socket was built from a descriptor and knows no host name. This name is sent as SNI, and
  // the certificate is checked against it when verification is on.
  socket->setPeerVerifyName(serverName);

  Completer<QByteArray> done;
  QSslSocket* raw = socket.get();
  QObject::connect(raw, &QSslSocket::encrypted, raw,
                   [done, raw]() mutable { done.complete(raw->sslConfiguration().nextNegotiatedProtocol()); },
                   Qt::QueuedConnection);
  // Queued: the probe closes this socket once the wait ends, never from inside its own signal.
  QObject::connect(
      raw, &QAbstractSocket::errorOccurred, raw,
      [done](QAbstractSocket::SocketError error) mutable {
        // A peer that closes midway counts as a handshake failure, like a protocol or certificate
        // error; other socket errors end as TLS_ERROR.
        const bool handshake = error == QAbstractSocket::SslHandshakeFailedError ||
                               error == QAbstractSocket::RemoteHostClosedError;
        done.completeError(ProbeTlsError("TLS handshake failed", handshake));
      },
      Qt::QueuedConnection);
  // Covers a socket that closes without an error signal, as after closeQuietly; the wait would
  // otherwise stay open.
  QObject::connect(
      raw, &QAbstractSocket::stateChanged, raw,
      [done](QAbstractSocket::SocketState state) mutable {
        if (state == QAbstractSocket::UnconnectedState) {
          done.completeError(ProbeTlsError("connection closed during the TLS handshake", true));
        }
      },
      Qt::QueuedConnection);
  raw->startClientEncryption();
  QByteArray negotiated = co_await done.future();
  // The socket goes back to the caller still open, and its later signals must not reach the
  // finished wait.
  raw->disconnect();
  co_return negotiated;
}

// ---- the checks ----

struct NetworkDiagnostics::RunContext {
  // The run's inputs with defaults filled in. The steps share one copy, so their coroutines don't
  // depend on the caller's arguments.
  std::vector<QString> apiHosts;
  std::vector<QString> control;
  QString neutral;
  milliseconds httpWait{0};
  QList<model::Server> servers;
};

const std::vector<QString>& NetworkDiagnostics::defaultControlHosts() {
  static const std::vector<QString> kHosts = [] {
    std::vector<QString> hosts;
    for (auto host : kelvo::build_config::kReachabilityControlHosts) {
      hosts.push_back(QString::fromLatin1(host.data(), qsizetype(host.size())));
    }
    return hosts;
  }();
  return kHosts;
}

QString NetworkDiagnostics::defaultNeutralHost() {
  const auto name = kelvo::build_config::kReachabilityNeutralServerName;
  return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

NetworkDiagnostics::NetworkDiagnostics(Dependencies deps) : deps_(std::move(deps)) {}

std::shared_ptr<NetworkDiagnostics> NetworkDiagnostics::create(Dependencies deps) {
  return std::shared_ptr<NetworkDiagnostics>(new NetworkDiagnostics(std::move(deps)));
}

// onStep is called twice per step: with null at the start, then with the stored list, even an
// empty one. That pointer refers into the result being built, so a callback that needs the data
// later has to copy it.
ScopedTask<DiagnosticsRun> NetworkDiagnostics::run(RunArgs args) {
  auto context = std::make_shared<RunContext>();
  context->apiHosts = args.apiHosts;
  // An empty list can't be told from one not given, so both bring in the built-in hosts.
  context->control = args.controlHosts.empty() ? defaultControlHosts() : args.controlHosts;
  context->neutral = args.neutralHost.value_or(defaultNeutralHost());
  context->httpWait = args.httpTimeout.value_or(deps_.httpTimeout);
  context->servers = args.servers;

  DiagnosticsRun result;
  for (DiagnosticStep step : kDiagnosticSteps) {
    if (args.onStep) args.onStep(step, nullptr);
    std::vector<ProbeResult> list;
    // A step that throws ends with an empty list and the run goes on. diagnosticVerdictOf takes an
    // empty list as no evidence, not as a failure.
    try {
      list = co_await stepBody(step, context);
    } catch (...) {
      list.clear();
    }
    for (const ProbeResult& probe : list) deps_.reports.record(probe.toEvent());
    const auto& stored = result.results[step] = std::move(list);
    if (args.onStep) args.onStep(step, &stored);
  }
  // Kept with the results because diagnosticVerdictOf needs the hosts actually used to tell
  // control lookups from our own.
  result.controlHosts = context->control;
  co_return result;
}

ScopedTask<std::vector<ProbeResult>> NetworkDiagnostics::stepBody(DiagnosticStep step,
                                                                   std::shared_ptr<RunContext> run) {
  switch (step) {
    case DiagnosticStep::network:
      co_return co_await checkNetwork();
    case DiagnosticStep::internet:
      co_return co_await checkInternet(run);
    case DiagnosticStep::dns: {
      // Both groups are looked up in the same step, so a failure of the API names can be weighed
      // against control names tried under the same conditions.
      std::vector<QString> hosts = run->apiHosts;
      hosts.insert(hosts.end(), run->control.begin(), run->control.end());
      co_return co_await checkDns(std::move(hosts));
    }
    case DiagnosticStep::api:
      co_return co_await checkApi(run);
    case DiagnosticStep::servers:
      co_return co_await checkServers(run);
  }
  co_return std::vector<ProbeResult>{};
}

ScopedTask<std::vector<ProbeResult>> NetworkDiagnostics::checkNetwork() {
  ProbeResult result{.operation = QStringLiteral("network_info"), .stage = kStageApi};
  try {
    // Throwing inside the try sends an unset callback down the same path as a failed or late
    // capture: outcome "failed" with NETWORK_UNKNOWN.
    if (!deps_.captureNetwork) throwMissing("no network context");
    Json network = co_await withTimeout(deps_.captureNetwork(), kNetworkTimeout, deps_.timers);
    result.outcome = kSucceeded;
    result.network = std::move(network);
  } catch (...) {
    result.outcome = kFailed;
    result.errorCode = QStringLiteral("NETWORK_UNKNOWN");
  }
  co_return std::vector<ProbeResult>{result};
}

ScopedTask<std::vector<ProbeResult>> NetworkDiagnostics::checkInternet(std::shared_ptr<RunContext> run) {
  std::vector<QCoro::Task<ProbeResult>> probes;
  for (const QString& host : run->control) {
    // The last argument is false: even a 503 from a control host shows that traffic gets out and
    // an answer comes back.
    probes.push_back(httpsResult(QStringLiteral("internet_probe"), host, QStringLiteral("/"), run->httpWait, false));
  }
  co_return co_await whenAll(std::move(probes));
}

ScopedTask<std::vector<ProbeResult>> NetworkDiagnostics::checkDns(std::vector<QString> hosts) {
  std::vector<QCoro::Task<ProbeResult>> probes;
  // A host that is both an API and a control host is looked up once and gives one result.
  for (const QString& host : distinct(hosts)) probes.push_back(dnsResult(host));
  co_return co_await whenAll(std::move(probes));
}

ScopedTask<std::vector<ProbeResult>> NetworkDiagnostics::checkApi(std::shared_ptr<RunContext> run) {
  std::vector<QCoro::Task<ProbeResult>> probes;
  for (const QString& host : distinct(run->apiHosts)) {
    probes.push_back(httpsResult(QStringLiteral("api_probe"), host, QStringLiteral("/api/v1/config"), run->httpWait,
                                 true));
  }
  std::vector<ProbeResult> results = co_await whenAll(std::move(probes));
  // Added even when there are no API hosts, so the step then still yields one entry.
  results.push_back(co_await appApiResult());
  co_return results;
}

// Failures become results instead of escaping, so checkInternet and checkApi can await a group
// without losing the probes that finished.
ScopedTask<ProbeResult> NetworkDiagnostics::httpsResult(QString operation, QString host, QString path,
                                                         milliseconds wait, bool failOn5xx) {
  const auto start = deps_.clock.monotonic();
  try {
    // The probe applies `wait` itself. The outer limit is longer by kOuterSlack and steps in when
    // the probe doesn't end by its own timer.
    const int status =
        co_await withTimeout(deps_.probes.httpsProbe(httpsUrl(host, path), wait), wait + kOuterSlack, deps_.timers);
    ProbeResult result{.operation = operation,
                       .target = host,
                       .stage = kStageApi,
                       .outcome = kSucceeded,
                       .durationMs = elapsedMs(start),
                       .httpStatus = status};
    // With the flag set, a 404 still succeeds because the server answered, while a 503 fails with
    // HTTP_503. The status is kept in both cases.
    if (failOn5xx && status > 499) {
      result.outcome = kFailed;
      result.errorCode = QStringLiteral("HTTP_%1").arg(status);
    }
    co_return result;
  } catch (...) {
    co_return failure(operation, kStageApi, host, start, std::current_exception());
  }
}

ScopedTask<ProbeResult> NetworkDiagnostics::dnsResult(QString host) {
  const auto start = deps_.clock.monotonic();
  try {
    const QList<QHostAddress> addresses =
        co_await withTimeout(deps_.probes.lookup(host), deps_.dnsTimeout, deps_.timers);
    const bool bogus = std::any_of(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
      return a.isLoopback() || a.isLinkLocal() || isUnspecified(a);
    });
    ProbeResult result{.operation = QStringLiteral("dns_lookup"),
                       .target = host,
                       .stage = kStageDns,
                       .outcome = kSucceeded,
                       .durationMs = elapsedMs(start),
                       .count = addresses.size()};
    if (addresses.isEmpty() || bogus) {
      result.outcome = kFailed;
      result.errorCode = addresses.isEmpty() ? QStringLiteral("DNS_EMPTY") : QStringLiteral("DNS_BOGUS_ADDRESS");
    }
    co_return result;
  } catch (...) {
    co_return failure(QStringLiteral("dns_lookup"), kStageDns, host, start, std::current_exception(), true);
  }
}

ScopedTask<ProbeResult> NetworkDiagnostics::appApiResult() {
  const QString operation = QStringLiteral("app_api_probe");
  const QString target = QStringLiteral("app");
  const auto start = deps_.clock.monotonic();
  try {
    if (!deps_.appApiProbe) throwMissing("no application API probe");
    const bool ok = co_await withTimeout(deps_.appApiProbe(), kAppApiTimeout, deps_.timers);
    // A false answer is a failure without an error code; an exception gets one from classifyError.
    co_return ProbeResult{.operation = operation,
                          .target = target,
                          .stage = kStageApi,
                          .outcome = ok ? kSucceeded : kFailed,
                          .durationMs = elapsedMs(start)};
  } catch (...) {
    co_return failure(operation, kStageApi, target, start, std::current_exception());
  }
}

ScopedTask<std::vector<ProbeResult>> NetworkDiagnostics::checkServers(std::shared_ptr<RunContext> run) {
  std::vector<QCoro::Task<std::vector<ProbeResult>>> probes;
  for (const model::Server& server : run->servers) {
    // Counts probes already gathered, so servers skipped by the next test use up no slot.
    if (probes.size() >= kMaxServers) break;
    if (!server.managed || !server.available) continue;
    probes.push_back(probeServer(server, run->neutral));
  }
  const std::vector<std::vector<ProbeResult>> lists = co_await whenAll(std::move(probes));
  std::vector<ProbeResult> out;
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
  co_return out;
}

// connect times its TCP part itself. The outer limit also covers a name lookup, which runs before
// that timer starts.
ScopedTask<DiagnosticSocket> NetworkDiagnostics::connectWithin(QString host, int port) {
  co_return co_await withTimeout(deps_.probes.connect(std::move(host), port, deps_.connectTimeout),
                                 deps_.connectTimeout + kOuterSlack, deps_.timers);
}

// Gives one result when an endpoint is unusable or TCP fails, otherwise one for tcp and one for
// tls. TCP goes to ipAddress, while the TLS name comes from domain. diagnosticVerdictOf counts
// results by stage, so a server must not add a second one to either stage.
ScopedTask<std::vector<ProbeResult>> NetworkDiagnostics::probeServer(model::Server server, QString neutral) {
  const std::optional<QString> serverId = server.remoteId;
  const std::optional<ServerEndpoint> address = ServerEndpointParser::parse(server.ipAddress);
  const std::optional<ServerEndpoint> domain = ServerEndpointParser::parse(server.domain);
  // Filed under the tcp stage, so a server without usable endpoints counts as not reached in the
  // verdict.
  if (!address || !domain) {
    co_return std::vector<ProbeResult>{ProbeResult{.operation = kServerProbe,
                                                   .serverId = serverId,
                                                   .stage = kStageTcp,
                                                   .outcome = kFailed,
                                                   .errorCode = QStringLiteral("NO_ENDPOINT")}};
  }

  const auto startA = deps_.clock.monotonic();
  DiagnosticSocket plain;
  std::exception_ptr connectError;
  try {
    plain = co_await connectWithin(address->host, address->port);
  } catch (...) {
    connectError = std::current_exception();
  }
  if (connectError) {
    co_return std::vector<ProbeResult>{
        failure(kServerProbe, kStageTcp, std::nullopt, startA, connectError, false, serverId)};
  }
  std::vector<ProbeResult> results{ProbeResult{.operation = kServerProbe,
                                               .serverId = serverId,
                                               .stage = kStageTcp,
                                               .outcome = kSucceeded,
                                               .durationMs = elapsedMs(startA)}};

  const auto startB = deps_.clock.monotonic();
  // TLS gets the time that TCP left over: with a connectTimeout of 5 s and 1.2 s spent, 3.8 s
  // remain. kMinTlsBudget is the floor, so a slow connect can't leave a zero or negative wait.
  const auto budget = std::max<std::chrono::microseconds>(deps_.connectTimeout - (startB - startA), kMinTlsBudget);
  QByteArray negotiated;
  // Carried out of the handler because co_await isn't allowed inside a catch block, and the
  // neutral probe below has to be awaited.
  std::exception_ptr tlsError;
  try {
    negotiated = co_await withTimeout(deps_.probes.secure(plain, domain->host), budget, deps_.timers);
  } catch (...) {
    tlsError = std::current_exception();
  }
  // Ends a handshake still running after its wait.
  closeQuietly(plain);
  if (!tlsError) {
    ProbeResult tls{.operation = kServerProbe,
                    .serverId = serverId,
                    .stage = kStageTls,
                    .outcome = kSucceeded,
                    .durationMs = elapsedMs(startB)};
    // The handshake itself worked, but h2 wasn't agreed; an empty protocol lands here too. It
    // counts as a tls failure in the verdict yet starts no neutral probe.
    if (negotiated != kHttp2) {
      tls.outcome = kFailed;
      tls.errorCode = QStringLiteral("ALPN_MISMATCH");
    }
    results.push_back(std::move(tls));
    co_return results;
  }
  // Its event goes straight to deps_.reports and stays out of `results`, so it can't change the
  // tcp and tls counts behind the verdict.
  co_await probeNeutralName(serverId.value_or(QString()), address->host, address->port, neutral);
  results.push_back(failure(kServerProbe, kStageTls, std::nullopt, startB, tlsError, false, serverId));
  co_return results;
}

// Repeats the handshake on a new connection to the same address, with `neutral` as the server name
// and any certificate accepted. If it succeeds where the first one failed, the two events together
// point to the name or the certificate, not the address.
ScopedTask<void> NetworkDiagnostics::probeNeutralName(QString serverId, QString host, int port, QString neutral) {
  const QString operation = QStringLiteral("server_neutral_probe");
  const std::optional<QString> id = serverId.isEmpty() ? std::nullopt : std::optional<QString>(serverId);
  const auto startC = deps_.clock.monotonic();
  DiagnosticSocket socket;
  std::optional<ProbeResult> result;
  std::exception_ptr error;
  try {
    socket = co_await connectWithin(host, port);
    // A success is timed from here and covers the handshake alone; a failure is timed from startC
    // and includes the connect.
    const auto startD = deps_.clock.monotonic();
    co_await withTimeout(deps_.probes.secureNeutral(socket, neutral), deps_.connectTimeout, deps_.timers);
    result = ProbeResult{.operation = operation,
                         .target = neutral,
                         .serverId = id,
                         .stage = kStageTls,
                         .outcome = kSucceeded,
                         .durationMs = elapsedMs(startD)};
  } catch (...) {
    error = std::current_exception();
  }
  closeQuietly(socket);
  // Exactly one of `error` and `result` is set before this line, so `result` holds a value when it
  // is dereferenced below.
  if (error) result = failure(operation, kStageTls, neutral, startC, error, false, id);
  deps_.reports.record(result->toEvent());
}

ProbeResult NetworkDiagnostics::failure(QString operation, QString stage, std::optional<QString> target,
                                        std::chrono::microseconds startedAt, std::exception_ptr error, bool dnsStage,
                                        std::optional<QString> serverId) const {
  ProbeResult result{.operation = std::move(operation),
                     .target = std::move(target),
                     .serverId = std::move(serverId),
                     .stage = stage,
                     .outcome = isTimeout(error) ? kTimeout : kFailed,
                     .durationMs = elapsedMs(startedAt)};
  // `stage` was copied into the result and not moved, because it is still needed here to build the
  // code.
  result.errorCode = classifyError(error, dnsStage, stage);
  return result;
}

// Whole milliseconds, rounded down: 1999 µs gives 1. The clock is monotonic, so a change of the
// system time doesn't distort it.
std::int64_t NetworkDiagnostics::elapsedMs(std::chrono::microseconds startedAt) const {
  return duration_cast<milliseconds>(deps_.clock.monotonic() - startedAt).count();
}

QString NetworkDiagnostics::classifyError(std::exception_ptr error, bool dnsStage, const QString& stage) {
  // Built from the stage in use: "tcp" gives TCP_TIMEOUT and "api" gives API_TIMEOUT.
  const QString stageTimeout = stage.toUpper() + QStringLiteral("_TIMEOUT");
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutException&) {
    return dnsStage ? QStringLiteral("DNS_TIMEOUT") : stageTimeout;
  } catch (const ProbeTlsError& e) {
    return e.handshake() ? QStringLiteral("TLS_HANDSHAKE_FAILED") : QStringLiteral("TLS_ERROR");
  } catch (const ProbeSocketError& e) {
    if (dnsStage) return QStringLiteral("DNS_FAILED");
    // -1 is in none of the lists, so an error without a system number ends as CONNECT_FAILED. 111
    // gives CONNECTION_REFUSED, and 110 gives the stage's time-out code, the same one an elapsed
    // wait gets.
    const int os = e.osError().value_or(-1);
    if (oneOf(os, kUnreachable)) return QStringLiteral("NO_ROUTE");
    if (oneOf(os, kReset)) return QStringLiteral("CONNECTION_RESET");
    if (oneOf(os, kTimedOut)) return stageTimeout;
    if (oneOf(os, kRefused)) return QStringLiteral("CONNECTION_REFUSED");
    return QStringLiteral("CONNECT_FAILED");
  } catch (const ProbeHttpError&) {
    return QStringLiteral("HTTP_ERROR");
  } catch (...) {
    return QStringLiteral("ERROR");
  }
}

}  // namespace tovrin
