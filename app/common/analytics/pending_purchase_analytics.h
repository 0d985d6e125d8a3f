#pragma once

#include <QString>
#include <optional>

#include "common/json/json.h"

namespace tovrin {

// What the memo reads of the billing records (filled by the subscription code).
struct PaidPlanFacts {
  QString planId;
  QString planName;
  qint64 durationDays = 0;
};
struct CheckoutSessionFacts {
  QString paymentId;
  std::optional<QString> checkoutToken;
  QString provider;  // "stub" when the backend gave none
  bool billingTestMode = false;
};
struct PaidSubscriptionFacts {
  QString planId;
  QString planName;
};
struct ReactivateSessionFacts {
  QString paymentId;
  std::optional<QString> checkoutToken;
  bool isTest = false;
};
struct SubscriptionPaymentFacts {
  QString paymentId;
  bool isSuccessful = false;
};

// A purchase a checkout started, kept until the backend confirms it.
struct PendingPurchaseAnalytics {
  QString paymentId;
  std::optional<QString> planId;
  std::optional<QString> planName;
  std::optional<qint64> durationDays;
  std::optional<QString> provider;
  bool isTest = false;

  static PendingPurchaseAnalytics fromCheckout(const PaidPlanFacts& plan, const CheckoutSessionFacts& session);
  static PendingPurchaseAnalytics fromReactivation(const PaidSubscriptionFacts& subscription,
                                                   const ReactivateSessionFacts& session);
  // Throws on a value of the wrong type; `is_test` counts only as the boolean true.
  static PendingPurchaseAnalytics fromJson(const Json& object);
  Json toJson() const;

  friend bool operator==(const PendingPurchaseAnalytics&, const PendingPurchaseAnalytics&) = default;
};

}  // namespace tovrin
