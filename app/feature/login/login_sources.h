#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

namespace tovrin {

// What the login screen reads of an access record.
struct LoginAccessSummary {
  bool active = false;
  bool remainingFreeTraffic = false;
  bool accessHistory = false;
  bool grantsAccess() const { return active || remainingFreeTraffic; }
};

struct LoginReferralApplied {
  std::optional<std::int64_t> rewardDays;
};

// The access, referral and server-catalog operations the login screen runs after a sign-in.
class LoginAccountSources {
 public:
  virtual ~LoginAccountSources() = default;
  // The cached access record; none when nothing is cached. Never fails.
  virtual QCoro::Task<std::optional<LoginAccessSummary>> cachedAccess() = 0;
  // Fetches, caches and returns the access record; fails with MobileApiException.
  virtual QCoro::Task<LoginAccessSummary> refreshAccess() = 0;
  // The pending or matched referral code, or none.
  virtual QCoro::Task<std::optional<QString>> prefetchPendingReferralCode() = 0;
  // None when nothing was applied; a MobileApiException for a refused code.
  virtual QCoro::Task<std::optional<LoginReferralApplied>> applyPendingReferral() = 0;
  virtual QCoro::Task<void> syncManagedServers() = 0;
};

}  // namespace tovrin
