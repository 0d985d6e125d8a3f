#include "common/animation/ticker.h"

#include "common/animation/motion.h"

namespace tovrin {

Ticker::Ticker(tovrin::Clock& clock, tovrin::Timers& timers, Callback callback)
    : clock_(clock), timers_(timers), callback_(std::move(callback)) {}

void Ticker::start() {
  startedAt_ = clock_.monotonic();
  timer_ = timers_.startPeriodic(motion::kFrameInterval, [this] { callback_(elapsed()); });
}

}  // namespace tovrin
