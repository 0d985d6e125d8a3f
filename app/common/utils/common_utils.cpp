/*
 * Chooses a localized label for a number of days in two ways. The plan length names years and
 * weeks only for exact multiples, while the billing period rounds to the nearest unit so that
 * uneven calendar lengths still read naturally.
 */
#include "common/utils/common_utils.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr qint64 kDaysPerYear = 365;
constexpr qint64 kDaysPerMonth = 30;
constexpr qint64 kDaysPerWeek = 7;
// A billing period this long is read as yearly; one of 25 days or more as monthly.
constexpr qint64 kYearlyFromDays = 340;
constexpr qint64 kMonthlyFromDays = 25;
constexpr qint64 kWeeklyFromDays = 6;

// Nearest whole number, halves away from zero.
qint64 nearest(qint64 days, qint64 unit) { return std::llround(static_cast<double>(days) / static_cast<double>(unit)); }

}  // namespace

QString CommonUtils::formatPeriodLabel(const AppLocalizations& l10n, qint64 days) {
  // Tested before months, so 730 days are 2 years, while 360 days fall through to 12 months.
  if (days > 0 && days % kDaysPerYear == 0) {
    return l10n.profilePlanDurationYears(days / kDaysPerYear);
  }
  if (days >= kDaysPerMonth) {
    // Rounds down: 59 days are 1 month, and 180 to 209 days are the half year.
    const qint64 months = days / kDaysPerMonth;
    return months == 6 ? l10n.profilePlanDurationHalfYear() : l10n.profilePlanDurationMonths(months);
  }
  if (days > 0 && days % kDaysPerWeek == 0) {
    return l10n.profilePlanDurationWeeks(days / kDaysPerWeek);
  }
  // Reached by lengths such as 10 days, and by zero and negative values.
  return l10n.profilePlanDuration(days);
}

QString CommonUtils::smartPeriodLabel(const AppLocalizations& l10n, qint64 days) {
  if (days < 1) {
    return l10n.profilePeriodUnknown();
  }
  if (days >= kYearlyFromDays) {
    return l10n.profilePeriodPerYear(std::clamp<qint64>(nearest(days, kDaysPerYear), 1, 99));
  }
  if (days >= kMonthlyFromDays) {
    // 31 days give 1 and 339 give 11; from 340 on the yearly branch has already answered.
    const qint64 months = std::clamp<qint64>(nearest(days, kDaysPerMonth), 1, 11);
    return months == 6 ? l10n.profilePeriodPerHalfYear() : l10n.profilePeriodPerMonth(months);
  }
  if (days >= kWeeklyFromDays) {
    // Covers 6 to 24 days: 6 rounds to 1 week and 24 to 3.
    return l10n.profilePeriodPerWeek(std::clamp<qint64>(nearest(days, kDaysPerWeek), 1, 3));
  }
  return l10n.profilePeriodPerDay(days);
}

}  // namespace tovrin
