/*
 * Answers from live process and adapter lists whether this client's tunnel runs and whether a VPN
 * adapter is up. Ownership starts from the pid file's record, which counts only once the scanner
 * confirms it against the running process. No scan result is kept here, so a later call may answer
 * differently.
 */
#include "system_scans.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tovrin::corvel_native {
namespace {

// Tried in this order, the name before the description for each.
constexpr std::array<std::string_view, 7> kKnownAdapterTexts = {
    "wintun", "tap-windows", "tap-win32", "quillon", "Quillon", "tovrin", "wireguard"};

std::string lowered(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool containsIgnoreCase(std::string_view text, std::string_view part) {
  // An empty part is found at position 0 of any text, so it gives true.
  return lowered(text).find(lowered(part)) != std::string::npos;
}

bool isKnownVpnAdapter(const platform::NetworkAdapter* adapter) {
  if (!adapter) return false;
  if (adapter->interfaceType == platform::iftype::kPpp ||
      adapter->interfaceType == platform::iftype::kTunnel) {
    return true;
  }
  // A substring is enough: a description of "WireGuard Tunnel #2" matches "wireguard".
  return std::any_of(kKnownAdapterTexts.begin(), kKnownAdapterTexts.end(), [&](auto known) {
    return containsIgnoreCase(adapter->name, known) ||
           containsIgnoreCase(adapter->description, known);
  });
}

SystemScans::SystemScans(platform::ProcessScanner& processes, platform::AdapterScanner& adapters,
                         std::string tunnelPath, TunnelPidFile& ownTunnel)
    : processes_(processes), adapters_(adapters), tunnelPath_(std::move(tunnelPath)), ownTunnel_(ownTunnel) {}

std::vector<platform::ProcessIdentity> SystemScans::findTunnelProcesses() {
  const std::optional<platform::ProcessIdentity> recorded = ownTunnel_.load();
  // Compares the whole identity, not just the pid. If the file records pid 812 with start 5000 and
  // pid 812 now has start 9000, the two differ and the result is empty. A process that cannot be
  // identified yields nullopt, which differs too.
  if (!recorded || identifyTunnel(recorded->pid) != recorded) return {};
  return {*recorded};
}

std::optional<std::string> SystemScans::queryProcessImagePath(int pid) {
  return processes_.executablePath(pid);
}

std::optional<platform::ProcessIdentity> SystemScans::identifyTunnel(int pid) {
  return processes_.identify(pid, tunnelPath_);
}

std::set<std::string> SystemScans::configurationsInUse() {
  std::set<std::string> files;
  for (const int pid : processes_.findByExecutable(tunnelPath_)) {
    const auto args = processes_.arguments(pid);
    // A process whose arguments cannot be read is skipped, so its configuration file is missing
    // from the result.
    if (!args) continue;
    // Writing i + 1 < size keeps an empty list from wrapping below zero and ignores a trailing
    // "--config" without a value.
    for (std::size_t i = 0; i + 1 < args->size(); ++i) {
      if ((*args)[i] == "--config") files.insert((*args)[i + 1]);
    }
  }
  return files;
}

bool SystemScans::scanActiveAdapters() {
  const auto adapters = adapters_.list();
  if (!adapters) return false;
  return std::any_of(adapters->begin(), adapters->end(),
                     [](const auto& a) { return a.up && isKnownVpnAdapter(&a); });
}

bool SystemScans::hasActiveRasConnection() { return adapters_.hasActiveDialUp(); }

bool SystemScans::endTunnelProcess(const platform::ProcessIdentity& tunnel, std::chrono::milliseconds timeout) {
  return processes_.terminate(tunnel, tunnelPath_, timeout);
}

}  // namespace tovrin::corvel_native
