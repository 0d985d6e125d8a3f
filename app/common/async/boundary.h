#pragma once

// Boundaries no exception may cross: destructors, timer and signal callbacks, event handlers
// and fire-and-forget coroutines (spawnGuarded, LifetimeScope::spawn). At each one a failure is
// reported once through GuardedZone (the logger in the program) and the program goes on.

#include "common/async/guarded.h"

#include <exception>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tovrin {

// Calls `fn` and swallows what it throws after reporting it. True when `fn` returned normally.
// `what` names the boundary in the report.
template <class F>
bool guardedCall(std::string_view what, F&& fn) noexcept {
  try {
    std::invoke(std::forward<F>(fn));
    return true;
  } catch (...) {
    GuardedZone::report(what, std::current_exception());
    return false;
  }
}

// Wraps a slot, a timer callback or an event callback the same way; the wrapper takes whatever
// arguments `fn` takes. `what` must be a string literal or otherwise outlive the wrapper.
template <class F>
auto guardedSlot(std::string_view what, F fn) {
  // Constrained, so that Qt's connect can count the arguments `fn` takes from a signal.
  return [what, fn = std::move(fn)]<class... Args>(Args&&... args) mutable noexcept -> void
           requires std::is_invocable_v<F&, Args&&...>
  { guardedCall(what, [&] { std::invoke(fn, std::forward<Args>(args)...); }); };
}

}  // namespace tovrin
