/*
 * Stands in for the connectivity monitor with settable results and a listener that is called on
 * demand.
 */
#pragma once

#include "platform/connectivity.h"

namespace tovrin::platform::fake {

class FakeConnectivityMonitor final : public ConnectivityMonitor {
 public:
  std::optional<std::vector<ConnectivityKind>> check() override;
  void watch(std::function<void()> onChange) override;

  // Only stores the results; the listener hears nothing until notifyChange().
  void setResults(std::optional<std::vector<ConnectivityKind>> results) { results_ = std::move(results); }
  // Plays a change notification to the listener, if any.
  void notifyChange();
  bool watching() const { return static_cast<bool>(onChange_); }
  int checks() const { return checks_; }

 private:
  // Starts as a successful answer of no network, which differs from nullopt.
  std::optional<std::vector<ConnectivityKind>> results_{std::vector<ConnectivityKind>{ConnectivityKind::none}};
  std::function<void()> onChange_;
  int checks_ = 0;
};

}  // namespace tovrin::platform::fake
