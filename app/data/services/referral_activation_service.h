#pragma once

#include "common/async/lifetime_scope.h"
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

#include "data/repository/referral_repository.h"

namespace tovrin {

class AccessUpdateService;
class AppHaptics;
class MobileApiException;
class PendingReferralCodeStorage;
class SubscriptionRepository;
class TokenStorage;

// A code the service refuses for good: drop it.
bool isTerminalReferralError(const MobileApiException& error);
// A code this account already used (or its own): drop it silently.
bool isAlreadyAppliedReferralError(const MobileApiException& error);
// A server or network failure: keep the code for a later attempt.
bool isTransientReferralError(const MobileApiException& error);

// Applies a pending (or fingerprint-matched) invite code once an account is signed in, then
// fetches and broadcasts the new access. One instance per process: it keeps the flag that
// lets only one application run at a time.
class ReferralActivationService {
 public:
  struct Dependencies {
    PendingReferralCodeStorage& pending;
    TokenStorage& storage;
    ReferralRepository& referrals;
    SubscriptionRepository& access;
    AccessUpdateService& updates;
  };

  explicit ReferralActivationService(Dependencies deps) : deps_(deps) {}

  // The stored code, else one the service matches this install to (stored then). Match
  // failures pass on.
  ScopedTask<std::optional<QString>> prefetchPendingCode();
  // The result of an applied code; none when there is no session, no code, another run is
  // under way, the code was already used or the failure is transient. Terminal refusals clear
  // the code and pass on; other failures pass on and keep it.
  ScopedTask<std::optional<ReferralApplyResult>> applyPendingOrMatched();

 private:
  ScopedTask<std::optional<ReferralApplyResult>> applyOnce();
  ScopedTask<void> refreshAndBroadcast();

  Dependencies deps_;
  bool running_ = false;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  LifetimeScope lifetime_;
};

enum class ReferralShareResult { copied };

// No share sheet here: the link goes to the clipboard with the copy feedback.
ReferralShareResult shareReferralLink(const QString& link, AppHaptics& haptics);

}  // namespace tovrin
