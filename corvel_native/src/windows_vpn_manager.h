#pragma once

#include "ivpn_manager.h"
#include "plugin_files.h"
#include "state_sink.h"
#include "system_scans.h"
#include "tick_clock.h"

#include "platform/adapters.h"
#include "platform/process.h"
#include "platform/process_scan.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tovrin::corvel_native {

// Owns one tunnel session at a time: launches the tunnel executable with a configuration file,
// watches it on a monitor thread until it is up or has failed, stops it on a stop worker, and
// reports every state change through setState. Destroying the manager stops a running tunnel
// the same way (console break, then kill), without emitting a state. The state is resolved afresh from live inputs
// on every query; see resolveCurrentState.
class WindowsVpnManager final : public IVpnManager {
 public:
  // Starts a thread running the function; throws std::system_error when it cannot.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  struct Environment {
    StateSink& sink;
    platform::ProcessLauncher& launcher;
    platform::ProcessScanner& processes;
    platform::AdapterScanner& adapters;
    TickClock& clock;
    PluginPaths paths;
    ThreadStarter startThread = {};  // empty: std::thread
  };

  explicit WindowsVpnManager(Environment env);
  ~WindowsVpnManager() override;
  WindowsVpnManager(const WindowsVpnManager&) = delete;
  WindowsVpnManager& operator=(const WindowsVpnManager&) = delete;

  std::optional<ManagerError> start(const std::string& connectionKey,
                                    const std::string& serverName, const std::string& config,
                                    const AndroidPerAppSplitConfig* perAppSplitConfig) override;
  std::optional<ManagerError> stop() override;
  std::optional<ManagerError> updateConfiguration(
      const std::optional<std::string>& serverName, const std::optional<std::string>& config,
      const AndroidPerAppSplitConfig* perAppSplitConfig) override;
  ErrorOr<VpnManagerState> getCurrentState() override;
  ErrorOr<VpnConnectionSnapshot> getCurrentConnection() override;
  std::optional<ManagerError> clearPersistentState() override;
  ErrorOr<std::vector<InstalledVpnApp>> listLaunchableRivu() override;

  // Records and emits a state; disconnected also ends the session's bookkeeping.
  void setState(VpnManagerState state);
  // Connected while a tunnel of ours runs and a known adapter is up or the optimistic rule holds;
  // connecting while our session is pending with its tunnel running; else disconnected (another
  // client's or another VPN's adapter alone is not our connection). Emits the result.
  VpnManagerState resolveCurrentState();
  // Whether a tunnel of ours runs: the one this session launched, or the one our pid file names.
  bool tunnelRunning();
  // Our tunnel has kept running for the optimistic delay since the session's launch.
  bool isOptimisticallyConnected(bool tunnelRunning);

 private:
  void terminateTunnelProcess();  // caller holds processMutex_
  void releaseSession();          // caller holds processMutex_
  void killDiscoveredQuillonProcesses();
  void joinMonitorThread();
  void joinStopWorker();
  void monitorTunnelProcess();
  void stopTunnelInBackground();
  std::thread startThread(std::function<void()> body);

  StateSink& sink_;
  platform::ProcessLauncher& launcher_;
  TickClock& clock_;
  PluginPaths paths_;
  ThreadStarter threadStarter_;
  TunnelPidFile ownTunnel_;
  SystemScans scans_;
  TempConfigStore tempConfigs_;
  ConnectionMetadataStore metadata_;

  std::mutex processMutex_;  // guards process_ and tempConfigPath_
  std::unique_ptr<platform::Process> process_;
  std::string tempConfigPath_;

  std::atomic<bool> stopFlag_{false};
  std::atomic<int64_t> sessionStartTicks_{0};  // 0: no session pending
  std::thread monitorThread_;
  std::thread stopWorker_;
  StopEvent stopEvent_;
};

}  // namespace tovrin::corvel_native
