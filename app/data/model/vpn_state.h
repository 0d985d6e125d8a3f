#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace tovrin::model {

// The application-wide tunnel state. The declaration order is not the plug-in's wire order;
// the two are mapped by name through vpnStateFromWireValue / vpnStateWireValue.
enum class VpnState {
  connected,           // the tunnel is up
  connecting,          // a start is in progress
  disconnected,        // no tunnel
  waitingForRecovery,  // the plug-in waits to recover a lost tunnel
  recovering,          // the plug-in is recovering the tunnel
  waitingForNetwork,   // the tunnel waits for a usable network
};

inline constexpr VpnState kAllVpnStates[] = {VpnState::connected,          VpnState::connecting,
                                             VpnState::disconnected,       VpnState::waitingForRecovery,
                                             VpnState::recovering,         VpnState::waitingForNetwork};

// Position of the plug-in's state enum: disconnected 0, connecting 1, connected 2,
// waitingForRecovery 3, recovering 4, waitingForNetwork 5.
int vpnStateWireValue(VpnState state);
// 5 and above read as waitingForNetwork; a negative position is not a state.
std::optional<VpnState> vpnStateFromWireValue(std::int64_t position);

QString vpnStateName(VpnState state);
// "VpnState.connected" ...
QString toString(VpnState state);

}  // namespace tovrin::model
