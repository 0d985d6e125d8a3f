#include "windows_vpn_manager.h"

#include "plugin_log.h"

#include <algorithm>

namespace tovrin::corvel_native {
namespace {

using namespace std::chrono_literals;

// A tunnel that keeps running this long is taken as up even without a known adapter.
constexpr Ticks kOptimisticDelay = 4000ms;
// A tunnel that is neither up nor optimistically up by then is ended.
constexpr Ticks kConnectLimit = 20000ms;
constexpr Ticks kConnectingPoll = 250ms;
constexpr Ticks kConnectedPoll = 1000ms;
constexpr auto kBreakGrace = 2000ms;
constexpr auto kKillGrace = 1000ms;
constexpr auto kStrayKillWait = 1000ms;

const ManagerError kAlreadyActive{"vpn_already_active", "VPN is already active. Disconnect it first."};
const ManagerError kConflict{"vpn_conflict", "Disconnect another active VPN configuration first."};
const ManagerError kConfigError{"config_error", "Cannot write temp config file."};
constexpr const char* kLaunchErrorPrefix = "Failed to start tovrin_tunnel.exe, error: ";

}  // namespace

WindowsVpnManager::WindowsVpnManager(Environment env)
    : sink_(env.sink),
      launcher_(env.launcher),
      clock_(env.clock),
      paths_(std::move(env.paths)),
      threadStarter_(std::move(env.startThread)),
      ownTunnel_(paths_.appDataDirectory),
      scans_(env.processes, env.adapters, tunnelExecutablePath(paths_.hostDirectory), ownTunnel_),
      tempConfigs_(paths_.tempDirectory),
      metadata_(paths_.appDataDirectory) {
  tempConfigs_.sweepLeftovers(scans_.configurationsInUse());
}

WindowsVpnManager::~WindowsVpnManager() {
  stopFlag_ = true;
  stopEvent_.set();
  joinStopWorker();
  joinMonitorThread();
  std::lock_guard lock(processMutex_);
  // An orderly end stops the tunnel as `stop` does, so it can take down its routes, DNS and
  // firewall rules itself; the parent-death signal only stands in when the client crashes.
  terminateTunnelProcess();
  releaseSession();
}

std::thread WindowsVpnManager::startThread(std::function<void()> body) {
  if (threadStarter_) return threadStarter_(std::move(body));
  return std::thread(std::move(body));
}

std::optional<ManagerError> WindowsVpnManager::start(const std::string& connectionKey,
                                                     const std::string& serverName,
                                                     const std::string& config,
                                                     const AndroidPerAppSplitConfig*) {
  stopFlag_ = true;
  stopEvent_.set();
  joinStopWorker();
  joinMonitorThread();
  {
    std::lock_guard lock(processMutex_);
    terminateTunnelProcess();
    releaseSession();
  }
  if (!scans_.scanActiveAdapters()) killDiscoveredQuillonProcesses();

  if (resolveCurrentState() != VpnManagerState::disconnected) return kAlreadyActive;
  if (scans_.hasActiveRasConnection() || scans_.scanActiveAdapters()) {
    setState(VpnManagerState::disconnected);
    return kConflict;
  }

  const auto configPath = tempConfigs_.writeTempTunnelConfig(config);
  if (!configPath) return kConfigError;

  platform::ProcessSpec spec{scans_.tunnelPath(), {"--config", *configPath}, paths_.hostDirectory};
  auto launched = launcher_.start(spec);
  if (const int* error = std::get_if<int>(&launched)) {
    tempConfigs_.remove(*configPath);
    pluginLog(LogLevel::kError, "tunnel launch failed, errno", *error);
    return ManagerError{"launch_error",
                        kLaunchErrorPrefix + std::to_string(static_cast<unsigned>(*error))};
  }
  {
    std::lock_guard lock(processMutex_);
    process_ = std::move(std::get<std::unique_ptr<platform::Process>>(launched));
    tempConfigPath_ = *configPath;
    // The launcher returns once the program runs: the identity is the tunnel's own.
    if (const auto tunnel = scans_.identifyTunnel(process_->pid())) ownTunnel_.save(*tunnel);
  }
  stopFlag_ = false;
  stopEvent_.reset();
  sessionStartTicks_ = clock_.now().count();
  metadata_.saveConnectionMetadata(connectionKey, serverName);
  setState(VpnManagerState::connecting);

  try {
    monitorThread_ = startThread([this] { monitorTunnelProcess(); });
  } catch (...) {
    // A start reported as failed must not leave a tunnel running.
    pluginLog(LogLevel::kError, "monitor thread could not start; ending the tunnel");
    stopFlag_ = true;
    stopEvent_.set();
    {
      std::lock_guard lock(processMutex_);
      terminateTunnelProcess();
      releaseSession();
    }
    setState(VpnManagerState::disconnected);
    throw;
  }
  return std::nullopt;
}

std::optional<ManagerError> WindowsVpnManager::stop() {
  stopFlag_ = true;
  sessionStartTicks_ = 0;
  stopEvent_.set();
  joinStopWorker();
  try {
    stopWorker_ = startThread([this] { stopTunnelInBackground(); });
  } catch (...) {
    // A stop reported as failed must still not leave the tunnel or its configuration behind.
    pluginLog(LogLevel::kError, "stop worker could not start; ending the tunnel here");
    stopTunnelInBackground();
    throw;
  }
  return std::nullopt;
}

std::optional<ManagerError> WindowsVpnManager::updateConfiguration(
    const std::optional<std::string>&, const std::optional<std::string>&,
    const AndroidPerAppSplitConfig*) {
  return std::nullopt;
}

ErrorOr<VpnManagerState> WindowsVpnManager::getCurrentState() { return resolveCurrentState(); }

ErrorOr<VpnConnectionSnapshot> WindowsVpnManager::getCurrentConnection() {
  VpnConnectionSnapshot snapshot;
  snapshot.state = resolveCurrentState();
  if (snapshot.state != VpnManagerState::disconnected) {
    auto [key, name] = metadata_.loadConnectionMetadata();
    snapshot.connectionKey = std::move(key);
    snapshot.serverName = std::move(name);
  }
  return snapshot;
}

std::optional<ManagerError> WindowsVpnManager::clearPersistentState() {
  if (auto error = stop()) return error;
  joinStopWorker();
  return std::nullopt;
}

ErrorOr<std::vector<InstalledVpnApp>> WindowsVpnManager::listLaunchableRivu() {
  return std::vector<InstalledVpnApp>{};
}

void WindowsVpnManager::setState(VpnManagerState state) {
  if (state == VpnManagerState::disconnected) {
    sessionStartTicks_.exchange(0);
    metadata_.deleteConnectionMetadata();
  }
  sink_.emitState(state);
}

bool WindowsVpnManager::tunnelRunning() {
  int own = 0;
  {
    // A session being torn down holds the lock; the scan answers then, rather than the caller
    // waiting for the tunnel to end.
    std::unique_lock lock(processMutex_, std::try_to_lock);
    if (lock.owns_lock() && process_ && process_->isRunning()) own = process_->pid();
  }
  // Our own tunnel is recognised by its pid alone: the scan would find it, and a scan of every
  // process several times a second is what a connecting client spends its time on.
  if (own != 0 && scans_.queryProcessImagePath(own) == scans_.tunnelPath()) return true;
  return !scans_.findTunnelProcesses().empty();
}

VpnManagerState WindowsVpnManager::resolveCurrentState() {
  const bool tunnelRunning = this->tunnelRunning();
  // An adapter counts only beside a tunnel of ours: without one it belongs to someone else.
  const bool adapterActive = tunnelRunning && scans_.scanActiveAdapters();
  const bool optimistic = isOptimisticallyConnected(tunnelRunning);
  const bool pending = tunnelRunning && sessionStartTicks_.load() != 0;
  VpnManagerState resolved = VpnManagerState::disconnected;
  if (adapterActive || optimistic) {
    resolved = VpnManagerState::connected;
  } else if (pending) {
    resolved = VpnManagerState::connecting;
  }
  setState(resolved);
  return resolved;
}

bool WindowsVpnManager::isOptimisticallyConnected(bool tunnelRunning) {
  const int64_t started = sessionStartTicks_.load();
  if (started == 0 || !tunnelRunning) return false;
  const auto elapsed = static_cast<uint64_t>(clock_.now().count()) - static_cast<uint64_t>(started);
  return elapsed >= static_cast<uint64_t>(kOptimisticDelay.count());
}

void WindowsVpnManager::terminateTunnelProcess() {
  if (!process_ || !process_->isRunning()) return;
  if (process_->pid() != 0) process_->sendConsoleBreak();
  if (process_->waitFor(kBreakGrace)) return;
  process_->terminate();
  process_->waitFor(kKillGrace);
}

void WindowsVpnManager::releaseSession() {
  // The record goes with the tunnel; one that still runs stays recorded, so a later stop ends it.
  if (process_ && !process_->isRunning()) ownTunnel_.remove();
  process_.reset();
  if (!tempConfigPath_.empty()) {
    tempConfigs_.remove(tempConfigPath_);
    tempConfigPath_.clear();
  }
}

void WindowsVpnManager::killDiscoveredQuillonProcesses() {
  for (const platform::ProcessIdentity& tunnel : scans_.findTunnelProcesses()) {
    if (scans_.endTunnelProcess(tunnel, kStrayKillWait)) {
      pluginLog(LogLevel::kWarning, "ended a stray tunnel process, pid", tunnel.pid);
    }
  }
  // A record that names no running tunnel of ours any more is stale.
  if (scans_.findTunnelProcesses().empty()) ownTunnel_.remove();
}

void WindowsVpnManager::joinMonitorThread() {
  if (monitorThread_.joinable()) monitorThread_.join();
}

void WindowsVpnManager::joinStopWorker() {
  if (stopWorker_.joinable()) stopWorker_.join();
}

void WindowsVpnManager::monitorTunnelProcess() {
  const Ticks t0 = clock_.now();
  bool connected = false;
  bool timedOut = false;
  while (!stopFlag_) {
    // Passes start a period apart; the scans' own time does not stretch the period.
    const Ticks passStart = clock_.now();
    {
      std::lock_guard lock(processMutex_);
      if (!process_ || !process_->isRunning()) break;
    }
    if (!connected) {
      if (scans_.scanActiveAdapters() || isOptimisticallyConnected(tunnelRunning())) {
        connected = true;
        if (!stopFlag_) setState(VpnManagerState::connected);
      } else if (clock_.now() - t0 >= kConnectLimit) {
        pluginLog(LogLevel::kWarning, "tunnel did not come up in time; ending it");
        timedOut = true;
        break;
      }
    }
    // Once connected only the process is watched, once a second: an idle session barely wakes.
    const Ticks period = connected ? kConnectedPoll : kConnectingPoll;
    clock_.wait(stopEvent_, std::max(Ticks(0), passStart + period - clock_.now()));
  }
  // Whoever set the stop flag cleans up, unless this thread is ending the tunnel itself.
  if (stopFlag_ && !timedOut) return;
  {
    std::lock_guard lock(processMutex_);
    if (timedOut) terminateTunnelProcess();
    releaseSession();
  }
  sessionStartTicks_ = 0;
  setState(VpnManagerState::disconnected);
}

void WindowsVpnManager::stopTunnelInBackground() {
  joinMonitorThread();
  {
    std::lock_guard lock(processMutex_);
    terminateTunnelProcess();
    releaseSession();
  }
  killDiscoveredQuillonProcesses();
  setState(VpnManagerState::disconnected);
}

}  // namespace tovrin::corvel_native
