#include "data/services/catalog/tunnel_catalog_refresher.h"

#include "common/async/guarded.h"

namespace tovrin {

TunnelCatalogRefresher::TunnelCatalogRefresher(std::function<QCoro::Task<void>()> sync,
                                               std::function<bool()> isTunnelConnected, const Clock& clock,
                                               Timers& timers)
    : sync_(std::move(sync)), isTunnelConnected_(std::move(isTunnelConnected)), clock_(clock), timers_(timers) {}

void TunnelCatalogRefresher::noteRefreshed() {
  lastRefreshedAt_ = clock_.now();
  if (!timer_.isActive()) timer_ = timers_.startPeriodic(kTick, [this] { onTick(); });
}

void TunnelCatalogRefresher::onTick() {
  if (inFlight_ || !isTunnelConnected_()) return;
  if (lastRefreshedAt_) {
    const auto since = clock_.now() - *lastRefreshedAt_;
    // A time in the future means the clock was moved back: the interval counts as passed.
    if (since >= microseconds::zero() && since < kMinInterval) return;
  }
  inFlight_ = true;
  lifetime_.spawn(runSync(), "tunnel catalog refresh");
}

ScopedTask<void> TunnelCatalogRefresher::runSync() {
  try {
    co_await sync_();
  } catch (...) {
    // The sync logs its own failure; the next try waits a full interval.
  }
  lastRefreshedAt_ = clock_.now();
  inFlight_ = false;
}

}  // namespace tovrin
