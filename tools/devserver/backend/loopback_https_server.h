#pragma once

#include "http_message.h"
#include "self_signed_certificate.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace tovrin::devbackend {

// How long an idle kept-alive connection is held open, and how many connections are served at
// once (an idle kept-alive connection takes one of them).
struct LoopbackServerTuning {
  std::chrono::seconds keepAlive{5};
  std::size_t workers = 8;
};

// An HTTPS server on the loopback interface only, answering every request through one handler
// on its own threads. Nothing on another interface can reach it.
class LoopbackHttpsServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  static constexpr const char* kLoopbackAddress = "127.0.0.1";

  // Throws std::invalid_argument for any address but 127.0.0.1 and std::runtime_error when the
  // port cannot be bound. Port 0 takes a free one. `certificate` must outlive the server.
  LoopbackHttpsServer(const SelfSignedCertificate& certificate, Handler handler,
                      const std::string& address = kLoopbackAddress, int port = 0,
                      LoopbackServerTuning tuning = {});
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:port".
  std::string origin() const;

  // Whether `address` is one the server would bind.
  static bool isAllowedAddress(const std::string& address);

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  Handler handler_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tovrin::devbackend
