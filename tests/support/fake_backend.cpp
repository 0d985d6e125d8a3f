/*
 * Runs a real HTTP or HTTPS server on the loopback address in a background thread and answers from
 * what the test has scripted. The routed methods all end in handle(), which logs the request and
 * picks its answer under mutex_, then acts out the answer's fault with the lock released or
 * waiting on released_. The test thread and the server's threads share scripts, log and counters
 * through that mutex, so answers can be added while requests are running. releaseHeld() and the
 * destructor wake the waiting handlers.
 */
#include "support/fake_backend.h"

#include "dev_backend.h"
#include "httplib_bridge.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace tovrin::testing {

namespace {

// Far beyond any test; only so a stalled handler cannot keep a test binary alive.
constexpr auto kStallLimit = std::chrono::seconds(60);
// Long enough, together with the request count below, that the server does not end idle
// connections during a test; otherwise acceptedConnections() would count reconnects the client did
// not choose.
constexpr auto kKeepAlive = std::chrono::seconds(60);
constexpr std::size_t kKeepAliveRequests = 1'000'000;

}  // namespace

std::optional<std::string> FakeBackend::LoggedRequest::header(const std::string& name) const {
  // HTTP header names ignore case but the map compares exact bytes, so a find() for "content-type"
  // would miss "Content-Type". If a name is repeated, the first match is returned.
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

FakeBackend::FakeBackend() : server_(std::make_unique<httplib::Server>()) { start(); }

FakeBackend::FakeBackend(const TestCertificate& certificate)
    : server_(std::make_unique<httplib::SSLServer>(static_cast<X509*>(certificate.x509()),
                                                   static_cast<EVP_PKEY*>(certificate.privateKey()))),
      https_(true) {
  if (!server_->is_valid()) throw std::runtime_error("cannot start the HTTPS fake backend");
  start();
}

void FakeBackend::start() {
  // Answers written to a connection the backend dropped on purpose must not end the test run.
  std::signal(SIGPIPE, SIG_IGN);
  server_->set_keep_alive_max_count(kKeepAliveRequests);
  server_->set_keep_alive_timeout(kKeepAlive.count());
  server_->set_payload_max_length(64 * 1024 * 1024);
  // The request and response pass as untyped pointers, so the header needs no httplib types beyond
  // a forward declaration.
  auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(&request, &response); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // Binding happens here and not in the thread, so port() and url() are valid as soon as the
  // constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  // Thrown while there is no thread yet: a constructor that throws runs no destructor, and
  // destroying a joinable std::thread ends the program.
  if (port_ <= 0) throw std::runtime_error("cannot bind the fake backend");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the loop runs would be lost and the destructor would wait for ever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters. Stalled handlers must first see stopping_ and wake, because the join waits
// for the server to finish its running handlers. Setting the flag under the mutex keeps a handler
// from missing it between testing its condition and going to sleep.
FakeBackend::~FakeBackend() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

QString FakeBackend::url(const QString& path) const {
  return QStringLiteral("%1://127.0.0.1:%2%3").arg(https_ ? "https" : "http").arg(port_).arg(path);
}

void FakeBackend::on(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  // A second call for the same method and path replaces the first answer.
  standing_[{method, path}] = std::move(answer);
}

void FakeBackend::onHeader(const std::string& method, const std::string& path, const std::string& header,
                           const std::string& value, Answer answer) {
  std::lock_guard lock(mutex_);
  // Rules are appended and searched in order, so for identical conditions the earliest one keeps
  // winning, unlike in on().
  byHeader_.push_back({method, path, header, value, std::move(answer)});
}

void FakeBackend::mount(devbackend::DevBackend& routes) {
  std::lock_guard lock(mutex_);
  mounted_ = &routes;
}

void FakeBackend::enqueue(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  queued_[{method, path}].push_back(std::move(answer));
}

void FakeBackend::releaseHeld() {
  {
    std::lock_guard lock(mutex_);
    // A counter instead of a flag, so one call frees just the requests already logged. A request
    // logged at count 2 goes on when it becomes 3; one logged after that stores 3 and waits for
    // the next call.
    ++releases_;
  }
  released_.notify_all();
}

std::vector<FakeBackend::LoggedRequest> FakeBackend::requests() const {
  // Returns a copy, since server threads may append to the log as soon as the lock is gone.
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t FakeBackend::acceptedConnections() const {
  std::lock_guard lock(mutex_);
  return clientPorts_.size();
}

int FakeBackend::refusingPort() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname() then tells which port it took. If either call
  // fails, the result is 0.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // Bound but never listening: the kernel refuses connections, and since the socket stays open
  // for the rest of the test program, no other program running beside it can take the port.
  return port;
}

void FakeBackend::dropConnection(int clientPort) const {
  // httplib keeps the socket to itself: find it by its two ports.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof(local);
    socklen_t peerLength = sizeof(peer);
    // Descriptors that are closed, are not sockets or have no peer fail one of these calls and are
    // skipped.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
      continue;
    }
    // The client usually lives in this same process, and its end has the two ports the other way
    // round. Requiring the local port to be port_ picks the server's end. It is shut down but not
    // closed, because httplib still owns the descriptor and closes it later.
    if (ntohs(local.sin_port) == port_ && ntohs(peer.sin_port) == clientPort) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// The caller must hold mutex_, since a queued answer is removed here. Header rules come first,
// then the queue, then the standing answer: with A and B queued and C standing, four requests get
// A, B, C, C.
std::optional<FakeBackend::Answer> FakeBackend::answerFor(const LoggedRequest& request) {
  const std::string& method = request.method;
  const std::string& path = request.path;
  for (const ByHeader& rule : byHeader_) {
    // An absent header gives an empty optional, which never equals a value, not even an empty one.
    if (rule.method == method && rule.path == path && request.header(rule.header) == rule.value) return rule.answer;
  }
  auto queued = queued_.find({method, path});
  if (queued != queued_.end() && !queued->second.empty()) {
    Answer answer = std::move(queued->second.front());
    queued->second.erase(queued->second.begin());
    return answer;
  }
  auto standing = standing_.find({method, path});
  if (standing != standing_.end()) return standing->second;
  return std::nullopt;
}

void FakeBackend::handle(const void* requestPtr, void* responsePtr) {
  const auto& request = *static_cast<const httplib::Request*>(requestPtr);
  auto& response = *static_cast<httplib::Response*>(responsePtr);

  std::optional<Answer> answer;
  devbackend::DevBackend* mounted = nullptr;
  // The releases seen when the request was logged: a release after that frees it, even one that
  // comes before this thread reaches the hold below.
  unsigned releasesAtArrival = 0;
  {
    // Choosing and logging share one lock, so two racing requests cannot take the same queued
    // answer and the log order matches the order in which answers were handed out.
    std::lock_guard lock(mutex_);
    releasesAtArrival = releases_;
    LoggedRequest logged;
    logged.method = request.method;
    logged.path = request.path;
    // Read from the raw target, so the query is logged as it was sent, percent-encoding included.
    const auto queryStart = request.target.find('?');
    if (queryStart != std::string::npos) logged.query = request.target.substr(queryStart + 1);
    for (const auto& [name, value] : request.headers) {
      // httplib adds these four entries itself; the client did not send them.
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
        logged.headers.emplace(name, value);
      }
    }
    logged.body = request.body;
    logged.remotePort = request.remote_port;
    answer = answerFor(logged);
    log_.push_back(std::move(logged));
    clientPorts_.insert(request.remote_port);
    mounted = mounted_;
  }

  if (!answer && mounted) {
    // Runs without the mutex, so a slow route does not hold up other requests or the test thread.
    devbackend::toHttplib(mounted->handle(devbackend::fromHttplib(request)), response);
    return;
  }
  if (!answer) {
    response.status = 404;
    response.set_content(R"({"error":{"code":"NOT_FOUND","message":"No such route"}})", "application/json");
    return;
  }

  if (answer->fault == Fault::closeAfterRequest) {
    dropConnection(request.remote_port);
    // The client does not see this status, as the socket is already shut down in both directions.
    response.status = 500;
    return;
  }

  if (answer->fault == Fault::closeAfterStatusLine) {
    // httplib writes the head, then asks for the body: refusing it closes the connection.
    response.status = answer->status;
    // A length of at least 1 makes httplib ask for a body even when the scripted one is empty;
    // with 0 there would be nothing to refuse.
    response.set_content_provider(std::max<std::size_t>(answer->body.size(), 1), answer->contentType,
                                  [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }

  if (answer->fault == Fault::delayAnswer) {
    std::unique_lock lock(mutex_);
    // Only stopping_ ends the wait early, so a releaseHeld() meant for other requests does not
    // shorten the delay. The normal answer then follows below.
    released_.wait_for(lock, answer->slowInterval, [this] { return stopping_; });
  }

  if (answer->fault == Fault::holdUntilReleased) {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, kStallLimit,
                       [this, releasesAtArrival] { return stopping_ || releases_ != releasesAtArrival; });
  }

  if (answer->fault == Fault::stall) {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, kStallLimit, [this] { return stopping_; });
    response.status = 503;
    return;
  }

  response.status = answer->status;
  for (const auto& [name, value] : answer->headers) response.set_header(name, value);

  if (answer->fault == Fault::slowBody) {
    // httplib calls the provider after handle() has returned, when `answer` is gone, so the body
    // is kept in shared ownership.
    auto body = std::make_shared<std::string>(answer->body);
    const std::size_t pieces = std::max(1, answer->slowChunks);
    // Rounded up so the pieces cover the whole body: 10 bytes in 4 pieces gives (10 + 3) / 4 = 3,
    // sent as 3, 3, 3 and 1.
    const std::size_t pieceSize = (body->size() + pieces - 1) / pieces;
    const auto interval = answer->slowInterval;
    response.set_content_provider(
        body->size(), answer->contentType,
        [this, body, pieceSize, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          {
            std::unique_lock lock(mutex_);
            // The pause comes before each piece, the first included. When the backend is stopping,
            // false aborts the transfer so the destructor need not wait for the rest.
            if (released_.wait_for(lock, interval, [this] { return stopping_; })) return false;
          }
          const std::size_t size = std::min(pieceSize, body->size() - offset);
          sink.write(body->data() + offset, size);
          return true;
        });
    return;
  }

  // With both left empty no content is set, so the answer carries no content type. An empty body
  // alone still sends the default JSON type.
  if (!answer->body.empty() || !answer->contentType.empty()) {
    response.set_content(answer->body, answer->contentType);
  }
}

}  // namespace tovrin::testing
