#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tovrin::corvel_native {

// Milliseconds of a monotonic counter, as the session's timings are measured.
using Ticks = std::chrono::milliseconds;

// A manual-reset event that wakes the monitor's waits.
class StopEvent {
 public:
  void set();
  void reset();
  bool isSet() const;
  // Wakes waiters so they re-check their condition (used by clocks with their own time).
  void notify();

  // Blocks until the event is set or `done` holds, at most `timeout` of real time. True when set.
  template <class Done>
  bool waitUntil(Done done, std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return set_ || done(); });
    return set_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

class TickClock {
 public:
  virtual ~TickClock() = default;
  // Never 0 once running: 0 means "no session" to the manager.
  virtual Ticks now() const = 0;
  // Waits on this clock's time until the event is set or `timeout` has passed. True when set.
  virtual bool wait(StopEvent& event, Ticks timeout) = 0;
};

class SteadyTickClock final : public TickClock {
 public:
  Ticks now() const override;
  bool wait(StopEvent& event, Ticks timeout) override;
};

}  // namespace tovrin::corvel_native
