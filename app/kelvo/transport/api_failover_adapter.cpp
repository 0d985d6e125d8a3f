/*
 * Sends one API request over several interchangeable endpoints and returns the first usable
 * answer. ApiFailoverAdapter checks the destination against the pool, cuts the request down to a
 * path relative to its base URL and starts a FailoverRun, which launches attempts one by one and
 * learns their outcome through the sink callbacks. Requests that may be repeated are hedged:
 * further attempts start on a timer while earlier ones are still open. Others move on only after a
 * connection-level failure. DirectAdapter makes a single attempt to the request's own URL, without
 * pool or hedging.
 */
#include "kelvo/transport/api_failover_adapter.h"

#include "common/async/future.h"
#include "kelvo/transport/attempt_collector.h"

#include <vector>

namespace tovrin::kelvo {

namespace {

// 502, 503 and 504 count as "try elsewhere"; any other status, 404 and 500 included, is a final
// answer.
bool isGatewayStatus(int status) { return status == 502 || status == 503 || status == 504; }

// Endpoints carry no trailing slash, so a path starting with "/" can be appended directly; an
// empty one becomes "/".
QString attemptUrl(const QString& endpoint, const QString& relativePath, const QString& query) {
  QString text = endpoint + (relativePath.isEmpty() ? QStringLiteral("/") : relativePath);
  if (!query.isEmpty()) text += u'?' + query;
  return text;
}

// The state of one request while the adapter works on it. Completes exactly once: by a usable
// answer, by the failure rule, by the deadline or by the caller's cancellation.
class FailoverRun final : public AttemptOutcomeSink, public std::enable_shared_from_this<FailoverRun> {
 public:
  // The endpoint order is copied at the start, so a pool update during the request does not shift
  // the index in launched_. endpoints_ reads the member pool_, which must therefore stay declared
  // before it.
  FailoverRun(std::shared_ptr<AttemptTransport> inner, std::shared_ptr<ApiEndpointPool> pool, Timers& timers,
              const FailoverSettings& settings, RequestOptions options, QString relativePath, bool hedgeable)
      : inner_(std::move(inner)),
        pool_(std::move(pool)),
        timers_(timers),
        settings_(settings),
        options_(std::move(options)),
        relativePath_(std::move(relativePath)),
        hedgeable_(hedgeable),
        endpoints_(pool_->ordered()) {}

  Future<HttpResponse> result() const { return result_.future(); }

  void start(const CancellationToken& cancel) {
    // The callbacks hold weak references, so a timer or token that outlives the request does not
    // keep the run alive.
    std::weak_ptr<FailoverRun> weak = weak_from_this();
    deadlineTimer_ = timers_.startTimer(settings_.deadline, [weak] {
      if (auto self = weak.lock()) self->deadlineReached();
    });
    // With a single endpoint there is nothing to hedge to, so no timer is started.
    if (hedgeable_ && endpoints_.size() >= 2) {
      hedgeTimer_ = timers_.startPeriodic(settings_.hedgeInterval, [weak] {
        if (auto self = weak.lock()) self->hedgeTick();
      });
    }
    cancel.whenCancelled().onReady([weak] {
      if (auto self = weak.lock()) {
        self->fail(TransportFailure(TransportFailureKind::cancel, QStringLiteral("Request cancelled")));
      }
    });
    // Comes last: an attempt that ends during its own start then finds both timers in place to
    // cancel, and a request already cancelled launches nothing.
    launchNext();
  }

  bool attemptWanted(const AttemptCollector&) const override { return !result_.isCompleted(); }

  void attemptAnswered(AttemptCollector& attempt, HttpResponse response) override {
    // Completing the result can resume the caller, which may release its reference to this run;
    // this one keeps the object alive until the callback returns.
    auto keep = shared_from_this();
    if (!result_.isCompleted()) {
      if (isGatewayStatus(response.statusCode)) {
        // Kept as a fallback for when no endpoint does better; a later gateway answer replaces it.
        lastGateway_ = std::move(response);
        if (hedgeable_) {
          launchNext();
        } else {
          // The gateway may have passed the request on, so a request that must not be repeated
          // ends here.
          stopped_ = true;
        }
      } else {
        // Done before completing, so a caller that sends its next request as soon as it resumes
        // already gets this endpoint first.
        pool_->prefer(attempt.endpoint());
        complete(std::move(response));
      }
    }
    endAttempt();
  }

  void attemptFailed(AttemptCollector&, const TransportFailure& failure) override {
    auto keep = shared_from_this();
    if (!result_.isCompleted()) {
      lastError_ = failure;
      // A connection-level failure lets even a non-repeatable request move on; after any other
      // failure, such as a lost answer, the server may already have acted on it.
      if (launched_ < endpoints_.size() && (hedgeable_ || failure.isConnectionLevel())) {
        launchNext();
      } else if (!hedgeable_) {
        stopped_ = true;
      }
    }
    endAttempt();
  }

  void attemptDropped(AttemptCollector&) override {
    auto keep = shared_from_this();
    endAttempt();
  }

 private:
  // Does nothing once the result is complete or every endpoint has been used, so no endpoint is
  // tried twice.
  void launchNext() {
    if (result_.isCompleted() || launched_ >= endpoints_.size()) return;
    const QString& endpoint = endpoints_[launched_];
    ++launched_;

    AttemptRequest request;
    // Values are copied, not moved, because a later attempt needs them again. The timeouts come
    // from the failover settings, not from the request's options.
    request.method = options_.method;
    request.url = QUrl(attemptUrl(endpoint, relativePath_, options_.query), QUrl::StrictMode);
    request.headers = options_.headers;
    request.body = options_.body;
    request.connectTimeout = settings_.connectTimeout;
    request.receiveTimeout = settings_.receiveTimeout;
    if (auto origin = pool_->pinnedFor(endpoint)) {
      // The URL of a pinned origin names an IP address, so the real host name has to travel in the
      // header.
      request.headers.set("Host", origin->host.toUtf8());
      request.pinned = true;
    }
    // Stored before it starts, so that cancelEverything can reach it. The collectors are held by
    // pointer and keep their address when a nested launch grows the vector.
    attempts_.push_back(std::make_unique<AttemptCollector>(*this, endpoint, settings_.responseCapBytes));
    attempts_.back()->start(*inner_, request);
  }

  // With three silent endpoints and interval t, attempts start at 0, t and 2t, and the tick at 3t
  // stops the timer. A failure launches the next attempt at once, without waiting for a tick.
  void hedgeTick() {
    auto keep = shared_from_this();
    if (!result_.isCompleted() && launched_ < endpoints_.size()) {
      launchNext();
    } else {
      hedgeTimer_.cancel();
    }
  }

  // Fails the request even if a gateway answer is stored. The cast drops fractions, so a deadline
  // of 1500 ms is reported as 1 s.
  void deadlineReached() {
    auto keep = shared_from_this();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings_.deadline).count();
    fail(TransportFailure(TransportFailureKind::receiveTimeout,
                          QStringLiteral("The API did not answer within %1 s").arg(seconds)));
  }

  // Has to run after the callback has launched a follow-up, or the count below would see no open
  // attempt and fail too early.
  void endAttempt() {
    ++finished_;
    tryCompleteWithFailure();
  }

  void tryCompleteWithFailure() {
    if (result_.isCompleted()) return;
    // A hedged run waits until every endpoint has finished: with three, the third ending decides.
    // Otherwise all launched attempts must have ended and no further one may be due; after a first
    // connection failure, launched_ is 2 and finished_ is 1, so the run goes on.
    if (hedgeable_) {
      if (finished_ != endpoints_.size()) return;
    } else if (finished_ != launched_ || !(stopped_ || launched_ == endpoints_.size())) {
      return;
    }
    // A real answer tells the caller more than a transport error, so a stored gateway response is
    // returned first, whatever the order of events.
    if (lastGateway_) {
      complete(std::move(*lastGateway_));
    } else if (lastError_) {
      fail(*lastError_);
    } else {
      fail(TransportFailure(TransportFailureKind::connectionError, QStringLiteral("API endpoints are unavailable")));
    }
  }

  // Completion first stops everything else, then hands the outcome over: the awaiting caller
  // resumes inside the completer and must find nothing left running.
  void complete(HttpResponse response) {
    if (result_.isCompleted() || done_) return;
    // Set before the aborts, because result_ is still open while they run; a report arriving then
    // cannot choose a second outcome.
    done_ = true;
    cancelEverything();
    result_.complete(std::move(response));
  }

  void fail(const TransportFailure& failure) {
    if (result_.isCompleted() || done_) return;
    done_ = true;
    cancelEverything();
    result_.completeError(failure);
  }

  void cancelEverything() {
    deadlineTimer_.cancel();
    hedgeTimer_.cancel();
    for (auto& attempt : attempts_) attempt->abort();
  }

  std::shared_ptr<AttemptTransport> inner_;
  std::shared_ptr<ApiEndpointPool> pool_;
  Timers& timers_;
  FailoverSettings settings_;
  RequestOptions options_;
  QString relativePath_;
  bool hedgeable_;
  std::vector<QString> endpoints_;

  Completer<HttpResponse> result_;
  bool done_ = false;
  std::vector<std::unique_ptr<AttemptCollector>> attempts_;
  TimerHandle deadlineTimer_;
  TimerHandle hedgeTimer_;
  std::size_t launched_ = 0;
  std::size_t finished_ = 0;
  bool stopped_ = false;
  std::optional<HttpResponse> lastGateway_;
  std::optional<TransportFailure> lastError_;
};

// One attempt to the request's own URL, answer kept whole.
class DirectRun final : public AttemptOutcomeSink, public std::enable_shared_from_this<DirectRun> {
 public:
  // Timeouts are those of the request itself, and no pinned origin or Host override is applied.
  DirectRun(std::shared_ptr<AttemptTransport> inner, const RequestOptions& options, std::int64_t responseCapBytes)
      : inner_(std::move(inner)), attempt_(*this, options.baseUrl, responseCapBytes) {
    request_.method = options.method;
    request_.url = options.uri();
    request_.headers = options.headers;
    request_.body = options.body;
    request_.connectTimeout = options.connectTimeout;
    request_.receiveTimeout = options.receiveTimeout;
  }

  Future<HttpResponse> result() const { return result_.future(); }

  void start(const CancellationToken& cancel) {
    std::weak_ptr<DirectRun> weak = weak_from_this();
    cancel.whenCancelled().onReady([weak] {
      if (auto self = weak.lock()) {
        // The abort comes first, so that the caller does not resume while the attempt is still
        // running.
        self->attempt_.abort();
        self->result_.completeError(TransportFailure(TransportFailureKind::cancel, QStringLiteral("Request cancelled")));
      }
    });
    attempt_.start(*inner_, request_);
  }

  bool attemptWanted(const AttemptCollector&) const override { return !result_.isCompleted(); }
  void attemptAnswered(AttemptCollector&, HttpResponse response) override {
    auto keep = shared_from_this();
    result_.complete(std::move(response));
  }
  void attemptFailed(AttemptCollector&, const TransportFailure& failure) override {
    auto keep = shared_from_this();
    result_.completeError(failure);
  }
  // Empty because the cancellation callback completes the result itself after its abort.
  void attemptDropped(AttemptCollector&) override {}

 private:
  std::shared_ptr<AttemptTransport> inner_;
  AttemptRequest request_;
  Completer<HttpResponse> result_;
  AttemptCollector attempt_;
};

}  // namespace

ApiFailoverAdapter::ApiFailoverAdapter(std::shared_ptr<AttemptTransport> inner, std::shared_ptr<ApiEndpointPool> pool,
                                       Timers& timers, FailoverSettings settings)
    : inner_(std::move(inner)), pool_(std::move(pool)), timers_(timers), settings_(settings) {}

// Decides whether a request may reach more than one server. Beyond GET and HEAD, two POST paths
// qualify, and only when they carry an identifier by which repeats can be recognised. The path
// must match exactly and is relative to the base URL, without a prefix such as "/v1".
bool ApiFailoverAdapter::isHedgeable(const RequestOptions& options, const QString& relativePath) {
  const QByteArray method = options.method.toUpper();
  if (method == "GET" || method == "HEAD") return true;
  if (method != "POST") return false;
  if (relativePath == QLatin1String("/auth/session/refresh")) {
    for (const auto& [name, value] : options.headers.entries()) {
      // Header names are compared without regard to case, and a blank key counts as none.
      if (name.toLower() == "idempotency-key" && !value.trimmed().isEmpty()) return true;
    }
    return false;
  }
  if (relativePath == QLatin1String("/me/diagnostic-reports")) {
    return options.data && options.data->is_object() && options.data->contains("client_report_id") &&
           options.data->at("client_report_id").is_string();
  }
  return false;
}

ScopedTask<HttpResponse> ApiFailoverAdapter::fetch(RequestOptions options, CancellationToken cancel) {
  const QUrl uri = options.uri();
  if (!pool_->permits(uri)) {
    throw TransportFailure(TransportFailureKind::badResponse, QStringLiteral("Untrusted API destination"));
  }
  QString relativePath = options.path;
  if (auto base = pool_->baseFor(uri)) {
    // Removes the base path so that each endpoint can add its own: "/v1/me" under a base with path
    // "/v1" becomes "/me", which an endpoint with path "/api" turns into "/api/me".
    relativePath = uri.path(QUrl::FullyEncoded).mid(QUrl(*base).path(QUrl::FullyEncoded).size());
  }
  // Has to be worked out before the next statement moves options and relativePath away.
  const bool hedgeable = isHedgeable(options, relativePath);
  auto run = std::make_shared<FailoverRun>(inner_, pool_, timers_, settings_, std::move(options),
                                           std::move(relativePath), hedgeable);
  run->start(cancel);
  // The local pointer keeps the run alive while this coroutine waits, as the timer and
  // cancellation callbacks hold only weak ones.
  co_return co_await run->result();
}

DirectAdapter::DirectAdapter(std::shared_ptr<AttemptTransport> inner, std::int64_t responseCapBytes)
    : inner_(std::move(inner)), responseCapBytes_(responseCapBytes) {}

ScopedTask<HttpResponse> DirectAdapter::fetch(RequestOptions options, CancellationToken cancel) {
  auto run = std::make_shared<DirectRun>(inner_, options, responseCapBytes_);
  run->start(cancel);
  co_return co_await run->result();
}

}  // namespace tovrin::kelvo
