#include "common/utils/split_tunneling_utils.h"

#include <QSet>

#include "common/text/text.h"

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
  return normalized.isEmpty() ? defaultExcludedRoutes() : normalized;
}

}  // namespace tovrin
