#pragma once

#include "dev_catalog.h"
#include "http_message.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::devbackend {

using SystemTime = std::chrono::system_clock::time_point;

struct DevBackendOptions {
  // The version the remote configuration calls the latest one.
  std::string latestVersion = "0.1.0";
  // Whether a version below the latest one must update before it can be used.
  bool forceUpdate = false;
  std::chrono::seconds accessTokenLifetime{3600};
  std::chrono::seconds refreshTokenLifetime{30 * 24 * 3600};
  std::chrono::seconds trialLength{3 * 24 * 3600};
  // A checkout is paid this long after it was opened, whether or not anyone polls it.
  std::chrono::milliseconds checkoutDelay{5000};
  // A guest Telegram session reports "completed" this long after it was opened.
  std::chrono::milliseconds telegramConfirmDelay{3000};
  // Only for trials without a second device: a pending pairing is approved into a new account
  // after this long. None (the default): only a signed-in device of an account approves it.
  std::optional<std::chrono::milliseconds> pairingAutoApproveDelay;
  // The language of plan names and other texts for a request whose Accept-Language names neither
  // English nor Russian (the client sends the header with banner requests only).
  Language defaultLanguage = Language::english;
  // Where the servers of the catalog point: this machine, on `tunnelPorts` in catalog order (the
  // probe listeners' ports), else on consecutive ports from `firstTunnelPort`.
  std::string tunnelHost = "127.0.0.1";
  std::vector<int> tunnelPorts;
  int firstTunnelPort = 20443;
  // Null: the system clock.
  std::function<SystemTime()> now;
  // One line per request and per event worth a developer's eye; null: silent.
  std::function<void(const std::string&)> log;
  // Every e-mail code issued, as the mail it stands in for would carry it.
  std::function<void(const std::string& email, const std::string& code)> emailCodeSent;
};

// The stateful backend of local trials and tests: accounts, devices, sessions, sign-in roads,
// pairing, catalog, access, plans, checkout, promo and referral codes, banners and diagnostics,
// all in memory. Thread-safe; every request is one step under one lock.
class DevBackend {
 public:
  // The path prefix of the API; other paths are the development pages (checkout, Telegram, legal).
  static constexpr const char* kApiPrefix = "/api/v1";

  explicit DevBackend(DevBackendOptions options = {});
  ~DevBackend();
  DevBackend(const DevBackend&) = delete;
  DevBackend& operator=(const DevBackend&) = delete;

  // The server's own origin ("https://127.0.0.1:port"), for the pages it links to; known once
  // the server is bound.
  void setOrigin(std::string origin);

  HttpResponse handle(const HttpRequest& request);

 private:
  struct State;
  std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace tovrin::devbackend
