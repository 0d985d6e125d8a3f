/*
 * Replays a preset connectivity result, counts the checks and fires the one stored callback on
 * demand, without locking.
 */
#include "platform/fake_connectivity.h"

namespace tovrin::platform::fake {

std::optional<std::vector<ConnectivityKind>> FakeConnectivityMonitor::check() {
  ++checks_;
  return results_;
}

void FakeConnectivityMonitor::watch(std::function<void()> onChange) { onChange_ = std::move(onChange); }

void FakeConnectivityMonitor::notifyChange() {
  // Calling a copy keeps the callback alive if it calls watch() and replaces itself.
  if (auto fn = onChange_) fn();
}

}  // namespace tovrin::platform::fake
