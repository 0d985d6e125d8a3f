/*
 * Translates tunnel states between the enum, the plug-in's integers and text, and gives connection
 * snapshots their text, hash and server key. One array defines the wire mapping in both
 * directions, so the enum can be reordered without changing the numbers exchanged.
 */
#include "data/model/vpn_connection_snapshot.h"
#include "data/model/vpn_state.h"

#include "data/model/hashing.h"
#include "data/model/text_form.h"

namespace tovrin::model {
namespace {

// Wire position -> state, in the plug-in's order.
constexpr VpnState kWireOrder[] = {VpnState::disconnected,       VpnState::connecting, VpnState::connected,
                                   VpnState::waitingForRecovery, VpnState::recovering, VpnState::waitingForNetwork};
constexpr int kWireCount = sizeof(kWireOrder) / sizeof(kWireOrder[0]);

}  // namespace

// The index where the state is found is its wire value, so recovering gives 4.
int vpnStateWireValue(VpnState state) {
  for (int i = 0; i < kWireCount; ++i) {
    if (kWireOrder[i] == state) return i;
  }
  return 0;
}

// Both bounds are checked on the 64-bit value before it indexes the array. The mapping back is not
// exact: 9 reads as waitingForNetwork, which is written as 5.
std::optional<VpnState> vpnStateFromWireValue(std::int64_t position) {
  if (position < 0) return std::nullopt;
  if (position >= kWireCount) return VpnState::waitingForNetwork;
  return kWireOrder[position];
}

QString vpnStateName(VpnState state) {
  switch (state) {
    case VpnState::connected: return QStringLiteral("connected");
    case VpnState::connecting: return QStringLiteral("connecting");
    case VpnState::disconnected: return QStringLiteral("disconnected");
    case VpnState::waitingForRecovery: return QStringLiteral("waitingForRecovery");
    case VpnState::recovering: return QStringLiteral("recovering");
    case VpnState::waitingForNetwork: return QStringLiteral("waitingForNetwork");
  }
  return QString();
}

QString toString(VpnState state) { return QStringLiteral("VpnState.") + vpnStateName(state); }

QString VpnConnectionSnapshot::toString() const {
  return detail::TextForm("VpnConnectionSnapshot")
      .field("state", model::toString(state))
      .field("connectionKey", connectionKey)
      .field("serverName", serverName)
      .field("errorStage", errorStage)
      .field("errorDomain", errorDomain)
      .field("errorCode", errorCode)
      .done();
}

// Includes awaitingPermission, which toString omits, so two snapshots that print alike can still
// differ.
size_t qHash(const VpnConnectionSnapshot& s, size_t seed) {
  return qHashMulti(seed, static_cast<int>(s.state), detail::hashOptional(s.connectionKey),
                    detail::hashOptional(s.serverName), detail::hashOptional(s.errorStage),
                    detail::hashOptional(s.errorDomain), detail::hashOptional(s.errorCode), s.awaitingPermission);
}

// The prefixes keep the two id spaces apart: local id 7 gives "local:7", remote id "7" gives
// "managed:7".
QString vpnConnectionKeyForServer(std::int64_t localId, const std::optional<QString>& remoteId) {
  if (remoteId) return QStringLiteral("managed:") + *remoteId;
  return QStringLiteral("local:") + QString::number(localId);
}

}  // namespace tovrin::model
