#pragma once

// Callables an owner hands to someone who may call them after the owner is gone
// (docs/async-lifetime.md). Callbacks that give nothing use LifetimeScope::whileAlive.

#include "common/async/lifetime_scope.h"

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tovrin {

namespace detail {

// The value type of a task a request gives: QCoro::Task<T> or ScopedTask<T>.
template <class Task>
struct RequestValue;
template <class T>
struct RequestValue<QCoro::Task<T>> {
  using type = T;
};
template <class T>
struct RequestValue<ScopedTask<T>> {
  using type = T;
};

// What a request of an ended scope gives in place of its work.
template <class T>
QCoro::Task<T> ownerGoneTask() {
  co_await std::suspend_never{};
  throw OwnerGone();
}

}  // namespace detail

// `request`, a callable that gives a task and reaches back into the owner of `scope`, as one
// that runs only while the scope lives; once it ended, the call gives a task that fails with
// OwnerGone and touches nothing. For the session wrapper's request (called again after a
// refused session was refreshed, by which time the owner may be gone) and anything else that
// keeps a request to call later. Every such request goes through here.
//
// The result owns a reference count: keep it a named local, never a temporary inside a
// co_await expression (g++ 12 destroys such a closure twice).
template <class F>
auto scopedRequest(const LifetimeScope& scope, F request) {
  return [alive = std::weak_ptr<detail::ScopeState>(scope.state()),
          request = std::move(request)](auto&&... args) mutable {
    using Value = typename detail::RequestValue<std::invoke_result_t<F&, decltype(args)...>>::type;
    const auto state = alive.lock();
    if (!state || state->ended) return detail::ownerGoneTask<Value>();
    return QCoro::Task<Value>(request(std::forward<decltype(args)>(args)...));
  };
}

// True while `scope` has not ended: for an interface that asks later whether its caller is still
// there (a payment check's "mounted").
inline std::function<bool()> aliveCheck(const LifetimeScope& scope) {
  return [alive = std::weak_ptr<detail::ScopeState>(scope.state())] {
    const auto state = alive.lock();
    return state && !state->ended;
  };
}

}  // namespace tovrin
