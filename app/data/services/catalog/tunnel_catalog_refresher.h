#pragma once

#include "common/async/lifetime_scope.h"
#include "common/time/clock.h"

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tovrin {

// While the tunnel is up, re-syncs the managed catalog through the API at most every 600 s,
// checked every 120 s; while it is down nothing is fetched in the background. Idle until the
// first successful sync notes itself.
class TunnelCatalogRefresher {
 public:
  static constexpr std::chrono::seconds kMinInterval{600};
  static constexpr std::chrono::seconds kTick{120};

  TunnelCatalogRefresher(std::function<QCoro::Task<void>()> sync, std::function<bool()> isTunnelConnected,
                         const Clock& clock, Timers& timers);

  void noteRefreshed();
  bool isRunning() const { return timer_.isActive(); }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  void onTick();
  ScopedTask<void> runSync();

  std::function<QCoro::Task<void>()> sync_;
  std::function<bool()> isTunnelConnected_;
  const Clock& clock_;
  Timers& timers_;
  TimerHandle timer_;
  std::optional<Instant> lastRefreshedAt_;
  bool inFlight_ = false;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
