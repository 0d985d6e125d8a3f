#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif
#include "common/l10n/app_localizations.h"
#include "data/repository/billing_records.h"
#include "feature/profile/subscription_history_model.h"
#include "feature/support/support_chat_opening.h"
#include "widgets/ui_context.h"

class QToolButton;

namespace tovrin {

class Clipboard;
class LinkCopyPanel;

namespace payment_history {

// One card of the history, by what it sorts on.
struct Entry {
  enum class Kind { payment, grant };
  Kind kind;
  std::size_t index;  // into the payments or the grants
  Instant start;
  Instant end;
  Instant event;
};

// Payments then grants, newest start first; ties by end, then event, then input order.
std::vector<Entry> entries(const std::vector<MobileSubscriptionPayment>& payments,
                           const std::vector<AccessGrantEntry>& grants);
QString paymentMethodLabel(const MobileSubscriptionPayment& payment, bool russian);
// None for an amount of 0 or less; two fraction digits only when there are cents.
std::optional<QString> formatAmount(const MobileSubscriptionPayment& payment, bool russian);
// Whole calendar days between the local dates of start and end; 1 for a shorter period that
// still ends after it starts; none otherwise.
std::optional<std::int64_t> resolveDurationDays(const MobileSubscriptionPayment& payment);
QString paymentPeriodTitle(const MobileSubscriptionPayment& payment, const AppLocalizations& l10n);
QString paymentKind(const MobileSubscriptionPayment& payment, bool russian);
bool showSupportButton(const std::optional<MobilePaidSubscription>& current,
                       const std::vector<MobileSubscriptionPayment>& payments);

}  // namespace payment_history

// Every successful payment and every other access grant, newest first; built once from what
// the subscription sheet hands over.
class SubscriptionPaymentHistoryScreen final : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kCopiedFor{2000};

  // `openSupportChat` may be empty: no support button then. A chat that could not be opened is
  // said so on the page, with its link to copy.
  SubscriptionPaymentHistoryScreen(const UiContext& ui, const AppLocalizations& l10n,
                                   std::optional<MobilePaidSubscription> currentSubscription,
                                   std::vector<MobileSubscriptionPayment> payments,
                                   std::vector<AccessGrantEntry> grants, OpenSupportChat openSupportChat,
                                   QWidget* parent = nullptr);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* paymentCard(const MobileSubscriptionPayment& payment);
  QWidget* grantCard(const AccessGrantEntry& grant);
#ifndef Q_MOC_RUN
  ScopedTask<void> openSupport();
#endif

  const UiContext& ui_;
  std::unique_ptr<const AppLocalizations> l10n_;
  OpenSupportChat openSupportChat_;
  // "payment-history-chat-link": the chat that did not open, its link to copy.
  LinkCopyPanel* chatLink_ = nullptr;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
