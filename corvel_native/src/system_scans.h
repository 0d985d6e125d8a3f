#pragma once

#include "platform/adapters.h"
#include "platform/process_scan.h"
#include "plugin_files.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::corvel_native {

bool containsIgnoreCase(std::string_view text, std::string_view part);
// A PPP or tunnel-type interface, or one whose name or description carries a known VPN name.
bool isKnownVpnAdapter(const platform::NetworkAdapter* adapter);

// The live inputs of the state resolution: our tunnel processes and the adapters that are up.
//
// A tunnel is ours only when this client's pid file names it: the same program runs the tunnels
// of the user's other clients (other data folders) and, on a shared installation, of other
// users. Those are never counted, never ended.
class SystemScans {
 public:
  SystemScans(platform::ProcessScanner& processes, platform::AdapterScanner& adapters,
              std::string tunnelPath, TunnelPidFile& ownTunnel);

  // The tunnel this client's pid file names, while that very process still runs the tunnel.
  std::vector<platform::ProcessIdentity> findTunnelProcesses();
  std::optional<std::string> queryProcessImagePath(int pid);
  // The identity of a process while it runs the tunnel executable.
  std::optional<platform::ProcessIdentity> identifyTunnel(int pid);
  // The configuration files the user's running tunnels (of any client) were started with.
  std::set<std::string> configurationsInUse();
  // True when an up adapter is a known VPN adapter; false also when the system cannot be asked.
  bool scanActiveAdapters();
  // A dial-up connection is active.
  bool hasActiveRasConnection();
  // Ends a process found by findTunnelProcesses, re-checking that it is still that tunnel.
  bool endTunnelProcess(const platform::ProcessIdentity& tunnel, std::chrono::milliseconds timeout);

  const std::string& tunnelPath() const { return tunnelPath_; }

 private:
  platform::ProcessScanner& processes_;
  platform::AdapterScanner& adapters_;
  std::string tunnelPath_;
  TunnelPidFile& ownTunnel_;
};

}  // namespace tovrin::corvel_native
