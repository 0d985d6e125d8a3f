#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/async/broadcast.h"
#include "data/repository/auth_models.h"
#include "data/services/social_sign_in_result.h"
#include "kelvo/models/session_models.h"

namespace tovrin {

// One backend call made with the access token; it must be safe to run again.
using AuthorizedStep = std::function<QCoro::Task<void>(QString accessToken)>;

namespace detail {

template <class Task>
struct TaskResult;
template <class T>
struct TaskResult<QCoro::Task<T>> {
  using type = T;
};

// Runs the caller's request and keeps its last result. Shared by the step that the wrapper
// holds; the running coroutine keeps its own reference, so nothing it touches can go first.
template <class T, class F>
class ResultKeeper : public std::enable_shared_from_this<ResultKeeper<T, F>> {
 public:
  explicit ResultKeeper(F request) : request_(std::move(request)) {}

  QCoro::Task<void> run(QString accessToken) {
    auto self = this->shared_from_this();
    // The request's task is a named local, never a temporary inside the await expression.
    auto pending = request_(std::move(accessToken));
    if constexpr (std::is_void_v<T>) {
      co_await std::move(pending);
    } else {
      T value = co_await std::move(pending);
      result_.emplace(std::move(value));
    }
  }

  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result_;

 private:
  F request_;
};

}  // namespace detail

// The account session: sign-in and sign-out, the account's profile and devices, and the
// wrapper every account-bound backend call runs through.
class AuthRepository {
 public:
  virtual ~AuthRepository() = default;

  // Runs `request(accessToken)` with the current session: signs the device in when there is
  // no session (unless the user signed out, or never accepted the legal documents: then
  // MobileApiException "AUTO_LOGIN_DISABLED" and nothing is sent),
  // refreshes a session that is about to expire, and after a 401 recovers the session once
  // and runs the request again. A sign-in or sign-out during the call fails it with
  // "SESSION_CHANGED" (409). `request` is any callable QString -> QCoro::Task<T>.
  //
  // A lambda that owns what it captures (a QString by value) must be a named local, not a
  // temporary written inside the co_await expression: g++ 12 destroys such a closure
  // twice. Lambdas that capture only references or pointers are safe either way.
  template <class F, class T = typename detail::TaskResult<std::invoke_result_t<F&, QString>>::type>
  QCoro::Task<T> withAuthorizedRequest(F request) {
    return authorized<F, T>(std::move(request), true);
  }
  // The same without the background upgrade of a legacy session.
  template <class F, class T = typename detail::TaskResult<std::invoke_result_t<F&, QString>>::type>
  QCoro::Task<T> withAuthorizedSessionRequest(F request) {
    return authorized<F, T>(std::move(request), false);
  }

  // The access token of the guest session (the stored one when the device already is a guest).
  virtual QCoro::Task<QString> loginAsGuest() = 0;
  virtual QCoro::Task<QString> loginWithSocial(SocialSignInResult result) = 0;
  virtual QCoro::Task<EmailAuthChallenge> requestEmailCode(QString email) = 0;
  virtual QCoro::Task<EmailAuthVerificationResult> verifyEmailCode(QString challengeId, QString code) = 0;
  // Makes credentials obtained elsewhere (pairing, Telegram) the current session.
  virtual QCoro::Task<void> applyAuthorizedSession(kelvo::MobileSessionCredentials credentials) = 0;
  // Always signs out locally; telling the server is best effort.
  virtual QCoro::Task<void> logout() = 0;
  // The server must accept first; on its refusal nothing local changes.
  virtual QCoro::Task<void> deleteAccount() = 0;
  // Whether the user signed out (automatic sign-in is off); does not change the flag. After a
  // sign-out it first removes what a refusing disk left of the account.
  virtual QCoro::Task<bool> consumeSkipAutoBootstrap() = 0;
  virtual QCoro::Task<void> schedulePushPermissionPromptAfterLogin() = 0;

  virtual QCoro::Task<AuthProfile> getCachedProfile() = 0;
  virtual QCoro::Task<AuthProfile> getProfile() = 0;
  virtual QCoro::Task<AuthProfile> syncProfileFromMe() = 0;
  virtual QCoro::Task<QString> updateDisplayName(QString name) = 0;
  virtual QCoro::Task<std::optional<QString>> getDisplayName() = 0;
  virtual QCoro::Task<std::vector<AuthDevice>> getDevices() = 0;
  virtual QCoro::Task<void> deleteDevice(QString id) = 0;

  // Session events, delivered asynchronously to the listeners present when they happen.
  virtual Broadcast<AuthSessionEvent>& events() = 0;

 protected:
  // The wrapper proper: runs `step` as described at withAuthorizedRequest.
  virtual QCoro::Task<void> runAuthorized(AuthorizedStep step, bool legacyUpgrade) = 0;

 private:
  template <class F, class T>
  QCoro::Task<T> authorized(F request, bool legacyUpgrade) {
    auto keeper = std::make_shared<detail::ResultKeeper<T, F>>(std::move(request));
    AuthorizedStep step = [keeper](QString token) { return keeper->run(std::move(token)); };
    co_await runAuthorized(std::move(step), legacyUpgrade);
    if constexpr (!std::is_void_v<T>) co_return std::move(*keeper->result_);
  }
};

}  // namespace tovrin
