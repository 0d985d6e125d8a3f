#pragma once

#include "common/async/lifetime_scope.h"
#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/time/clock.h"
#include "data/model/server.h"
#include "data/services/server_ping_map.h"

namespace tovrin {

enum class ServerPingPurpose { serverListRefresh, smartConnectSelection };

// Why one endpoint probe gave no latency; read from socket error codes, never from message text.
enum class PingFailure { connectFailed, connectTimedOut, tlsFailed, handshakeTimedOut, noHttp2 };

class PingProbeException : public std::runtime_error {
 public:
  PingProbeException(PingFailure kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  PingFailure kind() const { return kind_; }

 private:
  PingFailure kind_;
};

struct ProgressivePingResult {
  ServerPingMap pingsByServerId;
  ServerIdSet unfinishedServerIds;
  std::chrono::microseconds elapsed{0};
};

// A socket of a probe; releasing the last reference aborts it and deletes it from the event loop,
// so a signal handler that drops it is safe.
using ProbeSocket = std::shared_ptr<QSslSocket>;

// The two socket steps of a probe: a plain TCP connect and a TLS client handshake on it.
class PingSocketConnector {
 public:
  virtual ~PingSocketConnector() = default;
  // A connected socket, or PingProbeException (connectFailed, connectTimedOut) within `limit`.
  virtual QCoro::Task<ProbeSocket> connectSocket(QString host, int port, std::chrono::microseconds limit) = 0;
  // Runs the handshake naming `serverName` and offering `protocols`; gives the negotiated protocol
  // (empty when none). Fails with PingProbeException (tlsFailed) and ends when the socket is closed.
  virtual QCoro::Task<QByteArray> secureSocket(ProbeSocket socket, QString serverName, QList<QByteArray> protocols) = 0;
};

// Real sockets. The handshake verifies the certificate for the server name against the trust
// roots of `tls` (the system's by default).
class QtPingSocketConnector final : public PingSocketConnector {
 public:
  explicit QtPingSocketConnector(Timers& timers, QSslConfiguration tls = QSslConfiguration::defaultConfiguration())
      : timers_(timers), tls_(std::move(tls)) {}

  QCoro::Task<ProbeSocket> connectSocket(QString host, int port, std::chrono::microseconds limit) override;
  QCoro::Task<QByteArray> secureSocket(ProbeSocket socket, QString serverName, QList<QByteArray> protocols) override;

  // Fails every connect and handshake still waiting, on the thread the probes run on, before that
  // thread stops: a wait is held by its socket's signals and the socket by the waiting probe, so a
  // probe left waiting would keep both for ever.
  void cancelOpenWaits();

 private:
  class OpenWait;
  // Shared with the waits: a probe's frame can outlive the connector.
  struct OpenWaits {
    std::mutex mutex;
    std::map<std::uint64_t, std::function<void()>> cancels;
    std::uint64_t next = 0;
  };

  Timers& timers_;
  QSslConfiguration tls_;
  std::shared_ptr<OpenWaits> openWaits_ = std::make_shared<OpenWaits>();
};

// Where endpoint probes run. The probe is made and awaited on the runner's thread; the result
// comes back on the caller's thread.
class PingProbeRunner {
 public:
  using Probe = std::function<QCoro::Task<std::optional<int>>()>;
  virtual ~PingProbeRunner() = default;
  virtual QCoro::Task<std::optional<int>> run(Probe probe) = 0;
};

// Measures server latency as TCP connect plus a TLS handshake that negotiates "h2" with the
// server's TLS name. Nothing is sent after the handshake.
class ServerPingService {
 public:
  using IsEnough = std::function<bool(const ServerPingMap&, std::chrono::microseconds)>;

  // Without a runner the probes run on the caller's thread. With one, the connector, the clock
  // and the timers must work on the runner's thread too.
  ServerPingService(std::chrono::microseconds timeout, PingSocketConnector& connector, Clock& clock, Timers& timers,
                    PingProbeRunner* runner = nullptr)
      : timeout_(timeout), connector_(connector), clock_(clock), timers_(timers), runner_(runner) {}

  std::chrono::microseconds timeout() const { return timeout_; }

  // One entry per server: null for unavailable servers and failed probes. Never fails.
  ScopedTask<ServerPingMap> measureForServers(QList<model::Server> servers);

  // Stops when every server finished, when `isEnough` says so, or at `cap`. Never fails.
  ScopedTask<ProgressivePingResult> measureUntil(QList<model::Server> servers, std::chrono::microseconds cap,
                                                  IsEnough isEnough);

  // The endpoints probed for a server: its own, then up to two HTTP/2 profiles.
  static QList<std::pair<QString, QString>> endpointsOf(const model::Server& server);

  ScopedTask<std::optional<int>> measureServer(model::Server server, ServerPingPurpose purpose);
  ScopedTask<std::optional<int>> measureEndpoint(QString address, ServerPingPurpose purpose, QString tlsName);

 private:
  QCoro::Task<std::optional<int>> probeEndpoint(QString address, ServerPingPurpose purpose, QString tlsName);

  std::chrono::microseconds timeout_;
  PingSocketConnector& connector_;
  Clock& clock_;
  Timers& timers_;
  PingProbeRunner* runner_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  LifetimeScope lifetime_;
};

}  // namespace tovrin
