#pragma once

// Boundaries no exception may cross: destructors, timer and signal callbacks, event handlers,
// future continuations, stream listeners and fire-and-forget coroutines (spawnGuarded,
// LifetimeScope::spawn). At each one a failure is reported once through GuardedZone (the
// logger in the program) and the program goes on. The places every callback passes through
// (the timers' dispatch, Future, Broadcast, connectGuarded) hold the rule themselves; guardedCall
// is for the rest.

#include "common/async/guarded_zone.h"

#include <exception>
#include <functional>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tovrin {

// Where a callback was set up, for the report of its failure: a name for the boundary and the
// line that set the callback up. Cheap to copy; `what` must be a string literal or otherwise
// outlive the callback.
struct CallbackSite {
  std::string_view what;
  std::source_location where;
};

namespace detail {
// Reports `error` as "what (file:line)"; the text is only built when something failed.
void reportAt(const CallbackSite& site, std::exception_ptr error) noexcept;

inline void reportAt(std::string_view what, std::exception_ptr error) noexcept { GuardedZone::report(what, error); }
}  // namespace detail

// Calls `fn` and swallows what it throws after reporting it. True when `fn` returned normally.
// `place` (a name, or a CallbackSite) says where in the report.
template <class Place, class F>
  requires std::is_convertible_v<const Place&, std::string_view> || std::is_same_v<Place, CallbackSite>
bool guardedCall(const Place& place, F&& fn) noexcept {
  try {
    std::invoke(std::forward<F>(fn));
    return true;
  } catch (...) {
    if constexpr (std::is_same_v<Place, CallbackSite>) {
      detail::reportAt(place, std::current_exception());
    } else {
      detail::reportAt(std::string_view(place), std::current_exception());
    }
    return false;
  }
}

// Wraps a slot, a timer callback or an event callback the same way; the wrapper takes whatever
// arguments `fn` takes. `what` must be a string literal or otherwise outlive the wrapper.
template <class F>
auto guardedSlot(CallbackSite site, F fn) {
  // Constrained, so that Qt's connect can count the arguments `fn` takes from a signal.
  return [site, fn = std::move(fn)]<class... Args>(Args&&... args) mutable noexcept -> void
           requires std::is_invocable_v<F&, Args&&...>
  { guardedCall(site, [&] { std::invoke(fn, std::forward<Args>(args)...); }); };
}

template <class F>
auto guardedSlot(std::string_view what, F fn, std::source_location where = std::source_location::current()) {
  return guardedSlot(CallbackSite{what, where}, std::move(fn));
}

}  // namespace tovrin
