#pragma once

#include "kelvo/transport/api_endpoint_pool.h"

#include "dev_backend.h"
#include "loopback_https_server.h"
#include "self_signed_certificate.h"
#include "tunnel_probe_listener.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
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

  // Every request that reached the server (not those handed to `routes()` directly), in order.
  std::vector<devbackend::HttpRequest> requests() const;

  // Whether no request is being answered and none arrived within `quiet` (steady time): a client
  // that is about to be torn down has no answer left on its way.
  bool idleFor(std::chrono::milliseconds quiet) const;

 private:
  devbackend::DevBackendOptions prepare(devbackend::DevBackendOptions options);

  const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
  std::atomic<long long> elapsedMs_{0};
  std::atomic<int> answering_{0};
  std::atomic<long long> lastRequestMs_{0};
  mutable std::mutex codesMutex_;
  std::map<std::string, std::string> codes_;
  mutable std::mutex logMutex_;
  std::vector<devbackend::HttpRequest> log_;
  devbackend::SelfSignedCertificate certificate_;
  devbackend::TunnelProbeListener probes_;
  devbackend::DevBackend backend_;
  devbackend::LoopbackHttpsServer server_;
};

}  // namespace tovrin::testing
