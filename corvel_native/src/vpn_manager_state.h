#pragma once

#include "corvel/host_api_contract.h"

#include <cstdint>

namespace tovrin::corvel_native {

// The connection state as it crosses the event channel and the host API; the integers are fixed.
//  - disconnected (0): no tunnel of ours runs and no known VPN adapter is up; start is allowed.
//  - connecting (1): our tunnel was launched and is not yet confirmed up; the monitor scans
//    every 250 ms and ends the attempt after 20 s; left by connected, by the tunnel ending, or
//    by stop.
//  - connected (2): a known VPN adapter is up, or our tunnel has kept running for 4 s; the
//    monitor only watches the process; left when it ends or by stop.
//  - waitingForRecovery, recovering, waitingForNetwork (3 to 5): shared with other platforms,
//    never produced here.
using VpnManagerState = corvel::contract::VpnManagerState;

// The enumerator's name, "unknown" for any other integer.
const char* vpnManagerStateText(int32_t state);

}  // namespace tovrin::corvel_native
