#include "common/text/money.h"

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
  // The common (CLDR narrow) symbols of the currencies the service's payment providers charge
  // in: the rouble, the neighbouring countries' currencies and the main world currencies. The
  // same in both languages; any other code is written as it is.
  struct Sign {
    const char16_t* code;
    const char16_t* sign;
  };
  static constexpr Sign kSigns[] = {
      {u"RUB", u"₽"}, {u"RUR", u"₽"}, {u"USD", u"$"},  {u"EUR", u"€"},  {u"GBP", u"£"},  {u"KZT", u"₸"},
      {u"UAH", u"₴"}, {u"BYN", u"Br"}, {u"AMD", u"֏"}, {u"AZN", u"₼"}, {u"GEL", u"₾"}, {u"TRY", u"₺"},
      {u"CNY", u"¥"}, {u"JPY", u"¥"},  {u"INR", u"₹"}, {u"KRW", u"₩"}, {u"ILS", u"₪"}, {u"PLN", u"zł"},
      {u"CZK", u"Kč"}, {u"THB", u"฿"}, {u"VND", u"₫"}, {u"NGN", u"₦"}, {u"PHP", u"₱"}, {u"MNT", u"₮"},
  };
  const QString code = currencyCode.trimmed().toUpper();
  if (code.isEmpty()) return QStringLiteral("₽");
  for (const Sign& s : kSigns) {
    if (code == QStringView(s.code)) return QString::fromUtf16(s.sign);
  }
  return code;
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
  // A sign of letters reads better apart from the number ("CHF 12.00", "Br 12.00").
  return minus + sign + (sign.size() > 1 ? QString(kNoBreakSpace) : QString()) + number;
}

}  // namespace tovrin
