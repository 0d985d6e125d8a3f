#pragma once

// The access history behind the subscription sheet: the access periods from payments, promo
// codes and the access record, their status, the summary and the grant entries. No widgets.

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

#include "data/repository/billing_records.h"
#include "data/repository/mobile_access.h"

namespace tovrin {

enum class AccessHistoryStatus { active, scheduled, expired, cancelled, inactive };

// What the subscription sheet closes with; any other way of closing gives nothing.
enum class SubscriptionHistoryAction { renewSubscription, buyMore };

// One access period of the history.
struct AccessHistoryItem {
  QString title;
  QString sourceKey;
  QString sourceLabel;
  QString periodLabel;
  std::optional<Instant> startsAt;
  std::optional<Instant> endsAt;
  bool isLifetime = false;
  AccessHistoryStatus status = AccessHistoryStatus::inactive;
  std::optional<Instant> grantedStartsAt;
  std::optional<Instant> grantedEndsAt;
  std::optional<Instant> appliedAt;
};

// An access grant that did not come from a payment, for the payment history screen.
struct AccessGrantEntry {
  QString title;
  QString periodLabel;
  std::optional<QString> sourceLabel;
  QString statusLabel;
  QColor statusColor;
  Instant start;
  std::optional<Instant> end;
  std::optional<Instant> appliedAt;
  std::optional<QString> appliedLabel;
};

struct SubscriptionSummary {
  QString periodText;
  QString statusLabel;
  QColor statusColor;
  std::optional<std::int64_t> daysLeft;
  std::optional<double> progress;
};

struct AccessStatusPresentation {
  QString label;
  QColor color;
};

struct HistoryFooterFlags {
  bool renew = false;
  bool history = false;
  bool buyMore = false;
  bool any() const { return renew || history || buyMore; }
};

namespace access_history {

// Periods ending this far ahead count as lifetime.
inline constexpr std::int64_t kLifetimeDays = 36500;

AccessHistoryStatus resolveStatus(const std::optional<Instant>& end, const std::optional<QString>& statusText,
                                  const std::optional<Instant>& start, Instant now);
bool isLifetimeEndsAt(const std::optional<Instant>& end, Instant now);
QString formatAccessSource(const std::optional<QString>& key, bool russian);
AccessStatusPresentation summaryPresentation(AccessHistoryStatus status, bool russian);
AccessStatusPresentation grantPresentation(AccessHistoryStatus status, bool russian);

// The current subscription only when one of the payments belongs to it.
std::optional<MobilePaidSubscription> resolvePaidCurrentSubscription(const MobileSubscriptionHistory& history);
// Payments, promo redemptions and the access record (unless it repeats one of them), newest first.
std::vector<AccessHistoryItem> buildAccessItems(const std::vector<MobileSubscriptionPayment>& payments,
                                                const std::vector<MobilePromoRedemption>& promos,
                                                const std::optional<MobileAccess>& access, bool russian, Instant now);
bool isLifetime(const std::optional<MobileAccess>& access, const std::vector<AccessHistoryItem>& items);
std::optional<SubscriptionSummary> resolveSummary(const std::optional<MobileAccess>& access,
                                                  const std::optional<MobilePaidSubscription>& current,
                                                  const std::vector<AccessHistoryItem>& items, bool lifetime,
                                                  bool russian, Instant now);
// The end the summary and the auto-renew line show.
std::optional<Instant> summaryEnd(const std::optional<MobileAccess>& access,
                                  const std::optional<MobilePaidSubscription>& current,
                                  const std::vector<AccessHistoryItem>& items);
std::vector<AccessGrantEntry> buildGrantEntries(const std::vector<AccessHistoryItem>& items, bool russian, Instant now);
HistoryFooterFlags footerFlags(bool lifetime, const std::optional<MobilePaidSubscription>& current,
                               const std::optional<MobileAccess>& access, bool hasPayments, bool hasGrants,
                               Instant now);

}  // namespace access_history

}  // namespace tovrin
