#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

#include "common/l10n/app_localizations.h"
#include "feature/profile/subscription_history_model.h"
#include "feature/support/support_chat_opening.h"
#include "widgets/ui_context.h"

class QPushButton;
class QVBoxLayout;

namespace tovrin {

// What the sheets need from outside.
struct SubscriptionHistorySources {
#ifndef Q_MOC_RUN
  std::function<QCoro::Task<MobileSubscriptionHistory>()> loadHistory;
  std::function<QCoro::Task<std::vector<MobilePromoRedemption>>()> loadPromos;
  // Turns auto-renewal of the subscription on or off; the current paid subscription afterwards.
  std::function<QCoro::Task<std::optional<MobilePaidSubscription>>(QString subscriptionId, bool enable)> toggleAutoRenew;
#endif
  // Opens the support chat from the payment history; may be empty.
  OpenSupportChat openSupportChat;
};

// The subscription summary, the auto-renew section and the footer over a loaded history.
class SubscriptionHistorySheet final : public QWidget {
  Q_OBJECT
 public:
#ifndef Q_MOC_RUN
  using ToggleAutoRenew = std::function<QCoro::Task<std::optional<MobilePaidSubscription>>(bool enable)>;
#endif
  // `toggleAutoRenew` empty: no callback (the toggle does nothing). `onToggleFailed` gets the
  // error a toggle ended with.
  SubscriptionHistorySheet(const UiContext& ui, const AppLocalizations& l10n, MobileSubscriptionHistory history,
                           std::optional<MobileAccess> access, std::vector<MobilePromoRedemption> promos,
                           ToggleAutoRenew toggleAutoRenew, std::function<void(std::exception_ptr)> onToggleFailed,
                           OpenSupportChat openSupportChat, int heightLimit, QWidget* parent = nullptr);

  bool isBusy() const { return busy_; }
  const std::optional<MobilePaidSubscription>& currentSubscription() const { return current_; }
  const std::vector<AccessGrantEntry>& grantEntries() const { return grants_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> toggleAutoRenew();
#endif
  void rebuild();
  void finish(std::optional<SubscriptionHistoryAction> action);
  void openHistory();

  const UiContext& ui_;
  std::unique_ptr<const AppLocalizations> l10n_;
  MobileSubscriptionHistory history_;
  std::optional<MobileAccess> access_;
  std::vector<AccessHistoryItem> items_;
  std::vector<AccessGrantEntry> grants_;
  bool lifetimeAccess_ = false;
  std::optional<MobilePaidSubscription> current_;
  ToggleAutoRenew toggle_;
  std::function<void(std::exception_ptr)> onToggleFailed_;
  OpenSupportChat openSupportChat_;
  bool busy_ = false;
  QVBoxLayout* body_;
  QWidget* content_ = nullptr;
  LifetimeScope lifetime_;
};

// Loads the history and the promo codes behind a skeleton, then shows the history sheet;
// closes with nothing when there is nothing to show, and with an error snack bar when the load
// fails. Closes with a SubscriptionHistoryAction from the footer.
class SubscriptionHistoryLoaderSheet final : public QWidget {
  Q_OBJECT
 public:
  SubscriptionHistoryLoaderSheet(const UiContext& ui, const AppLocalizations& l10n, std::optional<MobileAccess> access,
                                 SubscriptionHistorySources sources, int screenHeight, QWidget* parent = nullptr);

  SubscriptionHistorySheet* sheet() const { return sheet_; }
  bool isLoading() const { return loading_; }
  // Loads again; the sheet shown meanwhile stays.
  void reload();
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
#ifndef Q_MOC_RUN
  // A newer load supersedes `attempt`.
  ScopedTask<void> load(Attempt attempt);
#endif
  void showSkeleton();
  void failAndClose(const QString& message);
  void onToggleFailed(std::exception_ptr error);
  QString describe(std::exception_ptr error) const;

  const UiContext& ui_;
  std::unique_ptr<const AppLocalizations> l10n_;
  std::optional<MobileAccess> access_;
  SubscriptionHistorySources sources_;
  int heightLimit_;
  bool loading_ = true;
  bool closing_ = false;
  QVBoxLayout* layout_;
  QPointer<QWidget> skeleton_;
  QPointer<SubscriptionHistorySheet> sheet_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
