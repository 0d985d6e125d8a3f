/*
 * Converts between a microsecond count, calendar fields and ISO-8601 text using integer day
 * arithmetic for the UTC side. Parsing collects fields with a cursor, has them range-checked by
 * the same function that builds an instant from UTC fields, and only then applies an offset or the
 * machine's zone. Formatting goes the other way, from the count through the fields to padded text.
 * Qt's date classes are used just for local times without a zone.
 */
#include "common/time/instant.h"

#include <QDateTime>
#include <QTimeZone>

namespace tovrin {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the year's end.
  y -= m <= 2;
  // Integer division truncates toward zero; the shift by 399 makes it round down for negative
  // years, which keeps yoe within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: April
  // gives 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so 584388
  // + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

// The inverse of daysFromCivil, again with years that start in March; day 0 gives 1970-01-01.
constexpr Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365, so the last day of a leap
  // year does not spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

class Cursor {
 public:
  explicit Cursor(QStringView t) : t_(t) {}
  bool atEnd() const { return i_ >= t_.size(); }
  // The null character at the end matches no digit or separator, so the callers need no bounds
  // check of their own.
  QChar peek() const { return atEnd() ? QChar() : t_[i_]; }
  bool take(QChar c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Exactly n ASCII digits.
  std::optional<int> digits(int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      const QChar c = peek();
      if (c < u'0' || c > u'9') return std::nullopt;
      v = v * 10 + (c.unicode() - u'0');
      // Digits read before a failure stay consumed, so a caller has to give up the parse when this
      // returns nothing.
      ++i_;
    }
    return v;
  }

 private:
  QStringView t_;
  qsizetype i_ = 0;
};

// Longer numbers are not cut. A minus sign would end up behind the zeros, so negative values must
// be negated first.
QString pad(std::int64_t v, int width) { return QString::number(v).rightJustified(width, u'0'); }

}  // namespace

std::optional<Instant> Instant::fromUtcFields(const Fields& f) {
  // The month is tested first because daysInMonth uses it as a table index.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month)) return std::nullopt;
  if (f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59) {
    return std::nullopt;
  }
  if (f.microsecond < 0 || f.microsecond >= kMicrosPerSecond) return std::nullopt;
  const std::int64_t days = daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  const std::int64_t secs = days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second;
  return Instant(secs * kMicrosPerSecond + f.microsecond);
}

Instant::Fields Instant::utcFields() const {
  // Rounding down keeps the remainders non-negative before 1970: -1 microsecond becomes second -1
  // and microsecond 999999, thus 23:59:59.999999 of the day before the epoch.
  const std::int64_t secs = floorDiv(micros_, kMicrosPerSecond);
  const auto micro = static_cast<int>(micros_ - secs * kMicrosPerSecond);
  const std::int64_t days = floorDiv(secs, kSecondsPerDay);
  const auto sod = static_cast<int>(secs - days * kSecondsPerDay);
  const Civil c = civilFromDays(days);
  return {static_cast<int>(c.y), static_cast<int>(c.m), static_cast<int>(c.d), sod / 3600, (sod / 60) % 60, sod % 60,
          micro};
}

std::optional<Instant> Instant::parseIso8601(QStringView text, NoZone noZone) {
  Cursor c(text);
  Fields f{0, 0, 0, 0, 0, 0, 0};
  auto year = c.digits(4);
  if (!year || !c.take(u'-')) return std::nullopt;
  auto month = c.digits(2);
  if (!month || !c.take(u'-')) return std::nullopt;
  auto day = c.digits(2);
  if (!day) return std::nullopt;
  f.year = *year;
  f.month = *month;
  f.day = *day;

  std::optional<int> offsetSeconds;
  // A date alone leaves the time fields at zero, which means midnight.
  if (!c.atEnd()) {
    if (!c.take(u'T') && !c.take(u't') && !c.take(u' ')) return std::nullopt;
    auto hour = c.digits(2);
    if (!hour || !c.take(u':')) return std::nullopt;
    auto minute = c.digits(2);
    if (!minute) return std::nullopt;
    f.hour = *hour;
    f.minute = *minute;
    if (c.take(u':')) {
      auto second = c.digits(2);
      if (!second) return std::nullopt;
      f.second = *second;
      if (c.take(u'.') || c.take(u',')) {
        int n = 0;
        int micro = 0;
        while (!c.atEnd() && c.peek() >= u'0' && c.peek() <= u'9') {
          // Digits after the sixth are counted and consumed but not added, so a long fraction
          // cannot overflow micro.
          if (n < 6) micro = micro * 10 + (c.peek().unicode() - u'0');
          ++n;
          c.digits(1);
        }
        if (n == 0) return std::nullopt;
        // Scales short fractions up to microseconds: ".5" has n = 1 and grows from 5 to 500000.
        for (int k = n; k < 6; ++k) micro *= 10;
        f.microsecond = micro;
      }
    }
    if (c.take(u'Z') || c.take(u'z')) {
      offsetSeconds = 0;
    } else if (c.peek() == u'+' || c.peek() == u'-') {
      const int sign = c.peek() == u'-' ? -1 : 1;
      c.take(c.peek());
      auto oh = c.digits(2);
      if (!oh) return std::nullopt;
      int om = 0;
      if (!c.atEnd()) {
        // The colon is optional, so "+0530" and "+05:30" both give 19800 seconds.
        c.take(u':');
        auto m = c.digits(2);
        if (!m) return std::nullopt;
        om = *m;
      }
      if (*oh > 23 || om > 59) return std::nullopt;
      offsetSeconds = sign * (*oh * 3600 + om * 60);
    }
  }
  if (!c.atEnd()) return std::nullopt;

  // Also done for local times, so that impossible fields are refused before Qt sees them.
  auto asUtc = fromUtcFields(f);
  if (!asUtc) return std::nullopt;
  // Local time is ahead of UTC by the offset, so it is subtracted: 12:00+02:00 is 10:00 UTC.
  if (offsetSeconds) return Instant(asUtc->micros_ - std::int64_t{*offsetSeconds} * kMicrosPerSecond);
  if (noZone == NoZone::Utc) return asUtc;
  // Wall-clock fields in the machine's zone.
  const QDateTime local(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second), QTimeZone::systemTimeZone());
  if (!local.isValid()) return std::nullopt;
  // The QTime was built without the fraction, so adding the microseconds here does not count them
  // twice.
  return Instant(local.toMSecsSinceEpoch() * 1000 + f.microsecond);
}

QString Instant::toIso8601Utc(int fractionDigits) const {
  const Fields f = utcFields();
  // Years outside 0..9999 get a sign and six digits; parseIso8601 does not read that form back.
  QString out = (f.year < 0 ? QStringLiteral("-") + pad(-f.year, 6) : (f.year > 9999 ? QStringLiteral("+") + pad(f.year, 6) : pad(f.year, 4))) +
                u'-' + pad(f.month, 2) + u'-' + pad(f.day, 2) + u'T' + pad(f.hour, 2) + u':' + pad(f.minute, 2) +
                u':' + pad(f.second, 2);
  if (fractionDigits == 3) {
    // Cut, not rounded: 999999 microseconds print as "999".
    out += u'.' + pad(f.microsecond / 1000, 3);
  } else if (fractionDigits == 6) {
    out += u'.' + pad(f.microsecond, 6);
  }
  return out + u'Z';
}

QString Instant::toIso8601() const { return toIso8601Utc(micros_ % 1000 == 0 ? 3 : 6); }

}  // namespace tovrin
