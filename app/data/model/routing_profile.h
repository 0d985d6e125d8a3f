#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "data/model/routing_mode.h"

namespace tovrin::model {

// A named rule set: rules in `bypassRules` go around the tunnel, those in `vpnRules` through it,
// and traffic no rule names follows `defaultMode`.
struct RoutingProfile {
  std::int64_t id = 0;
  QString name;
  RoutingMode defaultMode = RoutingMode::vpn;
  QStringList bypassRules;
  QStringList vpnRules;

  // Id 0, "Default profile", mode vpn, no rules: the same profile as the store's reference row.
  static RoutingProfile defaultProfile();

  // Same id and name; each value not given is kept.
  RoutingProfile copyWith(std::optional<QStringList> bypassRules = std::nullopt,
                          std::optional<RoutingMode> defaultMode = std::nullopt,
                          std::optional<QStringList> vpnRules = std::nullopt) const;

  QString toString() const;

  friend bool operator==(const RoutingProfile&, const RoutingProfile&) = default;
};

size_t qHash(const RoutingProfile& p, size_t seed = 0);

}  // namespace tovrin::model
