/*
 * Stands in for the system's adapter scan with a list and a dial-up flag that can be set.
 */
#pragma once

#include "platform/adapters.h"

#include <mutex>

namespace tovrin::platform::fake {

class FakeAdapterScanner final : public AdapterScanner {
 public:
  std::optional<std::vector<NetworkAdapter>> list() override;
  bool hasActiveDialUp() override;

  void setAdapters(std::optional<std::vector<NetworkAdapter>> adapters);
  void setDialUp(bool active);
  int scans() const;

 private:
  mutable std::mutex mutex_;
  // Starts as an empty list, not as nullopt, which would mean the system cannot be asked.
  std::optional<std::vector<NetworkAdapter>> adapters_{std::vector<NetworkAdapter>{}};
  bool dialUp_ = false;
  int scans_ = 0;
};

}  // namespace tovrin::platform::fake
