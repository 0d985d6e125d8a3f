#include "feature/profile/display_formats.h"

#include <QDateTime>

#include <cstdlib>

namespace tovrin {

namespace {

constexpr QChar kNoBreakSpace(0x00A0);

QString groupDigits(std::uint64_t whole, QChar separator) {
  const QString digits = QString::number(whole);
  QString grouped;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += separator;
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace

QString currencySign(const QString& currencyCode) {
  const QString code = currencyCode.trimmed().toUpper();
  if (code.isEmpty() || code == u"RUB" || code == u"RUR") return QStringLiteral("₽");
  if (code == u"USD") return QStringLiteral("$");
  if (code == u"EUR") return QStringLiteral("€");
  return code;
}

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

QString formatMinorAmount(std::int64_t minorUnits, const QString& currencyCode, bool russian, int decimals) {
  const bool negative = minorUnits < 0;
  // Magnitude without overflow at INT64_MIN.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(-(minorUnits + 1)) + 1 : static_cast<std::uint64_t>(minorUnits);
  std::uint64_t whole = magnitude / 100;
  std::uint64_t cents = magnitude % 100;
  if (decimals <= 0) {
    // Half up, as the money formats of both languages round.
    if (cents >= 50) ++whole;
    cents = 0;
  }
  QString number = groupDigits(whole, russian ? kNoBreakSpace : QChar(u','));
  if (decimals > 0) {
    number += russian ? QChar(u',') : QChar(u'.');
    number += QStringLiteral("%1").arg(cents, 2, 10, QChar(u'0'));
  }
  const QString sign = currencySign(currencyCode);
  const QString minus = negative ? QStringLiteral("-") : QString();
  if (russian) return minus + number + kNoBreakSpace + sign;
  // A code without a sign reads better apart from the number ("CHF 12.00").
  return minus + sign + (sign.size() > 1 ? QString(kNoBreakSpace) : QString()) + number;
}

}  // namespace tovrin
