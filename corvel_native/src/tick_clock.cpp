#include "tick_clock.h"

namespace tovrin::corvel_native {

void StopEvent::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void StopEvent::reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool StopEvent::isSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void StopEvent::notify() {
  // Taking the lock orders the notification after a waiter's check of its condition.
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

Ticks SteadyTickClock::now() const {
  return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()) +
         Ticks(1);
}

bool SteadyTickClock::wait(StopEvent& event, Ticks timeout) {
  return event.waitUntil([] { return false; }, timeout);
}

}  // namespace tovrin::corvel_native
