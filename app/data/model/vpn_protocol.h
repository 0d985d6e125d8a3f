#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace tovrin::model {

// Declaration order matters: the tunnel configuration picks http3 for the first value only.
enum class VpnProtocol {
  quic,   // stored 1, written "http3" in connection profiles
  http2,  // stored 2
};

inline constexpr VpnProtocol kAllVpnProtocols[] = {VpnProtocol::quic, VpnProtocol::http2};

// servers.vpn_protocol_id.
constexpr std::int64_t vpnProtocolId(VpnProtocol p) { return p == VpnProtocol::quic ? 1 : 2; }
std::optional<VpnProtocol> vpnProtocolFromId(std::int64_t id);
// "quic" / "http2": the value name (used in profile keys).
QString vpnProtocolName(VpnProtocol p);
// "http3" / "http2": the name in connection-profile JSON and default-profile ids.
QString vpnProtocolJsonName(VpnProtocol p);
std::optional<VpnProtocol> vpnProtocolFromJsonName(const QString& name);
// "VpnProtocol.quic" / "VpnProtocol.http2".
QString toString(VpnProtocol p);

}  // namespace tovrin::model
