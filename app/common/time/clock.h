#pragma once

#include "common/time/instant.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <source_location>

namespace tovrin {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Wall time and a monotonic reading. Injected everywhere instead of reading the system clock,
// so that tests can run timed rules on virtual time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Monotonic time since an arbitrary origin; for stopwatches and deadlines.
  virtual microseconds monotonic() const = 0;
};

namespace detail {
struct TimerSlot;
}

// Declared here: lifetime_scope.h needs this header.
class LifetimeScope;
template <class T>
class ScopedTask;

// A running one-shot or periodic timer. Move-only; destroying the handle cancels the timer,
// so a callback can never outlive the object that owns its handle. `detach()` lets a
// one-shot run to its end without an owner.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<detail::TimerSlot> slot) : slot_(std::move(slot)) {}
  TimerHandle(TimerHandle&&) noexcept = default;
  TimerHandle& operator=(TimerHandle&& other) noexcept;
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;
  ~TimerHandle();

  void cancel();
  bool isActive() const;
  void detach();

 private:
  std::shared_ptr<detail::TimerSlot> slot_;
};

namespace detail {
// What an implementation keeps per timer. `active` turns false on cancel or after a one-shot fired.
struct TimerSlot {
  virtual ~TimerSlot() = default;
  virtual void cancel() = 0;
  bool active = true;
};

// Every implementation fires its callbacks through this: what a callback throws is reported as a
// failure of the line that started the timer, and the event loop (and the other timers) go on.
void fireTimer(const std::function<void()>& callback, const std::source_location& startedAt) noexcept;
}  // namespace detail

// Creates timers. Callbacks run on the thread that started the timer, from its event loop.
// `startedAt` names the caller in the report of a callback that failed.
class Timers {
 public:
  Timers();
  virtual ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
  virtual TimerHandle startTimer(microseconds delay, std::function<void()> callback,
                                 std::source_location startedAt = std::source_location::current()) = 0;
  virtual TimerHandle startPeriodic(microseconds period, std::function<void()> callback,
                                    std::source_location startedAt = std::source_location::current()) = 0;

  // Completes after `delay`; ends with these timers. Only on the thread that first used
  // sleep: the sleeps share one single-threaded scope.
  ScopedTask<void> sleep(microseconds delay);

  LifetimeScope& lifetimeScope() { return *lifetime_; }

 private:
  // Behind a pointer: the scope's header includes this one.
  std::unique_ptr<LifetimeScope> lifetime_;
};

// The system clock and Qt timers.
class SystemClock final : public Clock {
 public:
  Instant now() const override;
  microseconds monotonic() const override;
};

class QtTimers final : public Timers {
 public:
  TimerHandle startTimer(microseconds delay, std::function<void()> callback,
                         std::source_location startedAt = std::source_location::current()) override;
  TimerHandle startPeriodic(microseconds period, std::function<void()> callback,
                            std::source_location startedAt = std::source_location::current()) override;
};

// Process-wide defaults for production wiring; tests pass their own.
Clock& systemClock();
Timers& qtTimers();

}  // namespace tovrin
