/*
 * Replaces what the sign-in screens talk to with coroutines that either finish at once with fixed
 * or empty values or wait on a future that is not completed while the fixture lives. A waiting
 * call first stores its completer in a list of the object it was called on, then suspends. The
 * Google fixture also ends its waits with an error when it is destroyed, whereas the repository
 * has no such step.
 */
#pragma once

// An auth repository that never reaches a backend: sign-ins wait for ever (a road stays busy)
// and reads give an anonymous account. For pictures and benchmarks of the sign-in screens.

#include <QCoreApplication>

#include "common/async/errors.h"
#include "common/async/future.h"
#include "data/repository/auth_repository.h"
#include "data/services/google_sign_in_service.h"
#include "feature/login/login_sources.h"

namespace tovrin::testsupport {

class IdleAuthRepository : public tovrin::AuthRepository {
 public:
  // What the cached-profile read gives.
  tovrin::AuthProfile cachedProfile;
  QCoro::Task<QString> loginAsGuest() override { co_return co_await never<QString>(); }
  QCoro::Task<QString> loginWithSocial(tovrin::SocialSignInResult) override { co_return co_await never<QString>(); }
  QCoro::Task<tovrin::EmailAuthChallenge> requestEmailCode(QString) override {
    co_return co_await never<tovrin::EmailAuthChallenge>();
  }
  QCoro::Task<tovrin::EmailAuthVerificationResult> verifyEmailCode(QString, QString) override {
    co_return co_await never<tovrin::EmailAuthVerificationResult>();
  }
  QCoro::Task<void> applyAuthorizedSession(tovrin::kelvo::MobileSessionCredentials) override { co_return; }
  QCoro::Task<void> logout() override { co_return; }
  QCoro::Task<void> deleteAccount() override { co_return; }
  // Gives true at every call; there is no stored flag that the first call would use up.
  QCoro::Task<bool> consumeSkipAutoBootstrap() override { co_return true; }
  QCoro::Task<void> schedulePushPermissionPromptAfterLogin() override { co_return; }
  QCoro::Task<tovrin::AuthProfile> getCachedProfile() override { co_return cachedProfile; }
  QCoro::Task<tovrin::AuthProfile> getProfile() override { co_return tovrin::AuthProfile{}; }
  QCoro::Task<tovrin::AuthProfile> syncProfileFromMe() override { co_return tovrin::AuthProfile{}; }
  // Echoes the name as if it were accepted but stores nothing, so getDisplayName still gives none
  // afterwards.
  QCoro::Task<QString> updateDisplayName(QString name) override { co_return name; }
  QCoro::Task<std::optional<QString>> getDisplayName() override { co_return std::nullopt; }
  QCoro::Task<std::vector<tovrin::AuthDevice>> getDevices() override { co_return {}; }
  QCoro::Task<void> deleteDevice(QString) override { co_return; }
  tovrin::Broadcast<tovrin::AuthSessionEvent>& events() override { return events_; }

 protected:
  // Runs the step once with an empty string in place of an access token and ignores the flag. An
  // exception from the step reaches the caller.
  QCoro::Task<void> runAuthorized(tovrin::AuthorizedStep step, bool) override { co_await step(QString()); }

 private:
  // Each call makes its own completer, so several sign-ins can wait side by side without affecting
  // one another.
  template <class T>
  QCoro::Task<T> never() {
    tovrin::Completer<T> pending;
    pending_.push_back(std::make_shared<tovrin::Completer<T>>(pending));
    co_return co_await pending.future();
  }
  // The completers differ in type from call to call; shared_ptr<void> lets one list own them all
  // and still destroys each as its real type.
  std::vector<std::shared_ptr<void>> pending_;
  tovrin::Broadcast<tovrin::AuthSessionEvent> events_;
};

// Account sources with nothing cached, nothing to apply and nothing to sync.
class QuietLoginSources final : public tovrin::LoginAccountSources {
 public:
  QCoro::Task<std::optional<tovrin::LoginAccessSummary>> cachedAccess() override { co_return std::nullopt; }
  // The return type has no empty case, so a default-made summary stands for "nothing known" here,
  // where cachedAccess can give none.
  QCoro::Task<tovrin::LoginAccessSummary> refreshAccess() override { co_return tovrin::LoginAccessSummary{}; }
  QCoro::Task<std::optional<QString>> prefetchPendingReferralCode() override { co_return std::nullopt; }
  QCoro::Task<std::optional<tovrin::LoginReferralApplied>> applyPendingReferral() override { co_return std::nullopt; }
  QCoro::Task<void> syncManagedServers() override { co_return; }
};

// A Google window the user never finishes with: the road stays busy.
class PendingGoogleSignIn final : public tovrin::GoogleSignInService {
 public:
  // Has to be declared, because the deleted copy constructor below suppresses the implicit default
  // one.
  PendingGoogleSignIn() = default;
  PendingGoogleSignIn(const PendingGoogleSignIn&) = delete;
  PendingGoogleSignIn& operator=(const PendingGoogleSignIn&) = delete;
  // The window closes with the fixture: its waits end as a cancelled sign-in would.
  ~PendingGoogleSignIn() override {
    // Covers all sign-ins started on this object, not just the latest, so no coroutine is left
    // suspended on a window that is gone.
    for (auto& never : pending_) never.completeError(tovrin::CancelledException("window gone"));
  }
  QCoro::Task<void> signOut() override { co_return; }
  QCoro::Task<std::optional<tovrin::SocialSignInResult>> signInWithGoogle() override {
    tovrin::Completer<std::optional<tovrin::SocialSignInResult>> never;
    // QCoro tasks start running when called, so the completer is already listed when the caller
    // gets its task back, and the destructor will find it.
    pending_.push_back(never);
    co_return co_await never.future();
  }

 private:
  std::vector<tovrin::Completer<std::optional<tovrin::SocialSignInResult>>> pending_;
};

}  // namespace tovrin::testsupport
