#pragma once

#include "common/async/lifetime_scope.h"
#include "common/json/json.h"
#include "common/time/clock.h"

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tovrin {

struct ReachabilityCheck {
  QString kind;
  QString zone;
  QString stage;
  QString outcome;
  std::int64_t durationMs = 0;

  Json toJson() const;
  bool operator==(const ReachabilityCheck&) const = default;
};

struct ReachabilityRunResult {
  bool internetOk = false;
  std::vector<ReachabilityCheck> checks;
};

// One of the service's servers to probe.
struct ReachabilityNode {
  QString address;
  QString tlsName;
  std::optional<QString> altTlsName;
};

// What one network step gave: its outcome ("succeeded", "timeout", "reset", "failed") and the
// stage it ended in ("http", "tcp", "tls").
struct ProbeOutcome {
  QString outcome;
  QString stage;
};

// Checks, one after another, whether the open internet, the API hosts and a few VPN servers can
// be reached from the current network. Sends nothing but a GET or a bare TLS handshake.
class ReachabilityProber {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};
  static constexpr std::size_t kMaxApiHosts = 4;
  static constexpr std::size_t kMaxNodes = 3;

  using HttpGet = std::function<QCoro::Task<ProbeOutcome>(QUrl url, std::chrono::milliseconds timeout)>;
  using TlsProbe = std::function<QCoro::Task<ProbeOutcome>(QString host, quint16 port, QString serverName,
                                                           bool acceptAnyCertificate,
                                                           std::chrono::milliseconds timeout)>;

  struct Dependencies {
    HttpGet httpGet;
    TlsProbe tls;
    const Clock& clock;
    std::chrono::milliseconds timeout = kDefaultTimeout;
    std::vector<QString> controlHosts;
    QString neutralServerName;
  };

  explicit ReachabilityProber(Dependencies deps);
  // The production checks: control sites and neutral name of the build configuration, Qt's HTTP
  // client and TLS sockets.
  static std::unique_ptr<ReachabilityProber> production(const Clock& clock);

  ScopedTask<ReachabilityRunResult> run(std::vector<QString> apiBases, std::vector<ReachabilityNode> nodes);

  // Host and port (443 by default) of "host[:port]", brackets of an IPv6 address removed.
  static std::optional<std::pair<QString, quint16>> split(const QString& address);
  // The last two labels of the host, lower case.
  static QString zoneOf(const QString& host);

  // A bare TLS handshake on a socket of its own: TCP within the time-out, then the handshake with
  // the server name; with `acceptAnyCertificate` every certificate passes (the neutral probe only).
  static QCoro::Task<ProbeOutcome> defaultTls(QString host, quint16 port, QString serverName,
                                              bool acceptAnyCertificate, std::chrono::milliseconds timeout);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<ReachabilityCheck> http(QString kind, QString zone, QUrl url);
  ScopedTask<ReachabilityCheck> handshake(QString kind, QString zone, QString host, quint16 port,
                                          QString serverName, bool neutral);
  std::int64_t elapsedMs(microseconds start) const;

  Dependencies deps_;
  LifetimeScope lifetime_;
};

// GET without redirects on a manager of its own; any HTTP answer is a success.
class ProbeHttpClient {
 public:
  // Ends with this client; its reply goes then too.
  ScopedTask<ProbeOutcome> get(QUrl url, std::chrono::milliseconds timeout);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  QNetworkAccessManager manager_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
