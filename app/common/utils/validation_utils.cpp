/*
 * Checks domain rules by stripping a prefix, converting the rest to ASCII and matching that
 * against two patterns. Matching comes after conversion because both patterns know only ASCII
 * letters.
 */
#include "common/utils/validation_utils.h"

#include <QRegularExpression>

#include "common/text/text.h"
#include "common/utils/punycode.h"

namespace tovrin {

namespace {

// A label is one outer character, up to 61 inner ones and another outer one, so at most 63, with
// no hyphen at either end.
const QRegularExpression& domainPattern() {
  static const QRegularExpression pattern = text::anchored(QStringLiteral(
      R"((?:localhost|(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+(?:[A-Za-z]{2,63}|xn--[A-Za-z0-9-]{2,58}))(?:\|[A-Za-z0-9.-]+)?\.?)"));
  return pattern;
}

const QRegularExpression& firstLevelPattern() {
  static const QRegularExpression pattern =
      text::anchored(QStringLiteral(R"((?=.{2,63}\z)[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)"));
  return pattern;
}

}  // namespace

bool ValidationUtils::tryParseFirstLevelDomain(const QString& value) {
  return text::matchesWhole(firstLevelPattern(), value);
}

std::optional<QString> ValidationUtils::tryParseDomain(const QString& value) {
  QString rest = value;
  const bool wildcard = rest.startsWith(QStringLiteral("*."));
  if (wildcard) {
    rest.remove(0, 2);
  } else if (rest.startsWith(u'.')) {
    rest.remove(0, 1);
  }
  const std::optional<QString> ascii = domainToAscii(rest);
  if (!ascii) {
    return std::nullopt;
  }
  // The second test admits a lone label such as "com", which the first rejects for want of a dot.
  if (!text::matchesWhole(domainPattern(), *ascii) && !tryParseFirstLevelDomain(*ascii)) {
    return std::nullopt;
  }
  return wildcard ? QStringLiteral("*.") + *ascii : *ascii;
}

}  // namespace tovrin
