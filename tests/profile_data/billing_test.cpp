// Billing records and the billing repository against the fake backend.
#include "data/repository/billing_repository.h"

#include "session/auth_fixture.h"

using namespace tovrin;
using tovrin::testing::FakeBackend;
using tovrin::testsupport::waitTask;

namespace {

// Checks how the billing repository turns JSON answers into subscriptions, payments, checkout
// sessions and prices. Each test scripts the routes it needs, runs one repository call to its end
// and checks the parsed result, and for a checkout also the request body. Switching auto-renewal
// takes two requests: the POST, and a read of the history from which the returned subscription
// comes, so both routes must be scripted.
constexpr char kHistory[] = "/api/v1/me/subscriptions/history";
constexpr char kCheckout[] = "/api/v1/me/subscriptions/checkout";

class BillingRepositoryTest : public tovrin::sessiontest::AuthFixture {
 public:
  // Every test starts signed in, since the routes used here belong to an account.
  BillingRepositoryTest() { storeSession(QStringLiteral("t"), QStringLiteral("r")); }
  BillingRepositoryImpl billing{api, repository};
};

// Chosen so that each rule has an entry to catch it: a canceled current subscription, a padded
// upper-case status, a failed payment with the latest end date of all, and a paid one without an
// end date.
const std::string kHistoryBody = R"({"data":{
  "current_subscription":{"id":"s1","status":"canceled","current_period_ends_at":"2025-12-01T00:00:00Z"},
  "last_subscription":{"id":"s0","status":"expired","plan_name":"Month"},
  "subscriptions":[
    {"payment_id":"p1","status":" PAID ","billing_reason":"initial","period_ends_at":"2025-03-05T00:00:00Z"},
    {"payment_id":"p2","status":"failed","period_ends_at":"2026-01-01T00:00:00Z"},
    {"payment_id":"p3","status":"paid","billing_reason":"renewal","period_ends_at":"2025-03-20T00:00:00Z"},
    {"payment_id":"p4","status":"paid"}]}})";

TEST_F(BillingRepositoryTest, HistoryKeepsOnlyActiveCurrentAndPaidPayments) {
  fake.on("GET", kHistory, FakeBackend::Answer::json(kHistoryBody));
  auto history = waitTask(billing.getHistory());
  // The record has an id and an end date, but its status is "canceled", so it is not reported as
  // current.
  EXPECT_FALSE(history.currentSubscription);
  ASSERT_TRUE(history.lastSubscription);
  EXPECT_EQ(history.lastSubscription->planName, "Month");
  // Only p2 is dropped. The status " PAID " of p1 counts as paid once trimmed and compared without
  // case, and p4 stays although it has no end date.
  ASSERT_EQ(history.payments.size(), 3u);
  EXPECT_TRUE(history.payments[0].isInitial());
  // The ends left are 5 March from p1 and 20 March from p3; p4 adds none. The 2026 date of the
  // failed p2 would win if payments were not filtered first.
  EXPECT_EQ(history.latestPaidAccessEndsAt(), Instant::parseIso8601(u"2025-03-20T00:00:00Z"));

  MobilePaidSubscription current;
  current.status = QStringLiteral("active");
  current.currentPeriodEndsAt = Instant::parseIso8601(u"2025-04-01T00:00:00Z");
  history.currentSubscription = current;
  // With an active subscription set, its end on 1 April is returned instead of the payment's 20
  // March.
  EXPECT_EQ(history.latestPaidAccessEndsAt(), current.currentPeriodEndsAt);
}

TEST_F(BillingRepositoryTest, AutoRenewGivesTheCurrentSubscriptionOnlyWhileActive) {
  fake.on("POST", "/api/v1/me/subscriptions/s1/cancel-auto-renew", FakeBackend::Answer::json(R"({"data":{}})"));
  fake.on("GET", kHistory, FakeBackend::Answer::json(kHistoryBody));
  // The POST answer is an empty object, so the result rests on the history, where s1 is canceled:
  // the call succeeds and still gives no subscription.
  EXPECT_FALSE(waitTask(billing.cancelAutoRenew(QStringLiteral("s1"))));
  fake.on("POST", "/api/v1/me/subscriptions/s1/enable-auto-renew", FakeBackend::Answer::json(R"({"data":{}})"));
  fake.on("GET", kHistory,
          FakeBackend::Answer::json(R"({"data":{"current_subscription":{"id":"s1","status":"active","auto_renew":true}}})"));
  const auto current = waitTask(billing.enableAutoRenew(QStringLiteral("s1")));
  ASSERT_TRUE(current);
  // The flag can only come from the history read after the POST, whose own answer says nothing
  // about renewal.
  EXPECT_TRUE(current->autoRenew);
}

TEST_F(BillingRepositoryTest, CheckoutSessionsAndTheirFormatErrors) {
  fake.enqueue("POST", kCheckout,
               FakeBackend::Answer::json(R"({"data":{"payment_id":"pay","checkout_token":"tok","checkout_url":"https://pay.example/x"}})"));
  const auto session = waitTask(billing.createCheckout(QStringLiteral("year")));
  EXPECT_EQ(session.checkoutUri, QUrl(QStringLiteral("https://pay.example/x")));
  // The answer names no provider, and a missing one is read as "stub".
  EXPECT_EQ(session.provider, "stub");
  EXPECT_TRUE(session.isStubProvider());
  const auto body = Json::parse(sent(kCheckout).at(0).body);
  EXPECT_EQ(body["plan_id"], "year");
  EXPECT_EQ(body["is_test"], false);
  EXPECT_TRUE(body["return_deep_link"].is_null());

  fake.enqueue("POST", kCheckout,
               FakeBackend::Answer::json(R"({"data":{"payment_id":"pay","checkout_url":"http://exa mple/%zz","provider":"card"}})"));
  // An answer that gives no usable checkout is thrown as a format error, so the caller never gets
  // a half-filled session.
  EXPECT_THROW(waitTask(billing.createCheckout(QStringLiteral("year"))), BillingFormatException);

  fake.on("GET", "/api/v1/me/subscriptions/checkout/tok/status", FakeBackend::Answer::json(R"({"data":{"status":"paid"}})"));
  EXPECT_EQ(waitTask(billing.getCheckoutStatus(QStringLiteral("tok"))), "paid");
}

TEST_F(BillingRepositoryTest, PlansReactivationAndPrices) {
  fake.on("GET", "/api/v1/me/subscriptions/plans",
          FakeBackend::Answer::json(R"({"data":{"items":[{"id":"y","name":"Year","duration_days":365,"currency":"RUB",)"
                                    R"("price_minor":129900}],"advantages":[{"id":"a","title":"Fast"}]}})"));
  const auto plans = waitTask(billing.getPaidPlansData());
  ASSERT_EQ(plans.plans.size(), 1u);
  // The plan's price is written as the interface language writes every other amount.
  EXPECT_EQ(plans.plans[0].currentPrice(true), QStringLiteral("1\u00A0299\u00A0\u20BD"));
  // The flag picks the style, not the amount: 129900 minor units are 1299 in both. True groups
  // with no-break spaces and puts the sign last, false groups with a comma and puts it first.
  EXPECT_EQ(plans.plans[0].currentPrice(false), QStringLiteral("\u20BD1,299"));
  EXPECT_EQ(plans.advantages.at(0).backgroundColor, "#1F2937");
  MobilePaidPlan plan;
  plan.priceMinor = 990;
  // Prices are shown in whole units and rounded: 990 minor units are 9.90 and appear as 10. The
  // currency was never set on this plan, so the rouble sign is the default.
  EXPECT_EQ(plan.currentPrice(true), QStringLiteral("10\u00A0\u20BD"));
  plan.priceMinor = 29900;
  EXPECT_EQ(plan.currentPrice(true), QStringLiteral("299\u00A0\u20BD"));

  fake.on("POST", "/api/v1/me/subscriptions/s1/reactivate", FakeBackend::Answer::json(R"({"data":{"method":"saved"}})"));
  EXPECT_TRUE(waitTask(billing.reactivate(QStringLiteral("s1"))).hasSavedMethod());
  // Replaces the answer of the same route. A reactivation either uses the saved method, with no
  // page to open, or hands back a page address, and the caller must be ready for both.
  fake.on("POST", "/api/v1/me/subscriptions/s1/reactivate",
          FakeBackend::Answer::json(R"({"data":{"checkout_url":"https://pay.example/r"}})"));
  const auto page = waitTask(billing.reactivate(QStringLiteral("s1")));
  EXPECT_FALSE(page.hasSavedMethod());
  EXPECT_EQ(page.checkoutUrl, "https://pay.example/r");
}

}  // namespace
