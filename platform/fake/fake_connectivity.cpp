#include "platform/fake_connectivity.h"

namespace platform::fake {

std::optional<std::vector<ConnectivityKind>> FakeConnectivityMonitor::check() {
  ++checks_;
  return results_;
}

void FakeConnectivityMonitor::watch(std::function<void()> onChange) { onChange_ = std::move(onChange); }

void FakeConnectivityMonitor::notifyChange() {
  if (auto fn = onChange_) fn();
}

}  // namespace platform::fake
