#include "loopback_https_server.h"

#include "httplib_bridge.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace tovrin::devbackend {

namespace {

constexpr std::size_t kMaxPayloadBytes = 16 * 1024 * 1024;
constexpr auto kStartPoll = std::chrono::milliseconds(1);
// Requests on one kept-alive connection before the server closes it.
constexpr std::size_t kKeepAliveRequests = 1000;

}  // namespace

bool LoopbackHttpsServer::isAllowedAddress(const std::string& address) { return address == kLoopbackAddress; }

LoopbackHttpsServer::LoopbackHttpsServer(const SelfSignedCertificate& certificate, Handler handler,
                                         const std::string& address, int port, LoopbackServerTuning tuning)
    : handler_(std::move(handler)) {
  if (!isAllowedAddress(address)) {
    throw std::invalid_argument("the development backend listens on 127.0.0.1 only, not on '" + address + "'");
  }
  if (port < 0 || port > 65535) throw std::invalid_argument("port out of range");
  server_ = std::make_unique<httplib::SSLServer>(static_cast<X509*>(certificate.x509()),
                                                 static_cast<EVP_PKEY*>(certificate.privateKey()));
  if (!server_->is_valid()) throw std::runtime_error("cannot set up TLS for the development backend");
  server_->set_payload_max_length(kMaxPayloadBytes);
  // An answer goes out as several writes (headers, body); held back until the client's delayed
  // acknowledgement, each would take 40 ms more on loopback than the service takes to send it.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_timeout(std::time_t(tuning.keepAlive.count()));
  server_->set_keep_alive_max_count(kKeepAliveRequests);
  server_->new_task_queue = [workers = tuning.workers] { return new httplib::ThreadPool(workers); };
  auto route = [this](const httplib::Request& request, httplib::Response& response) {
    toHttplib(handler_(fromHttplib(request)), response);
  };
  server_->Get(".*", route);
  server_->Post(".*", route);
  server_->Put(".*", route);
  server_->Patch(".*", route);
  server_->Delete(".*", route);
  if (port == 0) {
    port_ = server_->bind_to_any_port(kLoopbackAddress);
  } else if (server_->bind_to_port(kLoopbackAddress, port)) {
    port_ = port;
  }
  if (port_ <= 0) throw std::runtime_error("cannot bind the development backend on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the loop runs would be lost and the destructor would wait for ever.
  while (!server_->is_running()) std::this_thread::sleep_for(kStartPoll);
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackHttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace tovrin::devbackend
