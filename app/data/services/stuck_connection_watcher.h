#pragma once

#include "common/time/clock.h"
#include "data/model/vpn_state.h"

#include <chrono>
#include <functional>
#include <optional>

namespace tovrin {

// Notices a tunnel that was connected and then stays in recovery too long, and asks its owner
// to reconnect. The owner feeds it every state it shows.
class StuckConnectionWatcher {
 public:
  struct Options {
    std::function<void()> onStall;
    std::chrono::microseconds stallTimeout;
    std::chrono::microseconds minReconnectInterval;
    const Clock& clock;
    Timers& timers;
  };

  explicit StuckConnectionWatcher(Options options) : options_(std::move(options)) {}

  void update(model::VpnState state);
  // Drops the pending stall timer; the owner calls it when it goes away.
  void cancel() { timer_.cancel(); }

  bool isArmed() const { return armed_; }
  bool isTimerPending() const { return timer_.isActive(); }

 private:
  void onTimer();

  Options options_;
  TimerHandle timer_;
  // Set once connected was seen since the last connecting or disconnected.
  bool armed_ = false;
  // Monotonic reading of the last reported stall: a wall-clock jump must not swallow stalls.
  std::optional<std::chrono::microseconds> lastFiredAt_;
};

}  // namespace tovrin
