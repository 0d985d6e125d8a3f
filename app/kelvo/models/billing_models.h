/*
 * Holds the records for buying and managing a paid plan: the plan list, the checkout request and
 * its answer, the status poll, the subscription history and the reactivation answer. Most are
 * tables of wire key, member and reading rule handed to the Record base, while the reactivation
 * answer reads its keys by hand. The envelopes at the end unwrap "data" before the record is read
 * and fail if that object is absent. Dates stay text throughout, and amounts stay whole numbers.
 */
#pragma once

#include "kelvo/models/record.h"

namespace tovrin::kelvo {

// Money amounts are integers in minor units (hundredths) of `currency`.

struct PaidPlanItem : Record<PaidPlanItem, "PaidPlanItem"> {
  QString id;
  QString name;
  std::int64_t durationDays = 0;
  QString currency;
  // With hundredths as the unit, 1999 stands for 19.99 of the currency. Dividing is left to the
  // code that displays it, so no rounding happens here.
  std::int64_t priceMinor = 0;
  std::int64_t compareAtPriceMinor = 0;
  // Taken from its own key and not computed from the two prices. An answer with 750 against 1000
  // and a discount of 0 keeps the 0.
  std::int64_t discountPercent = 0;
  // Also a separate key, so a price of 0 does not set it.
  bool isFree = false;

  // The entries name the wire key first and the member second. Several members share a type, so an
  // entry pointing at the wrong one, such as priceMinor for compareAtPriceMinor, would still
  // compile.
  static constexpr auto fields() {
    using R = PaidPlanItem;
    return std::tuple{field("id", "id", &R::id, rule::looseText), field("name", "name", &R::name, rule::looseText),
                      field("duration_days", "durationDays", &R::durationDays, rule::looseInt),
                      field("currency", "currency", &R::currency, rule::looseText),
                      field("price_minor", "priceMinor", &R::priceMinor, rule::looseInt),
                      field("compare_at_price_minor", "compareAtPriceMinor", &R::compareAtPriceMinor, rule::looseInt),
                      field("discount_percent", "discountPercent", &R::discountPercent, rule::looseInt),
                      // The one camel-case key on the wire.
                      field("isFree", "isFree", &R::isFree, rule::flagOr<false>)};
  }
  bool operator==(const PaidPlanItem&) const = default;
};

struct PaidPlanAdvantageItem : Record<PaidPlanAdvantageItem, "PaidPlanAdvantageItem"> {
  QString id;
  QString title;
  std::optional<QString> subtitle;
  std::optional<QString> iconSvg;
  // Must stay equal to the fallback in the rule below, so that a default-built item and one read
  // without a color look the same.
  QString backgroundColor = QStringLiteral("#1F2937");
  std::optional<QString> textColor;

  static constexpr auto fields() {
    using R = PaidPlanAdvantageItem;
    return std::tuple{field("id", "id", &R::id, rule::looseText), field("title", "title", &R::title, rule::looseText),
                      field("subtitle", "subtitle", &R::subtitle, rule::optText),
                      field("icon_svg", "iconSvg", &R::iconSvg, rule::optText),
                      field("background_color", "backgroundColor", &R::backgroundColor, rule::looseTextOr<"#1F2937">),
                      field("text_color", "textColor", &R::textColor, rule::optText)};
  }
  bool operator==(const PaidPlanAdvantageItem&) const = default;
};

struct PaidPlansData : Record<PaidPlansData, "PaidPlansData"> {
  std::vector<PaidPlanItem> items;
  std::vector<PaidPlanAdvantageItem> advantages;

  // Each list names its element record in the rule, and that type has to match the vector's
  // element type when the table changes.
  static constexpr auto fields() {
    using R = PaidPlansData;
    return std::tuple{field("items", "items", &R::items, rule::list<PaidPlanItem>),
                      field("advantages", "advantages", &R::advantages, rule::list<PaidPlanAdvantageItem>)};
  }
  bool operator==(const PaidPlansData&) const = default;
};

// Body of the checkout operation; written only.
struct CheckoutSessionRequest : Record<CheckoutSessionRequest, "CheckoutSessionRequest"> {
  QString planId;
  bool isTest = false;
  std::optional<QString> returnDeepLink;

  // These keys are what the server receives, so renaming one changes the request, while renaming a
  // member only touches this side.
  static constexpr auto fields() {
    using R = CheckoutSessionRequest;
    return std::tuple{field("plan_id", "planId", &R::planId, rule::looseText),
                      field("is_test", "isTest", &R::isTest, rule::flagOr<false>),
                      field("return_deep_link", "returnDeepLink", &R::returnDeepLink, rule::optText)};
  }
  bool operator==(const CheckoutSessionRequest&) const = default;
};

struct CheckoutSessionData : Record<CheckoutSessionData, "CheckoutSessionData"> {
  QString paymentId;
  // The checkoutStatus operation takes a plain QString token, so a caller has to deal with an
  // absent one before it can poll.
  std::optional<QString> checkoutToken;
  QString checkoutUrl;
  std::optional<QString> provider;
  bool isTest = false;
  std::optional<QString> expiresAt;
  bool subscriptionCheckoutExternalBrowserEnabled = false;

  // The token is registered through secret() and not field(), unlike its neighbours. Keep that
  // distinction when entries are moved or copied.
  static constexpr auto fields() {
    using R = CheckoutSessionData;
    return std::tuple{field("payment_id", "paymentId", &R::paymentId, rule::looseText),
                      secret("checkout_token", "checkoutToken", &R::checkoutToken, rule::looseOptText),
                      field("checkout_url", "checkoutUrl", &R::checkoutUrl, rule::looseText),
                      field("provider", "provider", &R::provider, rule::looseOptText),
                      field("is_test", "isTest", &R::isTest, rule::flagOr<false>),
                      field("expires_at", "expiresAt", &R::expiresAt, rule::looseOptText),
                      field("subscription_checkout_external_browser_enabled",
                            "subscriptionCheckoutExternalBrowserEnabled",
                            &R::subscriptionCheckoutExternalBrowserEnabled, rule::flagOr<false>)};
  }
  bool operator==(const CheckoutSessionData&) const = default;
};

// One answer of the checkout status poll. "paid" is final and paid, "failed" and "canceled"
// are final and unpaid; any other word means still in progress. Compared exactly as sent.
struct CheckoutStatusData : Record<CheckoutStatusData, "CheckoutStatusData"> {
  // Since the word is compared exactly, "Paid" with a capital counts as still in progress, and so
  // does a default-built record. A poll loop therefore needs its own end for words it does not
  // know.
  QString status;
  std::optional<QString> checkoutUrl;
  bool isTest = false;
  std::optional<QString> expiresAt;

  static constexpr auto fields() {
    using R = CheckoutStatusData;
    return std::tuple{field("status", "status", &R::status, rule::text),
                      field("checkout_url", "checkoutUrl", &R::checkoutUrl, rule::looseOptText),
                      field("is_test", "isTest", &R::isTest, rule::flagOr<false>),
                      field("expires_at", "expiresAt", &R::expiresAt, rule::looseOptText)};
  }
  bool operator==(const CheckoutStatusData&) const = default;
};

// Stands for both the current and the last subscription in the history, so a change to its table
// affects the two alike.
struct PaidSubscriptionItem : Record<PaidSubscriptionItem, "PaidSubscriptionItem"> {
  QString id;
  std::optional<QString> planName;
  QString status;
  bool autoRenew = false;
  QString currency;
  std::int64_t priceMinor = 0;
  std::int64_t compareAtPriceMinor = 0;
  // The period bounds and the next charge are independent optionals. One may be present without
  // the others, so test each before use.
  std::optional<QString> currentPeriodStartsAt;
  std::optional<QString> currentPeriodEndsAt;
  std::optional<QString> nextChargeAt;
  std::optional<QString> planId;
  bool hasSavedPaymentMethod = false;

  // Status and currency are plain text with no check against a list of known words, so code that
  // branches on them needs a default case.
  static constexpr auto fields() {
    using R = PaidSubscriptionItem;
    return std::tuple{
        field("id", "id", &R::id, rule::looseText), field("plan_name", "planName", &R::planName, rule::looseOptText),
        field("status", "status", &R::status, rule::looseText),
        field("auto_renew", "autoRenew", &R::autoRenew, rule::flagOr<false>),
        field("currency", "currency", &R::currency, rule::looseText),
        field("price_minor", "priceMinor", &R::priceMinor, rule::looseInt),
        field("compare_at_price_minor", "compareAtPriceMinor", &R::compareAtPriceMinor, rule::looseInt),
        field("current_period_starts_at", "currentPeriodStartsAt", &R::currentPeriodStartsAt, rule::looseOptText),
        field("current_period_ends_at", "currentPeriodEndsAt", &R::currentPeriodEndsAt, rule::looseOptText),
        field("next_charge_at", "nextChargeAt", &R::nextChargeAt, rule::looseOptText),
        field("plan_id", "planId", &R::planId, rule::looseOptText),
        field("has_saved_payment_method", "hasSavedPaymentMethod", &R::hasSavedPaymentMethod, rule::flagOr<false>)};
  }
  bool operator==(const PaidSubscriptionItem&) const = default;
};

// One payment of the history.
struct SubscriptionPaymentItem : Record<SubscriptionPaymentItem, "SubscriptionPaymentItem"> {
  QString paymentId;
  // Plain text only: nothing here checks that it matches the id of either subscription in the same
  // history.
  QString subscriptionId;
  std::optional<QString> planName;
  QString billingReason;
  QString status;
  std::optional<QString> provider;
  std::optional<QString> paymentMethodType;
  QString currency;
  // In hundredths like the plan prices, but under the key "amount_minor" and not "price_minor".
  std::int64_t amountMinor = 0;
  std::int64_t compareAtPriceMinor = 0;
  std::optional<QString> paidAt;
  std::optional<QString> periodStartsAt;
  std::optional<QString> periodEndsAt;

  // The optional members are those declared as std::optional, and two payments are equal only if
  // each such pair is both empty or both filled with the same value.
  static constexpr auto fields() {
    using R = SubscriptionPaymentItem;
    return std::tuple{
        field("payment_id", "paymentId", &R::paymentId, rule::looseText),
        field("subscription_id", "subscriptionId", &R::subscriptionId, rule::looseText),
        field("plan_name", "planName", &R::planName, rule::looseOptText),
        field("billing_reason", "billingReason", &R::billingReason, rule::looseText),
        field("status", "status", &R::status, rule::looseText),
        field("provider", "provider", &R::provider, rule::looseOptText),
        field("payment_method_type", "paymentMethodType", &R::paymentMethodType, rule::looseOptText),
        field("currency", "currency", &R::currency, rule::looseText),
        field("amount_minor", "amountMinor", &R::amountMinor, rule::looseInt),
        field("compare_at_price_minor", "compareAtPriceMinor", &R::compareAtPriceMinor, rule::looseInt),
        field("paid_at", "paidAt", &R::paidAt, rule::looseOptText),
        field("period_starts_at", "periodStartsAt", &R::periodStartsAt, rule::looseOptText),
        field("period_ends_at", "periodEndsAt", &R::periodEndsAt, rule::looseOptText)};
  }
  bool operator==(const SubscriptionPaymentItem&) const = default;
};

// Also the result of cancelAutoRenew and enableAutoRenew, which lets a caller replace its whole
// history after a change without patching single members.
struct SubscriptionHistoryData : Record<SubscriptionHistoryData, "SubscriptionHistoryData"> {
  // Absent when the account has no current subscription in the answer, independently of the last
  // one; both may be empty while payments remain.
  std::optional<PaidSubscriptionItem> currentSubscription;
  // Filled from the key "last_subscription".
  std::optional<PaidSubscriptionItem> lastExpiredSubscription;
  // The payments, despite the key "subscriptions".
  std::vector<SubscriptionPaymentItem> subscriptions;

  // The wire key and the member name differ for the second entry, so it cannot be rewritten
  // mechanically from the member's name.
  static constexpr auto fields() {
    using R = SubscriptionHistoryData;
    return std::tuple{
        field("current_subscription", "currentSubscription", &R::currentSubscription,
              rule::nested<PaidSubscriptionItem>),
        field("last_subscription", "lastExpiredSubscription", &R::lastExpiredSubscription,
              rule::nested<PaidSubscriptionItem>),
        field("subscriptions", "subscriptions", &R::subscriptions, rule::list<SubscriptionPaymentItem>)};
  }
  bool operator==(const SubscriptionHistoryData&) const = default;
};

// Answer of a reactivation; read only. Method "saved" means the saved payment method was
// charged; any other method carries the checkout page to open.
struct ReactivateResponse {
  // Decides which of the members below matter: with "saved" there is no page to open, so test it
  // before using checkoutUrl, which is optional and is not checked against the method here.
  QString method;
  QString paymentId;
  std::optional<QString> checkoutToken;
  std::optional<QString> checkoutUrl;
  bool isTest = false;
  bool subscriptionCheckoutExternalBrowserEnabled = false;

  // Fills the aggregate by position, so this list must follow the order of the members. Swapping
  // two entries of one type, such as the token and the URL, would compile and mix them up. The
  // type has no Record base and declares no toJson, hash or toString, so its envelope offers none
  // of them either, and the envelope's defaulted comparison is deleted.
  static ReactivateResponse fromJson(const Json& j) {
    // A missing or null key gives the default, while a value of the wrong type throws FormatError.
    // The last flag is more lenient: text such as "true" or the number 1 reads as false there and
    // does not throw.
    return {read::strictTextOr(j, "method", {}),
            read::strictTextOr(j, "payment_id", {}),
            read::strictOptionalText(j, "checkout_token"),
            read::strictOptionalText(j, "checkout_url"),
            read::strictFlagOr(j, "is_test", false),
            read::trueOnly(read::at(j, "subscription_checkout_external_browser_enabled"))};
  }
};

using PaidPlansEnvelope = Envelope<PaidPlansData, "PaidPlansEnvelope">;
using CheckoutSessionEnvelope = Envelope<CheckoutSessionData, "CheckoutSessionEnvelope">;
using CheckoutStatusEnvelope = Envelope<CheckoutStatusData, "CheckoutStatusEnvelope">;
using SubscriptionHistoryEnvelope = Envelope<SubscriptionHistoryData, "SubscriptionHistoryEnvelope">;
using ReactivateEnvelope = Envelope<ReactivateResponse, "ReactivateEnvelope">;

}  // namespace tovrin::kelvo
