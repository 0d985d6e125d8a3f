#pragma once

#include "common/async/cancellation.h"
#include "common/async/errors.h"
#include "common/async/future.h"
#include "common/time/clock.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace tovrin {

namespace detail {

template <class T>
QCoro::Task<void> relayInto(QCoro::Task<T> task, Completer<T> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out.complete();
    } else {
      out.complete(co_await std::move(task));
    }
  } catch (...) {
    // After a time-out nobody waits for this any more; the result is dropped on purpose.
    out.completeError(std::current_exception());
  }
}

}  // namespace detail

// Starts (or keeps running) a task and gives a future of its result. The task runs to its end
// even when nobody awaits the future.
template <class T>
Future<T> toFuture(QCoro::Task<T> task) {
  Completer<T> out;
  detail::relayInto(std::move(task), out);
  return out.future();
}

// Ends the wait after `limit` with TimeoutException; never ends the work.
template <class T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, microseconds limit, Timers& timers) {
  Completer<T> out;
  detail::relayInto(std::move(task), out);
  TimerHandle timer;
  if (!out.isCompleted()) {
    timer = timers.startTimer(limit, [out]() mutable { out.completeError(TimeoutException()); });
  }
  co_return co_await out.future();
}

// Same for a future that is already running.
template <class T>
QCoro::Task<T> withTimeout(Future<T> future, microseconds limit, Timers& timers) {
  Completer<T> out;
  future.onReadyWith([out](const Future<T>& ready) mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        ready.get();
        out.complete();
      } else {
        out.complete(ready.get());
      }
    } catch (...) {
      out.completeError(std::current_exception());
    }
  });
  TimerHandle timer;
  if (!out.isCompleted()) {
    timer = timers.startTimer(limit, [out]() mutable { out.completeError(TimeoutException()); });
  }
  co_return co_await out.future();
}

// Ends the wait with CancelledException as soon as `token` is cancelled; the work goes on.
template <class T>
QCoro::Task<T> withCancellation(QCoro::Task<T> task, CancellationToken token) {
  Completer<T> out;
  detail::relayInto(std::move(task), out);
  if (!out.isCompleted()) {
    token.whenCancelled().onReady([out]() mutable { out.completeError(CancelledException()); });
  }
  co_return co_await out.future();
}

// Awaits every task and gives their results in order; the first failure is rethrown only after
// all have finished.
template <class T>
QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks) {
  std::vector<Future<T>> futures;
  futures.reserve(tasks.size());
  for (auto& t : tasks) futures.push_back(toFuture(std::move(t)));
  std::vector<T> results;
  results.reserve(futures.size());
  std::exception_ptr first;
  for (auto& f : futures) {
    try {
      results.push_back(co_await f);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
  co_return results;
}

QCoro::Task<void> whenAll(std::vector<QCoro::Task<void>> tasks);

// A task with nothing to wait for, for a step that has nothing to do.
QCoro::Task<void> doneTask();

// A result that several callers await while one piece of work produces it (single flight).
// `run` starts the work only when none is in flight; callers that arrive meanwhile share it.
template <class T>
class SharedFuture {
 public:
  using Factory = std::function<QCoro::Task<T>()>;

  bool inFlight() const { return current_.has_value() && !current_->isReady(); }

  Future<T> run(const Factory& factory) {
    if (inFlight()) return *current_;
    current_ = toFuture(factory());
    return *current_;
  }

  // The last result, ready or not, when there is one.
  std::optional<Future<T>> last() const { return current_; }
  void reset() { current_.reset(); }

 private:
  std::optional<Future<T>> current_;
};

}  // namespace tovrin
