#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "data/model/vpn_state.h"

namespace tovrin::model {

// The plug-in's view of its current connection.
struct VpnConnectionSnapshot {
  VpnState state = VpnState::disconnected;
  std::optional<QString> connectionKey;
  std::optional<QString> serverName;
  std::optional<QString> errorStage;  // "permission" and "profile" are treated specially by the coordinator
  std::optional<QString> errorDomain;
  std::optional<std::int64_t> errorCode;
  bool awaitingPermission = false;

  // State disconnected, nothing else: the "nothing known" value.
  static VpnConnectionSnapshot disconnectedSnapshot() { return VpnConnectionSnapshot{}; }

  VpnConnectionSnapshot copyWith(VpnState newState) const {
    VpnConnectionSnapshot copy = *this;
    copy.state = newState;
    return copy;
  }

  // The first six fields; awaitingPermission is left out.
  QString toString() const;

  friend bool operator==(const VpnConnectionSnapshot&, const VpnConnectionSnapshot&) = default;
};

size_t qHash(const VpnConnectionSnapshot& s, size_t seed = 0);

// "managed:" + remote id (even when empty) for a server that has one, else "local:" + local id.
QString vpnConnectionKeyForServer(std::int64_t localId, const std::optional<QString>& remoteId);

}  // namespace tovrin::model
