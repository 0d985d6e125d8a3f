#pragma once

#include <QNetworkAccessManager>
#include <QSize>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include "common/json/json.h"
#include "data/services/google_sign_in_service.h"

namespace tovrin {

class Timers;
namespace crypto {
class RandomSource;
}

struct GoogleSignInSettings {
  QString clientId;
  QUrl redirectUrl;
  QString apiKey;
  QUrl authorizationEndpoint;
  QUrl exchangeEndpoint;
  // From the build configuration.
  static GoogleSignInSettings fromBuild();
};

// The desktop browser window of the OAuth sign-in.
class OAuthBrowserWindow {
 public:
  virtual ~OAuthBrowserWindow() = default;
  // Opens a window of `size` on `authorizationUrl`. The future gives the first address the
  // window navigates to under `redirectUrl` (with its fragment) and closes the window, or
  // none when the user closed it. Opening again ends the previous sign-in with none.
  virtual Future<std::optional<QUrl>> open(const QUrl& authorizationUrl, const QUrl& redirectUrl, QSize size) = 0;
  // Closes the window; its future gives none.
  virtual void close() = 0;
};

// Where no embedded browser is built in: every sign-in fails at once with
// "google-sign-in-unavailable", so the user is told rather than left waiting for a window.
class UnavailableOAuthBrowserWindow final : public OAuthBrowserWindow {
 public:
  Future<std::optional<QUrl>> open(const QUrl& authorizationUrl, const QUrl& redirectUrl, QSize size) override;
  void close() override {}
  // The failure every sign-in without a window ends with.
  static std::exception_ptr unavailable();
};

// Google sign-in in a desktop browser window, with the tokens traded for an identity-service
// id token over its REST exchange, or the Google id token alone when that service is out of
// reach.
class GoogleSignInServiceImpl final : public GoogleSignInService {
 public:
  static constexpr std::chrono::seconds kSignInTimeout{25};
  static constexpr QSize kWindowSize{960, 820};
  static constexpr int kNonceLength = 32;
  static constexpr std::chrono::seconds kExchangeTimeout{15};

  GoogleSignInServiceImpl(GoogleSignInSettings settings, OAuthBrowserWindow& window, Timers& timers,
                          crypto::RandomSource& random);
  ~GoogleSignInServiceImpl() override;

  QCoro::Task<void> signOut() override { return endProviderSession(); }
  QCoro::Task<std::optional<SocialSignInResult>> signInWithGoogle() override { return runSignIn(); }

  static bool isFirebaseExchangeUnavailable(const std::optional<QString>& code, const std::optional<QString>& message);

 private:
  ScopedTask<void> endProviderSession();
  ScopedTask<std::optional<SocialSignInResult>> runSignIn();
  ScopedTask<std::optional<SocialSignInResult>> runFlow(Future<std::optional<QUrl>> redirect, QString nonce);
  ScopedTask<nlohmann::ordered_json> exchange(QString idToken, QString accessToken);

  GoogleSignInSettings settings_;
  OAuthBrowserWindow& window_;
  Timers& timers_;
  crypto::RandomSource& random_;
  std::unique_ptr<QNetworkAccessManager> network_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // Last: ends first, so a reply still in flight is aborted while its manager exists.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
