#include "support/local_backend.h"

#include "dev_catalog.h"

namespace tovrin::testing {

LocalBackend::LocalBackend(devbackend::DevBackendOptions options)
    : certificate_(kApiHost, devbackend::developmentAltNames(kApiHost)),
      probes_(certificate_, devbackend::catalogServerCount()),
      backend_(prepare(std::move(options))),
      server_(certificate_, [this](const devbackend::HttpRequest& request) { return backend_.handle(request); }) {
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

}  // namespace tovrin::testing
