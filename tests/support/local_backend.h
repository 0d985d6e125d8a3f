#pragma once

#include "kelvo/transport/api_endpoint_pool.h"

#include "dev_backend.h"
#include "loopback_https_server.h"
#include "self_signed_certificate.h"
#include "tunnel_probe_listener.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::testing {

// The development backend on loopback for tests that drive the client end to end: its stateful
// routes behind pinned HTTPS, on a clock of its own that only `advance` moves (checkouts,
// Telegram confirmations and token lifetimes wait for it), the e-mail codes it "sent", and
// catalog servers whose addresses answer latency probes that trust `certificate()`.
class LocalBackend {
 public:
  static constexpr const char* kApiHost = "api.tovrin-dev.test";

  // `options.now` and `options.emailCodeSent` are the fixture's own; the rest is kept.
  explicit LocalBackend(devbackend::DevBackendOptions options = {});
  // Lets held requests go first: the server waits for its answers as it stops.
  ~LocalBackend();
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  // "https://127.0.0.1:port/api/v1": the client's base URL and the pinned origin's URL.
  QString baseUrl() const;
  kelvo::PinnedApiOrigin pinnedOrigin() const;
  // A pool holding only this backend, as a development build's compiled endpoints would.
  std::shared_ptr<kelvo::ApiEndpointPool> makePool() const;
  QByteArray certificate() const { return certificate_.der(); }

  // The backend's clock: real time at construction plus what `advance` added.
  std::chrono::system_clock::time_point now() const { return start_ + std::chrono::milliseconds(elapsedMs_.load()); }
  // Moves the backend's clock; nothing else.
  void advance(std::chrono::milliseconds by) { elapsedMs_ += by.count(); }
  // The last code sent to `email` (lower case), empty when none.
  QString emailCode(const std::string& email) const;

  devbackend::DevBackend& routes() { return backend_; }

  // What a user's press of `button` on one of the backend's pages ("/dev/...") does: the page is
  // read and the form of that button posted, its fields as the page fills them unless `typed`
  // gives them other values. None when the page offers no such button.
  std::optional<devbackend::HttpResponse> press(const std::string& pagePath, const std::string& button,
                                                const std::map<std::string, std::string>& typed = {});

  // Every request that reached the server (not those handed to `routes()` directly), in order.
  std::vector<devbackend::HttpRequest> requests() const;
  // The same from the `first`-th on (0-based), for a watcher that took the earlier ones in.
  std::vector<devbackend::HttpRequest> requestsFrom(std::size_t first) const;
  std::size_t requestCount() const;

  // Faults of one route (`path` below the API prefix, e.g. "/me"), from its next request on.
  // A failing route answers with `status` and an error envelope instead of the service's answer.
  void failRoute(const std::string& method, const std::string& path, int status);
  // A held route keeps its requests waiting (they count as arrived) until it is released; its
  // other faults stay.
  void holdRoute(const std::string& method, const std::string& path);
  void releaseRoute(const std::string& method, const std::string& path);
  // Releases every held route; their other faults stay.
  void releaseRoutes();
  // The service's answer is handed to `rewrite` before it leaves.
  void rewriteRoute(const std::string& method, const std::string& path,
                    std::function<void(devbackend::HttpResponse&)> rewrite);
  // Ends every fault of the route and lets its held requests go.
  void restoreRoute(const std::string& method, const std::string& path);

  // One request failing, for the sweeps.
  enum class RequestFault {
    refused,      // the connection closes before an answer
    timeOut,      // no answer until `restoreRequests` (the client's time-out comes first), then 504
    serverError,  // 500 with the error envelope
    malformed,    // 200 with a body that is not JSON
    held,         // no answer until `restoreRequests`, then the service's own: a request in flight
  };
  // Which requests a request fault counts; null: all of them.
  using RequestMatch = std::function<bool(const devbackend::HttpRequest&)>;
  // The n-th request from now (1: the next one) that `matches` takes fails with `fault`; a new
  // fault replaces the one armed before. The failed request counts as arrived.
  void failNthRequest(int n, RequestFault fault, RequestMatch matches = {});
  // Disarms the request fault and lets a request it holds go.
  void restoreRequests();
  // How many request faults took effect so far.
  int injectedRequestFaults() const;
  // Whether a request is held by a request fault now.
  bool holdingRequest() const;

  // Whether the service is working on an answer (one a held route keeps waiting included), not
  // counting a request a request fault holds.
  bool working() const;
  // Whether no request is being answered and none arrived within `quiet` (steady time): a client
  // that is about to be torn down has no answer left on its way.
  bool idleFor(std::chrono::milliseconds quiet) const;
  // The same, a request that a request fault holds aside: the client gave up on it long ago.
  bool idleButTheHeldFor(std::chrono::milliseconds quiet) const;

 private:
  struct RouteFaults {
    int failStatus = 0;
    bool held = false;
    std::function<void(devbackend::HttpResponse&)> rewrite;
  };

  devbackend::DevBackendOptions prepare(devbackend::DevBackendOptions options);
  // The answer to one request with the route's faults applied; on the server's thread.
  devbackend::HttpResponse answer(const devbackend::HttpRequest& request);
  // The armed request fault's answer for `request`, or none (the service answers); waits while
  // it holds the request.
  std::optional<devbackend::HttpResponse> requestFault(const devbackend::HttpRequest& request);

  const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
  std::atomic<long long> elapsedMs_{0};
  std::atomic<int> answering_{0};
  std::atomic<long long> lastRequestMs_{0};
  mutable std::mutex codesMutex_;
  std::map<std::string, std::string> codes_;
  mutable std::mutex logMutex_;
  std::vector<devbackend::HttpRequest> log_;
  mutable std::mutex faultsMutex_;
  std::condition_variable released_;
  bool closing_ = false;
  std::map<std::pair<std::string, std::string>, RouteFaults> faults_;
  struct ArmedRequestFault {
    int remaining = 0;  // matching requests still to come before the one that fails
    RequestFault fault = RequestFault::serverError;
    RequestMatch matches;
  };
  std::optional<ArmedRequestFault> requestFault_;
  bool requestHeld_ = false;
  int requestFaultsInjected_ = 0;
  devbackend::SelfSignedCertificate certificate_;
  devbackend::TunnelProbeListener probes_;
  devbackend::DevBackend backend_;
  devbackend::LoopbackHttpsServer server_;
};

}  // namespace tovrin::testing
