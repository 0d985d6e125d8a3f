/*
 * Promo and referral records, each described once by its fields() list. Record walks that list to
 * read, write, hash and print, so a member left out of it is neither read nor sent. The rule
 * beside each key decides what happens to missing or mistyped input: strict rules throw
 * FormatError, loose ones settle for a fallback. A nested record is read by its own list, and a
 * failure inside it fails the whole outer answer. The envelope aliases wrap the answer records.
 */
#pragma once

#include "kelvo/models/record.h"

namespace tovrin::kelvo {

// Body of the promo redeem operation; the display name key is always sent.
struct PromoRedeemRequest : Record<PromoRedeemRequest, "PromoRedeemRequest"> {
  QString code;
  // Unset goes out as "display_name": null, because toJson writes absent optionals as null.
  std::optional<QString> displayName;

  static constexpr auto fields() {
    using R = PromoRedeemRequest;
    // The rules run only in fromJson; toJson picks the writer from the member's type. The member
    // and its rule must have exactly the same type, or the call to field does not compile.
    return std::tuple{field("code", "code", &R::code, rule::looseText),
                      field("display_name", "displayName", &R::displayName, rule::optText)};
  }
  // Compares the members themselves and not the fields() list, so a member missing from the list
  // would still count for equality but not for the hash.
  bool operator==(const PromoRedeemRequest&) const = default;
};

// "id" and "status" must be present as text. A "subscription" of {} therefore throws FormatError
// instead of giving an empty record.
struct PromoSubscriptionData : Record<PromoSubscriptionData, "PromoSubscriptionData"> {
  QString id;
  QString status;
  std::optional<QString> startsAt;
  std::optional<QString> endsAt;

  static constexpr auto fields() {
    using R = PromoSubscriptionData;
    return std::tuple{field("id", "id", &R::id, rule::text), field("status", "status", &R::status, rule::text),
                      field("starts_at", "startsAt", &R::startsAt, rule::optText),
                      field("ends_at", "endsAt", &R::endsAt, rule::optText)};
  }
  bool operator==(const PromoSubscriptionData&) const = default;
};

struct PromoRedeemData : Record<PromoRedeemData, "PromoRedeemData"> {
  // fromJson overwrites this value, so for an answer without "applied" it is the default in
  // flagOr<false> that counts. Keep the two equal so that a fresh record matches an empty answer.
  bool applied = false;
  std::optional<QString> promoCode;
  std::optional<std::int64_t> extraDays;
  std::optional<std::int64_t> rewardDays;
  std::optional<QString> referrerName;
  // Missing or null gives absent; a value that is not an object is a format error.
  std::optional<PromoSubscriptionData> subscription;

  static constexpr auto fields() {
    using R = PromoRedeemData;
    return std::tuple{field("applied", "applied", &R::applied, rule::flagOr<false>),
                      field("promo_code", "promoCode", &R::promoCode, rule::optText),
                      field("extra_days", "extraDays", &R::extraDays, rule::optNumber),
                      field("reward_days", "rewardDays", &R::rewardDays, rule::optNumber),
                      field("referrer_name", "referrerName", &R::referrerName, rule::optText),
                      field("subscription", "subscription", &R::subscription, rule::nested<PromoSubscriptionData>)};
  }
  bool operator==(const PromoRedeemData&) const = default;
};

struct PromoGrantedPeriod : Record<PromoGrantedPeriod, "PromoGrantedPeriod"> {
  std::optional<QString> startsAt;
  std::optional<QString> endsAt;

  static constexpr auto fields() {
    using R = PromoGrantedPeriod;
    // Loose rules: a mistyped time does not fail the answer. The number 42, for example, is kept
    // as the text "42".
    return std::tuple{field("starts_at", "startsAt", &R::startsAt, rule::looseOptText),
                      field("ends_at", "endsAt", &R::endsAt, rule::looseOptText)};
  }
  bool operator==(const PromoGrantedPeriod&) const = default;
};

// The item's own values are read loosely, but "granted" and "subscription" must be objects when
// present. One item whose subscription lacks an "id" makes the whole redemptions list unreadable.
struct PromoRedemptionItem : Record<PromoRedemptionItem, "PromoRedemptionItem"> {
  QString id;
  std::optional<QString> promoCode;
  // A missing value reads as 0, so 0 does not tell whether the service sent one.
  double appliedValue = 0;
  std::optional<QString> appliedBy;
  std::optional<QString> appliedAt;
  std::optional<PromoGrantedPeriod> granted;
  std::optional<PromoSubscriptionData> subscription;

  static constexpr auto fields() {
    using R = PromoRedemptionItem;
    // The list order is also the order of reading, hashing and printing. Moving an entry changes
    // the hash and the text form, though not which values compare equal.
    return std::tuple{field("id", "id", &R::id, rule::looseText),
                      field("promo_code", "promoCode", &R::promoCode, rule::looseOptText),
                      field("applied_value", "appliedValue", &R::appliedValue, rule::realOrZero),
                      field("applied_by", "appliedBy", &R::appliedBy, rule::looseOptText),
                      field("applied_at", "appliedAt", &R::appliedAt, rule::looseOptText),
                      field("granted", "granted", &R::granted, rule::nested<PromoGrantedPeriod>),
                      field("subscription", "subscription", &R::subscription, rule::nested<PromoSubscriptionData>)};
  }
  bool operator==(const PromoRedemptionItem&) const = default;
};

struct PromoRedemptionsData : Record<PromoRedemptionsData, "PromoRedemptionsData"> {
  // Missing or null "items" gives an empty list, which toJson writes back as [] and not as null.
  // An element that is not an object fails the read.
  std::vector<PromoRedemptionItem> items;

  static constexpr auto fields() {
    return std::tuple{field("items", "items", &PromoRedemptionsData::items, rule::list<PromoRedemptionItem>)};
  }
  bool operator==(const PromoRedemptionsData&) const = default;
};

// Strict throughout: a plan without its name or either day count throws, and no zero is put in its
// place.
struct ReferralPlanInfo : Record<ReferralPlanInfo, "ReferralPlanInfo"> {
  QString name;
  std::int64_t rewardDaysReferrer = 0;
  std::int64_t rewardDaysReferred = 0;

  static constexpr auto fields() {
    using R = ReferralPlanInfo;
    return std::tuple{field("name", "name", &R::name, rule::text),
                      field("reward_days_referrer", "rewardDaysReferrer", &R::rewardDaysReferrer, rule::number),
                      field("reward_days_referred", "rewardDaysReferred", &R::rewardDaysReferred, rule::number)};
  }
  bool operator==(const ReferralPlanInfo&) const = default;
};

struct ReferralData : Record<ReferralData, "ReferralData"> {
  QString code;
  QString link;
  // Held directly, not as an optional, because the rule demands an object: an answer without
  // "plan" cannot be read.
  ReferralPlanInfo plan;
  std::int64_t redemptionsCount = 0;
  std::int64_t totalDaysEarned = 0;

  static constexpr auto fields() {
    using R = ReferralData;
    return std::tuple{field("code", "code", &R::code, rule::text), field("link", "link", &R::link, rule::text),
                      field("plan", "plan", &R::plan, rule::required<ReferralPlanInfo>),
                      field("redemptions_count", "redemptionsCount", &R::redemptionsCount, rule::number),
                      field("total_days_earned", "totalDaysEarned", &R::totalDaysEarned, rule::number)};
  }
  bool operator==(const ReferralData&) const = default;
};

// A missing "applied" reads true here (false in PromoRedeemData).
struct ReferralApplyData : Record<ReferralApplyData, "ReferralApplyData"> {
  // Matches flagOr<true> below, which is what decides when the key is missing or null.
  bool applied = true;
  std::optional<std::int64_t> rewardDays;
  std::optional<QString> referrerName;

  static constexpr auto fields() {
    using R = ReferralApplyData;
    return std::tuple{field("applied", "applied", &R::applied, rule::flagOr<true>),
                      field("reward_days", "rewardDays", &R::rewardDays, rule::optNumber),
                      field("referrer_name", "referrerName", &R::referrerName, rule::optText)};
  }
  bool operator==(const ReferralApplyData&) const = default;
};

// Body of the fingerprint match; "platform" is always sent, null when unset.
struct ReferralMatchRequest : Record<ReferralMatchRequest, "ReferralMatchRequest"> {
  // Strict number rules apply when this body is read back, so the zeros here serve only a record
  // built in code.
  std::int64_t screenWidth = 0;
  std::int64_t screenHeight = 0;
  QString language;
  std::optional<QString> platform;

  static constexpr auto fields() {
    using R = ReferralMatchRequest;
    return std::tuple{field("screen_width", "screenWidth", &R::screenWidth, rule::number),
                      field("screen_height", "screenHeight", &R::screenHeight, rule::number),
                      field("language", "language", &R::language, rule::text),
                      field("platform", "platform", &R::platform, rule::optText)};
  }
  bool operator==(const ReferralMatchRequest&) const = default;
};

struct ReferralMatchData : Record<ReferralMatchData, "ReferralMatchData"> {
  // With a missing or null "code" the record is still valid and prints as "ReferralMatchData(code:
  // null)".
  std::optional<QString> code;

  static constexpr auto fields() {
    return std::tuple{field("code", "code", &ReferralMatchData::code, rule::optText)};
  }
  bool operator==(const ReferralMatchData&) const = default;
};

using PromoRedeemEnvelope = Envelope<PromoRedeemData, "PromoRedeemEnvelope">;
using PromoRedemptionsEnvelope = Envelope<PromoRedemptionsData, "PromoRedemptionsEnvelope">;
using ReferralEnvelope = Envelope<ReferralData, "ReferralEnvelope">;
using ReferralApplyEnvelope = Envelope<ReferralApplyData, "ReferralApplyEnvelope">;
using ReferralMatchEnvelope = Envelope<ReferralMatchData, "ReferralMatchEnvelope">;

}  // namespace tovrin::kelvo
