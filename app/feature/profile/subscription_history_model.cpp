/*
 * Turns billing records into what the subscription sheet displays, using plain functions that keep
 * no state between calls. buildAccessItems() comes first: it folds payments, promo redemptions and
 * the access record into one sorted list and gives each item a status through resolveStatus().
 * isLifetime(), summaryEnd(), resolveSummary() and buildGrantEntries() then read that list, and
 * the lifetime flag goes on into resolveSummary() and footerFlags(). The current time is passed
 * in, so calls given the same instant agree on what is active.
 */
#include "feature/profile/subscription_history_model.h"

#include <algorithm>
#include <limits>

#include "common/text/text.h"
#include "feature/profile/display_formats.h"

namespace tovrin::access_history {

namespace {

using std::chrono::hours;
using std::chrono::seconds;

// 36500 days of 86400 seconds, the same span as kLifetimeDays in the header. Change both together:
// this one is tested against end dates, the other against durations in days.
constexpr auto kLifetimeSpan = seconds(3'153'600'000);

QString lowerTrim(const std::optional<QString>& text) { return text ? text::trim(*text).toLower() : QString(); }

// Lifetime items without an end sort above everything, others without an end below.
std::int64_t sortDate(const AccessHistoryItem& item) {
  if (item.endsAt) return item.endsAt->micros();
  return item.isLifetime ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Breaks ties between equal ends in buildAccessItems(); an item without a start gets the smallest
// value and lands after the dated ones.
std::int64_t startSortDate(const AccessHistoryItem& item) {
  return item.startsAt ? item.startsAt->micros() : std::numeric_limits<std::int64_t>::min();
}

// Compares milliseconds, so finer differences between two records of the same period do not make
// them distinct. Two missing dates are equal; a missing and a present one are not.
bool sameInstant(const std::optional<Instant>& a, const std::optional<Instant>& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  return a->millis() == b->millis();
}

// A title made only of spaces counts as missing, like an absent one.
QString titleOr(const std::optional<QString>& title, const QString& fallback) {
  const QString trimmed = title ? text::trim(*title) : QString();
  return trimmed.isEmpty() ? fallback : trimmed;
}

// Items without a start are skipped, so the result is empty when none of them has one.
std::optional<Instant> earliestStart(const std::vector<const AccessHistoryItem*>& items) {
  std::optional<Instant> earliest;
  for (const auto* item : items) {
    if (item->startsAt && (!earliest || *item->startsAt < *earliest)) earliest = item->startsAt;
  }
  return earliest;
}

}  // namespace

// The order of the tests decides the status: cancellation text first, then the dates, and the
// remaining text only when the dates settle nothing. A record marked "paid" whose end was
// yesterday is therefore expired, and one marked "paid" that starts tomorrow is scheduled.
AccessHistoryStatus resolveStatus(const std::optional<Instant>& end, const std::optional<QString>& statusText,
                                  const std::optional<Instant>& start, Instant now) {
  const QString text = lowerTrim(statusText);
  // A substring test, so "Cancelled" and "canceled" both match. It has to precede the date checks,
  // or a cancelled period with days left would come out as active.
  if (text.contains(QLatin1String("cancel"))) return AccessHistoryStatus::cancelled;
  if (start && *start > now) return AccessHistoryStatus::scheduled;
  if (end && *end < now) return AccessHistoryStatus::expired;
  // A start that has passed with no end is active. An end exactly equal to now is neither expired
  // nor active by date, so the text below decides.
  if ((start || end) && (!end || *end > now)) return AccessHistoryStatus::active;
  if (text == QLatin1String("active") || text == QLatin1String("paid")) return AccessHistoryStatus::active;
  return AccessHistoryStatus::inactive;
}

// Measured from now, so the answer can change with time: an end 36510 days ahead counts as
// lifetime today but no longer does 10 days later, when exactly 36500 days remain and the strict
// comparison fails.
bool isLifetimeEndsAt(const std::optional<Instant>& end, Instant now) { return end && *end > now + kLifetimeSpan; }

// The lookup ignores case and outer spaces, so " Promo " finds the promo row. Unknown or missing
// keys give a dash, which buildGrantEntries() compares against to leave the source out; change the
// dash in both places.
QString formatAccessSource(const std::optional<QString>& key, bool russian) {
  const QString k = lowerTrim(key);
  struct Row {
    const char* key;
    const char* en;
    const char* ru;
  };
  static const Row kRows[] = {{"admin", "Administrator", "Администратор"}, {"promo", "Promo code", "Промокод"},
                              {"trial", "Trial access", "Пробный доступ"},  {"purchase", "Purchase", "Покупка"},
                              {"gift", "Gift", "Подарок"},                   {"referral", "Referral", "Реферал"}};
  for (const Row& row : kRows) {
    if (k == QLatin1String(row.key)) return QString::fromUtf8(russian ? row.ru : row.en);
  }
  return QStringLiteral("—");
}

// Expired, cancelled and inactive share one amber here, so only the label tells them apart;
// grantPresentation() gives each its own colour. The switch has no default, which lets compilers
// warn when a new status is not handled.
AccessStatusPresentation summaryPresentation(AccessHistoryStatus status, bool russian) {
  switch (status) {
    case AccessHistoryStatus::active:
      return {russian ? QStringLiteral("Активна") : QStringLiteral("Active"), QColor(0x4A, 0xDE, 0x80)};
    case AccessHistoryStatus::scheduled:
      return {russian ? QStringLiteral("Скоро начнётся") : QStringLiteral("Starts soon"), QColor(0x38, 0xBD, 0xF8)};
    case AccessHistoryStatus::expired:
      return {russian ? QStringLiteral("Истекла") : QStringLiteral("Expired"), QColor(0xF5, 0x9E, 0x0B)};
    case AccessHistoryStatus::cancelled:
      return {russian ? QStringLiteral("Отменён") : QStringLiteral("Cancelled"), QColor(0xF5, 0x9E, 0x0B)};
    case AccessHistoryStatus::inactive:
      return {russian ? QStringLiteral("НЕ АКТИВНА") : QStringLiteral("INACTIVE"), QColor(0xF5, 0x9E, 0x0B)};
  }
  return {};
}

AccessStatusPresentation grantPresentation(AccessHistoryStatus status, bool russian) {
  switch (status) {
    case AccessHistoryStatus::active:
      return {russian ? QStringLiteral("Активен") : QStringLiteral("Active"), QColor(0x16, 0xA3, 0x4A)};
    case AccessHistoryStatus::scheduled:
      return {russian ? QStringLiteral("Запланирован") : QStringLiteral("Scheduled"), QColor(0x0E, 0xA5, 0xE9)};
    case AccessHistoryStatus::expired:
      return {russian ? QStringLiteral("Истёк") : QStringLiteral("Expired"), QColor(0x64, 0x74, 0x8B)};
    case AccessHistoryStatus::cancelled:
      return {russian ? QStringLiteral("Отменён") : QStringLiteral("Cancelled"), QColor(0x99, 0x1B, 0x1B)};
    case AccessHistoryStatus::inactive:
      return {russian ? QStringLiteral("Не активен") : QStringLiteral("Inactive"), QColor(0x92, 0x40, 0x0E)};
  }
  return {};
}

// An empty result also removes the auto-renew section from the sheet, since that section is drawn
// only for a subscription returned here.
std::optional<MobilePaidSubscription> resolvePaidCurrentSubscription(const MobileSubscriptionHistory& history) {
  if (!history.currentSubscription) return std::nullopt;
  for (const auto& payment : history.payments) {
    if (payment.subscriptionId == history.currentSubscription->id) return history.currentSubscription;
  }
  return std::nullopt;
}

// Payments go in first, then promos, then the access record, because the duplicate check has to
// see the other items before the record is added.
std::vector<AccessHistoryItem> buildAccessItems(const std::vector<MobileSubscriptionPayment>& payments,
                                                const std::vector<MobilePromoRedemption>& promos,
                                                const std::optional<MobileAccess>& access, bool russian, Instant now) {
  std::vector<AccessHistoryItem> items;
  const QString purchaseLabel = formatAccessSource(QStringLiteral("purchase"), russian);
  for (const auto& payment : payments) {
    AccessHistoryItem item;
    item.sourceKey = QStringLiteral("purchase");
    item.sourceLabel = purchaseLabel;
    // Payment items keep isLifetime false however distant their end is; only promos and the access
    // record can set it.
    item.periodLabel = formatAccessPeriod(payment.periodStartsAt, payment.periodEndsAt, false, russian);
    item.title = titleOr(payment.planName, purchaseLabel);
    item.startsAt = payment.periodStartsAt;
    item.endsAt = payment.periodEndsAt;
    item.status = resolveStatus(payment.periodEndsAt, payment.status, payment.periodStartsAt, now);
    items.push_back(std::move(item));
  }
  const QString promoLabel = formatAccessSource(QStringLiteral("promo"), russian);
  for (const auto& promo : promos) {
    AccessHistoryItem item;
    item.sourceKey = QStringLiteral("promo");
    item.sourceLabel = promoLabel;
    item.isLifetime = isLifetimeEndsAt(promo.subscriptionEndsAt, now);
    item.periodLabel = formatAccessPeriod(promo.subscriptionStartsAt, promo.subscriptionEndsAt, item.isLifetime, russian);
    item.title = titleOr(promo.promoCode, promoLabel);
    item.startsAt = promo.subscriptionStartsAt;
    item.endsAt = promo.subscriptionEndsAt;
    item.status = resolveStatus(promo.subscriptionEndsAt, promo.subscriptionStatus, promo.subscriptionStartsAt, now);
    item.grantedStartsAt = promo.grantedStartsAt;
    item.grantedEndsAt = promo.grantedEndsAt;
    item.appliedAt = promo.appliedAt;
    items.push_back(std::move(item));
  }
  if (access && access->hasAccessHistory()) {
    const QString key = lowerTrim(access->source);
    // The access record often describes a period already listed. It is dropped only when source,
    // start and end all agree; a promo item with the same dates does not hide an access record
    // whose source is "gift".
    const bool duplicate = std::any_of(items.begin(), items.end(), [&](const AccessHistoryItem& item) {
      return item.sourceKey == key && sameInstant(item.startsAt, access->startsAt) &&
             sameInstant(item.endsAt, access->endsAt);
    });
    if (!duplicate) {
      AccessHistoryItem item;
      item.sourceKey = key;
      item.sourceLabel = formatAccessSource(access->source, russian);
      // Judged by the stated duration, not the end date, so a lifetime access record may have no
      // end at all; sortDate() then puts it on top.
      item.isLifetime = access->durationDays.value_or(0) >= kLifetimeDays;
      item.periodLabel = formatAccessPeriod(access->startsAt, access->endsAt, item.isLifetime, russian);
      item.title = titleOr(access->planName, item.sourceLabel);
      item.startsAt = access->startsAt;
      item.endsAt = access->endsAt;
      item.status = resolveStatus(access->endsAt, access->status, access->startsAt, now);
      items.push_back(std::move(item));
    }
  }
  // Latest end first, then latest start. The sort is stable, so items equal in both keep the order
  // in which they were added.
  std::stable_sort(items.begin(), items.end(), [](const AccessHistoryItem& a, const AccessHistoryItem& b) {
    if (sortDate(a) != sortDate(b)) return sortDate(a) > sortDate(b);
    return startSortDate(a) > startSortDate(b);
  });
  return items;
}

// The access record counts whatever its status, while a cancelled lifetime item does not make the
// whole access lifetime.
bool isLifetime(const std::optional<MobileAccess>& access, const std::vector<AccessHistoryItem>& items) {
  if (access && access->durationDays.value_or(0) >= kLifetimeDays) return true;
  return std::any_of(items.begin(), items.end(), [](const AccessHistoryItem& item) {
    return item.isLifetime && item.status != AccessHistoryStatus::cancelled;
  });
}

// Takes the latest end among items that are not cancelled, expired ones included, so the result
// may lie in the past. With ends on 10 May, 20 May and a cancelled 30 May it gives 20 May. The
// access record and then the current subscription are asked only when no item supplies an end.
std::optional<Instant> summaryEnd(const std::optional<MobileAccess>& access,
                                  const std::optional<MobilePaidSubscription>& current,
                                  const std::vector<AccessHistoryItem>& items) {
  std::optional<Instant> latest;
  for (const auto& item : items) {
    if (item.status == AccessHistoryStatus::cancelled || !item.endsAt) continue;
    if (!latest || *item.endsAt > *latest) latest = item.endsAt;
  }
  if (latest) return latest;
  if (access && access->endsAt) return access->endsAt;
  return current ? current->currentPeriodEndsAt : std::nullopt;
}

std::optional<SubscriptionSummary> resolveSummary(const std::optional<MobileAccess>& access,
                                                  const std::optional<MobilePaidSubscription>& current,
                                                  const std::vector<AccessHistoryItem>& items, bool lifetime,
                                                  bool russian, Instant now) {
  if (!access && items.empty()) return std::nullopt;
  const std::optional<Instant> end = summaryEnd(access, current, items);
  std::vector<const AccessHistoryItem*> active;
  std::vector<const AccessHistoryItem*> all;
  for (const auto& item : items) {
    all.push_back(&item);
    if (item.status == AccessHistoryStatus::active) active.push_back(&item);
  }
  std::optional<Instant> start = access ? access->startsAt : std::nullopt;
  // Without a start on the access record, the earliest active item gives it; expired items are
  // considered only when nothing is active, so old periods do not stretch the progress
  // calculation.
  if (!start) start = earliestStart(active.empty() ? all : active);
  std::optional<QString> statusText;
  if (access) {
    statusText = access->status;
  } else if (!active.empty()) {
    statusText = QStringLiteral("active");
  }
  // A lifetime end is withheld, so the status rests on the cancellation text, the start and the
  // status text alone.
  const AccessHistoryStatus status = resolveStatus(lifetime ? std::nullopt : end, statusText, start, now);
  const AccessStatusPresentation look = summaryPresentation(status, russian);

  SubscriptionSummary summary;
  summary.statusLabel = look.label;
  summary.statusColor = look.color;
  if (lifetime) {
    summary.periodText = russian ? QStringLiteral("Доступ навсегда") : QStringLiteral("Lifetime");
  } else if (!end) {
    summary.periodText = russian ? QStringLiteral("Без даты окончания") : QStringLiteral("No expiration date");
  } else if (status == AccessHistoryStatus::scheduled && start) {
    summary.periodText = formatAccessPeriod(start, end, false, russian);
  } else if (status == AccessHistoryStatus::active) {
    summary.periodText = (russian ? QStringLiteral("Действует до ") : QStringLiteral("Valid until ")) + formatLocalDate(end);
  } else {
    summary.periodText = formatAccessPeriod(std::nullopt, end, false, russian);
  }
  if (status == AccessHistoryStatus::active && !lifetime && end) {
    const auto remaining = *end - now;
    const auto wholeHours = std::chrono::duration_cast<hours>(remaining).count();
    // Rounds whole hours up to days: 25 hours give (25 + 23) / 24 = 2, and 24 hours give 1. Under
    // one hour, wholeHours is 0 and so is the result.
    summary.daysLeft = wholeHours > 0 ? (wholeHours + 23) / 24 : 0;
    if (start) {
      // A period shorter than one whole second has no progress to show (and nothing to divide by).
      const auto total = std::chrono::duration_cast<seconds>(*end - *start).count();
      if (total > 0) {
        const auto left = std::chrono::duration_cast<seconds>(remaining).count();
        // The share of time left, not time used: 6 days left of 30 give 0.2, and the value falls
        // towards 0 as the end nears.
        summary.progress = std::clamp(static_cast<double>(left) / static_cast<double>(total), 0.0, 1.0);
      }
    }
  }
  return summary;
}

std::vector<AccessGrantEntry> buildGrantEntries(const std::vector<AccessHistoryItem>& items, bool russian, Instant now) {
  std::vector<AccessGrantEntry> entries;
  for (const auto& item : items) {
    if (item.sourceKey == QLatin1String("purchase")) continue;
    const bool granted = item.grantedStartsAt && item.grantedEndsAt;
    const bool grantedLifetime = granted && isLifetimeEndsAt(item.grantedEndsAt, now);
    // A grant can be over while the subscription it extended still runs, so the status is worked
    // out again from the granted dates. If the grant covered days 10 to 20 of a subscription
    // lasting until day 60, on day 30 it shows as expired. A cancelled item stays cancelled.
    const AccessHistoryStatus status = granted && item.status != AccessHistoryStatus::cancelled
                                           ? resolveStatus(item.grantedEndsAt, std::nullopt, item.grantedStartsAt, now)
                                           : item.status;
    const AccessStatusPresentation look = grantPresentation(status, russian);
    AccessGrantEntry entry;
    entry.title = item.title;
    entry.periodLabel =
        granted ? formatAccessPeriod(item.grantedStartsAt, item.grantedEndsAt, grantedLifetime, russian) : item.periodLabel;
    if (item.sourceLabel != QStringLiteral("—")) entry.sourceLabel = item.sourceLabel;
    entry.statusLabel = look.label;
    entry.statusColor = look.color;
    // The start field is not optional, so the best known date is used: granted start, time
    // applied, period start, period end, and the epoch when there is none.
    entry.start = item.grantedStartsAt.value_or(
        item.appliedAt.value_or(item.startsAt.value_or(item.endsAt.value_or(Instant::fromMicros(0)))));
    entry.end = item.grantedEndsAt ? item.grantedEndsAt : item.endsAt;
    entry.appliedAt = item.appliedAt;
    if (item.appliedAt) entry.appliedLabel = formatLocalDateTime(item.appliedAt);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Renew and buy more exclude each other, since one needs a current subscription or active access
// and the other needs both absent. Lifetime access that is active gets neither.
HistoryFooterFlags footerFlags(bool lifetime, const std::optional<MobilePaidSubscription>& current,
                               const std::optional<MobileAccess>& access, bool hasPayments, bool hasGrants,
                               Instant now) {
  const bool accessActive = access && access->isActive(now);
  HistoryFooterFlags flags;
  flags.renew = !lifetime && (current.has_value() || accessActive);
  flags.history = hasPayments || hasGrants;
  flags.buyMore = !current && !accessActive;
  return flags;
}

}  // namespace tovrin::access_history
