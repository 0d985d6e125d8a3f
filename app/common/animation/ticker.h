#pragma once

#include "common/animation/motion.h"
#include "common/time/clock.h"

#include <functional>

namespace tovrin {

// Calls back once per frame with the time since start() while running; holds no timer
// otherwise, so a settled animation costs nothing. The frame interval suits the motion: a slow
// one wakes less often.
class Ticker {
 public:
  using Callback = std::function<void(std::chrono::microseconds elapsed)>;

  Ticker(tovrin::Clock& clock, tovrin::Timers& timers, Callback callback);

  // `alreadyElapsed`: the time counts as running that long already.
  void start(std::chrono::microseconds frameInterval = motion::kFrameInterval,
             std::chrono::microseconds alreadyElapsed = std::chrono::microseconds::zero());
  void stop() { timer_.cancel(); }
  bool isActive() const { return timer_.isActive(); }
  std::chrono::microseconds elapsed() const { return clock_.monotonic() - startedAt_; }
  std::chrono::microseconds frameInterval() const { return frameInterval_; }
  // A running ticker goes on at the new rate; its elapsed time is not reset.
  void setFrameInterval(std::chrono::microseconds frameInterval);

 private:
  tovrin::Clock& clock_;
  tovrin::Timers& timers_;
  Callback callback_;
  std::chrono::microseconds startedAt_{0};
  std::chrono::microseconds frameInterval_ = motion::kFrameInterval;
  tovrin::TimerHandle timer_;
};

}  // namespace tovrin
