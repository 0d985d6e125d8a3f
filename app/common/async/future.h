#pragma once

#include "common/async/boundary.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovrin {

namespace detail {

template <class T>
struct FutureValue {
  std::optional<T> value;
};
template <>
struct FutureValue<void> {};

template <class T>
struct ConstRefOrVoid {
  using type = const T&;
};
template <>
struct ConstRefOrVoid<void> {
  using type = void;
};

inline constexpr std::string_view kContinuationBoundary = "future continuation";

struct FutureCallback {
  std::function<void()> run;
  std::source_location where;
};

template <class T>
struct FutureState : FutureValue<T> {
  bool done = false;
  std::exception_ptr error;
  std::vector<std::coroutine_handle<>> waiters;
  std::vector<FutureCallback> callbacks;

  void finish() {
    done = true;
    // Take the lists first: a resumed waiter may add to them or drop the last reference.
    auto ws = std::move(waiters);
    auto cbs = std::move(callbacks);
    // A waiter is a coroutine whose task keeps its own failure; a plain callback's failure is
    // reported here, so it never reaches the one who completed the future nor stops the rest.
    for (auto h : ws) h.resume();
    for (auto& cb : cbs) guardedCall(CallbackSite{kContinuationBoundary, cb.where}, cb.run);
  }
};

}  // namespace detail

template <class T>
class Completer;

// A value that becomes ready once and can be awaited by any number of coroutines, before or
// after it is ready. Copies share the same state. Single-threaded:
// complete and await on the same thread. Waiters resume synchronously inside complete().
template <class T>
class Future {
 public:
  bool isReady() const { return state_->done; }
  bool hasError() const { return state_->done && state_->error; }

  // Runs `callback` once the future is ready (at once when it already is). What the callback
  // throws is reported as a failure of the place that registered it, never passed on.
  void onReady(std::function<void()> callback, std::source_location where = std::source_location::current()) const {
    if (state_->done) {
      guardedCall(CallbackSite{detail::kContinuationBoundary, where}, callback);
    } else {
      state_->callbacks.push_back({std::move(callback), where});
    }
  }

  // Runs `callback` with this future once it is ready. The callback does not hold the future, so
  // a future that is never completed does not keep itself alive through its own callback.
  template <class F>
  void onReadyWith(F callback, std::source_location where = std::source_location::current()) const {
    if (state_->done) {
      guardedCall(CallbackSite{detail::kContinuationBoundary, where}, [&] { callback(*this); });
      return;
    }
    state_->callbacks.push_back(
        {[state = std::weak_ptr<detail::FutureState<T>>(state_), callback = std::move(callback)]() mutable {
           if (const auto alive = state.lock()) callback(Future(alive));
         },
         where});
  }

  // Awaitable.
  bool await_ready() const noexcept { return state_->done; }
  void await_suspend(std::coroutine_handle<> h) const { state_->waiters.push_back(h); }
  typename detail::ConstRefOrVoid<T>::type await_resume() const { return get(); }

  // The value once ready; rethrows the failure.
  typename detail::ConstRefOrVoid<T>::type get() const {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return *state_->value;
  }

 private:
  friend class Completer<T>;
  explicit Future(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::FutureState<T>> state_;
};

// The writing side of a Future. Completing twice is ignored and reported by the return value,
// so races between a result and a time-out need no extra bookkeeping.
template <class T>
class Completer {
 public:
  Completer() : state_(std::make_shared<detail::FutureState<T>>()) {}

  Future<T> future() const { return Future<T>(state_); }
  bool isCompleted() const { return state_->done; }

  template <class U = T>
    requires(!std::is_void_v<U>)
  bool complete(U value) {
    if (state_->done) return false;
    auto keep = state_;
    keep->value.emplace(std::move(value));
    keep->finish();
    return true;
  }

  template <class U = T>
    requires std::is_void_v<U>
  bool complete() {
    if (state_->done) return false;
    auto keep = state_;
    keep->finish();
    return true;
  }

  bool completeError(std::exception_ptr error) {
    if (state_->done) return false;
    auto keep = state_;
    keep->error = std::move(error);
    keep->finish();
    return true;
  }

  template <class E>
  bool completeError(E error) {
    return completeError(std::make_exception_ptr(std::move(error)));
  }

 private:
  std::shared_ptr<detail::FutureState<T>> state_;
};

}  // namespace tovrin
