/*
 * Turns the VPN states it is fed into at most one stall report per connected period: connected
 * arms it, a recovery state starts one timer, and the reported stall disarms it until connected is
 * seen again.
 */
#include "data/services/stuck_connection_watcher.h"

namespace tovrin {

void StuckConnectionWatcher::update(model::VpnState state) {
  using model::VpnState;
  switch (state) {
    case VpnState::connected:
      armed_ = true;
      timer_.cancel();
      break;
    case VpnState::waitingForRecovery:
    case VpnState::recovering:
      // A timer already running is not restarted: recovery states may alternate.
      if (armed_ && !timer_.isActive()) {
        timer_ = options_.timers.startTimer(options_.stallTimeout, [this]() { onTimer(); });
      }
      break;
    case VpnState::waitingForNetwork:
      timer_.cancel();
      break;
    case VpnState::connecting:
    case VpnState::disconnected:
      armed_ = false;
      timer_.cancel();
      break;
  }
}

void StuckConnectionWatcher::onTimer() {
  timer_ = TimerHandle();
  const auto now = options_.clock.monotonic();
  // A stall inside the interval is dropped but stays armed, so the next recovery state starts a
  // new timer.
  if (lastFiredAt_ && now - *lastFiredAt_ < options_.minReconnectInterval) return;
  lastFiredAt_ = now;
  armed_ = false;
  if (options_.onStall) options_.onStall();
}

}  // namespace tovrin
