/*
 * Turns names with non-ASCII characters into their ASCII form. The domain function splits a name
 * at its dots and passes labels that need it to the encoder, which writes the ASCII characters
 * first and then the position and value of the others as variable-length numbers. One failed label
 * fails the whole name.
 */
#include "common/utils/punycode.h"

#include <QList>
#include <cstdint>
#include <limits>

namespace tovrin {

namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMaxInt = std::numeric_limits<std::uint32_t>::max();

// Returns the bias for the next number, scaled to the size of the last delta so that similar
// deltas need few digits. The first delta is damped more strongly, as it is usually far larger
// than the later ones.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t numPoints, bool firstTime) {
  delta = firstTime ? delta / kDamp : delta / 2;
  delta += delta / numPoints;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

QChar digit(std::uint32_t d) { return d < 26 ? QChar(char16_t(u'a' + d)) : QChar(char16_t(u'0' + (d - 26))); }

bool isDot(QChar c) { return c == u'.' || c == u'\u3002' || c == u'\uFF0E' || c == u'\uFF61'; }

}  // namespace

std::optional<QString> punycodeEncode(const QString& label) {
  const QList<uint> input = label.toUcs4();
  QString output;
  for (uint c : input) {
    if (c < 0x80) {
      output.append(QChar(char16_t(c)));
    }
  }
  const auto basicCount = static_cast<std::uint32_t>(output.size());
  std::uint32_t handled = basicCount;
  // The hyphen ends the ASCII part and is left out when there is none: "bücher" becomes
  // "bcher-kva".
  if (basicCount > 0) {
    output.append(u'-');
  }
  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  const auto total = static_cast<std::uint32_t>(input.size());
  while (handled < total) {
    std::uint32_t m = kMaxInt;
    for (uint c : input) {
      if (c >= n && c < m) {
        m = c;
      }
    }
    // Tested by division beforehand, because the product below could wrap around unnoticed.
    if (m - n > (kMaxInt - delta) / (handled + 1)) {
      return std::nullopt;
    }
    delta += (m - n) * (handled + 1);
    n = m;
    for (uint c : input) {
      // Each smaller character is a position passed over, so it adds one to the delta; reaching 0
      // means the counter wrapped.
      if (c < n && ++delta == 0) {
        return std::nullopt;
      }
      if (c == n) {
        std::uint32_t q = delta;
        // Writes delta in base 36 with the lowest digit first. A digit below its threshold t marks
        // the end, so no separator is needed between numbers.
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) {
            break;
          }
          output.append(digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        output.append(digit(q));
        // Must use the delta and the count from before the two updates below.
        bias = adapt(delta, handled + 1, handled == basicCount);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return output;
}

std::optional<QString> domainToAscii(const QString& name) {
  QString result;
  QString label;
  // Appends the collected label to the result and empties it. An empty label counts as ASCII, so
  // doubled and trailing dots survive.
  auto flush = [&]() -> bool {
    bool ascii = true;
    for (QChar c : label) {
      if (c.unicode() >= 0x80) {
        ascii = false;
        break;
      }
    }
    if (ascii) {
      result += label;
    } else {
      auto encoded = punycodeEncode(label);
      if (!encoded) {
        return false;
      }
      result += QStringLiteral("xn--") + *encoded;
    }
    label.clear();
    return true;
  };
  for (QChar c : name) {
    if (isDot(c)) {
      if (!flush()) {
        return std::nullopt;
      }
      result += u'.';
    } else {
      label += c;
    }
  }
  // The last label has no dot after it to trigger this.
  if (!flush()) {
    return std::nullopt;
  }
  return result;
}

}  // namespace tovrin
