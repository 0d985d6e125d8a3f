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
  // Only for trials without a browser: a checkout is paid this long after it was opened. None
  // (the default): it stays open until the user pays, cancels or declines on its payment page,
  // or its lifetime ends.
  std::optional<std::chrono::milliseconds> checkoutAutoPayDelay;
  // Only for trials without a browser: a Telegram session is confirmed (as the development
  // Telegram user) this long after it was opened. None (the default): only "Confirm" on its
  // sign-in page confirms it.
  std::optional<std::chrono::milliseconds> telegramAutoConfirmDelay;
  // Only for trials without a second device: a pending pairing is approved into a new account
  // after this long. None (the default): only a signed-in device of an account approves it.
  std::optional<std::chrono::milliseconds> pairingAutoApproveDelay;
  // The API's host name and its certificate (DER, standard base64), which the bootstrap
  // document names; without a certificate the document names no pinned origin.
  std::string apiHost = "api.tovrin-dev.test";
  std::string certificateBase64;
  // GET /bootstrap fails (503), so that the client turns to the signed mirror document.
  bool bootstrapUnavailable = false;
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

// The key that signs the mirror document, as a development build takes it from the hand-off.
struct MirrorSigningKey {
  std::string keyId;               // 8 lower-case hexadecimal digits
  std::string publicKeyBase64Url;  // the raw Ed25519 public key, unpadded base64url
};

// The stateful backend of local trials and tests: accounts, devices, sessions, sign-in roads,
// pairing, catalog, access, plans, checkout, promo and referral codes, banners and diagnostics,
// all in memory. Thread-safe; every request is one step under one lock.
class DevBackend {
 public:
  // The path prefix of the API; other paths are the development pages (checkout, Telegram, legal).
  static constexpr const char* kApiPrefix = "/api/v1";
  // Where the signed mirror document lies, as the service's object storage keeps it.
  static constexpr const char* kMirrorPath = "/dev/mirror/c/v1.json";
  // The Google id tokens the backend takes, one test account each; any other is refused.
  static const std::vector<std::string>& knownGoogleTokens();

  explicit DevBackend(DevBackendOptions options = {});
  ~DevBackend();
  DevBackend(const DevBackend&) = delete;
  DevBackend& operator=(const DevBackend&) = delete;

  // The server's own origin ("https://127.0.0.1:port"), for the pages it links to; known once
  // the server is bound.
  void setOrigin(std::string origin);

  HttpResponse handle(const HttpRequest& request);

  // Made at start; the mirror document is signed with it.
  MirrorSigningKey mirrorSigningKey() const;

 private:
  struct State;
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace tovrin::devbackend
