#pragma once

#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "common/async/broadcast.h"
#include "common/async/lifetime_scope.h"
#include "data/services/subscription_checkout_flow.h"
#include "feature/profile/purchase_entry_points.h"
#include "feature/profile/subscription_checkout_screen.h"
#include "feature/profile/subscription_purchase_success_screen.h"
#include "feature/support/support_chat_opening.h"

namespace tovrin {

class AppLocalizations;
class AppMetricaService;
class BillingRepository;
class CheckoutDeepLinkService;
class CheckoutFlowGuard;
class LocalizationScope;
class Navigator;
class SubscriptionRepository;
class UrlLauncher;
struct UiContext;

// What the purchase roads use; all of it outlives them.
struct PurchaseFlowDeps {
  const UiContext& ui;
  Navigator& navigator;
  const LocalizationScope& localization;
  BillingRepository& billing;
  SubscriptionRepository& access;
  AppMetricaService& analytics;
  SubscriptionCheckoutFlow& checkout;
  CheckoutFlowGuard& guard;
  CheckoutDeepLinkService& deepLinks;
  UrlLauncher& launcher;
  const Clock& clock;
  // The configured default plan id from the cached remote configuration; none without one.
  std::function<QCoro::Task<std::optional<QString>>()> defaultPlanId;
  GuestLinkActions guestLink;
  // Asks the server list to reload after a purchase; may be empty.
  std::function<void()> refreshServerList;
  // The trial sheet's daily minutes when the access carries none; may be empty (none).
  std::function<QCoro::Task<std::int64_t>()> trialFallbackMinutes;
  // Opens the support chat from the payment history; may be empty.
  OpenSupportChat openSupportChat;
};

// The payment check's dialog, notices and success page over a navigator.
class NavigatorCheckoutUi final : public CheckoutConfirmationUi {
 public:
  using Notify = std::function<void(const QString&, AppSnackKind)>;
  NavigatorCheckoutUi(const PurchaseFlowDeps& deps, Notify notify) : deps_(deps), notify_(std::move(notify)) {}

  void showVerifyingDialog(std::function<void()> onCancel) override;
  void closeVerifyingDialog() override;
  void showProcessingNotice() override;
  QCoro::Task<void> showPurchaseSuccess(std::optional<MobilePaidSubscription> currentSubscription,
                                        bool showGuestLinkPrompt) override {
    return pushSuccessPage(std::move(currentSubscription), showGuestLinkPrompt);
  }
  void refreshServerList() override;
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<void> pushSuccessPage(std::optional<MobilePaidSubscription> currentSubscription, bool showGuestLinkPrompt);

  const PurchaseFlowDeps& deps_;
  Notify notify_;
  QPointer<QWidget> dialog_;
  LifetimeScope lifetime_;
};

// Confirms a checkout that went to the browser once the user is back: by a return link or by
// coming back to the window while a return is awaited. From the link service's stream it takes
// only the tokens of checkouts its own roads handed to the browser, so the road that bought is
// the one that shows the new access. The guard lets each token through once.
class CheckoutReturnVerifier {
 public:
  struct Hooks {
    std::function<bool()> isMounted;
    NavigatorCheckoutUi::Notify notify;
    std::function<QCoro::Task<void>(MobileAccess)> onAccessUpdated;
    std::function<QCoro::Task<void>(MobileAccess)> onActiveAccess;  // may be empty
  };

  CheckoutReturnVerifier(const PurchaseFlowDeps& deps, Hooks hooks);

  // Takes the token of a return link that no open screen took: the link opened this screen for it.
  void takeLinkedToken();
  // A checkout went to the browser; its return is awaited.
  void expectBankReturn(const std::optional<QString>& checkoutToken);
  void onApplicationStateChanged(Qt::ApplicationState state);
  // A context for connections that feed onApplicationStateChanged; they end with this object.
  QObject* lifecycleContext() { return &lifecycle_; }

  const std::optional<QString>& pendingCheckoutToken() const { return pendingToken_; }
  bool awaitingBankReturn() const { return awaiting_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  void onReturnedToken(const QString& token);
  void startVerification();
  ScopedTask<void> verify(QString token);

  const PurchaseFlowDeps& deps_;
  Hooks hooks_;
  Subscription links_;
  QObject lifecycle_;
  QSet<QString> handedOut_;
  bool awaiting_ = false;
  bool wasInBackground_ = false;
  std::optional<QString> pendingToken_;
  LifetimeScope lifetime_;
};

// How one road acts on the checkout page's result.
struct CheckoutResultRoad {
  PurchaseFlowDeps deps;
  std::function<bool()> isMounted;
  NavigatorCheckoutUi::Notify notify;
  // Remembers a checkout handed to the browser, for its return.
  std::function<void(std::optional<QString>)> expectBankReturn;
  std::function<QCoro::Task<void>(MobileAccess)> onAccessUpdated;
  std::function<QCoro::Task<void>(MobileAccess)> onActiveAccess;  // may be empty
};

class HomePaidPlansFlowImpl final : public ManagedPaidPlansFlow {
 public:
  HomePaidPlansFlowImpl(PurchaseFlowDeps deps, HomePurchaseHooks hooks);

  QCoro::Task<void> show() override;
  void onApplicationStateChanged(int state) override;
  CheckoutReturnVerifier& returns() { return *verifier_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<void> run();

  PurchaseFlowDeps deps_;
  HomePurchaseHooks hooks_;
  std::unique_ptr<CheckoutReturnVerifier> verifier_;
  LifetimeScope lifetime_;
};

class ProfilePurchaseFlowsImpl final : public ProfilePurchaseFlows {
 public:
  ProfilePurchaseFlowsImpl(PurchaseFlowDeps deps, ProfilePurchaseHost& host);

  QCoro::Task<void> showPaidPlansFlow(std::optional<QString> title) override;
  QCoro::Task<void> showRenewalCheckoutFlow(std::optional<QString> title = std::nullopt) override;
  QCoro::Task<void> executeReactivation(MobilePaidSubscription subscription) override;
  QCoro::Task<void> handleSubscriptionCardTap() override;
  QCoro::Task<void> showSubscriptionHistoryFlow() override;
  QCoro::Task<void> openAccessHub(std::optional<QString> title = std::nullopt) override;
  QCoro::Task<void> showTrialGrantPromoSheet(MobileAccess access) override;
  void start() override { verifier_->takeLinkedToken(); }
  void onApplicationStateChanged(int state) override;
  std::optional<QString> pendingCheckoutToken() const override { return verifier_->pendingCheckoutToken(); }
  bool awaitingBankReturn() const override { return verifier_->awaitingBankReturn(); }
  CheckoutReturnVerifier& returns() { return *verifier_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<void> runPaidPlans(std::optional<QString> title);
  // Each checkout is an attempt: a newer one ends the older at its next wait.
  ScopedTask<void> runReactivation(MobilePaidSubscription subscription, Attempt checkout);
  ScopedTask<void> runHistory();
  ScopedTask<void> runTrialSheet(MobileAccess access);
  // How the profile's roads act on a checkout page's result; `checkout` ends it with its road.
  CheckoutResultRoad profileRoad(Attempt checkout, std::function<QCoro::Task<void>(MobileAccess)> onAccessUpdated);
  PurchaseFlowDeps deps_;
  // Owns this object and outlives it.
  ProfilePurchaseHost& host_;
  std::unique_ptr<CheckoutReturnVerifier> verifier_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
