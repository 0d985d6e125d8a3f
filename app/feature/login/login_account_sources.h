/*
 * Implements the login screen's account interface as thin overrides that hand their work to
 * private coroutines tied to this object's LifetimeScope. The overrides keep the QCoro::Task types
 * of the interface, while the ScopedTask bodies do the awaiting.
 */
#pragma once

#include "common/async/lifetime_scope.h"
#include "feature/login/login_sources.h"

namespace tovrin {

class Clock;
class ManagedServerRepository;
class ReferralActivationService;
class SubscriptionRepository;
struct MobileAccess;

// What the login screen reads of the account, over the profile-data repositories and the
// managed catalog of the run.
class LoginAccountSourcesImpl final : public LoginAccountSources {
 public:
  // Held as references and never owned: the repositories, the service and the clock must outlive
  // this object.
  struct Dependencies {
    SubscriptionRepository& access;
    ReferralActivationService& referrals;
    ManagedServerRepository& catalog;
    const Clock& clock;
  };

  explicit LoginAccountSourcesImpl(Dependencies deps) : deps_(deps) {}

  QCoro::Task<std::optional<LoginAccessSummary>> cachedAccess() override { return cachedAccessScoped(); }
  QCoro::Task<LoginAccessSummary> refreshAccess() override { return refreshAccessScoped(); }
  QCoro::Task<std::optional<QString>> prefetchPendingReferralCode() override {
    return prefetchPendingReferralCodeScoped();
  }
  QCoro::Task<std::optional<LoginReferralApplied>> applyPendingReferral() override {
    return applyPendingReferralScoped();
  }
  QCoro::Task<void> syncManagedServers() override { return syncManagedServersScoped(); }

 private:
  LoginAccessSummary summaryOf(const MobileAccess& access) const;

  Dependencies deps_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<std::optional<LoginAccessSummary>> cachedAccessScoped();
  ScopedTask<LoginAccessSummary> refreshAccessScoped();
  ScopedTask<std::optional<QString>> prefetchPendingReferralCodeScoped();
  ScopedTask<std::optional<LoginReferralApplied>> applyPendingReferralScoped();
  ScopedTask<void> syncManagedServersScoped();
  // Must stay the last member. Members are destroyed in reverse order, so the scope goes first and
  // ends the coroutines while deps_, which their bodies use, still exists.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
