/*
 * Sets up one HTTP pipeline for the backend and sends requests through it. The constructor has
 * prepareTransport fill the pipeline: default options first, then the adapter that carries the
 * attempts, then the interceptors. Both send methods go through that pipeline, and a
 * TransportFailure coming out of it passes through parseError, so the caller sees a KelvoException
 * instead. The cancellation token copied from the environment is checked before a request enters
 * the pipeline.
 */
#include "kelvo/kelvo_client.h"

#include "common/async/errors.h"

#include "kelvo/transport/network_logging_interceptor.h"
#include "kelvo/transport/qt_attempt_transport.h"

namespace tovrin::kelvo {

namespace {

// The environment's factory wins when it is set. The acceptor may be empty, and it is handed on as
// it is.
std::shared_ptr<AttemptTransport> makeAttemptTransport(const KelvoClientEnvironment& environment,
                                                       CertificateAcceptor acceptor) {
  if (environment.makeTransport) return environment.makeTransport(std::move(acceptor));
  return std::make_shared<QtAttemptTransport>(std::move(acceptor));
}

// Without a status the code becomes HTTP_0, so a failure that got no answer still has a code of
// the same form.
QString httpCode(std::optional<int> status) { return QStringLiteral("HTTP_%1").arg(status.value_or(0)); }

}  // namespace

KelvoClient::KelvoClient(QString baseUrl, std::shared_ptr<ApiEndpointPool> endpointPool,
                         std::function<bool()> isVpnConnected, KelvoClientEnvironment environment)
    : baseUrl_(std::move(baseUrl)), pipeline_(std::make_shared<HttpPipeline>()), closed_(environment.closed) {
  prepareTransport(*pipeline_, baseUrl_, endpointPool, std::move(isVpnConnected), environment);
}

void KelvoClient::prepareTransport(HttpPipeline& pipeline, const QString& baseUrl,
                                   const std::shared_ptr<ApiEndpointPool>& endpointPool,
                                   std::function<bool()> isVpnConnected, const KelvoClientEnvironment& environment) {
  RequestOptions& defaults = pipeline.defaults();
  defaults.baseUrl = baseUrl;
  defaults.connectTimeout = kConnectTimeout;
  defaults.receiveTimeout = kReceiveTimeout;
  // These two keep a value the pipeline already has, while the session protocol header below
  // overwrites one.
  defaults.headers.setIfAbsent("Accept", "application/json");
  defaults.headers.setIfAbsent("Content-Type", "application/json");
  defaults.headers.set("X-Mobile-Session-Protocol", "refresh-v1");

  Timers& timers = environment.timers ? *environment.timers : qtTimers();
  const Clock& clock = environment.clock ? *environment.clock : systemClock();

  // With a pool, an adapter of another kind is replaced. Without one, whatever adapter is already
  // set stays.
  if (endpointPool) {
    if (!dynamic_cast<ApiFailoverAdapter*>(pipeline.adapter().get())) {
      CertificateAcceptor acceptor;
      // The acceptor stays empty unless the pool has pinned origins at this moment.
      if (endpointPool->hasPinned()) {
        // Asks the pool at validation time, so origins the pool gains later are honoured.
        std::weak_ptr<ApiEndpointPool> pool = endpointPool;
        // The weak pointer keeps this callback from prolonging the pool's life. Once the pool is
        // gone the answer is false.
        acceptor = [pool](const QString& host, int port, const QByteArray& der) {
          auto current = pool.lock();
          return current && current->acceptsCertificate(host, port, der);
        };
      }
      pipeline.setAdapter(std::make_shared<ApiFailoverAdapter>(makeAttemptTransport(environment, std::move(acceptor)),
                                                               endpointPool, timers, environment.failover));
    }
  } else if (!pipeline.adapter()) {
    pipeline.setAdapter(
        std::make_shared<DirectAdapter>(makeAttemptTransport(environment, {}), environment.failover.responseCapBytes));
  }

  // Missing interceptors are appended in the order logging, time zone, device headers, behind
  // those the pipeline already holds.
  auto& interceptors = pipeline.interceptors();
  if (!pipeline.hasInterceptor<NetworkLoggingInterceptor>()) {
    interceptors.push_back(
        std::make_shared<NetworkLoggingInterceptor>(clock, environment.diagnostics, environment.random));
  }
  if (!pipeline.hasInterceptor<TimezoneHeaderInterceptor>()) {
    interceptors.push_back(std::make_shared<TimezoneHeaderInterceptor>(environment.timezoneOffset));
  }
  if (!pipeline.hasInterceptor<DeviceHeadersInterceptor>()) {
    // The VPN callback is used here alone, so it is dropped when a device headers interceptor is
    // already present.
    interceptors.push_back(
        std::make_shared<DeviceHeadersInterceptor>(environment.deviceHeaders, std::move(isVpnConnected)));
  }
}

// Picks the most specific text it can find: the error envelope, then a non-empty top-level
// "message", then the failure's own text, then a fixed phrase. For status 503 and the body
// {"message": "Down"} the result is code HTTP_503 with the text "Down". A shape failure is settled
// first and carries no status.
KelvoException KelvoClient::parseError(const TransportFailure& failure) {
  if (failure.cause() == FailureCause::shape) {
    return KelvoException(QStringLiteral("INVALID_RESPONSE"), failure.message().value_or(QString()));
  }
  const auto& answer = failure.response();
  const std::optional<int> status = answer ? std::optional<int>(answer->statusCode) : std::nullopt;
  const auto* body = answer ? std::get_if<nlohmann::ordered_json>(&answer->data) : nullptr;
  if (body && body->is_object()) {
    // Only code and message are needed: an error path copies nothing else of the answer.
    if (auto head = ApiErrorEnvelope::readHead(*body)) return KelvoException(head->code, head->message, status);
    auto message = body->find("message");
    if (message != body->end() && message->is_string() && !message->get<std::string>().empty()) {
      return KelvoException(httpCode(status), QString::fromStdString(message->get<std::string>()), status);
    }
  }
  const QString text = failure.message().value_or(QString());
  return KelvoException(httpCode(status), text.isEmpty() ? QStringLiteral("Request failed") : text, status);
}

ScopedTask<ApiResponse> KelvoClient::send(RequestOptions request, CancellationToken cancel) {
  // An operation of several sends that outlived the program's services stops at its next one.
  if (closed_.isCancelled()) throw CancelledException("the client's services are gone");
  // The converted exception is thrown after the handler has ended, when the TransportFailure is no
  // longer being handled. Exceptions of unrelated types, such as a cancellation, pass through
  // unconverted.
  std::optional<KelvoException> converted;
  try {
    co_return co_await pipeline_->fetch(std::move(request), cancel);
  } catch (const TransportFailure& failure) {
    converted = parseError(failure);
  }
  throw *converted;
}

ScopedTask<std::optional<nlohmann::ordered_json>> KelvoClient::sendForObject(RequestOptions request,
                                                                             CancellationToken cancel) {
  // Set on this call's own copy of the request, before it is moved into send.
  request.expectsObject = true;
  ApiResponse response = co_await send(std::move(request), cancel);
  if (auto* json = std::get_if<nlohmann::ordered_json>(&response.data)) co_return std::move(*json);
  co_return std::nullopt;
}

}  // namespace tovrin::kelvo
