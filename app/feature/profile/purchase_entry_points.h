#pragma once

// The purchase roads as other screens see them: small interfaces the home and profile screens
// hold, built for them through the screen registry. No widget includes here.

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "common/theme/app_snack_style.h"
#include "data/repository/billing_records.h"
#include "data/repository/mobile_access.h"

namespace tovrin {

// What the home screen hands to its purchase road.
struct HomePurchaseHooks {
  // Stores the confirmed access in the home screen.
  std::function<QCoro::Task<void>(MobileAccess)> onAccessUpdated;
  // Whether the home screen is still shown.
  std::function<bool()> isMounted;
  // Called once the bought access is active (the seen-active-subscription mark).
  std::function<QCoro::Task<void>(MobileAccess)> onActiveAccess;
};

// The home screen's purchase road. While it exists it also confirms a checkout it handed to the
// browser when the user comes back, by return link or by returning to the window.
class ManagedPaidPlansFlow {
 public:
  virtual ~ManagedPaidPlansFlow() = default;
  // Plan picker, checkout, result; failures end in a snack bar. The home screen keeps its own
  // busy flag around it.
  virtual QCoro::Task<void> show() = 0;
  // The application's lifecycle state changed (Qt::ApplicationState as an int).
  virtual void onApplicationStateChanged(int state) = 0;
};

// The profile's side of its purchase roads: the profile state it reads and writes.
class ProfilePurchaseHost {
 public:
  virtual ~ProfilePurchaseHost() = default;
  virtual bool isMounted() const = 0;
  virtual bool hideSubscriptionFeatures() const = 0;
  virtual std::optional<MobilePaidSubscription> lastSubscription() const = 0;
  virtual std::optional<MobileAccess> access() const = 0;
  // The profile road's access update: the new access.
  virtual void setAccess(const MobileAccess& access) = 0;
  // After a reactivation: the new access, no last subscription, no latest paid end.
  virtual void applyReactivatedAccess(const MobileAccess& access) = 0;
  // After a payment confirmed on return: the new access and no last subscription.
  virtual void applyVerifiedAccess(const MobileAccess& access) = 0;
  virtual void showSnackBar(const QString& text, AppSnackKind kind) = 0;
  // Reloads the profile's data.
  virtual QCoro::Task<void> loadData() = 0;
};

// The profile's purchase roads and its confirmation of returned checkouts.
class ProfilePurchaseFlows {
 public:
  virtual ~ProfilePurchaseFlows() = default;
  // The plan picker with `title` (none: the picker's default); nothing while subscription
  // features are hidden.
  virtual QCoro::Task<void> showPaidPlansFlow(std::optional<QString> title) = 0;
  // The same with the renewal title by default.
  virtual QCoro::Task<void> showRenewalCheckoutFlow(std::optional<QString> title = std::nullopt) = 0;
  virtual QCoro::Task<void> executeReactivation(MobilePaidSubscription subscription) = 0;
  // The access card was tapped: the trial sheet for an active trial, otherwise the
  // subscription sheet; nothing while subscription features are hidden.
  virtual QCoro::Task<void> handleSubscriptionCardTap() = 0;
  virtual QCoro::Task<void> showSubscriptionHistoryFlow() = 0;
  // The plans under `title`, or under the title that fits the profile's access.
  virtual QCoro::Task<void> openAccessHub(std::optional<QString> title = std::nullopt) = 0;
  virtual QCoro::Task<void> showTrialGrantPromoSheet(MobileAccess access) = 0;
  // Takes a checkout token that came back by link before the profile was shown.
  virtual void start() = 0;
  virtual void onApplicationStateChanged(int state) = 0;
  // The checkout whose return is awaited, if any.
  virtual std::optional<QString> pendingCheckoutToken() const = 0;
  virtual bool awaitingBankReturn() const = 0;
};

// The access hub's title when it is given none: what buying would do for this access.
QString paidPlansActionTitle(const std::optional<MobileAccess>& access, bool russian, Instant now);


}  // namespace tovrin
