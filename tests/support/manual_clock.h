#pragma once

#include "common/time/clock.h"

#include <cstdint>
#include <map>
#include <memory>

namespace tovrin::testing {

// Virtual time for tests: both the Clock and the Timers. Nothing fires until advance() moves
// time; timers then fire in deadline order (ties in start order) with now() set to each
// deadline, and posted Qt events are processed after each one so queued replies land too. A
// callback that throws is reported as the program's timers report it, and time goes on.
class ManualClock final : public Clock, public Timers {
 public:
  explicit ManualClock(Instant start = Instant::fromSeconds(1'700'000'000));

  Instant now() const override { return now_; }
  microseconds monotonic() const override { return now_ - origin_; }

  TimerHandle startTimer(microseconds delay, std::function<void()> callback,
                         std::source_location startedAt = std::source_location::current()) override;
  TimerHandle startPeriodic(microseconds period, std::function<void()> callback,
                            std::source_location startedAt = std::source_location::current()) override;

  // Moves time forward by `d`, firing every timer that falls due on the way.
  void advance(microseconds d);
  // Fires what is due now (zero-delay timers) without moving time.
  void flush() { advance(microseconds::zero()); }
  void setNow(Instant t) { now_ = t; }
  // The wall clock is set forwards or backwards by `d` (a user or the network changing it):
  // monotonic time stays, and pending timers keep the time they have left.
  void jumpWallClock(microseconds d);

  std::size_t pendingTimers() const;

 private:
  struct Entry;
  struct Slot;
  Instant origin_;
  Instant now_;
  std::uint64_t nextSeq_ = 0;
  // Keyed by (deadline, start order).
  std::map<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<Slot>> queue_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  TimerHandle schedule(microseconds delay, microseconds period, std::function<void()> callback,
                       const std::source_location& startedAt);
};

}  // namespace tovrin::testing
