#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "self_signed_certificate.h"

namespace httplib {
class Server;
}

namespace tovrin::devbackend {
class DevBackend;
}

namespace tovrin::testing {

// A self-signed certificate and its key, made fresh for a test run: EC P-256, valid for a day,
// CN = `commonName`.
class TestCertificate : public devbackend::SelfSignedCertificate {
 public:
  // With `ipAddress`, also valid for that address (subject alternative name), so ordinary
  // verification passes once the test trusts it.
  explicit TestCertificate(const std::string& commonName = "fake-backend.test", const std::string& ipAddress = {})
      : SelfSignedCertificate(commonName, ipAddress.empty() ? std::string() : "IP:" + ipAddress) {}
};

// A local backend for network tests: cpp-httplib on 127.0.0.1, an ephemeral port, plain HTTP or
// HTTPS, scripted answers, a log of every request and a few ways to misbehave.
class FakeBackend {
 public:
  enum class Fault {
    none,
    // Holds the request without answering until the backend is destroyed.
    stall,
    // Sends the body in `slowChunks` pieces, `slowInterval` apart.
    slowBody,
    // Reads the whole request, then closes the connection without a byte of answer.
    closeAfterRequest,
    // Sends the status line and headers, then closes the connection instead of the body.
    closeAfterStatusLine,
    // Answers after `slowInterval`.
    delayAnswer,
    // Answers once the test calls releaseHeld(), however long that takes.
    holdUntilReleased,
  };

  struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    Fault fault = Fault::none;
    int slowChunks = 4;
    std::chrono::milliseconds slowInterval{50};

    static Answer json(std::string body, int status = 200) { return Answer{status, std::move(body)}; }
  };

  struct LoggedRequest {
    std::string method;
    std::string path;
    std::string query;
    std::multimap<std::string, std::string> headers;  // names as httplib keeps them (case-insensitive lookup below)
    std::string body;
    int remotePort = 0;

    std::optional<std::string> header(const std::string& name) const;
  };

  // Plain HTTP.
  FakeBackend();
  // HTTPS presenting `certificate` (which must outlive the backend).
  explicit FakeBackend(const TestCertificate& certificate);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  int port() const { return port_; }
  // "http(s)://127.0.0.1:port" + path.
  QString url(const QString& path = QStringLiteral("/api/v1")) const;

  // The answer for every request to (method, path) from now on.
  void on(const std::string& method, const std::string& path, Answer answer);
  // The answer for every request to (method, path) that carries `header` with exactly `value`,
  // from now on; it comes before the one-shot and standing answers, so requests that race each
  // other are told apart by what they send rather than by when they arrive.
  void onHeader(const std::string& method, const std::string& path, const std::string& header, const std::string& value,
                Answer answer);
  // One-shot answers, used before the standing one, in order.
  void enqueue(const std::string& method, const std::string& path, Answer answer);
  // Unscripted requests get 404 with an error envelope, or go to the mounted routes.
  // Answers the requests no script answers with the stateful routes of the development backend,
  // which must outlive this backend; scripted answers still come first and everything is logged.
  void mount(devbackend::DevBackend& routes);

  // Lets every request held by Fault::holdUntilReleased so far be answered.
  void releaseHeld();

  std::vector<LoggedRequest> requests() const;
  // Connections that carried at least one request (distinct client ports).
  std::size_t acceptedConnections() const;

  // A loopback port with nothing listening: connections to it are refused.
  static int refusingPort();

 private:
  void start();
  void handle(const void* request, void* response);
  std::optional<Answer> answerFor(const LoggedRequest& request);
  // Shuts the server side of the connection from `clientPort` down.
  void dropConnection(int clientPort) const;

  std::unique_ptr<httplib::Server> server_;
  bool https_ = false;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  unsigned releases_ = 0;
  std::map<std::pair<std::string, std::string>, Answer> standing_;
  std::map<std::pair<std::string, std::string>, std::vector<Answer>> queued_;
  struct ByHeader {
    std::string method, path, header, value;
    Answer answer;
  };
  std::vector<ByHeader> byHeader_;
  std::vector<LoggedRequest> log_;
  std::set<int> clientPorts_;
  devbackend::DevBackend* mounted_ = nullptr;
};

}  // namespace tovrin::testing
