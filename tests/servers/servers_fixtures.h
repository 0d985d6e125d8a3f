/*
 * Builds model servers and plays the network for latency probes in virtual time. A probe first
 * goes through connectSocket, which picks a script by port, sleeps on the shared ManualClock and
 * then throws or returns a socket; secureSocket then sleeps for the handshake. Tests change the
 * scripts between probes and read the counters afterwards.
 */
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include <QHash>
#include <QSslSocket>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "data/model/server.h"
#include "data/services/server_ping_service.h"
#include "support/manual_clock.h"

namespace tovrin::servers_test {

// A managed, available server with a remote id "r<id>".
inline tovrin::model::Server managed(std::int64_t id, std::optional<int> pingMs = std::nullopt,
                                     std::optional<double> loadScore = std::nullopt) {
  tovrin::model::Server s;
  s.id = id;
  s.remoteId = QStringLiteral("r%1").arg(id);
  s.name = QStringLiteral("s%1").arg(id);
  s.pingMs = pingMs;
  s.managed = true;
  s.loadScore = loadScore;
  return s;
}

// Outside the coroutines: g++ 12 rejects string literals in their throw expressions.
[[noreturn]] inline void failProbe(tovrin::PingFailure kind, const char* message) {
  throw tovrin::PingProbeException(kind, message);
}

// Scripted socket steps on virtual time: per port, how long connect and handshake take.
class ScriptedConnector final : public tovrin::PingSocketConnector {
 public:
  explicit ScriptedConnector(tovrin::testing::ManualClock& clock) : clock_(clock) {}

  struct Script {
    std::chrono::microseconds connect{0};
    bool refuse = false;
  };
  QHash<int, Script> scripts;
  int handshakesStarted = 0;
  QStringList serverNames;

  QCoro::Task<tovrin::ProbeSocket> connectSocket(QString, int port, std::chrono::microseconds limit) override {
    // Copied at the start, so a script edited during the wait affects later attempts only. A port
    // without a script connects with zero delay.
    const Script s = scripts.value(port);
    // A connect time equal to the limit already counts as a time-out, and the wait is then the
    // limit, not the scripted time.
    if (s.connect >= limit) {
      co_await clock_.sleep(limit);
      failProbe(tovrin::PingFailure::connectTimedOut, "TCP connect timed out");
    }
    co_await clock_.sleep(s.connect);
    if (s.refuse) failProbe(tovrin::PingFailure::connectFailed, "refused");
    // The socket is never connected; it only satisfies the interface, and its deletion is left to
    // the event loop.
    co_return tovrin::ProbeSocket(new QSslSocket, [](QSslSocket* p) { p->deleteLater(); });
  }

  QCoro::Task<QByteArray> secureSocket(tovrin::ProbeSocket, QString serverName, QList<QByteArray>) override {
    ++handshakesStarted;
    serverNames.append(serverName);
    co_await clock_.sleep(handshake);
    co_return QByteArrayLiteral("h2");
  }

  // Applies to all ports, unlike the connect time.
  std::chrono::microseconds handshake{0};

 private:
  tovrin::testing::ManualClock& clock_;
};

}  // namespace tovrin::servers_test
