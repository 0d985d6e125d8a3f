#include "support/local_backend.h"

#include "dev_catalog.h"

namespace tovrin::testing {
namespace {

long long steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LocalBackend::LocalBackend(devbackend::DevBackendOptions options)
    : certificate_(kApiHost, devbackend::developmentAltNames(kApiHost)),
      probes_(certificate_, devbackend::catalogServerCount()),
      backend_(prepare(std::move(options))),
      server_(certificate_, [this](const devbackend::HttpRequest& request) {
        ++answering_;
        lastRequestMs_ = steadyMs();
        {
          std::lock_guard lock(logMutex_);
          log_.push_back(request);
        }
        auto answer = backend_.handle(request);
        --answering_;
        return answer;
      }) {
  backend_.setOrigin(server_.origin());
}

devbackend::DevBackendOptions LocalBackend::prepare(devbackend::DevBackendOptions options) {
  options.tunnelPorts = probes_.ports();
  options.now = [this] { return now(); };
  options.emailCodeSent = [this](const std::string& email, const std::string& code) {
    std::lock_guard lock(codesMutex_);
    codes_[email] = code;
  };
  return options;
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

std::vector<devbackend::HttpRequest> LocalBackend::requests() const {
  std::lock_guard lock(logMutex_);
  return log_;
}

bool LocalBackend::idleFor(std::chrono::milliseconds quiet) const {
  return answering_ == 0 && steadyMs() - lastRequestMs_ >= quiet.count();
}

}  // namespace tovrin::testing
