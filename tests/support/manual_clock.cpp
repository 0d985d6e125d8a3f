/*
 * Runs timers from a map ordered by deadline and start number, so its first entry is the next one
 * due. The queue and the caller's handle share a slot, and the slot's key must match its place in
 * the queue, since cancelling erases by that key.
 */
#include "support/manual_clock.h"

#include <QCoreApplication>

namespace tovrin::testing {

struct ManualClock::Slot final : detail::TimerSlot {
  std::function<void()> callback;
  std::source_location startedAt;
  microseconds period{0};
  std::pair<std::int64_t, std::uint64_t> key;
  ManualClock* owner = nullptr;
  // Expires with the clock, so a handle cancelled later does not touch the dead owner.
  std::weak_ptr<int> ownerAlive;

  void cancel() override {
    auto alive = ownerAlive.lock();
    if (alive && owner) owner->queue_.erase(key);
  }
};

ManualClock::ManualClock(Instant start) : origin_(start), now_(start) {}

TimerHandle ManualClock::startTimer(microseconds delay, std::function<void()> callback,
                                    std::source_location startedAt) {
  return schedule(delay, microseconds::zero(), std::move(callback), startedAt);
}

TimerHandle ManualClock::startPeriodic(microseconds period, std::function<void()> callback,
                                       std::source_location startedAt) {
  // A zero period would fire for ever within one advance.
  return schedule(std::max(period, microseconds(1)), std::max(period, microseconds(1)), std::move(callback), startedAt);
}

TimerHandle ManualClock::schedule(microseconds delay, microseconds period, std::function<void()> callback,
                                  const std::source_location& startedAt) {
  auto slot = std::make_shared<Slot>();
  slot->callback = std::move(callback);
  slot->startedAt = startedAt;
  slot->period = period;
  slot->owner = this;
  slot->ownerAlive = alive_;
  // A negative delay counts as zero: due now, but fired by the next advance.
  slot->key = {(now_ + std::max(delay, microseconds::zero())).micros(), nextSeq_++};
  queue_.emplace(slot->key, slot);
  return TimerHandle(slot);
}

// With a 10 µs periodic timer, advancing by 25 fires at 10 and 20, leaves it due at 30 and ends at
// 25.
void ManualClock::advance(microseconds d) {
  const Instant target = now_ + d;
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  while (!queue_.empty() && queue_.begin()->first.first <= target.micros()) {
    auto it = queue_.begin();
    auto slot = it->second;
    queue_.erase(it);
    now_ = Instant::fromMicros(slot->key.first);
    if (!slot->active) continue;
    // Queued again before the callback runs, so a callback that cancels its own timer removes the
    // next firing too.
    if (slot->period > microseconds::zero()) {
      slot->key = {(now_ + slot->period).micros(), nextSeq_++};
      queue_.emplace(slot->key, slot);
    } else {
      slot->active = false;
    }
    // The slot stays whole while its callback runs, even when the callback cancels it.
    detail::fireTimer(slot->callback, slot->startedAt);
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
  }
  now_ = target;
}

void ManualClock::jumpWallClock(microseconds d) {
  now_ = now_ + d;
  // Moving the origin along keeps now_ - origin_, the monotonic time, unchanged.
  origin_ = origin_ + d;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<Slot>> shifted;
  for (auto& [key, slot] : queue_) {
    slot->key = {key.first + d.count(), key.second};
    shifted.emplace(slot->key, slot);
  }
  queue_ = std::move(shifted);
}

std::size_t ManualClock::pendingTimers() const { return queue_.size(); }

}  // namespace tovrin::testing
