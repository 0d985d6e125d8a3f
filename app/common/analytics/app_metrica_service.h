#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

#include "common/analytics/pending_purchase_analytics.h"
#include "common/analytics/text_preferences.h"
#include "common/async/lifetime_scope.h"
#include "common/json/json.h"

namespace tovrin {

// Analytics. There is no analytics back end on this platform: every report asks the support
// test and is dropped. The pending-purchase memo is real and lives in the preferences store.
class AppMetricaService {
 public:
  static constexpr const char* kPendingPurchaseKeyPrefix = "appmetrica_pending_purchase_";

  explicit AppMetricaService(TextPreferences& preferences) : preferences_(preferences) {}

  static bool isSupported() { return false; }
  static QCoro::Task<void> init();
  static QCoro::Task<void> reportEvent(const QString& name, const Json& attributes = Json::object());
  static QCoro::Task<void> reportButtonTap(const QString& screen, const QString& action,
                                           const Json& attributes = Json::object());
  static QCoro::Task<void> reportScreenView(const QString& screen);
  static QCoro::Task<void> reportCaughtError(std::exception_ptr error, const Json& attributes = Json::object());
  static QCoro::Task<void> reportUnhandledError(const QString& message);
  static QCoro::Task<void> reportFrameworkError(const QString& details);
  static QCoro::Task<void> setBackendUserProfile(const Json& profile);
  static QCoro::Task<void> reportConfirmedPurchase(const SubscriptionPaymentFacts& payment,
                                                   const std::optional<PendingPurchaseAnalytics>& memo);

  // Writes the memo when the session has a non-empty checkout token.
  ScopedTask<void> rememberCheckout(const PaidPlanFacts& plan, const CheckoutSessionFacts& session);
  ScopedTask<void> rememberReactivation(const PaidSubscriptionFacts& subscription,
                                         const ReactivateSessionFacts& session);
  // Never fails: every problem gives nothing.
  ScopedTask<std::optional<PendingPurchaseAnalytics>> readPendingPurchase(const QString& checkoutToken);
  ScopedTask<void> clearPendingPurchase(const std::optional<QString>& checkoutToken);

  static QString pendingPurchaseKey(const QString& checkoutToken);
  // The attribute map a button tap reports; exposed for tests.
  static Json buttonTapAttributes(const QString& screen, const QString& action, const Json& attributes);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<void> writeMemo(const QString& checkoutToken, const PendingPurchaseAnalytics& memo);
  TextPreferences& preferences_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
