#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "common/analytics/pending_purchase_analytics.h"
#include "common/async/lifetime_scope.h"
#include "data/repository/billing_records.h"
#include "data/repository/mobile_access.h"

namespace tovrin {

class AppMetricaService;
class AuthRepository;
class BillingRepository;
class CheckoutFlowGuard;
class Clock;
class ManagedServerRepository;
class Timers;

// The texts of the payment check, in the display language.
struct CheckoutConfirmationTexts {
  QString verifyingTitle;
  QString verifyingBody;
  QString cancel;
  QString processingNotice;

  static CheckoutConfirmationTexts forLanguage(bool russian);
};

// What the confirmation shows; the calling screen implements it. The flow calls it only while
// the screen's `isMounted` holds; a screen that goes away closes its own dialog.
class CheckoutConfirmationUi {
 public:
  virtual ~CheckoutConfirmationUi() = default;
  // A modal "Verifying payment…" dialog that only its Cancel button closes; Cancel closes it
  // and calls `onCancel`.
  virtual void showVerifyingDialog(std::function<void()> onCancel) = 0;
  // Does nothing when the dialog is no longer shown.
  virtual void closeVerifyingDialog() = 0;
  // The information snack bar "Payment is being processed…".
  virtual void showProcessingNotice() = 0;
  // The full-screen success page; completes when it is closed.
  virtual QCoro::Task<void> showPurchaseSuccess(std::optional<MobilePaidSubscription> currentSubscription,
                                                bool showGuestLinkPrompt) = 0;
  // Asks the server list to reload.
  virtual void refreshServerList() = 0;
};

// What the access looked like once the purchase was confirmed (or the wait gave up).
struct ConfirmedAccess {
  MobileAccess access;
  std::optional<MobileSubscriptionPayment> confirmedPayment;
  std::optional<MobilePaidSubscription> currentSubscription;
};

// Finds out whether a web checkout was paid, waits until the bought access shows, and hands
// over to the success page, once per checkout token.
class SubscriptionCheckoutFlow {
 public:
  static constexpr auto kPaymentWait = std::chrono::seconds(90);
  static constexpr auto kPaymentPollInterval = std::chrono::seconds(3);
  static constexpr auto kAccessWait = std::chrono::seconds(18);
  static constexpr auto kAccessPollInterval = std::chrono::seconds(2);

  struct Dependencies {
    BillingRepository& billing;
    AuthRepository& auth;
    ManagedServerRepository& servers;
    AppMetricaService& analytics;
    CheckoutFlowGuard& guard;
    const Clock& clock;
    Timers& timers;
  };

  using IsMounted = std::function<bool()>;
  using AccessCallback = std::function<QCoro::Task<void>(MobileAccess)>;
  using AccessLoader = std::function<QCoro::Task<MobileAccess>()>;

  struct SuccessRequest {
    AccessCallback onAccessUpdated;
    std::optional<QString> checkoutToken;
    IsMounted isMounted;
    // The access repository's refreshAccess.
    AccessLoader loadAccess;
    AccessCallback onActiveAccess;  // optional
    std::optional<PendingPurchaseAnalytics> purchaseAnalytics;
  };

  explicit SubscriptionCheckoutFlow(Dependencies deps) : deps_(deps) {}

  // Polls the checkout status every 3 s for at most 90 s behind the verifying dialog: true for
  // "paid"; false for "failed", "canceled", a failed request, Cancel, time-out or a screen that
  // went away.
  ScopedTask<bool> waitForPaymentConfirmation(QString checkoutToken, CheckoutConfirmationUi& ui, IsMounted isMounted);
  // Waits for the purchase to show in the access and history, then shows the success page;
  // otherwise the processing notice. Failures release the token and pass on.
  ScopedTask<void> handleSuccessfulCheckout(SuccessRequest request, CheckoutConfirmationUi& ui);

  static bool isConfirmedActivation(const MobileAccess& access, const std::optional<MobileSubscriptionPayment>& payment,
                                    const std::optional<MobilePaidSubscription>& current,
                                    const std::optional<QString>& expectedPaymentId, Instant now);
  static bool shouldShowGuestLinkPrompt(const MobileAccess& access, const QString& authProvider,
                                        const std::optional<MobileSubscriptionPayment>& payment,
                                        const std::optional<MobilePaidSubscription>& current);
  static std::optional<MobileSubscriptionPayment> resolveConfirmedPayment(
      const std::vector<MobileSubscriptionPayment>& payments, const std::optional<QString>& expectedPaymentId);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<ConfirmedAccess> waitForConfirmedAccess(std::optional<QString> expectedPaymentId, IsMounted isMounted,
                                                     AccessLoader loadAccess);
  // True when the success page was shown.
  ScopedTask<bool> runSuccessHandling(SuccessRequest request, CheckoutConfirmationUi& ui);

  Dependencies deps_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
