/*
 * Converts routing modes and VPN protocols to and from their stored ids and texts. The id and JSON
 * lookups search the enum's value list and compare against the forward mapping, so each pair of
 * directions shares one table, and unknown input gives nothing. Parsing a routing mode from text
 * is the exception, as it always yields a mode.
 */
#include "data/model/routing_mode.h"
#include "data/model/vpn_protocol.h"

#include "common/text/text.h"

namespace tovrin::model {

std::optional<RoutingMode> routingModeFromId(std::int64_t id) {
  for (RoutingMode m : kAllRoutingModes) {
    if (routingModeId(m) == id) return m;
  }
  return std::nullopt;
}

QString routingModeName(RoutingMode mode) {
  return mode == RoutingMode::bypass ? QStringLiteral("bypass") : QStringLiteral("vpn");
}

QString toString(RoutingMode mode) { return QStringLiteral("RoutingMode.") + routingModeName(mode); }

RoutingMode parseRoutingMode(const QString& text) {
  // " Bypass " gives bypass, while an empty or misspelt text gives vpn.
  return text::trim(text).toLower() == u"bypass" ? RoutingMode::bypass : RoutingMode::vpn;
}

std::optional<VpnProtocol> vpnProtocolFromId(std::int64_t id) {
  for (VpnProtocol p : kAllVpnProtocols) {
    if (vpnProtocolId(p) == id) return p;
  }
  return std::nullopt;
}

QString vpnProtocolName(VpnProtocol p) {
  return p == VpnProtocol::quic ? QStringLiteral("quic") : QStringLiteral("http2");
}

// Differs from vpnProtocolName for one value: quic is "http3" in JSON but "quic" elsewhere.
QString vpnProtocolJsonName(VpnProtocol p) {
  return p == VpnProtocol::quic ? QStringLiteral("http3") : QStringLiteral("http2");
}

// The comparison is exact, so "HTTP3" and "quic" both give nothing.
std::optional<VpnProtocol> vpnProtocolFromJsonName(const QString& name) {
  for (VpnProtocol p : kAllVpnProtocols) {
    if (vpnProtocolJsonName(p) == name) return p;
  }
  return std::nullopt;
}

QString toString(VpnProtocol p) { return QStringLiteral("VpnProtocol.") + vpnProtocolName(p); }

}  // namespace tovrin::model
