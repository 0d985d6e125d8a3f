#pragma once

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
  struct Dependencies {
    SubscriptionRepository& access;
    ReferralActivationService& referrals;
    ManagedServerRepository& catalog;
    const Clock& clock;
  };

  explicit LoginAccountSourcesImpl(Dependencies deps) : deps_(deps) {}

  QCoro::Task<std::optional<LoginAccessSummary>> cachedAccess() override;
  QCoro::Task<LoginAccessSummary> refreshAccess() override;
  QCoro::Task<std::optional<QString>> prefetchPendingReferralCode() override;
  QCoro::Task<std::optional<LoginReferralApplied>> applyPendingReferral() override;
  QCoro::Task<void> syncManagedServers() override;

 private:
  LoginAccessSummary summaryOf(const MobileAccess& access) const;

  Dependencies deps_;
};

}  // namespace tovrin
