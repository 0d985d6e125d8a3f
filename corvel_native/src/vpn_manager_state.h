#pragma once

#include <cstdint>

namespace corvel {

// The connection state as it crosses the event channel and the host API; the integers are fixed.
enum class VpnManagerState : int32_t {
  // No tunnel of ours runs and no known VPN adapter is up.
  disconnected = 0,
  // Our tunnel was launched and is not yet confirmed up; the monitor watches it.
  connecting = 1,
  // A known VPN adapter is up, or our tunnel has kept running for the optimistic delay.
  connected = 2,
  // The three below are part of the shared enumeration but never produced on this platform.
  waitingForRecovery = 3,
  recovering = 4,
  waitingForNetwork = 5,
};

inline constexpr int32_t kVpnManagerStateCount = 6;

// The enumerator's name, "unknown" for any other integer.
const char* vpnManagerStateText(int32_t state);

}  // namespace corvel
