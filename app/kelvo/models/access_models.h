/*
 * Describes the answer that grants access: a status with optional dates, an optional plan and an
 * optional daily usage allowance. Each record holds its members and a static fields() table that
 * ties a wire key to a member and a reading rule, and the Record base receives the record's own
 * type as a template argument. SubscriptionData nests the other two records, and its envelope
 * requires a "data" object in the answer body.
 */
#pragma once

#include "kelvo/models/record.h"

namespace tovrin::kelvo {

// The plan behind the account's access.
struct SubscriptionPlan : Record<SubscriptionPlan, "SubscriptionPlan"> {
  QString id;
  QString name;
  std::int64_t deviceLimit = 0;
  std::int64_t durationDays = 0;

  // The first string is the key on the wire and the second repeats the member's name. A new member
  // needs an entry here as well, because the table is the only link between it and its key.
  static constexpr auto fields() {
    using R = SubscriptionPlan;
    return std::tuple{field("id", "id", &R::id, rule::text), field("name", "name", &R::name, rule::looseText),
                      field("device_limit", "deviceLimit", &R::deviceLimit, rule::number),
                      field("duration_days", "durationDays", &R::durationDays, rule::number)};
  }
  bool operator==(const SubscriptionPlan&) const = default;
};

// The server's report of the daily usage allowance; minutes and seconds are kept as sent.
struct TrafficQuotaData : Record<TrafficQuotaData, "TrafficQuotaData"> {
  bool enabled = false;
  // The same literal is the fallback of the rule in fields(), so change both together or a
  // default-built record will differ from one read without a mode.
  QString mode = QStringLiteral("active_time");
  std::int64_t dailyLimitMinutes = 0;
  // Has its own wire key; nothing here derives it from the minutes or checks that the two agree.
  std::int64_t dailyLimitSeconds = 0;
  std::int64_t usedTodaySeconds = 0;
  std::int64_t remainingTodaySeconds = 0;
  std::optional<QString> resetsAt;
  bool hasRemaining = false;

  static constexpr auto fields() {
    using R = TrafficQuotaData;
    return std::tuple{field("enabled", "enabled", &R::enabled, rule::looseFlag<false>),
                      field("mode", "mode", &R::mode, rule::textOr<"active_time">),
                      field("daily_limit_minutes", "dailyLimitMinutes", &R::dailyLimitMinutes, rule::intConfig),
                      field("daily_limit_seconds", "dailyLimitSeconds", &R::dailyLimitSeconds, rule::intConfig),
                      field("used_today_seconds", "usedTodaySeconds", &R::usedTodaySeconds, rule::intConfig),
                      field("remaining_today_seconds", "remainingTodaySeconds", &R::remainingTodaySeconds,
                            rule::intConfig),
                      field("resets_at", "resetsAt", &R::resetsAt, rule::optText),
                      field("has_remaining", "hasRemaining", &R::hasRemaining, rule::looseFlag<false>)};
  }
  bool operator==(const TrafficQuotaData&) const = default;
};

// The account's current access as the access operation reports it. Dates stay ISO-8601 text.
struct SubscriptionData : Record<SubscriptionData, "SubscriptionData"> {
  QString status;
  std::optional<QString> source;
  // Because dates are compared as text, one instant written once with Z and once with +00:00 makes
  // two records unequal.
  std::optional<QString> startsAt;
  std::optional<QString> endsAt;
  std::optional<QString> effectiveEndsAt;
  std::optional<SubscriptionPlan> plan;
  std::optional<TrafficQuotaData> trafficQuota;

  static constexpr auto fields() {
    using R = SubscriptionData;
    return std::tuple{field("status", "status", &R::status, rule::text),
                      field("source", "source", &R::source, rule::optText),
                      field("starts_at", "startsAt", &R::startsAt, rule::optText),
                      field("ends_at", "endsAt", &R::endsAt, rule::optText),
                      field("effective_ends_at", "effectiveEndsAt", &R::effectiveEndsAt, rule::optText),
                      field("plan", "plan", &R::plan, rule::nested<SubscriptionPlan>),
                      field("traffic_quota", "trafficQuota", &R::trafficQuota, rule::nested<TrafficQuotaData>)};
  }
  bool operator==(const SubscriptionData&) const = default;
};

using SubscriptionEnvelope = Envelope<SubscriptionData, "SubscriptionEnvelope">;

}  // namespace tovrin::kelvo
