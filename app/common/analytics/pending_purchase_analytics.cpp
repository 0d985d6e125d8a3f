/*
 * Builds the purchase memo from billing facts and converts it to and from JSON. toJson leaves out
 * absent optional fields, and fromJson takes a missing key or a null as absent, so the two have to
 * agree on key names and on which fields may be missing.
 */
#include "common/analytics/pending_purchase_analytics.h"

#include <stdexcept>

namespace tovrin {

namespace {

std::optional<QString> optionalText(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return std::nullopt;
  }
  if (!it->is_string()) {
    throw std::invalid_argument(std::string("memo field is not text: ") + key);
  }
  return QString::fromStdString(it->get<std::string>());
}

std::optional<qint64> optionalInt(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return std::nullopt;
  }
  // A fraction type is refused as well: 30 passes, while 30.0 and "30" throw.
  if (!it->is_number_integer()) {
    throw std::invalid_argument(std::string("memo field is not an integer: ") + key);
  }
  return it->get<qint64>();
}

}  // namespace

PendingPurchaseAnalytics PendingPurchaseAnalytics::fromCheckout(const PaidPlanFacts& plan,
                                                                const CheckoutSessionFacts& session) {
  // Filled by position, so this list must follow the order of the struct's members; several share
  // a type and a swap would still compile.
  return {session.paymentId, plan.planId, plan.planName, plan.durationDays, session.provider, session.billingTestMode};
}

PendingPurchaseAnalytics PendingPurchaseAnalytics::fromReactivation(const PaidSubscriptionFacts& subscription,
                                                                    const ReactivateSessionFacts& session) {
  // A reactivation carries no duration or provider. They stay absent instead of 0 or empty text,
  // and toJson then omits them.
  return {session.paymentId, subscription.planId, subscription.planName, std::nullopt, std::nullopt, session.isTest};
}

PendingPurchaseAnalytics PendingPurchaseAnalytics::fromJson(const Json& object) {
  PendingPurchaseAnalytics memo;
  // A missing payment id becomes empty text and does not fail the read.
  memo.paymentId = optionalText(object, "payment_id").value_or(QString());
  memo.planId = optionalText(object, "plan_id");
  memo.planName = optionalText(object, "plan_name");
  memo.durationDays = optionalInt(object, "duration_days");
  memo.provider = optionalText(object, "provider");
  const auto it = object.find("is_test");
  // The tests run left to right: the end iterator is never read, and 1 or "true" gives false
  // without a throw.
  memo.isTest = it != object.end() && it->is_boolean() && it->get<bool>();
  return memo;
}

Json PendingPurchaseAnalytics::toJson() const {
  Json out = Json::object();
  out["payment_id"] = paymentId.toStdString();
  if (planId) out["plan_id"] = planId->toStdString();
  if (planName) out["plan_name"] = planName->toStdString();
  if (durationDays) out["duration_days"] = *durationDays;
  if (provider) out["provider"] = provider->toStdString();
  out["is_test"] = isTest;
  return out;
}

}  // namespace tovrin
