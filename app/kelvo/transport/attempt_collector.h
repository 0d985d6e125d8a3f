#pragma once

#include "kelvo/transport/attempt_transport.h"

#include <cstdint>
#include <memory>

namespace tovrin::kelvo {

class AttemptCollector;

// Told how a collected attempt ended. Exactly one call per attempt, unless it was aborted.
class AttemptOutcomeSink {
 public:
  virtual ~AttemptOutcomeSink() = default;
  // False once the request no longer wants this attempt's answer.
  virtual bool attemptWanted(const AttemptCollector& attempt) const = 0;
  virtual void attemptAnswered(AttemptCollector& attempt, HttpResponse response) = 0;
  virtual void attemptFailed(AttemptCollector& attempt, const TransportFailure& failure) = 0;
  // The request completed while this attempt was still reading; it ends without effect.
  virtual void attemptDropped(AttemptCollector& attempt) = 0;
};

// Runs one attempt and keeps its answer in memory, refusing bodies above `maxBodyBytes`.
class AttemptCollector final : public AttemptListener {
 public:
  AttemptCollector(AttemptOutcomeSink& sink, QString endpoint, std::int64_t maxBodyBytes);
  ~AttemptCollector() override;

  void start(AttemptTransport& transport, const AttemptRequest& request);
  // Stops the attempt; no outcome is reported afterwards. Idempotent.
  void abort();
  bool ended() const { return ended_; }
  const QString& endpoint() const { return endpoint_; }

  void attemptHead(int statusCode, const Headers& headers, const QString& statusMessage) override;
  void attemptData(QByteArrayView chunk) override;
  void attemptFinished() override;
  void attemptFailed(const TransportFailure& failure) override;

 private:
  bool endIfUnwanted();

  AttemptOutcomeSink& sink_;
  QString endpoint_;
  std::int64_t maxBodyBytes_;
  std::unique_ptr<Attempt> attempt_;
  HttpResponse response_;
  bool ended_ = false;
};

}  // namespace tovrin::kelvo
