/*
 * Cleans and checks the rules and routes of split tunneling. Lists are trimmed and freed of blanks
 * and duplicates, and an empty route list falls back to the built-in ranges. A rule may be an
 * address, a subnet, an address with a port or a domain; a route must be a subnet. Cleaning does
 * not validate, so callers need both steps.
 */
#include "common/utils/split_tunneling_utils.h"

#include <QHostAddress>
#include <QSet>

#include "common/text/text.h"
#include "common/utils/validation_utils.h"

namespace tovrin {

const QStringList& SplitTunnelingUtils::defaultExcludedRoutes() {
  static const QStringList kRoutes = {
      QStringLiteral("10.0.0.0/8"),     QStringLiteral("100.64.0.0/10"),  QStringLiteral("169.254.0.0/16"),
      QStringLiteral("172.16.0.0/12"),  QStringLiteral("192.0.0.0/24"),   QStringLiteral("192.168.0.0/16"),
      QStringLiteral("255.255.255.255/32"),
  };
  return kRoutes;
}

QStringList SplitTunnelingUtils::normalizeRules(const QStringList& rules) {
  QStringList result;
  QSet<QString> seen;
  for (const QString& rule : rules) {
    QString trimmed = text::trim(rule);
    // Compared after trimming and with letter case; the first occurrence keeps its place.
    if (trimmed.isEmpty() || seen.contains(trimmed)) {
      continue;
    }
    seen.insert(trimmed);
    result.append(std::move(trimmed));
  }
  return result;
}

QStringList SplitTunnelingUtils::resolveExcludedRoutes(const QStringList& routes) {
  QStringList normalized = normalizeRules(routes);
  // A list of nothing but blanks also counts as empty here.
  return normalized.isEmpty() ? defaultExcludedRoutes() : normalized;
}

namespace {

bool isAddress(const QString& text) { return !text.isEmpty() && !QHostAddress(text).isNull(); }

bool isPort(const QString& text) {
  bool ok = false;
  const int port = text.toInt(&ok);
  // toInt accepts a leading plus sign, so "+443" has to be refused separately.
  return ok && port > 0 && port <= 65535 && !text.startsWith(QLatin1Char('+'));
}

bool isSubnet(const QString& text) {
  // parseSubnet also takes text without a prefix length, so the slash is required here.
  if (!text.contains(QLatin1Char('/'))) return false;
  const auto [address, prefix] = QHostAddress::parseSubnet(text);
  return !address.isNull() && prefix >= 0;
}

// "1.2.3.4:443" or "[::1]:443" (or "[::1]").
bool isAddressWithPort(const QString& text) {
  if (text.startsWith(QLatin1Char('['))) {
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (close < 0) return false;
    const QString address = text.mid(1, close - 1);
    const QString rest = text.mid(close + 1);
    if (address.contains(QLatin1Char('.')) && !address.contains(QLatin1Char(':'))) return false;
    return isAddress(address) && (rest.isEmpty() || (rest.startsWith(QLatin1Char(':')) && isPort(rest.mid(1))));
  }
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  // More than one colon means an IPv6 address without brackets, where a port could not be told
  // from the last group.
  if (colon < 0 || text.count(QLatin1Char(':')) != 1) return false;
  const QHostAddress address(text.left(colon));
  return address.protocol() == QAbstractSocket::IPv4Protocol && isPort(text.mid(colon + 1));
}

}  // namespace

bool SplitTunnelingUtils::isValidRule(const QString& rule) {
  const QString value = text::trim(rule);
  // Only the ends were trimmed, so a space left inside means more than one word.
  if (value.isEmpty() || value.contains(QLatin1Char(' '))) return false;
  return isAddress(value) || isSubnet(value) || isAddressWithPort(value) ||
         ValidationUtils::tryParseFirstLevelDomain(value.toLower()) || ValidationUtils::tryParseDomain(value).has_value();
}

bool SplitTunnelingUtils::isValidRoute(const QString& route) { return isSubnet(text::trim(route)); }

}  // namespace tovrin
