/*
 * Turns the service's billing answers into the records the client works with and answers simple
 * questions about them. Plans and payments are mostly copied field by field, while dates pass
 * through readAccessDate. Two conversions also judge the data: a checkout link must parse as a
 * URL, and a history keeps only an active current subscription and paid payments. The history's
 * latest access end is then computed from those filtered records.
 */
#include "data/repository/billing_records.h"

#include "common/text/money.h"
#include "data/repository/mobile_access.h"
#include "kelvo/models/billing_models.h"

namespace tovrin {

// The amount is in minor units and the currency is fixed to roubles, so a priceMinor of 129900
// stands for 1299 roubles.
QString MobilePaidPlan::currentPrice(bool russian) const {
  return formatMinorAmount(priceMinor, QStringLiteral("RUB"), russian, 0);
}

MobilePaidPlan MobilePaidPlan::fromApi(const kelvo::PaidPlanItem& item) {
  // Values are matched to members by position. Four integers follow one another here, so
  // reordering the struct without this list would still compile and mix up prices.
  return {item.id, item.name, item.durationDays, item.priceMinor, item.compareAtPriceMinor, item.discountPercent};
}

MobilePaidPlanAdvantage MobilePaidPlanAdvantage::fromApi(const kelvo::PaidPlanAdvantageItem& item) {
  return {item.id, item.title, item.subtitle, item.iconSvg, item.backgroundColor, item.textColor};
}

MobilePaidPlansData MobilePaidPlansData::fromApi(const kelvo::PaidPlansData& data) {
  MobilePaidPlansData out;
  for (const auto& item : data.items) out.plans.push_back(MobilePaidPlan::fromApi(item));
  for (const auto& item : data.advantages) out.advantages.push_back(MobilePaidPlanAdvantage::fromApi(item));
  return out;
}

MobileCheckoutSession MobileCheckoutSession::fromApi(const kelvo::CheckoutSessionData& data) {
  MobileCheckoutSession s;
  s.paymentId = data.paymentId;
  s.checkoutToken = data.checkoutToken;
  // Strict mode rejects malformed text instead of repairing it. An empty link is invalid too, so
  // it also ends in the exception below.
  s.checkoutUri = QUrl(data.checkoutUrl, QUrl::StrictMode);
  if (!s.checkoutUri.isValid()) throw BillingFormatException("Invalid checkout URL");
  // Without a provider in the answer the member default "stub" stays, and isStubProvider then
  // returns true.
  if (data.provider) s.provider = *data.provider;
  s.billingTestMode = data.isTest;
  s.externalBrowserEnabled = data.subscriptionCheckoutExternalBrowserEnabled;
  return s;
}

bool MobileCheckoutSession::isStubProvider() const {
  // The match is exact and case-sensitive: "Stub" would count as a real provider.
  return provider == QLatin1String("stub") || provider == QStringLiteral("Заглушка (тест)");
}

MobileReactivateSession MobileReactivateSession::fromApi(const kelvo::ReactivateResponse& data) {
  // The checkout link stays optional text and is not validated, because a charge to a saved method
  // needs no page.
  return {data.method,  data.paymentId, data.checkoutToken, data.checkoutUrl,
          data.isTest, data.subscriptionCheckoutExternalBrowserEnabled};
}

MobilePaidSubscription MobilePaidSubscription::fromApi(const kelvo::PaidSubscriptionItem& item) {
  return {item.id,
          item.planName,
          item.status,
          item.autoRenew,
          readAccessDate(item.currentPeriodEndsAt),
          readAccessDate(item.nextChargeAt),
          item.planId,
          item.hasSavedPaymentMethod};
}

MobileSubscriptionPayment MobileSubscriptionPayment::fromApi(const kelvo::SubscriptionPaymentItem& item) {
  return {item.paymentId,
          item.subscriptionId,
          item.planName,
          item.billingReason,
          item.status,
          item.provider,
          item.paymentMethodType,
          item.currency,
          item.amountMinor,
          readAccessDate(item.paidAt),
          readAccessDate(item.periodStartsAt),
          readAccessDate(item.periodEndsAt)};
}

MobileSubscriptionHistory MobileSubscriptionHistory::fromApi(const kelvo::SubscriptionHistoryData& data) {
  MobileSubscriptionHistory h;
  if (data.currentSubscription) {
    auto current = MobilePaidSubscription::fromApi(*data.currentSubscription);
    // The test must come before the move, which empties the local record. A current subscription
    // with another status is dropped, while the last expired one below is kept whatever its
    // status.
    if (current.isActive()) h.currentSubscription = std::move(current);
  }
  if (data.lastExpiredSubscription) h.lastSubscription = MobilePaidSubscription::fromApi(*data.lastExpiredSubscription);
  for (const auto& item : data.subscriptions) {
    auto payment = MobileSubscriptionPayment::fromApi(item);
    if (payment.isSuccessful()) h.payments.push_back(std::move(payment));
  }
  return h;
}

// Expired dates are not filtered out, so the result can lie in the past. With a current period
// ending 10 May and payments ending 1 April and 10 June it is 10 June; with no dates at all it is
// none. lastSubscription is not consulted.
std::optional<Instant> MobileSubscriptionHistory::latestPaidAccessEndsAt() const {
  std::optional<Instant> latest = currentSubscription ? currentSubscription->currentPeriodEndsAt : std::nullopt;
  for (const auto& payment : payments) {
    if (payment.periodEndsAt && (!latest || *payment.periodEndsAt > *latest)) latest = payment.periodEndsAt;
  }
  return latest;
}

}  // namespace tovrin
