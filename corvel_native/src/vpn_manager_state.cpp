/*
 * Maps a raw state integer to a static string, so callers never free the result and unlisted
 * values are harmless.
 */
#include "vpn_manager_state.h"

namespace tovrin::corvel_native {

const char* vpnManagerStateText(int32_t state) {
  switch (state) {
    case 0: return "disconnected";
    case 1: return "connecting";
    case 2: return "connected";
    case 3: return "waitingForRecovery";
    case 4: return "recovering";
    case 5: return "waitingForNetwork";
    default: return "unknown";
  }
}

}  // namespace tovrin::corvel_native
