/*
 * Reports time measured from a monotonic start point instead of counting ticks, so a late tick
 * still carries the right elapsed time.
 */
#include "common/animation/ticker.h"

#include "common/animation/motion.h"

namespace tovrin {

Ticker::Ticker(tovrin::Clock& clock, tovrin::Timers& timers, Callback callback)
    : clock_(clock), timers_(timers), callback_(std::move(callback)) {}

void Ticker::start(std::chrono::microseconds frameInterval, std::chrono::microseconds alreadyElapsed) {
  // Moving the start back by 16 ms makes a tick 16 ms from now report 32 ms.
  startedAt_ = clock_.monotonic() - alreadyElapsed;
  frameInterval_ = frameInterval;
  timer_ = timers_.startPeriodic(frameInterval_, [this] { callback_(elapsed()); });
}

void Ticker::setFrameInterval(std::chrono::microseconds frameInterval) {
  if (frameInterval == frameInterval_) return;
  frameInterval_ = frameInterval;
  // startedAt_ is left alone, so the new timer continues the same run.
  if (timer_.isActive()) timer_ = timers_.startPeriodic(frameInterval_, [this] { callback_(elapsed()); });
}

}  // namespace tovrin
