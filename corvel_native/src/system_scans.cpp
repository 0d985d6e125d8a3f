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
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool containsIgnoreCase(std::string_view text, std::string_view part) {
  return lowered(text).find(lowered(part)) != std::string::npos;
}

bool isKnownVpnAdapter(const platform::NetworkAdapter* adapter) {
  if (!adapter) return false;
  if (adapter->interfaceType == platform::iftype::kPpp ||
      adapter->interfaceType == platform::iftype::kTunnel) {
    return true;
  }
  return std::any_of(kKnownAdapterTexts.begin(), kKnownAdapterTexts.end(), [&](auto known) {
    return containsIgnoreCase(adapter->name, known) ||
           containsIgnoreCase(adapter->description, known);
  });
}

SystemScans::SystemScans(platform::ProcessScanner& processes, platform::AdapterScanner& adapters,
                         std::string tunnelPath)
    : processes_(processes), adapters_(adapters), tunnelPath_(std::move(tunnelPath)) {}

std::vector<int> SystemScans::findTunnelProcesses() {
  return processes_.findByExecutable(tunnelPath_);
}

std::optional<std::string> SystemScans::queryProcessImagePath(int pid) {
  return processes_.executablePath(pid);
}

bool SystemScans::scanActiveAdapters() {
  const auto adapters = adapters_.list();
  if (!adapters) return false;
  return std::any_of(adapters->begin(), adapters->end(),
                     [](const auto& a) { return a.up && isKnownVpnAdapter(&a); });
}

bool SystemScans::hasActiveRasConnection() { return adapters_.hasActiveDialUp(); }

bool SystemScans::endTunnelProcess(int pid, std::chrono::milliseconds timeout) {
  return processes_.terminate(pid, tunnelPath_, timeout);
}

}  // namespace tovrin::corvel_native
