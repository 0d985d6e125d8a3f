#pragma once

#include "common/time/clock.h"
#include "common/diagnostics/diagnostic_event_sink.h"
#include "kelvo/transport/http_pipeline.h"

#include <optional>

namespace tovrin::crypto {
class RandomSource;
}

namespace tovrin::kelvo {

// The API client's own logger, "tovrin_connect.kelvo": context keys that look secret are masked
// and texts are cut at 600 characters.
class KelvoLogger {
 public:
  static void warning(const nlohmann::ordered_json& context) noexcept;
  static void error(const nlohmann::ordered_json& context, const QString& errorText) noexcept;
};

// First stage of every API client: gives each request an id, measures it, logs failures with a
// safe context (templated path, never headers, bodies or the whole URL) and reports every
// request's start and end as an "api_request" event.
class NetworkLoggingInterceptor final : public Interceptor {
 public:
  static constexpr const char* kRequestIdKey = "_request_id";
  static constexpr const char* kStartedAtKey = "_started_at_micros";

  // `sinks` null: no events; `random` null: the system's secure generator.
  explicit NetworkLoggingInterceptor(const Clock& clock, std::shared_ptr<DiagnosticSinkSlot> sinks = {},
                                     crypto::RandomSource* random = nullptr);

  ScopedTask<void> onRequest(RequestOptions& options) override;
  void onResponse(const RequestOptions& options, ApiResponse& response) override;
  void onError(const RequestOptions& options, TransportFailure& failure) override;

  static QString operationForLog(const RequestOptions& options);
  static QString requestPathForLog(const RequestOptions& options);
  static nlohmann::ordered_json safeContextForLog(const RequestOptions& options, const QString& requestId,
                                                  std::optional<int> statusCode,
                                                  std::optional<TransportFailureKind> kind,
                                                  std::optional<std::int64_t> durationMs);
  static QString safeErrorSummary(const TransportFailure& failure);
  static bool isRequestId(const QString& text);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  void ensureRequestId(RequestOptions& options);
  std::optional<std::int64_t> durationMs(const RequestOptions& options) const;
  void emitEvent(const char* outcome, const RequestOptions& options, const QString& requestId,
            std::optional<std::int64_t> durationMs, const std::optional<QString>& errorCode);

  const Clock& clock_;
  std::shared_ptr<DiagnosticSinkSlot> sinks_;
  crypto::RandomSource* random_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin::kelvo
