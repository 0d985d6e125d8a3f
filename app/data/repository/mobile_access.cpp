/*
 * Builds the account's access records from either the service's answer or cached JSON, and derives
 * from them whether servers may be used. Data enters through fromApi or fromJson, and toJson
 * writes the same keys that fromJson reads back. Both ways in pass dates through readAccessDate,
 * so a bad date costs only that field, while a cached text or number of the wrong type throws. The
 * time-dependent checks take the current time from the caller and keep no state.
 */
#include "data/repository/mobile_access.h"

#include <chrono>
#include <cmath>

#include "kelvo/models/access_models.h"
#include "kelvo/models/promo_models.h"

namespace tovrin {

namespace {

// 365,000 days, close to a thousand years: isForever treats an end beyond this distance as no end
// at all.
constexpr auto kForeverHorizon = std::chrono::hours(24) * 365'000;
constexpr std::int64_t kMinutesPerDay = 1440;

// Marked noreturn because integerAt ends in this call without a return value of its own.
[[noreturn]] void wrongType(const char* key) {
  throw JsonParseError(std::string("Invalid access cache value: ") + key);
}

// Absent and null give none; text is required otherwise.
std::optional<QString> textAt(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) wrongType(key);
  return QString::fromStdString(it->get<std::string>());
}

// Absent and null give none; numbers are truncated toward zero.
std::optional<std::int64_t> integerAt(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // NaN and infinity have no integer value, so they are refused before the cast.
    if (!std::isfinite(value)) wrongType(key);
    // 3.9 becomes 3 and -3.9 becomes -3.
    return static_cast<std::int64_t>(std::trunc(value));
  }
  wrongType(key);
}

// A date that is present but not text still throws through textAt; only the content of the text is
// read leniently.
std::optional<Instant> dateAt(const Json& object, const char* key) { return readAccessDate(textAt(object, key)); }

Json optionalInteger(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::optional<Instant> readAccessDate(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return Instant::parseIso8601(trimmed);
}

Json textOrNull(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(nullptr); }

Json writeAccessDate(const std::optional<Instant>& at) { return at ? Json(at->toIso8601().toStdString()) : Json(nullptr); }

MobileTrafficQuota MobileTrafficQuota::fromJson(const Json& object) {
  MobileTrafficQuota q;
  // Only a literal true switches the flag on: 1, "true" or null read as false and do not throw,
  // unlike the text and number fields. The contains check must come first, since a const object
  // cannot add a missing key when indexed.
  q.enabled = object.contains("enabled") && object["enabled"] == Json(true);
  q.mode = textAt(object, "mode").value_or(QStringLiteral("active_time"));
  q.dailyLimitMinutes = integerAt(object, "daily_limit_minutes").value_or(0);
  q.dailyLimitSeconds = integerAt(object, "daily_limit_seconds").value_or(0);
  q.usedTodaySeconds = integerAt(object, "used_today_seconds").value_or(0);
  q.remainingTodaySeconds = integerAt(object, "remaining_today_seconds").value_or(0);
  q.resetsAt = dateAt(object, "resets_at");
  q.hasRemaining = object.contains("has_remaining") && object["has_remaining"] == Json(true);
  return q;
}

MobileTrafficQuota MobileTrafficQuota::fromApi(const kelvo::TrafficQuotaData& data) {
  MobileTrafficQuota q;
  q.enabled = data.enabled;
  q.mode = data.mode;
  q.dailyLimitMinutes = data.dailyLimitMinutes;
  q.dailyLimitSeconds = data.dailyLimitSeconds;
  q.usedTodaySeconds = data.usedTodaySeconds;
  q.remainingTodaySeconds = data.remainingTodaySeconds;
  q.resetsAt = readAccessDate(data.resetsAt);
  q.hasRemaining = data.hasRemaining;
  return q;
}

// The keys must stay in step with fromJson, where a renamed key would silently read as its
// default.
Json MobileTrafficQuota::toJson() const {
  Json out = Json::object();
  out["enabled"] = enabled;
  out["mode"] = mode.toStdString();
  out["daily_limit_minutes"] = dailyLimitMinutes;
  out["daily_limit_seconds"] = dailyLimitSeconds;
  out["used_today_seconds"] = usedTodaySeconds;
  out["remaining_today_seconds"] = remainingTodaySeconds;
  out["resets_at"] = writeAccessDate(resetsAt);
  out["has_remaining"] = hasRemaining;
  return out;
}

MobileAccess MobileAccess::fromJson(const Json& object) {
  // Checked up front because the lookups below expect an object.
  if (!object.is_object()) throw JsonParseError("Invalid access cache payload.");
  MobileAccess a;
  a.status = textAt(object, "status").value_or(QStringLiteral("none"));
  a.source = textAt(object, "source");
  a.startsAt = dateAt(object, "starts_at");
  a.endsAt = dateAt(object, "ends_at");
  a.effectiveEndsAt = dateAt(object, "effective_ends_at");
  // A plan or quota that is missing, null or not an object is skipped without an error, but a
  // wrongly typed value inside one still throws.
  if (const auto plan = object.find("plan"); plan != object.end() && plan->is_object()) {
    a.planName = textAt(*plan, "name");
    a.deviceLimit = integerAt(*plan, "device_limit");
    a.durationDays = integerAt(*plan, "duration_days");
  }
  if (const auto quota = object.find("traffic_quota"); quota != object.end() && quota->is_object()) {
    a.trafficQuota = MobileTrafficQuota::fromJson(*quota);
  }
  return a;
}

MobileAccess MobileAccess::fromApi(const kelvo::SubscriptionData& data) {
  MobileAccess a;
  a.status = data.status;
  a.source = data.source;
  a.startsAt = readAccessDate(data.startsAt);
  a.endsAt = readAccessDate(data.endsAt);
  a.effectiveEndsAt = readAccessDate(data.effectiveEndsAt);
  if (data.plan) {
    a.planName = data.plan->name;
    a.deviceLimit = data.plan->deviceLimit;
    a.durationDays = data.plan->durationDays;
  }
  if (data.trafficQuota) a.trafficQuota = MobileTrafficQuota::fromApi(*data.trafficQuota);
  return a;
}

Json MobileAccess::toJson() const {
  Json out = Json::object();
  out["status"] = status.toStdString();
  out["source"] = textOrNull(source);
  out["starts_at"] = writeAccessDate(startsAt);
  out["ends_at"] = writeAccessDate(endsAt);
  out["effective_ends_at"] = writeAccessDate(effectiveEndsAt);
  // The plan is written as an object even when its three fields are empty; they become nulls,
  // which fromJson reads back as none.
  Json plan = Json::object();
  plan["name"] = textOrNull(planName);
  plan["device_limit"] = optionalInteger(deviceLimit);
  plan["duration_days"] = optionalInteger(durationDays);
  out["plan"] = std::move(plan);
  out["traffic_quota"] = trafficQuota ? trafficQuota->toJson() : Json(nullptr);
  return out;
}

// The status must match exactly, without trimming or case folding. The comparison is strict, so
// access ending at this very instant is already inactive. effectiveEndsAt plays no part here.
bool MobileAccess::isActive(Instant now) const { return status == QLatin1String("active") && endsAt && *endsAt > now; }

// An absent source compares unequal to the text, so it counts as not paid.
bool MobileAccess::isPaidSource() const { return source == QStringLiteral("purchase"); }

// One sign of earlier access is enough: a status other than "none", a start or end date, or a plan
// name that is not blank. The status is normalized first, so " None " counts as no history by
// itself, while "expired" is history even without dates.
bool MobileAccess::hasAccessHistory() const {
  const QString normalized = status.trimmed().toLower();
  if (!normalized.isEmpty() && normalized != QLatin1String("none")) return true;
  if (startsAt || endsAt) return true;
  return planName && !planName->trimmed().isEmpty();
}

bool MobileAccess::hasRemainingFreeTraffic() const {
  // Goes by the hasRemaining flag, not by remainingTodaySeconds, and needs a daily limit of at
  // least one second.
  return trafficQuota && trafficQuota->enabled && trafficQuota->dailyLimitSeconds >= 1 && trafficQuota->hasRemaining;
}

bool MobileAccess::hasServerAccess(Instant now) const { return isActive(now) || hasRemainingFreeTraffic(); }

MobilePromoRedemption MobilePromoRedemption::fromApi(const kelvo::PromoRedemptionItem& item) {
  MobilePromoRedemption r;
  r.promoCode = item.promoCode;
  r.appliedAt = readAccessDate(item.appliedAt);
  // The subscription and the granted period are independent; whichever is absent leaves its fields
  // empty.
  if (item.subscription) {
    r.subscriptionStatus = item.subscription->status;
    r.subscriptionStartsAt = readAccessDate(item.subscription->startsAt);
    r.subscriptionEndsAt = readAccessDate(item.subscription->endsAt);
  }
  if (item.granted) {
    r.grantedStartsAt = readAccessDate(item.granted->startsAt);
    r.grantedEndsAt = readAccessDate(item.granted->endsAt);
  }
  return r;
}

bool MobilePromoRedemption::subscriptionIsActive() const { return subscriptionStatus == QStringLiteral("active"); }

bool MobilePromoRedemption::isForever(Instant now) const {
  // With now in 2025, an end in the year 9999 is forever and one in 2125 is not.
  return subscriptionEndsAt && *subscriptionEndsAt > now + kForeverHorizon;
}

TrialAccessDuration resolveTrialAccessDuration(const MobileAccess& access) {
  TrialAccessDuration d;
  if (access.startsAt && access.endsAt) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*access.endsAt - *access.startsAt).count();
    // Rounds a started day up: 7 days and 1 minute is 10,081 minutes, and (10,081 + 1,439) / 1,440
    // gives 8, while exactly 10,080 minutes gives 7. Seconds were already dropped by the cast to
    // minutes. An empty or reversed window leaves the total at 0.
    if (minutes > 0) d.totalDays = (minutes + kMinutesPerDay - 1) / kMinutesPerDay;
  }
  // A plan of 7 days with a 10-day window gives base 7 and total 10, which hasReferralBonus
  // reports as a bonus. Without a usable plan length the base equals the total, so no bonus shows.
  d.baseDays = access.durationDays && *access.durationDays >= 1 ? *access.durationDays : d.totalDays;
  return d;
}

}  // namespace tovrin
