/*
 * Adapts the account repositories and services to the small results the login screen works with.
 * Each coroutine awaits one dependency and converts or forwards its answer; exceptions are not
 * caught here, so they reach the awaiting caller.
 */
#include "feature/login/login_account_sources.h"

#include "common/time/clock.h"
#include "data/repository/managed_server_repository.h"
#include "data/repository/mobile_access.h"
#include "data/repository/subscription_repository.h"
#include "data/services/referral_activation_service.h"

namespace tovrin {

LoginAccessSummary LoginAccountSourcesImpl::summaryOf(const MobileAccess& access) const {
  // Judged against the clock at the time of the call, so a cached access is measured by the
  // present moment and not by when it was stored.
  return LoginAccessSummary{.active = access.isActive(deps_.clock.now()),
                            .remainingFreeTraffic = access.hasRemainingFreeTraffic(),
                            .accessHistory = access.hasAccessHistory()};
}

ScopedTask<std::optional<LoginAccessSummary>> LoginAccountSourcesImpl::cachedAccessScoped() {
  const std::optional<MobileAccess> cached = co_await deps_.access.getCachedAccess();
  // Nothing cached stays distinct from a cached access that grants nothing, which would come back
  // as a summary.
  if (!cached) co_return std::nullopt;
  co_return summaryOf(*cached);
}

ScopedTask<LoginAccessSummary> LoginAccountSourcesImpl::refreshAccessScoped() {
  const MobileAccess fresh = co_await deps_.access.refreshAccess();
  co_return summaryOf(fresh);
}

ScopedTask<std::optional<QString>> LoginAccountSourcesImpl::prefetchPendingReferralCodeScoped() {
  co_return co_await deps_.referrals.prefetchPendingCode();
}

ScopedTask<std::optional<LoginReferralApplied>> LoginAccountSourcesImpl::applyPendingReferralScoped() {
  const std::optional<ReferralApplyResult> applied = co_await deps_.referrals.applyPendingOrMatched();
  if (!applied) co_return std::nullopt;
  co_return LoginReferralApplied{.rewardDays = applied->rewardDays};
}

ScopedTask<void> LoginAccountSourcesImpl::syncManagedServersScoped() { co_await deps_.catalog.syncFromApi(); }

}  // namespace tovrin
