#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/time/instant.h"

namespace tovrin {

namespace kelvo {
struct PaidPlanItem;
struct PaidPlanAdvantageItem;
struct PaidPlansData;
struct CheckoutSessionData;
struct ReactivateResponse;
struct PaidSubscriptionItem;
struct SubscriptionPaymentItem;
struct SubscriptionHistoryData;
}  // namespace kelvo

// A billing answer the client cannot use (a checkout link that is not a URI).
class BillingFormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MobilePaidPlan {
  QString id;
  QString name;
  std::int64_t durationDays = 0;
  std::int64_t priceMinor = 0;
  std::int64_t compareAtPriceMinor = 0;
  std::int64_t discountPercent = 0;

  static MobilePaidPlan fromApi(const kelvo::PaidPlanItem& item);
  // The price in whole roubles as the interface language writes money ("1 299 ₽", "₽1,299"),
  // like every other amount beside it.
  QString currentPrice(bool russian) const;
};

struct MobilePaidPlanAdvantage {
  QString id;
  QString title;
  std::optional<QString> subtitle;
  std::optional<QString> iconSvg;
  QString backgroundColor = QStringLiteral("#1F2937");
  std::optional<QString> textColor;

  static MobilePaidPlanAdvantage fromApi(const kelvo::PaidPlanAdvantageItem& item);
};

struct MobilePaidPlansData {
  std::vector<MobilePaidPlan> plans;
  std::vector<MobilePaidPlanAdvantage> advantages;

  static MobilePaidPlansData fromApi(const kelvo::PaidPlansData& data);
};

struct MobileCheckoutSession {
  QString paymentId;
  std::optional<QString> checkoutToken;
  QUrl checkoutUri;
  QString provider = QStringLiteral("stub");
  bool billingTestMode = false;
  bool externalBrowserEnabled = false;

  // Throws BillingFormatException when the checkout link is not a valid URI.
  static MobileCheckoutSession fromApi(const kelvo::CheckoutSessionData& data);
  // No real payment gateway behind the service: the flows must not open the page.
  bool isStubProvider() const;
};

struct MobileReactivateSession {
  QString method;
  QString paymentId;
  std::optional<QString> checkoutToken;
  std::optional<QString> checkoutUrl;
  bool billingTestMode = false;
  bool externalBrowserEnabled = false;

  static MobileReactivateSession fromApi(const kelvo::ReactivateResponse& data);
  // The stored payment method was charged; no checkout page is needed.
  bool hasSavedMethod() const { return method == QLatin1String("saved"); }
};

struct MobilePaidSubscription {
  QString id;
  std::optional<QString> planName;
  QString status;
  bool autoRenew = false;
  std::optional<Instant> currentPeriodEndsAt;
  std::optional<Instant> nextChargeAt;
  std::optional<QString> planId;
  bool hasSavedPaymentMethod = false;

  static MobilePaidSubscription fromApi(const kelvo::PaidSubscriptionItem& item);
  bool isActive() const { return status == QLatin1String("active"); }
};

struct MobileSubscriptionPayment {
  QString paymentId;
  QString subscriptionId;
  std::optional<QString> planName;
  QString billingReason;
  QString status;
  std::optional<QString> provider;
  std::optional<QString> paymentMethodType;
  QString currency;
  std::int64_t amountMinor = 0;
  std::optional<Instant> paidAt;
  std::optional<Instant> periodStartsAt;
  std::optional<Instant> periodEndsAt;

  static MobileSubscriptionPayment fromApi(const kelvo::SubscriptionPaymentItem& item);
  bool isSuccessful() const { return status.trimmed().toLower() == QLatin1String("paid"); }
  bool isInitial() const { return billingReason == QLatin1String("initial"); }
};

struct MobileSubscriptionHistory {
  // Only an active current subscription is kept.
  std::optional<MobilePaidSubscription> currentSubscription;
  std::optional<MobilePaidSubscription> lastSubscription;
  // Successful payments only, in the service's order.
  std::vector<MobileSubscriptionPayment> payments;

  static MobileSubscriptionHistory fromApi(const kelvo::SubscriptionHistoryData& data);
  // The latest paid period end: the current period or any payment's.
  std::optional<Instant> latestPaidAccessEndsAt() const;
};

}  // namespace tovrin
