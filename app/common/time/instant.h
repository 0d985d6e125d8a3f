#pragma once

#include <QString>
#include <QStringView>

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

namespace tovrin {

// A point in time: UTC microseconds since the Unix epoch. Microseconds because the
// backend and the stored records keep them; QDateTime would drop to milliseconds.
class Instant {
 public:
  constexpr Instant() = default;
  static constexpr Instant fromMicros(std::int64_t micros) { return Instant(micros); }
  static constexpr Instant fromMillis(std::int64_t millis) { return Instant(millis * 1000); }
  static constexpr Instant fromSeconds(std::int64_t seconds) { return Instant(seconds * 1'000'000); }

  constexpr std::int64_t micros() const { return micros_; }
  constexpr std::int64_t millis() const { return floorDiv(micros_, 1000); }
  constexpr std::int64_t seconds() const { return floorDiv(micros_, 1'000'000); }

  constexpr auto operator<=>(const Instant&) const = default;

  template <class Rep, class Period>
  constexpr Instant operator+(std::chrono::duration<Rep, Period> d) const {
    return Instant(micros_ + std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  }
  template <class Rep, class Period>
  constexpr Instant operator-(std::chrono::duration<Rep, Period> d) const {
    return Instant(micros_ - std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  }
  constexpr std::chrono::microseconds operator-(Instant other) const {
    return std::chrono::microseconds(micros_ - other.micros_);
  }

  // What to assume for a text without a zone designator.
  enum class NoZone { Local, Utc };

  // Lenient ISO-8601: "YYYY-MM-DD", optional "T" or space and "HH:MM[:SS[.f{1,6}]]", an optional
  // zone "Z", "±HH", "±HHMM" or "±HH:MM". Extra fraction digits beyond six are cut, not rounded.
  // Nothing else is accepted: a wrong field, a day that does not exist, trailing text.
  static std::optional<Instant> parseIso8601(QStringView text, NoZone noZone = NoZone::Local);

  // "2024-05-01T12:00:00.000Z", with three more digits only when the microseconds are not zero.
  QString toIso8601() const;
  // UTC with exactly `fractionDigits` (0, 3 or 6) fraction digits and a "Z".
  QString toIso8601Utc(int fractionDigits) const;

  // Calendar fields in UTC.
  struct Fields {
    int year, month, day, hour, minute, second, microsecond;
  };
  Fields utcFields() const;
  static std::optional<Instant> fromUtcFields(const Fields& f);

 private:
  constexpr explicit Instant(std::int64_t micros) : micros_(micros) {}
  static constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
  }

  std::int64_t micros_ = 0;
};

}  // namespace tovrin
