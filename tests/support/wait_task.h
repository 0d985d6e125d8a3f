#pragma once

// Runs a QCoro task to completion from a test and hands back its result or rethrows its
// exception. QCoro::waitFor hangs for ever on a task that throws, so the task runs inside a
// catching coroutine and the test spins the event loop until that one is done.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tovrin::testsupport {

// Far above any test's real wait; only there so a lost wake-up fails instead of hanging.
inline constexpr std::chrono::milliseconds kWaitTaskLimit{20000};

namespace detail {

template <class T>
struct WaitState {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  std::exception_ptr error;
  bool done = false;
  QEventLoop* loop = nullptr;
};

// Takes its state as a parameter: capturing lambda coroutines miscompile on g++ 12.
template <class T>
QCoro::Task<void> runCatching(QCoro::Task<T> task, std::shared_ptr<WaitState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      state->result.emplace(co_await std::move(task));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
  if (state->loop != nullptr) state->loop->quit();
}

}  // namespace detail

template <class T>
T waitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = kWaitTaskLimit) {
  auto state = std::make_shared<detail::WaitState<T>>();
  // QCoro tasks start at once; the wrapper may finish before the loop below even starts.
  QCoro::Task<void> runner = detail::runCatching<T>(std::move(task), state);
  if (!state->done) {
    QEventLoop loop;
    state->loop = &loop;
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
    limitTimer.start(limit);
    loop.exec();
    state->loop = nullptr;
  }
  if (!state->done) {
    ADD_FAILURE() << "waitTask: the task did not finish within " << limit.count() << " ms";
    throw std::runtime_error("waitTask: time-out");
  }
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->result);
}

// The same for anything that converts to a QCoro task by `std::move(t).toTask()` (ScopedTask).
template <class Scoped>
  requires requires(Scoped s) { std::move(s).toTask(); }
auto waitTask(Scoped task, std::chrono::milliseconds limit = kWaitTaskLimit) {
  return waitTask(std::move(task).toTask(), limit);
}

}  // namespace tovrin::testsupport
