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
};

}  // namespace tovrin
