#pragma once

#include "common/time/clock.h"
#include "kelvo/transport/api_endpoint_pool.h"
#include "kelvo/transport/attempt_transport.h"
#include "kelvo/transport/http_adapter.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace tovrin::kelvo {

// No answer of the API is read beyond this: bodies are kept in memory.
inline constexpr std::int64_t kApiResponseCapBytes = 8 * 1024 * 1024;

struct FailoverSettings {
  std::chrono::milliseconds hedgeInterval{1000};
  std::chrono::milliseconds deadline{10'000};
  std::int64_t responseCapBytes = kApiResponseCapBytes;
  std::chrono::milliseconds connectTimeout{4000};
  std::chrono::milliseconds receiveTimeout{8000};
};

// Spreads each request over the pool's endpoints: refuses destinations outside the pool, moves on
// after connection-level failures, races further endpoints one interval apart for requests that
// are safe to repeat, caps answer size and bounds the whole request by a deadline. The first
// usable answer wins and its endpoint becomes the pool's preferred one.
//
// A request that is not hedgeable is sent again only when the previous attempt never reached
// the server (connection-level failure), so a POST is never delivered twice.
class ApiFailoverAdapter final : public HttpAdapter {
 public:
  ApiFailoverAdapter(std::shared_ptr<AttemptTransport> inner, std::shared_ptr<ApiEndpointPool> pool,
                     Timers& timers, FailoverSettings settings = {});

  ScopedTask<HttpResponse> fetch(RequestOptions options, CancellationToken cancel) override;

  LifetimeScope& lifetimeScope() { return lifetime_; }

  // Whether a request may be sent to several endpoints at once.
  static bool isHedgeable(const RequestOptions& options, const QString& relativePath);

  AttemptTransport& inner() const { return *inner_; }
  const std::shared_ptr<ApiEndpointPool>& pool() const { return pool_; }

 private:
  std::shared_ptr<AttemptTransport> inner_;
  std::shared_ptr<ApiEndpointPool> pool_;
  Timers& timers_;
  FailoverSettings settings_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

// One attempt straight to the request's own URL: the adapter of a client without a pool. Its
// answers are capped as the failover adapter's are; a larger one fails as soon as it outgrows
// the cap, without being read further.
class DirectAdapter final : public HttpAdapter {
 public:
  explicit DirectAdapter(std::shared_ptr<AttemptTransport> inner, std::int64_t responseCapBytes = kApiResponseCapBytes);
  ScopedTask<HttpResponse> fetch(RequestOptions options, CancellationToken cancel) override;

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  std::shared_ptr<AttemptTransport> inner_;
  std::int64_t responseCapBytes_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin::kelvo
