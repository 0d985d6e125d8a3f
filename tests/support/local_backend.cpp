/*
 * Puts an in-process backend behind a loopback HTTPS server and lets a test fail, hold or rewrite
 * chosen requests on their way. A request is counted and logged first, then meets the armed
 * request fault, then the faults of its route, and then the backend, whose answer a rewrite may
 * still change. Requests that wait, of either kind, sleep on one condition variable under
 * faultsMutex_, so a change that may end a wait is made under that mutex and followed by
 * notify_all. The log and the e-mail codes have a mutex each. What press sends goes straight to
 * the backend, past the log and the faults.
 */
#include "support/local_backend.h"

#include "dev_catalog.h"

#include <regex>

namespace tovrin::testing {
namespace {

// An idle connection stays open longer than the client keeps one for reuse (30 s), so the service
// never closes one under a request the client is writing (a POST on it would fail, and under load
// a few seconds of idleness come easily); the workers cover every program's idle connections and
// held answers together.
constexpr devbackend::LoopbackServerTuning kServerTuning{.keepAlive = std::chrono::seconds(40), .workers = 64};

// Idleness is measured on the steady clock, so neither `advance` nor a change of the system time
// affects it.
long long steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Members are built in the order of their declaration: prepare reads the certificate and the probe
// ports, so both come before backend_, and server_ comes last because its handler uses the others.
// Port 0 lets the system choose one, so the origin is known, and given to the backend, only once
// the server exists.
LocalBackend::LocalBackend(devbackend::DevBackendOptions options)
    : certificate_(kApiHost, devbackend::developmentAltNames(kApiHost)),
      probes_(certificate_, devbackend::catalogServerCount()),
      backend_(prepare(std::move(options))),
      server_(certificate_, [this](const devbackend::HttpRequest& request) {
        // Raised before the request is logged: a test that finds a request in the log also finds
        // it counted as being answered until its answer is ready.
        ++answering_;
        lastRequestMs_ = steadyMs();
        {
          std::lock_guard lock(logMutex_);
          log_.push_back(request);
        }
        auto response = answer(request);
        --answering_;
        return response;
      },
      devbackend::LoopbackHttpsServer::kLoopbackAddress, 0, kServerTuning) {
  backend_.setOrigin(server_.origin());
}

LocalBackend::~LocalBackend() {
  {
    // Set under the mutex, so a waiting thread cannot test its condition, miss the change and then
    // sleep through the notification. It is not reset, so a hold met later does not wait either.
    // server_ is destroyed after this body has run.
    std::lock_guard lock(faultsMutex_);
    closing_ = true;
  }
  released_.notify_all();
}

devbackend::HttpResponse LocalBackend::answer(const devbackend::HttpRequest& request) {
  if (auto failed = requestFault(request)) return std::move(*failed);
  const std::string prefix = devbackend::DevBackend::kApiPrefix;
  // Route faults are keyed below the prefix: "/api/v1/me" is looked up as "/me", while a path
  // without the prefix is looked up whole.
  const std::string path =
      request.path.rfind(prefix, 0) == 0 ? request.path.substr(prefix.size()) : request.path;
  const auto key = std::make_pair(request.method, path);
  // Copied out under the lock and used after it is released, so a slow backend call does not block
  // other requests and a rewrite may itself change the faults.
  std::function<void(devbackend::HttpResponse&)> rewrite;
  int failStatus = 0;
  {
    std::unique_lock lock(faultsMutex_);
    // The route is looked up anew at each wake-up, because restoreRoute may have erased its entry
    // during the wait.
    released_.wait(lock, [&] {
      auto found = faults_.find(key);
      return closing_ || found == faults_.end() || !found->second.held;
    });
    // Read after the wait, so faults set meanwhile count: a request held on a route that then gets
    // failRoute with 503 answers 503 once released.
    if (auto found = faults_.find(key); found != faults_.end()) {
      failStatus = found->second.failStatus;
      rewrite = found->second.rewrite;
    }
  }
  // A failure status wins over a rewrite, and the backend does not see the request, so its state
  // stays as it was.
  if (failStatus != 0) return devbackend::HttpResponse::error(failStatus, "SERVICE_UNAVAILABLE", "Failing on purpose");
  devbackend::HttpResponse response = backend_.handle(request);
  if (rewrite) rewrite(response);
  return response;
}

std::optional<devbackend::HttpResponse> LocalBackend::requestFault(const devbackend::HttpRequest& request) {
  std::unique_lock lock(faultsMutex_);
  // `matches` runs with faultsMutex_ locked, so it must not call methods of this class that take
  // that mutex.
  if (!requestFault_ || (requestFault_->matches && !requestFault_->matches(request))) return std::nullopt;
  // With n = 3 the count goes 3 to 2 and 2 to 1 for two matching requests, which pass, and reaches
  // 0 at the third, which fails.
  if (--requestFault_->remaining > 0) return std::nullopt;
  const RequestFault fault = requestFault_->fault;
  // Disarmed before a possible wait, so one fault hits one request and the next can be armed while
  // this one is still held.
  requestFault_.reset();
  ++requestFaultsInjected_;
  switch (fault) {
    case RequestFault::refused: {
      devbackend::HttpResponse response;
      response.dropConnection = true;
      return response;
    }
    case RequestFault::timeOut:
      requestHeld_ = true;
      released_.wait(lock, [&] { return closing_ || !requestHeld_; });
      return devbackend::HttpResponse::error(504, "GATEWAY_TIMEOUT", "Held on purpose");
    case RequestFault::serverError:
      return devbackend::HttpResponse::error(500, "INTERNAL_ERROR", "Failing on purpose");
    case RequestFault::malformed: {
      devbackend::HttpResponse response;
      response.body = "{\"data\": [unterminated";
      return response;
    }
    case RequestFault::held:
      requestHeld_ = true;
      released_.wait(lock, [&] { return closing_ || !requestHeld_; });
      // With no answer given here, the request goes on to its route's faults and the backend; a
      // timed-out one ends with the 504 and never gets there.
      return std::nullopt;
  }
  return std::nullopt;
}

void LocalBackend::failNthRequest(int n, RequestFault fault, RequestMatch matches) {
  std::lock_guard lock(faultsMutex_);
  requestFault_ = ArmedRequestFault{n, fault, std::move(matches)};
}

void LocalBackend::restoreRequests() {
  {
    std::lock_guard lock(faultsMutex_);
    requestFault_.reset();
    // One flag stands for all requests held by request faults, so they are let go together.
    requestHeld_ = false;
  }
  released_.notify_all();
}

int LocalBackend::injectedRequestFaults() const {
  std::lock_guard lock(faultsMutex_);
  return requestFaultsInjected_;
}

void LocalBackend::failRoute(const std::string& method, const std::string& path, int status) {
  std::lock_guard lock(faultsMutex_);
  // Creates the route's entry if there is none and otherwise leaves its hold and rewrite alone.
  // Status 0 means no failure.
  faults_[{method, path}].failStatus = status;
}

void LocalBackend::holdRoute(const std::string& method, const std::string& path) {
  std::lock_guard lock(faultsMutex_);
  faults_[{method, path}].held = true;
}

void LocalBackend::releaseRoute(const std::string& method, const std::string& path) {
  {
    std::lock_guard lock(faultsMutex_);
    if (auto found = faults_.find({method, path}); found != faults_.end()) found->second.held = false;
  }
  released_.notify_all();
}

void LocalBackend::releaseRoutes() {
  {
    std::lock_guard lock(faultsMutex_);
    for (auto& [route, faults] : faults_) faults.held = false;
  }
  released_.notify_all();
}

void LocalBackend::rewriteRoute(const std::string& method, const std::string& path,
                                std::function<void(devbackend::HttpResponse&)> rewrite) {
  std::lock_guard lock(faultsMutex_);
  faults_[{method, path}].rewrite = std::move(rewrite);
}

void LocalBackend::restoreRoute(const std::string& method, const std::string& path) {
  {
    std::lock_guard lock(faultsMutex_);
    // A missing entry also satisfies the wait in answer, so erasing it frees the held requests.
    faults_.erase({method, path});
  }
  released_.notify_all();
}

// Called from the constructor's initializer list, so it may use only members declared before
// backend_. The callbacks keep `this`, which is one reason the fixture cannot be copied.
devbackend::DevBackendOptions LocalBackend::prepare(devbackend::DevBackendOptions options) {
  options.tunnelPorts = probes_.ports();
  options.apiHost = kApiHost;
  options.certificateBase64 = certificate_.der().toBase64().toStdString();
  options.now = [this] { return now(); };
  options.emailCodeSent = [this](const std::string& email, const std::string& code) {
    std::lock_guard lock(codesMutex_);
    codes_[email] = code;
  };
  return options;
}

std::optional<devbackend::HttpResponse> LocalBackend::press(const std::string& pagePath, const std::string& button,
                                                           const std::map<std::string, std::string>& typed) {
  devbackend::HttpRequest get;
  get.method = "GET";
  get.path = pagePath;
  const devbackend::HttpResponse page = backend_.handle(get);
  // The page's forms as HttpResponse::html writes them: action, text fields, button.
  static const std::regex form(R"re(<form method="post" action="([^"]*)">(.*?)<button type="submit">([^<]*)</button></form>)re");
  static const std::regex field(R"re(name="([^"]*)" value="([^"]*)")re");
  // The dot does not match a line break, so a form has to stand on one line; the lazy group ends
  // at the first submit button after the form's start.
  for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), form); it != std::sregex_iterator(); ++it) {
    if ((*it)[3] != button) continue;
    devbackend::HttpRequest post;
    post.method = "POST";
    post.path = (*it)[1];
    post.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    const std::string fields = (*it)[2];
    for (auto f = std::sregex_iterator(fields.begin(), fields.end(), field); f != std::sregex_iterator(); ++f) {
      if (!post.body.empty()) post.body += '&';
      const auto given = typed.find((*f)[1].str());
      // Fields named email=x and code=1, with `typed` giving code the value 2, make the body
      // "email=x&code=2". Names in `typed` that the form lacks are ignored.
      post.body += (*f)[1].str() + '=' + (given == typed.end() ? (*f)[2].str() : given->second);
    }
    return backend_.handle(post);
  }
  return std::nullopt;
}

QString LocalBackend::baseUrl() const {
  return QString::fromStdString(server_.origin()) + QString::fromLatin1(devbackend::DevBackend::kApiPrefix);
}

kelvo::PinnedApiOrigin LocalBackend::pinnedOrigin() const {
  return {baseUrl(), QString::fromLatin1(kApiHost), certificate_.der()};
}

std::shared_ptr<kelvo::ApiEndpointPool> LocalBackend::makePool() const {
  return std::make_shared<kelvo::ApiEndpointPool>(std::vector<QString>{},
                                                  std::vector<kelvo::PinnedApiOrigin>{pinnedOrigin()});
}

QString LocalBackend::emailCode(const std::string& email) const {
  std::lock_guard lock(codesMutex_);
  auto found = codes_.find(email);
  return found == codes_.end() ? QString() : QString::fromStdString(found->second);
}

bool LocalBackend::holdingRequest() const {
  std::lock_guard lock(faultsMutex_);
  return requestHeld_;
}

std::vector<devbackend::HttpRequest> LocalBackend::requests() const {
  std::lock_guard lock(logMutex_);
  return log_;
}

std::vector<devbackend::HttpRequest> LocalBackend::requestsFrom(std::size_t first) const {
  std::lock_guard lock(logMutex_);
  // Without this check an index past the end would build an invalid range. With 5 requests logged,
  // 3 gives the last two and 5 gives none.
  if (first >= log_.size()) return {};
  return {log_.begin() + std::ptrdiff_t(first), log_.end()};
}

std::size_t LocalBackend::requestCount() const {
  std::lock_guard lock(logMutex_);
  return log_.size();
}

bool LocalBackend::working() const {
  std::lock_guard lock(faultsMutex_);
  // The held request is itself among those being answered, so it is taken off: one held and one in
  // progress make 2 > 1, the held one alone 1 > 1.
  return answering_ > (requestHeld_ ? 1 : 0);
}

bool LocalBackend::idleFor(std::chrono::milliseconds quiet) const {
  // The quiet time runs from the last arrival, not from the last answer.
  return answering_ == 0 && steadyMs() - lastRequestMs_ >= quiet.count();
}

bool LocalBackend::idleButTheHeldFor(std::chrono::milliseconds quiet) const {
  return !working() && steadyMs() - lastRequestMs_ >= quiet.count();
}

}  // namespace tovrin::testing
