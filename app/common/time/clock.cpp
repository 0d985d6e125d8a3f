/*
 * Timers are built from a slot shared between the handle and the Qt timer's connected lambda, and
 * the slot's `active` flag decides whether a callback may still run. Cancelling a handle clears
 * the flag and stops the timer; a one-shot clears it itself just before it fires. Callbacks pass
 * through one guarded call that carries the place where the timer was started. Sleeping is built
 * on the same one-shot timers.
 */
#include "common/time/clock.h"

#include "common/async/boundary.h"
#include "common/async/future.h"
#include "common/async/lifetime_scope.h"

#include <QDateTime>
#include <QTimer>

namespace tovrin {

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
  if (this != &other) {
    // The old timer is stopped first; otherwise it would run on with no handle left to cancel it.
    cancel();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

TimerHandle::~TimerHandle() { cancel(); }

void detail::fireTimer(const std::function<void()>& callback, const std::source_location& startedAt) noexcept {
  guardedCall(CallbackSite{"timer callback", startedAt}, callback);
}

void TimerHandle::cancel() {
  if (slot_ && slot_->active) {
    // Cleared before the slot's own cancel, so a timeout that still arrives finds the timer
    // inactive.
    slot_->active = false;
    slot_->cancel();
  }
  slot_.reset();
}

bool TimerHandle::isActive() const { return slot_ && slot_->active; }

void TimerHandle::detach() { slot_.reset(); }

Timers::Timers() : lifetime_(std::make_unique<LifetimeScope>()) {}

Timers::~Timers() = default;

ScopedTask<void> Timers::sleep(microseconds delay) {
  Completer<void> done;
  // The handle must stay a named local: it lives in the coroutine's frame across the wait, whereas
  // a discarded one would cancel the timer at once.
  auto handle = startTimer(delay, [done]() mutable { done.complete(); });
  co_await done.future();
}

Instant SystemClock::now() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return Instant::fromMicros(std::chrono::duration_cast<microseconds>(since).count());
}

microseconds SystemClock::monotonic() const {
  return std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

namespace {

struct QtTimerSlot final : detail::TimerSlot {
  QPointer<QTimer> timer;
  void cancel() override {
    if (timer) {
      timer->stop();
      timer->deleteLater();
    }
  }
};

TimerHandle startQtTimer(microseconds delay, bool periodic, std::function<void()> callback,
                         const std::source_location& startedAt) {
  auto slot = std::make_shared<QtTimerSlot>();
  auto* timer = new QTimer();
  timer->setSingleShot(!periodic);
  timer->setTimerType(Qt::PreciseTimer);
  // Round up so a timer never fires before its delay.
  const auto ms = std::chrono::ceil<milliseconds>(std::max(delay, microseconds::zero()));
  // A delay of 1500 microseconds becomes 2 ms; a negative one becomes 0.
  timer->setInterval(ms);
  slot->timer = timer;
  // The timer keeps its slot alive, so a detached handle still fires; the timer's deletion frees both.
  QObject::connect(timer, &QTimer::timeout, timer, [s = slot, periodic, callback = std::move(callback), startedAt]() {
    if (!s->active) return;
    if (!periodic) {
      // Ended before the callback runs, so the callback sees its handle as inactive and may start
      // the next timer into it. The deletion is deferred because the timer is still emitting its
      // signal here.
      s->active = false;
      if (s->timer) s->timer->deleteLater();
    }
    detail::fireTimer(callback, startedAt);
  });
  timer->start();
  return TimerHandle(std::move(slot));
}

}  // namespace

TimerHandle QtTimers::startTimer(microseconds delay, std::function<void()> callback, std::source_location startedAt) {
  return startQtTimer(delay, false, std::move(callback), startedAt);
}

TimerHandle QtTimers::startPeriodic(microseconds period, std::function<void()> callback,
                                    std::source_location startedAt) {
  return startQtTimer(period, true, std::move(callback), startedAt);
}

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

Timers& qtTimers() {
  static QtTimers timers;
  return timers;
}

}  // namespace tovrin
