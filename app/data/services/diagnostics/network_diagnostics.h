#pragma once

#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include "common/diagnostics/diagnostic_event_sink.h"
#include "common/json/json.h"
#include "common/time/clock.h"
#include "data/model/server.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tovrin {

// The checks of one run, in run order.
enum class DiagnosticStep { network, internet, dns, api, servers };
inline constexpr DiagnosticStep kDiagnosticSteps[] = {DiagnosticStep::network, DiagnosticStep::internet,
                                                      DiagnosticStep::dns, DiagnosticStep::api,
                                                      DiagnosticStep::servers};
QString diagnosticStepName(DiagnosticStep step);

// One probe's outcome.
struct ProbeResult {
  QString operation{};
  std::optional<QString> target{};
  std::optional<QString> serverId{};
  QString stage{};
  QString outcome{};  // "succeeded", "failed" or "timeout"
  std::optional<std::int64_t> durationMs{};
  std::optional<QString> errorCode{};
  std::optional<std::int64_t> count{};
  std::optional<int> httpStatus{};
  std::optional<Json> network{};

  bool succeeded() const { return outcome == u"succeeded"; }
  Json toEvent() const;
  bool operator==(const ProbeResult&) const = default;
};

// What one run found.
struct DiagnosticsRun {
  std::map<DiagnosticStep, std::vector<ProbeResult>> results;
  std::vector<QString> controlHosts;

  // The step's results; empty when the step has none.
  const std::vector<ProbeResult>& of(DiagnosticStep step) const;
  // Every result, in step order.
  std::vector<ProbeResult> all() const;
};

// A socket-level failure; `osError` is the operating system's error number when known.
class ProbeSocketError : public std::runtime_error {
 public:
  explicit ProbeSocketError(const std::string& what, std::optional<int> osError = std::nullopt)
      : std::runtime_error(what), osError_(osError) {}
  std::optional<int> osError() const { return osError_; }

 private:
  std::optional<int> osError_;
};

// A TLS failure; `handshake` when the handshake itself failed.
class ProbeTlsError : public std::runtime_error {
 public:
  ProbeTlsError(const std::string& what, bool handshake) : std::runtime_error(what), handshake_(handshake) {}
  bool handshake() const { return handshake_; }

 private:
  bool handshake_;
};

// An HTTP-level failure (also a redirect failure).
class ProbeHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A probe socket; dropping the last reference aborts it and deletes it from the event loop.
using DiagnosticSocket = std::shared_ptr<QSslSocket>;

// The probes' access to the network. Every failure is a ProbeSocketError, ProbeTlsError,
// ProbeHttpError or TimeoutException.
struct NetworkProbes {
  // Name to addresses (all families).
  std::function<QCoro::Task<QList<QHostAddress>>(QString host)> lookup;
  // GET without following redirects; the HTTP status.
  std::function<QCoro::Task<int>(QUrl url, std::chrono::milliseconds timeout)> httpsProbe;
  // A connected TCP socket within the connect limit.
  std::function<QCoro::Task<DiagnosticSocket>(QString host, int port, std::chrono::milliseconds timeout)> connect;
  // A TLS handshake on a connected socket naming the server and offering "h2" only; the
  // negotiated protocol. Normal certificate checks.
  std::function<QCoro::Task<QByteArray>(DiagnosticSocket socket, QString serverName)> secure;
  // The same handshake accepting any certificate; nothing is sent over it.
  std::function<QCoro::Task<QByteArray>(DiagnosticSocket socket, QString serverName)> secureNeutral;
};

// The real probes: the system's name lookup, Qt's HTTP client and TLS sockets, and the
// operating system's TCP connect (for its exact error numbers).
class QtNetworkProbes final : public std::enable_shared_from_this<QtNetworkProbes> {
 public:
  // `tls` holds the trust roots of the normal checks (the system's by default).
  explicit QtNetworkProbes(Timers& timers, QSslConfiguration tls = QSslConfiguration::defaultConfiguration());

  // Functions that keep this object alive while they run.
  NetworkProbes probes();

  ScopedTask<QList<QHostAddress>> lookup(QString host);
  ScopedTask<int> httpsProbe(QUrl url, std::chrono::milliseconds timeout);
  ScopedTask<DiagnosticSocket> connect(QString host, int port, std::chrono::milliseconds timeout);
  ScopedTask<QByteArray> secure(DiagnosticSocket socket, QString serverName, bool acceptAnyCertificate);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  Timers& timers_;
  QSslConfiguration tls_;
  QNetworkAccessManager http_;
  LifetimeScope lifetime_;
};

// The network checks before a support report: network, internet, DNS, the service's API and a
// few VPN servers. Every probe ends in a ProbeResult that is recorded as a "diagnostic_check"
// event; no probe failure escapes. Runs on the GUI thread's event loop without blocking it.
// A run ends quietly, recording nothing more, once its checker is gone.
class NetworkDiagnostics final {
 public:
  static constexpr std::chrono::seconds kDnsTimeout{4};
  static constexpr std::chrono::seconds kHttpTimeout{6};
  static constexpr std::chrono::seconds kConnectTimeout{5};
  static constexpr std::chrono::seconds kNetworkTimeout{2};
  static constexpr std::chrono::seconds kAppApiTimeout{15};
  // Slack over a probe's own limit before the run stops waiting for it.
  static constexpr std::chrono::seconds kOuterSlack{1};
  static constexpr std::chrono::seconds kMinTlsBudget{1};
  static constexpr std::size_t kMaxServers = 6;

  static const std::vector<QString>& defaultControlHosts();
  static QString defaultNeutralHost();

  struct Dependencies {
    NetworkProbes probes;
    // A fresh capture of the network snapshot's map.
    std::function<Future<Json>()> captureNetwork;
    DiagnosticEventSink& reports;
    std::function<QCoro::Task<bool>()> appApiProbe;
    const Clock& clock;
    Timers& timers;
    std::chrono::milliseconds dnsTimeout = kDnsTimeout;
    std::chrono::milliseconds httpTimeout = kHttpTimeout;
    std::chrono::milliseconds connectTimeout = kConnectTimeout;
  };

  using StepCallback = std::function<void(DiagnosticStep step, const std::vector<ProbeResult>* results)>;

  struct RunArgs {
    std::vector<QString> apiHosts;
    std::vector<QString> controlHosts;  // empty: the defaults
    std::optional<std::chrono::milliseconds> httpTimeout;
    std::optional<QString> neutralHost;
    // Twice per step: with no results when it starts, with its results when it ended.
    StepCallback onStep;
    QList<model::Server> servers;
  };

  static std::shared_ptr<NetworkDiagnostics> create(Dependencies deps);

  // Never fails because of a probe.
  ScopedTask<DiagnosticsRun> run(RunArgs args);
  LifetimeScope& lifetimeScope() { return lifetime_; }

  static QString classifyError(std::exception_ptr error, bool dnsStage, const QString& stage);

 private:
  struct RunContext;
  explicit NetworkDiagnostics(Dependencies deps);

  ScopedTask<std::vector<ProbeResult>> stepBody(DiagnosticStep step, std::shared_ptr<RunContext> run);
  ScopedTask<std::vector<ProbeResult>> checkNetwork();
  ScopedTask<std::vector<ProbeResult>> checkInternet(std::shared_ptr<RunContext> run);
  ScopedTask<std::vector<ProbeResult>> checkDns(std::vector<QString> hosts);
  ScopedTask<std::vector<ProbeResult>> checkApi(std::shared_ptr<RunContext> run);
  ScopedTask<std::vector<ProbeResult>> checkServers(std::shared_ptr<RunContext> run);
  ScopedTask<ProbeResult> httpsResult(QString operation, QString host, QString path,
                                       std::chrono::milliseconds wait, bool failOn5xx);
  ScopedTask<ProbeResult> dnsResult(QString host);
  ScopedTask<ProbeResult> appApiResult();
  ScopedTask<std::vector<ProbeResult>> probeServer(model::Server server, QString neutral);
  ScopedTask<void> probeNeutralName(QString serverId, QString host, int port, QString neutral);
  ScopedTask<DiagnosticSocket> connectWithin(QString host, int port);
  ProbeResult failure(QString operation, QString stage, std::optional<QString> target,
                      std::chrono::microseconds startedAt, std::exception_ptr error, bool dnsStage = false,
                      std::optional<QString> serverId = std::nullopt) const;
  std::int64_t elapsedMs(std::chrono::microseconds startedAt) const;

  Dependencies deps_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
