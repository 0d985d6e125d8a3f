#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace tovrin::platform {

// How one TCP connect ended: a connected descriptor, or the operating system's error number.
struct TcpConnectOutcome {
  long long descriptor = -1;  // owned by the receiver when not -1
  int osError = 0;
};

// One non-blocking TCP connect to a numeric address (IPv4 or IPv6 literal). `done` runs once,
// from the event loop of the thread that started the attempt, never inside `start`. Destroying
// the attempt first closes its socket, and `done` never runs.
class TcpConnectAttempt {
 public:
  virtual ~TcpConnectAttempt() = default;
  static std::unique_ptr<TcpConnectAttempt> start(const QString& numericHost, int port,
                                                  std::function<void(TcpConnectOutcome)> done);
};

}  // namespace tovrin::platform
