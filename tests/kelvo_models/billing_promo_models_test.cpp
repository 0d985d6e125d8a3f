/*
 * Pins how billing and promo answers are read and how their requests are written. The models mix
 * loose members, which fall back to a default, with strict ones, which raise FormatError and fail
 * the answer around them. Most cases build a small JSON body, call fromJson and check one member;
 * the closing cases of each test write a model out again and require an equal one back.
 */
#include "kelvo/models/billing_models.h"
#include "kelvo/models/promo_models.h"

#include <gtest/gtest.h>

using namespace tovrin;
using namespace tovrin::kelvo;

namespace {
Json parse(const std::string& s) { return json::parse(std::string_view(s)); }
}  // namespace

TEST(BillingModels, NamedRulesNeverFailStrictOnesDo) {
  EXPECT_TRUE(PaidPlansEnvelope::fromJson(parse(R"({"data":{}})")).data.items.empty());
  // Prices are in minor units and never throw for these inputs: the text "19900" is parsed, 199.99
  // is cut to 199 and not rounded, and true gives 0.
  auto price = [](const char* v) {
    return PaidPlanItem::fromJson(parse(std::string(R"({"price_minor":)") + v + "}")).priceMinor;
  };
  EXPECT_EQ(price(R"("19900")"), 19900);
  EXPECT_EQ(price("199.99"), 199);
  EXPECT_EQ(price("true"), 0);
  EXPECT_EQ(PaidPlanItem::fromJson(Json::object()).discountPercent, 0);
  // The key really is isFree, unlike the snake_case ones around it, and it is strict: 1 does not
  // pass for true.
  EXPECT_THROW(PaidPlanItem::fromJson(parse(R"({"isFree":1})")), FormatError);

  // Null takes the default colour, but an empty string is kept as sent, so a drawing caller can
  // still meet an empty value.
  EXPECT_EQ(PaidPlanAdvantageItem::fromJson(parse(R"({"background_color":null})")).backgroundColor, "#1F2937");
  EXPECT_EQ(PaidPlanAdvantageItem::fromJson(parse(R"({"background_color":""})")).backgroundColor, "");

  // A blank checkout token counts as none, so having a value means there is some text in it.
  const auto session = CheckoutSessionData::fromJson(parse(R"({"checkout_token":"   "})"));
  EXPECT_EQ(session.checkoutToken, std::nullopt);
  EXPECT_EQ(session.provider, std::nullopt);
  // A status is required, and its case is left as sent: comparing with "paid" would miss "PAID".
  EXPECT_THROW(CheckoutStatusEnvelope::fromJson(parse(R"({"data":{}})")), FormatError);
  EXPECT_EQ(CheckoutStatusData::fromJson(parse(R"({"status":"PAID"})")).status, "PAID");

  // A null list reads as empty, while an entry that is not an object fails the whole history.
  const auto history = SubscriptionHistoryData::fromJson(parse(R"({"subscriptions":null})"));
  EXPECT_FALSE(history.currentSubscription);
  EXPECT_FALSE(history.lastExpiredSubscription);
  EXPECT_TRUE(history.subscriptions.empty());
  EXPECT_THROW(SubscriptionHistoryData::fromJson(parse(R"({"subscriptions":[1]})")), FormatError);

  // The flag needs a real boolean. The text "true" leaves it off, and a null method becomes an
  // empty string.
  const auto reactivate = ReactivateResponse::fromJson(
      parse(R"({"method":null,"subscription_checkout_external_browser_enabled":"true"})"));
  EXPECT_EQ(reactivate.method, "");
  EXPECT_FALSE(reactivate.subscriptionCheckoutExternalBrowserEnabled);

  EXPECT_EQ(json::dump(CheckoutSessionRequest{{}, "plan-1", false, std::nullopt}.toJson()),
            R"({"plan_id":"plan-1","is_test":false,"return_deep_link":null})");

  const auto full = SubscriptionHistoryEnvelope::fromJson(parse(
      R"({"data":{"current_subscription":{"id":"s","auto_renew":true,"price_minor":"100"},)"
      R"("last_subscription":{"id":"old"},"subscriptions":[{"payment_id":"p","status":" Paid "}]}})"));
  // The body used the key last_subscription, and it still fills lastExpiredSubscription. The round
  // trip then has to keep it.
  EXPECT_EQ(full.data.lastExpiredSubscription->id, "old");
  EXPECT_EQ(SubscriptionHistoryEnvelope::fromJson(full.toJson()), full);
  EXPECT_TRUE(full.data.toString().startsWith("SubscriptionHistoryData(currentSubscription: PaidSubscriptionItem("));
}

TEST(PromoModels, DefaultsStrictNumbersAndRoundTrip) {
  // The two defaults for applied are opposites: a promo answer without it means not applied, a
  // referral answer without it means applied.
  const auto redeem = PromoRedeemEnvelope::fromJson(parse(R"({"data":{}})")).data;
  EXPECT_FALSE(redeem.applied);
  EXPECT_EQ(redeem.promoCode, std::nullopt);
  EXPECT_TRUE(ReferralApplyData::fromJson(Json::object()).applied);
  // Extra days accept 30.0 as a whole number but refuse the same number as text.
  EXPECT_EQ(PromoRedeemData::fromJson(parse(R"({"extra_days":30.0})")).extraDays, 30);
  EXPECT_THROW(PromoRedeemData::fromJson(parse(R"({"extra_days":"30"})")), FormatError);

  // applied_value is the loose counterpart of extra_days: the text "7.5" is parsed, and a boolean
  // or an absent value gives 0.
  auto applied = [](const char* v) {
    return PromoRedemptionItem::fromJson(parse(std::string(R"({"applied_value":)") + v + "}")).appliedValue;
  };
  EXPECT_EQ(applied(R"("7.5")"), 7.5);
  EXPECT_EQ(applied("true"), 0);
  EXPECT_EQ(PromoRedemptionItem::fromJson(Json::object()).appliedValue, 0);
  EXPECT_EQ(PromoRedemptionItem::fromJson(parse(R"({"promo_code":"   "})")).promoCode, std::nullopt);
  // The subscription has an id but no status, and that one nested gap fails the whole list.
  EXPECT_THROW(PromoRedemptionsData::fromJson(parse(R"({"items":[{"subscription":{"id":"x"}}]})")), FormatError);

  // The first body lacks the plan; the second has a complete plan but a null count, which is not
  // taken as 0.
  EXPECT_THROW(ReferralData::fromJson(parse(R"({"code":"c","link":"l","redemptions_count":1,"total_days_earned":1})")),
               FormatError);
  EXPECT_THROW(ReferralData::fromJson(parse(
                   R"({"code":"c","link":"l","plan":{"name":"p","reward_days_referrer":1,"reward_days_referred":1},)"
                   R"("redemptions_count":null,"total_days_earned":1})")),
               FormatError);
  // Null means no referral matched and is a normal answer; a number in its place is an error.
  EXPECT_EQ(ReferralMatchData::fromJson(parse(R"({"code":null})")).code, std::nullopt);
  EXPECT_THROW(ReferralMatchData::fromJson(parse(R"({"code":5})")), FormatError);
  // Here an unset platform is written as null, not left out.
  EXPECT_EQ(json::dump(ReferralMatchRequest{{}, 1920, 1080, "ru-RU", std::nullopt}.toJson()),
            R"({"screen_width":1920,"screen_height":1080,"language":"ru-RU","platform":null})");
  EXPECT_EQ(json::dump(PromoRedeemRequest{{}, "CODE", std::nullopt}.toJson()), R"({"code":"CODE","display_name":null})");

  const auto item = PromoRedemptionItem::fromJson(
      parse(R"({"id":"r","applied_value":3,"granted":{"ends_at":"2030"},"subscription":{"id":"s","status":"a"}})"));
  EXPECT_EQ(PromoRedemptionItem::fromJson(item.toJson()), item);
  // Comparing values would not notice 3 turning into an integer, so the written text is checked: a
  // whole value must still go out as 3.0.
  EXPECT_EQ(item.toJson()["applied_value"].dump(), "3.0");
}
