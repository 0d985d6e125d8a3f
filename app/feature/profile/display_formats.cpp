/*
 * Turns optional instants into the dates shown to the user. The stored milliseconds are read as
 * UTC and then moved to the local zone, so the printed day can differ from the UTC day: 23:30 UTC
 * is already the next day at UTC+3.
 */
#include "feature/profile/display_formats.h"

#include <QDateTime>

namespace tovrin {

QString formatLocalDate(const std::optional<Instant>& instant) {
  if (!instant) return QStringLiteral("—");
  return QDateTime::fromMSecsSinceEpoch(instant->millis(), Qt::UTC).toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
}

QString formatLocalDateTime(const std::optional<Instant>& instant) {
  if (!instant) return QStringLiteral("—");
  return QDateTime::fromMSecsSinceEpoch(instant->millis(), Qt::UTC)
      .toLocalTime()
      .toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString formatAccessPeriod(const std::optional<Instant>& start, const std::optional<Instant>& end, bool lifetime,
                           bool russian) {
  // Checked before the start, so a span with a start but no end also reads as unlimited.
  if (lifetime || !end) return russian ? QStringLiteral("Доступ навсегда") : QStringLiteral("no expiration");
  if (!start) return (russian ? QStringLiteral("до ") : QStringLiteral("until ")) + formatLocalDate(end);
  return (russian ? QStringLiteral("с ") : QStringLiteral("from ")) + formatLocalDate(start) +
         (russian ? QStringLiteral(" до ") : QStringLiteral(" to ")) + formatLocalDate(end);
}

}  // namespace tovrin
