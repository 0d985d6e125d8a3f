#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace tovrin::model {

// Declaration order matters: the tunnel configuration maps the mode by position.
enum class RoutingMode {
  bypass,  // traffic goes around the tunnel unless a VPN rule sends it in
  vpn,     // traffic goes through the tunnel unless a bypass rule sends it around
};

inline constexpr RoutingMode kAllRoutingModes[] = {RoutingMode::bypass, RoutingMode::vpn};

// Stored identifier (routing_modes.id and the columns that refer to it).
constexpr std::int64_t routingModeId(RoutingMode mode) { return mode == RoutingMode::bypass ? 1 : 2; }
// The mode whose identifier equals `id`, searched in declaration order; nothing when none does.
std::optional<RoutingMode> routingModeFromId(std::int64_t id);
QString routingModeName(RoutingMode mode);
// "RoutingMode.bypass" / "RoutingMode.vpn".
QString toString(RoutingMode mode);
// "bypass" in any letter case, blanks around it allowed, is bypass; every other text is vpn.
RoutingMode parseRoutingMode(const QString& text);

}  // namespace tovrin::model
