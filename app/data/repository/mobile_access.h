#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "common/json/json.h"
#include "common/time/instant.h"

namespace tovrin {

namespace kelvo {
struct SubscriptionData;
struct TrafficQuotaData;
struct PromoRedemptionItem;
}  // namespace kelvo

// Dates in the access records: absent, empty or unparsable text reads as none, never an error.
std::optional<Instant> readAccessDate(const std::optional<QString>& text);
Json writeAccessDate(const std::optional<Instant>& at);
// The text, or null.
Json textOrNull(const std::optional<QString>& text);

// The daily free-usage allowance.
struct MobileTrafficQuota {
  bool enabled = false;
  QString mode = QStringLiteral("active_time");
  std::int64_t dailyLimitMinutes = 0;
  std::int64_t dailyLimitSeconds = 0;
  std::int64_t usedTodaySeconds = 0;
  std::int64_t remainingTodaySeconds = 0;
  std::optional<Instant> resetsAt;
  bool hasRemaining = false;

  // Throws JsonParseError on a value of the wrong type.
  static MobileTrafficQuota fromJson(const Json& object);
  static MobileTrafficQuota fromApi(const kelvo::TrafficQuotaData& data);
  Json toJson() const;

  bool operator==(const MobileTrafficQuota&) const = default;
};

// What the signed-in account may use, as the service reports it.
struct MobileAccess {
  QString status = QStringLiteral("none");
  std::optional<QString> source;
  std::optional<Instant> startsAt;
  std::optional<Instant> endsAt;
  std::optional<Instant> effectiveEndsAt;
  std::optional<QString> planName;
  std::optional<std::int64_t> deviceLimit;
  std::optional<std::int64_t> durationDays;
  std::optional<MobileTrafficQuota> trafficQuota;

  // Throws JsonParseError on a value of the wrong type.
  static MobileAccess fromJson(const Json& object);
  static MobileAccess fromApi(const kelvo::SubscriptionData& data);
  Json toJson() const;

  // Active needs an end in the future: an open-ended "active" is not usable access.
  bool isActive(Instant now) const;
  bool isPaidSource() const;
  bool hasAccessHistory() const;
  bool hasRemainingFreeTraffic() const;
  bool hasServerAccess(Instant now) const;

  bool operator==(const MobileAccess&) const = default;
};

// What a promo redemption gave.
struct PromoApplyResult {
  // None when the code was applied but the access could not be read afterwards.
  std::optional<MobileAccess> access;
  std::optional<std::int64_t> extraDays;
};

// One promo code the account applied.
struct MobilePromoRedemption {
  std::optional<QString> promoCode;
  std::optional<Instant> appliedAt;
  std::optional<QString> subscriptionStatus;
  std::optional<Instant> subscriptionStartsAt;
  std::optional<Instant> subscriptionEndsAt;
  std::optional<Instant> grantedStartsAt;
  std::optional<Instant> grantedEndsAt;

  static MobilePromoRedemption fromApi(const kelvo::PromoRedemptionItem& item);

  bool subscriptionIsActive() const;
  bool isForever(Instant now) const;
};

// The length of a trial: its own days and the whole days of its access window.
struct TrialAccessDuration {
  std::int64_t baseDays = 0;
  std::int64_t totalDays = 0;

  bool hasReferralBonus() const { return totalDays - baseDays > 0; }
};

TrialAccessDuration resolveTrialAccessDuration(const MobileAccess& access);

}  // namespace tovrin
