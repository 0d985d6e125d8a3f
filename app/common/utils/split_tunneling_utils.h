#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

class SplitTunnelingUtils {
 public:
  // Local and special-purpose networks kept out of the tunnel when nothing else is set.
  static const QStringList& defaultExcludedRoutes();

  // Trimmed, blanks dropped, later duplicates dropped (exact comparison); order kept.
  static QStringList normalizeRules(const QStringList& rules);
  // The normalised list, or the default routes when that is empty. Entries are not validated.
  static QStringList resolveExcludedRoutes(const QStringList& routes);

  // One exception rule as the tunnel reads it: a domain ("*." allowed), a country code, an
  // address, an address with a port ("[v6]:port" for IPv6) or a network in CIDR form.
  static bool isValidRule(const QString& rule);
  // One excluded route: a network in CIDR form.
  static bool isValidRoute(const QString& route);
};

}  // namespace tovrin
