#pragma once

#include "platform/adapters.h"
#include "platform/process_scan.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::corvel_native {

bool containsIgnoreCase(std::string_view text, std::string_view part);
// A PPP or tunnel-type interface, or one whose name or description carries a known VPN name.
bool isKnownVpnAdapter(const platform::NetworkAdapter* adapter);

// The live inputs of the state resolution: our tunnel processes and the adapters that are up.
class SystemScans {
 public:
  SystemScans(platform::ProcessScanner& processes, platform::AdapterScanner& adapters,
              std::string tunnelPath);

  std::vector<int> findTunnelProcesses();
  std::optional<std::string> queryProcessImagePath(int pid);
  // True when an up adapter is a known VPN adapter; false also when the system cannot be asked.
  bool scanActiveAdapters();
  // A dial-up connection is active.
  bool hasActiveRasConnection();
  // Ends a process found by findTunnelProcesses, re-checking that it is still our tunnel.
  bool endTunnelProcess(int pid, std::chrono::milliseconds timeout);

  const std::string& tunnelPath() const { return tunnelPath_; }

 private:
  platform::ProcessScanner& processes_;
  platform::AdapterScanner& adapters_;
  std::string tunnelPath_;
};

}  // namespace tovrin::corvel_native
