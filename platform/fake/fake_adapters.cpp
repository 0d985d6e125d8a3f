/*
 * Answers adapter and dial-up queries from values set beforehand, under one mutex so setters and
 * queries may run on different threads; only list() advances the scan count.
 */
#include "platform/fake_adapters.h"

#include <algorithm>

namespace tovrin::platform::fake {

std::optional<std::vector<NetworkAdapter>> FakeAdapterScanner::list() {
  std::lock_guard lock(mutex_);
  ++scans_;
  return adapters_;
}

bool FakeAdapterScanner::hasActiveDialUp() {
  std::lock_guard lock(mutex_);
  return dialUp_;
}

// Passing nullopt makes list() return nullopt until the next call here.
void FakeAdapterScanner::setAdapters(std::optional<std::vector<NetworkAdapter>> adapters) {
  std::lock_guard lock(mutex_);
  adapters_ = std::move(adapters);
}

void FakeAdapterScanner::setDialUp(bool active) {
  std::lock_guard lock(mutex_);
  dialUp_ = active;
}

int FakeAdapterScanner::scans() const {
  std::lock_guard lock(mutex_);
  return scans_;
}

}  // namespace tovrin::platform::fake
