#pragma once

#include "common/async/lifetime_scope.h"
#include "common/json/json_shape.h"
#include "kelvo/transport/http_adapter.h"
#include "kelvo/transport/http_types.h"

#include <memory>
#include <vector>

namespace tovrin::kelvo {

// A stage every request passes before it is sent; answers and failures pass the stages in the
// same order afterwards. A stage never rejects a request. Each stage owns the scope of its
// onRequest coroutine.
class Interceptor {
 public:
  virtual ~Interceptor() = default;
  virtual ScopedTask<void> onRequest(RequestOptions& options) = 0;
  virtual void onResponse(const RequestOptions& options, ApiResponse& response);
  virtual void onError(const RequestOptions& options, TransportFailure& failure);
};

// The HTTP transport of one API client: defaults, interceptors, adapter and answer decoding.
class HttpPipeline {
 public:
  // Answers whose JSON nests deeper are refused before they are parsed; no API record comes near.
  static constexpr int kMaxAnswerNesting = 64;
  // Nor answers with more values (member names included). The largest records the client reads,
  // the server list and the mirror's catalog, hold a few thousand; this many parse in a few
  // milliseconds and megabytes, where an 8 MiB answer of tiny values would take seconds on the
  // GUI thread and hundreds of megabytes.
  static constexpr std::int64_t kMaxAnswerValues = 100'000;
  static constexpr json::ShapeLimits kAnswerShape{kMaxAnswerNesting, kMaxAnswerValues};

  // What every request starts from: base URL, time-outs and default headers.
  RequestOptions& defaults() { return defaults_; }
  const RequestOptions& defaults() const { return defaults_; }
  std::vector<std::shared_ptr<Interceptor>>& interceptors() { return interceptors_; }
  const std::shared_ptr<HttpAdapter>& adapter() const { return adapter_; }
  void setAdapter(std::shared_ptr<HttpAdapter> adapter) { adapter_ = std::move(adapter); }

  template <class T>
  bool hasInterceptor() const {
    for (const auto& interceptor : interceptors_) {
      if (dynamic_cast<const T*>(interceptor.get())) return true;
    }
    return false;
  }

  // `path` is relative to the base URL and already encoded; `headers` are merged over the
  // defaults. Fails with TransportFailure: no answer, an undecodable body, or a status the
  // request does not accept (the failure then carries the decoded answer).
  ScopedTask<ApiResponse> fetch(RequestOptions request, CancellationToken cancel = {});

  // "application/json", "text/json" or any "+json" type, parameters aside. Every answer that is
  // read as JSON, the API's and the mirror's alike, goes by this one rule.
  static bool isJsonMediaType(QByteArrayView contentType);

  // Empty: no body; a JSON media type: parsed JSON; anything else: UTF-8 text.
  // Throws TransportFailure (unknown, no text) for JSON that does not parse, and one with the cause
  // `shape` for JSON beyond kAnswerShape.
  static DecodedBody decodeBody(const Headers& headers, const QByteArray& body);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  RequestOptions defaults_;
  std::vector<std::shared_ptr<Interceptor>> interceptors_;
  std::shared_ptr<HttpAdapter> adapter_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin::kelvo
