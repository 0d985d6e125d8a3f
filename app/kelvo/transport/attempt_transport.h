#pragma once

#include "kelvo/transport/http_types.h"

#include <QByteArrayView>

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin::kelvo {

// One try of one request against one URL.
struct AttemptRequest {
  QByteArray method;
  QUrl url;
  Headers headers;
  std::optional<QByteArray> body;
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds receiveTimeout{0};
  // Sent to a pinned IP origin: the Host header is honoured (HTTP/1.1) and the certificate
  // decision is left to the pin. Any Host header on an attempt that is not pinned is dropped.
  bool pinned = false;
};

// Receives the events of one attempt, in this order: head once, data zero or more times, then
// exactly one of finished or failed. Nothing arrives after the attempt was aborted or destroyed,
// and nothing arrives from inside AttemptTransport::start.
class AttemptListener {
 public:
  virtual ~AttemptListener() = default;
  virtual void attemptHead(int statusCode, const Headers& headers, const QString& statusMessage) = 0;
  virtual void attemptData(QByteArrayView chunk) = 0;
  virtual void attemptFinished() = 0;
  virtual void attemptFailed(const TransportFailure& failure) = 0;
};

// A running attempt. Aborting or destroying it stops it and releases its connection.
class Attempt {
 public:
  virtual ~Attempt() = default;
  virtual void abort() = 0;
};

// Performs single attempts; never retries, never follows redirects.
class AttemptTransport {
 public:
  virtual ~AttemptTransport() = default;
  virtual std::unique_ptr<Attempt> start(const AttemptRequest& request, AttemptListener& listener) = 0;
  // Closes the connections kept for a next request: the network under them changed.
  virtual void dropIdleConnections() {}
};

// Decides on a certificate that failed ordinary verification: (IP or host, port, DER).
using CertificateAcceptor = std::function<bool(const QString& host, int port, const QByteArray& der)>;

}  // namespace tovrin::kelvo
