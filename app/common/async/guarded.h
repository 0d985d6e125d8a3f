#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <string_view>

namespace tovrin {

// Where failures of fire-and-forget work end up: the program's one guarded zone. One process-wide
// handler, set once at start-up (to the logger) and reset by tests.
class GuardedZone {
 public:
  using Handler = std::function<void(std::string_view what, std::exception_ptr error)>;
  static void setHandler(Handler handler);
  static void resetHandler();
  static void report(std::string_view what, std::exception_ptr error) noexcept;
};

// Runs a task nobody awaits; an exception that escapes it is reported, never lost.
// `what` names the work in the report and must be a string literal or otherwise outlive the task.
void spawnGuarded(QCoro::Task<void> task, std::string_view what = "background task");

template <class T>
void spawnGuarded(QCoro::Task<T> task, std::string_view what = "background task") {
  spawnGuarded([](QCoro::Task<T> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task)), what);
}

}  // namespace tovrin
