#pragma once

#include "common/async/cancellation.h"
#include "common/time/clock.h"
#include "common/diagnostics/diagnostic_event_sink.h"
#include "kelvo/kelvo_exception.h"
#include "kelvo/transport/api_endpoint_pool.h"
#include "kelvo/transport/api_failover_adapter.h"
#include "kelvo/transport/header_interceptors.h"
#include "kelvo/transport/http_pipeline.h"

#include <map>
#include <memory>

namespace tovrin::crypto {
class RandomSource;
}

namespace tovrin::kelvo {

// What a client is built on besides its three arguments. Production uses the defaults; tests
// hand in virtual time, scripted transports and their own sinks.
struct KelvoClientEnvironment {
  const Clock* clock = nullptr;  // null: the system clock
  Timers* timers = nullptr;      // null: Qt timers
  // Makes the attempt transport; empty: one QtAttemptTransport per client.
  std::function<std::shared_ptr<AttemptTransport>(CertificateAcceptor)> makeTransport;
  DeviceHeadersResolver deviceHeaders = resolveDeviceHeaders;
  TimezoneHeaderInterceptor::OffsetSeconds timezoneOffset;
  // Where the client reports its requests, shared so that a request still on the wire when the
  // program's services went reports into an empty slot; null: the client reports no events.
  std::shared_ptr<DiagnosticSinkSlot> diagnostics;
  crypto::RandomSource* random = nullptr;     // null: the secure generator
  FailoverSettings failover;
  // Cancelled once what made the client has gone (the program's services): a send begun after
  // that fails at once with CancelledException and reaches no service. Default: never.
  CancellationToken closed;
};

// The backend API client: one HTTP pipeline set up for the backend (base URL, time-outs,
// default headers, interceptors and, with a pool, the failover adapter), turning every transport
// failure into KelvoException. Built per user; all clients share the pool.
class KelvoClient {
 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{4000};
  static constexpr std::chrono::milliseconds kReceiveTimeout{8000};

  explicit KelvoClient(QString baseUrl, std::shared_ptr<ApiEndpointPool> endpointPool = {},
                       std::function<bool()> isVpnConnected = {}, KelvoClientEnvironment environment = {});

  // Sets up a pipeline; adds no second failover adapter or interceptor of a kind already there.
  static void prepareTransport(HttpPipeline& pipeline, const QString& baseUrl,
                               const std::shared_ptr<ApiEndpointPool>& endpointPool,
                               std::function<bool()> isVpnConnected, const KelvoClientEnvironment& environment);

  static QString bearer(const QString& accessToken) { return QStringLiteral("Bearer ") + accessToken; }
  static KelvoException parseError(const TransportFailure& failure);

  // Sends one request through the pipeline; transport failures arrive as KelvoException.
  ScopedTask<ApiResponse> send(RequestOptions request, CancellationToken cancel = {});
  // The same for operations that read an object: none for an answer without body; an answer of
  // another JSON shape fails as a failure without answer.
  ScopedTask<std::optional<nlohmann::ordered_json>> sendForObject(RequestOptions request,
                                                                  CancellationToken cancel = {});

  HttpPipeline& transport() { return *pipeline_; }
  const QString& baseUrl() const { return baseUrl_; }

  const std::map<QString, QString>& mirrorKeys() const { return mirrorKeys_; }
  void replaceMirrorKeys(std::map<QString, QString> keys) { mirrorKeys_ = std::move(keys); }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  QString baseUrl_;
  std::shared_ptr<HttpPipeline> pipeline_;
  std::map<QString, QString> mirrorKeys_;
  CancellationToken closed_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin::kelvo
