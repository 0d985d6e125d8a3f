#pragma once

#include "common/time/clock.h"

#include <functional>

namespace tovrin {

// Calls back once per frame with the time since start() while running; holds no timer
// otherwise, so a settled animation costs nothing.
class Ticker {
 public:
  using Callback = std::function<void(std::chrono::microseconds elapsed)>;

  Ticker(tovrin::Clock& clock, tovrin::Timers& timers, Callback callback);

  void start();
  void stop() { timer_.cancel(); }
  bool isActive() const { return timer_.isActive(); }
  std::chrono::microseconds elapsed() const { return clock_.monotonic() - startedAt_; }

 private:
  tovrin::Clock& clock_;
  tovrin::Timers& timers_;
  Callback callback_;
  std::chrono::microseconds startedAt_{0};
  tovrin::TimerHandle timer_;
};

}  // namespace tovrin
