#pragma once

#include "common/time/clock.h"
#include "kelvo/transport/attempt_transport.h"

#include <QList>
#include <QSslCertificate>

#include <cstddef>
#include <memory>

namespace tovrin::kelvo {

namespace detail {
class ConnectionPool;
}

// Single HTTP/1.1 attempts on Qt sockets. The answer is read here rather than by
// QNetworkAccessManager, so that
// - a failure is known to come before or after the first byte of the request was written: only
//   a failure before it (refused, name not found, TLS handshake, connect time-out) is
//   connection-level; any later one may have reached the server (TransportFailure says so);
// - the connect time-out covers making a new connection (TCP and TLS) and nothing else, never
//   the wait for an answer on a reused connection;
// - the status line and header fields are bounded while they arrive (64 KiB, 100 fields).
// No redirects, cookies, cache, compression or HTTP/2. Idle connections are kept per origin
// for reuse; a GET or HEAD on a reused connection that the server closes before any answer byte
// is sent once more on a new connection (the server dropped an idle connection as it was used). Certificates that fail ordinary verification are accepted only when `acceptor`
// says so for the connection's exact host, port and DER; `extraCaCertificates` are trusted
// besides the system's (local trials and tests). The connect and receive time-outs run on
// `timers`, which must outlive the transport.
class QtAttemptTransport final : public AttemptTransport {
 public:
  explicit QtAttemptTransport(CertificateAcceptor acceptor = {}, QList<QSslCertificate> extraCaCertificates = {},
                              Timers& timers = qtTimers());
  ~QtAttemptTransport() override;

  std::unique_ptr<Attempt> start(const AttemptRequest& request, AttemptListener& listener) override;

  void dropIdleConnections() override;

  // Connections waiting for their next request.
  std::size_t idleConnections() const;

 private:
  std::shared_ptr<detail::ConnectionPool> pool_;
};

}  // namespace tovrin::kelvo
