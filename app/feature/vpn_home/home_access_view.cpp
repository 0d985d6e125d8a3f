/*
 * Turns an access record and the current time into a count of whole days left, or into nothing
 * where no countdown applies.
 */
#include "feature/vpn_home/home_access_view.h"

#include "data/repository/mobile_access.h"

#include <algorithm>
#include <chrono>

namespace tovrin {

std::optional<std::int64_t> homeAccessDaysLeft(const MobileAccess& access, Instant now) {
  const std::optional<Instant> end = access.effectiveEndsAt ? access.effectiveEndsAt : access.endsAt;
  // A missing plan length counts as 0 days, so it never passes for a lifetime access.
  if (!end || !access.isActive(now) || access.durationDays.value_or(0) >= kLifetimeAccessDays) return std::nullopt;
  constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
  // Integer division drops the part day: 47 hours left gives 1, 23 hours gives 0.
  const std::int64_t left = (*end - now).count() / kMicrosPerDay;
  // An end 30 hours in the past divides to -1 and is raised to 0 here.
  return std::max<std::int64_t>(0, left);
}

}  // namespace tovrin
