/*
 * Gathers the head and body chunks of one attempt into a response and hands it to the sink once
 * the attempt finishes. The ended flag is set before each outcome is reported, so later events are
 * ignored. Head, data and finish first ask the sink whether the answer is still wanted; a failure
 * is reported without asking.
 */
#include "kelvo/transport/attempt_collector.h"

namespace tovrin::kelvo {

AttemptCollector::AttemptCollector(AttemptOutcomeSink& sink, QString endpoint, std::int64_t maxBodyBytes)
    : sink_(sink), endpoint_(std::move(endpoint)), maxBodyBytes_(maxBodyBytes) {}

AttemptCollector::~AttemptCollector() { abort(); }

void AttemptCollector::start(AttemptTransport& transport, const AttemptRequest& request) {
  attempt_ = transport.start(request, *this);
}

void AttemptCollector::abort() {
  ended_ = true;
  if (attempt_) {
    // Emptying the member first means a nested or repeated call finds nothing left to abort.
    auto attempt = std::move(attempt_);
    attempt->abort();
  }
}

bool AttemptCollector::endIfUnwanted() {
  if (ended_) return true;
  if (sink_.attemptWanted(*this)) return false;
  abort();
  sink_.attemptDropped(*this);
  return true;
}

void AttemptCollector::attemptHead(int statusCode, const Headers& headers, const QString& statusMessage) {
  if (endIfUnwanted()) return;
  response_.statusCode = statusCode;
  response_.headers = headers;
  response_.statusMessage = statusMessage;
}

void AttemptCollector::attemptData(QByteArrayView chunk) {
  if (endIfUnwanted()) return;
  // Checked before appending: with a cap of 10 and 8 bytes held, 2 more fit and 3 fail.
  if (response_.body.size() + chunk.size() > maxBodyBytes_) {
    abort();
    sink_.attemptFailed(*this, TransportFailure(TransportFailureKind::unknown,
                                                QStringLiteral("API response exceeds the size limit")));
    return;
  }
  response_.body.append(chunk);
}

void AttemptCollector::attemptFinished() {
  if (endIfUnwanted()) return;
  ended_ = true;
  sink_.attemptAnswered(*this, std::move(response_));
}

void AttemptCollector::attemptFailed(const TransportFailure& failure) {
  if (ended_) return;
  ended_ = true;
  sink_.attemptFailed(*this, failure);
}

}  // namespace tovrin::kelvo
