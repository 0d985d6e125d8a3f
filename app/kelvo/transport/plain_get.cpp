#include "kelvo/transport/plain_get.h"

#include "common/async/future.h"

namespace tovrin::kelvo {

namespace {

class Collector final : public AttemptListener {
 public:
  explicit Collector(qsizetype maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}

  void attemptHead(int statusCode, const Headers& headers, const QString&) override {
    result_.statusCode = statusCode;
    result_.headers = headers;
  }
  void attemptData(QByteArrayView chunk) override {
    if (result_.body.size() + chunk.size() > maxBodyBytes_) {
      if (attempt_) attempt_->abort();
      done_.completeError(TransportFailure(TransportFailureKind::badResponse,
                                           QStringLiteral("Answer body is larger than allowed")));
      return;
    }
    result_.body.append(chunk);
  }
  void attemptFinished() override { done_.complete(std::move(result_)); }
  void attemptFailed(const TransportFailure& failure) override { done_.completeError(failure); }

  Future<PlainGetResult> future() const { return done_.future(); }
  void setAttempt(Attempt* attempt) { attempt_ = attempt; }

 private:
  qsizetype maxBodyBytes_;
  PlainGetResult result_;
  Completer<PlainGetResult> done_;
  Attempt* attempt_ = nullptr;
};

}  // namespace

QCoro::Task<PlainGetResult> plainGet(AttemptTransport& transport, QUrl url, std::chrono::milliseconds connectTimeout,
                                     std::chrono::milliseconds receiveTimeout, qsizetype maxBodyBytes) {
  Collector collector(maxBodyBytes);
  AttemptRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.connectTimeout = connectTimeout;
  request.receiveTimeout = receiveTimeout;
  const std::unique_ptr<Attempt> attempt = transport.start(request, collector);
  collector.setAttempt(attempt.get());
  co_return co_await collector.future();
}

}  // namespace tovrin::kelvo
