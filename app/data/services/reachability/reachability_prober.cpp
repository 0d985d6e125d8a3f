/*
 * Finds out how far connections get from the current network by probing control hosts, API hosts
 * and nodes one at a time. run() awaits each probe before starting the next, so the checks stand
 * in the order they were made. http() and handshake() wrap the injected functions, time them and
 * turn exceptions into failed checks, so one broken probe does not end the run. production() fills
 * those functions with ProbeHttpClient::get and defaultTls, which turn Qt signals and timers into
 * futures and so need a running event loop.
 */
#include "data/services/reachability/reachability_prober.h"

#include "common/async/future.h"
#include "kelvo/build_config.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTimer>

namespace tovrin {

namespace {

using std::chrono::milliseconds;

constexpr quint16 kDefaultPort = 443;

// run() compares outcomes and stages with these texts, so an injected probe has to return exactly
// the same spellings.
const QString kSucceeded = QStringLiteral("succeeded");
const QString kTimeout = QStringLiteral("timeout");
const QString kReset = QStringLiteral("reset");
const QString kFailed = QStringLiteral("failed");
const QString kStageHttp = QStringLiteral("http");
const QString kStageTcp = QStringLiteral("tcp");
const QString kStageTls = QStringLiteral("tls");

// `failed` carries no reason; the caller reads it from the socket's error() afterwards.
enum class Step { done, timedOut, failed };

// Leaves the deletion to the event loop, so an object is not destroyed while one of its own events
// is still being handled.
struct DeleteLater {
  void operator()(QObject* o) const { o->deleteLater(); }
};

// Only a close by the peer and a time-out have an outcome of their own; a refused connection or an
// unknown host is "failed".
QString socketOutcome(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
      return kReset;
    case QAbstractSocket::SocketTimeoutError:
      return kTimeout;
    default:
      return kFailed;
  }
}

// Waits for `success` of the socket, an error or the time-out. Everything arrives queued, so the
// waiting coroutine never resumes inside the socket's own signal.
template <class Signal>
Future<Step> stepOf(QSslSocket* socket, Signal success, milliseconds timeout) {
  // The socket is the context object of both connections and of the timer, so they end with it.
  // None of them is removed once the step is over: the connect step's error handler and timer can
  // still call complete() on their own completer during the TLS step.
  Completer<Step> done;
  QObject::connect(socket, success, socket, [done]() mutable { done.complete(Step::done); }, Qt::QueuedConnection);
  QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [done]() mutable { done.complete(Step::failed); },
                   Qt::QueuedConnection);
  QTimer::singleShot(timeout, socket, [done]() mutable { done.complete(Step::timedOut); });
  return done.future();
}

// QHostAddress stays null for a text it cannot parse as an IP address, so host names are told
// apart without a DNS lookup.
bool isIpLiteral(const QString& host) { return !QHostAddress(host).isNull(); }

}  // namespace

Json ReachabilityCheck::toJson() const {
  return Json{{"kind", kind.toStdString()},
              {"zone", zone.toStdString()},
              {"stage", stage.toStdString()},
              {"outcome", outcome.toStdString()},
              {"duration_ms", durationMs}};
}

ReachabilityProber::ReachabilityProber(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<ReachabilityProber> ReachabilityProber::production(const Clock& clock) {
  // Shared because std::function needs a copyable callable and the client owns a network manager
  // that cannot be copied. The lambda keeps the client alive as long as the prober holds it.
  auto http = std::make_shared<ProbeHttpClient>();
  std::vector<QString> controls;
  for (auto host : kelvo::build_config::kReachabilityControlHosts) {
    controls.push_back(QString::fromLatin1(host.data(), qsizetype(host.size())));
  }
  const auto neutral = kelvo::build_config::kReachabilityNeutralServerName;
  // The clock is held by reference and has to outlive the prober.
  return std::make_unique<ReachabilityProber>(Dependencies{
      .httpGet = [http](QUrl url, milliseconds timeout) { return http->get(std::move(url), timeout); },
      .tls = &ReachabilityProber::defaultTls,
      .clock = clock,
      .timeout = kDefaultTimeout,
      .controlHosts = std::move(controls),
      .neutralServerName = QString::fromLatin1(neutral.data(), qsizetype(neutral.size())),
  });
}

// The scheme is added only so that QUrl can parse the rest: "[::1]:8443" gives "::1" and 8443, and
// "::1" without brackets is not a valid authority and gives none.
std::optional<std::pair<QString, quint16>> ReachabilityProber::split(const QString& address) {
  const QUrl url(QStringLiteral("tcp://") + address.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const int port = url.port(kDefaultPort);
  if (port <= 0 || port > 65535) return std::nullopt;
  return std::pair{url.host(), quint16(port)};
}

// Empty labels are dropped first, so a trailing dot does not count: "Edge.Nodes.Test." gives
// "nodes.test". A host of one label stays whole.
QString ReachabilityProber::zoneOf(const QString& host) {
  QStringList labels = host.toLower().split(QLatin1Char('.'), Qt::SkipEmptyParts);
  if (labels.size() > 2) labels = labels.mid(labels.size() - 2);
  return labels.join(QLatin1Char('.'));
}

// The monotonic clock keeps durations right when the wall clock is changed. Fractions are cut off:
// 1999 microseconds are 1 ms.
std::int64_t ReachabilityProber::elapsedMs(microseconds start) const {
  return std::chrono::duration_cast<milliseconds>(deps_.clock.monotonic() - start).count();
}

ScopedTask<ReachabilityCheck> ReachabilityProber::http(QString kind, QString zone, QUrl url) {
  const auto start = deps_.clock.monotonic();
  // Stays in place when the probe throws, because the assignment below then never happens.
  ProbeOutcome outcome{kFailed, kStageHttp};
  try {
    outcome = co_await deps_.httpGet(std::move(url), deps_.timeout);
  } catch (...) {
  }
  co_return ReachabilityCheck{std::move(kind), std::move(zone), kStageHttp, outcome.outcome, elapsedMs(start)};
}

ScopedTask<ReachabilityCheck> ReachabilityProber::handshake(QString kind, QString zone, QString host, quint16 port,
                                                            QString serverName, bool neutral) {
  const auto start = deps_.clock.monotonic();
  // A probe that throws is reported at the TCP stage, so run() does not follow it with a neutral
  // handshake.
  ProbeOutcome outcome{kFailed, kStageTcp};
  try {
    outcome = co_await deps_.tls(std::move(host), port, std::move(serverName), neutral, deps_.timeout);
  } catch (...) {
    outcome = ProbeOutcome{kFailed, kStageTcp};
  }
  co_return ReachabilityCheck{std::move(kind), std::move(zone), outcome.stage, outcome.outcome, elapsedMs(start)};
}

ScopedTask<ReachabilityRunResult> ReachabilityProber::run(std::vector<QString> apiBases,
                                                          std::vector<ReachabilityNode> nodes) {
  ReachabilityRunResult result;
  for (const QString& host : deps_.controlHosts) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPath(QStringLiteral("/"));
    result.checks.push_back(co_await http(QStringLiteral("control"), QStringLiteral("control"), url));
  }
  // Has to come before the API and node checks are appended, as it looks at every check so far.
  // Without control hosts the result is false.
  result.internetOk = std::any_of(result.checks.begin(), result.checks.end(),
                                  [](const ReachabilityCheck& c) { return c.outcome == kSucceeded; });

  std::size_t apiCount = 0;
  for (const QString& base : apiBases) {
    if (apiCount >= kMaxApiHosts) break;
    const QUrl parsed(base);
    // Skipped bases do not use up the limit: an IP address followed by five host names still gives
    // four checks.
    if (!parsed.isValid() || parsed.host().isEmpty() || isIpLiteral(parsed.host())) continue;
    ++apiCount;
    // Only host and port are taken from the base; scheme and path are replaced. A base without a
    // port gives -1 here, which leaves the new URL without one too.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(parsed.host());
    url.setPort(parsed.port());
    url.setPath(QStringLiteral("/up"));
    result.checks.push_back(co_await http(QStringLiteral("api"), zoneOf(parsed.host()), url));
  }

  bool altDone = false;
  // The limit counts list positions, not probes: if the first of five nodes has an unusable
  // address, only the second and third are probed.
  for (std::size_t i = 0; i < nodes.size() && i < kMaxNodes; ++i) {
    const ReachabilityNode& node = nodes[i];
    const auto target = split(node.address);
    if (!target) continue;
    const auto& [host, port] = *target;
    const ReachabilityCheck check =
        co_await handshake(QStringLiteral("node"), zoneOf(node.tlsName), host, port, node.tlsName, false);
    result.checks.push_back(check);
    // TCP worked but the handshake did not. Trying the same host and port with the neutral name,
    // and with no certificate check, shows whether the failure depends on the name and certificate
    // or hits any handshake there.
    if (check.outcome != kSucceeded && check.stage == kStageTls) {
      result.checks.push_back(co_await handshake(QStringLiteral("node_neutral"), QStringLiteral("neutral"), host, port,
                                                 deps_.neutralServerName, true));
    }
    // At most one alternative name is probed per run, on the first usable node that has one,
    // whether or not its main handshake succeeded.
    if (node.altTlsName && !node.altTlsName->isEmpty() && !altDone) {
      altDone = true;
      result.checks.push_back(co_await handshake(QStringLiteral("node_alt"), zoneOf(*node.altTlsName), host, port,
                                                 *node.altTlsName, false));
    }
  }
  co_return result;
}

QCoro::Task<ProbeOutcome> ReachabilityProber::defaultTls(QString host, quint16 port, QString serverName,
                                                         bool acceptAnyCertificate, milliseconds timeout) {
  std::unique_ptr<QSslSocket, DeleteLater> socket(new QSslSocket);
  // The listeners are in place before connectToHost(), so no signal can be missed. Each step gets
  // the full time-out: with 5000 ms a probe can take about 10 seconds.
  const Future<Step> connected = stepOf(socket.get(), &QAbstractSocket::connected, timeout);
  socket->connectToHost(host, port);
  const Step tcp = co_await connected;
  if (tcp != Step::done) {
    const ProbeOutcome outcome{tcp == Step::timedOut ? kTimeout : socketOutcome(socket->error()), kStageTcp};
    socket->abort();
    co_return outcome;
  }
  // Has to be set before the encryption starts. Otherwise a client socket checks the certificate,
  // and one that does not match the name ends the handshake with an error.
  if (acceptAnyCertificate) socket->setPeerVerifyMode(QSslSocket::VerifyNone);
  // The name goes into the server name indication and the certificate check.
  socket->setPeerVerifyName(serverName);
  const Future<Step> encrypted = stepOf(socket.get(), &QSslSocket::encrypted, timeout);
  socket->startClientEncryption();
  const Step tls = co_await encrypted;
  // From here on the stage is "tls" whatever happens. A peer closing during the handshake gives
  // "reset", a rejected certificate "failed".
  ProbeOutcome outcome{kSucceeded, kStageTls};
  if (tls == Step::timedOut) {
    outcome.outcome = kTimeout;
  } else if (tls == Step::failed) {
    const auto error = socket->error();
    const bool socketLevel = error == QAbstractSocket::RemoteHostClosedError ||
                             error == QAbstractSocket::SocketTimeoutError || error == QAbstractSocket::NetworkError;
    outcome.outcome = socketLevel ? socketOutcome(error) : kFailed;
  }
  socket->abort();
  co_return outcome;
}

// Once the reply has finished, the status code is looked at before the error.
ScopedTask<ProbeOutcome> ProbeHttpClient::get(QUrl url, milliseconds timeout) {
  QNetworkRequest request(url);
  // A redirect is itself an answer from the host, and following it would measure another one.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // A cached answer would say nothing about the network.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setTransferTimeout(int(timeout.count()));
  std::unique_ptr<QNetworkReply, DeleteLater> reply(manager_.get(request));
  Completer<bool> finished;
  // Tells an abort by the timer below from other endings; shared because the timer's lambda and
  // this coroutine both hold it.
  auto timedOut = std::make_shared<bool>(false);
  QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(),
                   [finished]() mutable { finished.complete(true); }, Qt::QueuedConnection);
  // Opening, sending and reading are each bounded by the transfer time-out; this bounds the whole.
  QTimer::singleShot(timeout * 3, reply.get(), [r = reply.get(), timedOut] {
    *timedOut = true;
    r->abort();
  });
  co_await finished.future();
  // Qt also sets an error for statuses such as 404 or 500, so this test comes first: a status
  // means the host was reached, even if the body was cut off later.
  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) co_return ProbeOutcome{kSucceeded, kStageHttp};
  const auto error = reply->error();
  // Qt's transfer time-out may end the reply as a cancelled operation, so that error counts as a
  // time-out too.
  if (*timedOut || error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError) {
    co_return ProbeOutcome{kTimeout, kStageHttp};
  }
  if (error == QNetworkReply::RemoteHostClosedError) co_return ProbeOutcome{kReset, kStageHttp};
  co_return ProbeOutcome{kFailed, kStageHttp};
}

}  // namespace tovrin
