#pragma once

// The one lifetime rule for coroutines that belong to an object (docs/async-lifetime.md):
// the object owns a LifetimeScope, its coroutines return ScopedTask, and after every wait the
// scope decides whether the body goes on. Once the owner is gone (or the coroutine's attempt
// was superseded) the coroutine runs no further line: its frame is destroyed, its locals end
// once, and whoever awaited it is told (a coroutine of the same dead owner ends too, a live one
// gets OwnerGone or AttemptSuperseded). Single-threaded: owner, scope and coroutines live on
// one thread.

#include "common/async/errors.h"
#include "common/async/future.h"
#include "common/async/guarded.h"
#include "common/async/task.h"

#include <qcoro/qcorotask.h>

#include <concepts>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovrin {

// What a caller that is still alive sees when it awaited a member coroutine whose owner was
// destroyed during the wait. A cancellation: spawn and spawnGuarded never report it.
class OwnerGone : public CancelledException {
 public:
  OwnerGone() : CancelledException("owner destroyed during the wait") {}
};

// The same for a coroutine whose attempt was superseded by a newer one or ended.
class AttemptSuperseded : public CancelledException {
 public:
  AttemptSuperseded() : CancelledException("attempt superseded during the wait") {}
};

class LifetimeScope;
template <class T = void>
class ScopedTask;

// Which sequence of attempts an attempt belongs to: any enum value, or the default sequence.
class AttemptKind {
 public:
  constexpr AttemptKind() = default;
  template <class E>
    requires std::is_enum_v<E>
  constexpr AttemptKind(E kind) : value_(static_cast<std::int64_t>(kind)) {}  // NOLINT: implicit on purpose
  constexpr std::int64_t value() const { return value_; }
  constexpr bool operator==(const AttemptKind&) const = default;

 private:
  std::int64_t value_ = 0;
};

namespace detail {

class ParkedWait;

struct ScopeState {
  bool ended = false;
  // The current generation of each attempt kind.
  std::vector<std::pair<std::int64_t, std::uint64_t>> generations;
  // Suspended waits the scope can withdraw when it ends.
  std::vector<ParkedWait*> parked;

  std::uint64_t current(std::int64_t kind) const;
  std::uint64_t advance(std::int64_t kind);
};

}  // namespace detail

// One try of a repeatable action (connect, sign-in, checkout). Made by beginAttempt; stops being
// current at the next beginAttempt or endAttempts of its kind, or when the owner is gone. A
// ScopedTask with an Attempt parameter ends at its next wait once its attempt is not current.
// Copies are the same attempt. A default-constructed attempt is never current.
class Attempt {
 public:
  Attempt() = default;
  bool isCurrent() const;
  // Counts up per kind from 1; 0 for a default attempt.
  std::uint64_t id() const { return generation_; }
  AttemptKind kind() const { return kind_; }
  // True when the attempt's scope has ended (as opposed to a newer attempt having begun).
  bool ownerGone() const { return !state_ || state_->ended; }

 private:
  friend class LifetimeScope;
  Attempt(std::shared_ptr<detail::ScopeState> state, AttemptKind kind, std::uint64_t generation)
      : state_(std::move(state)), kind_(kind), generation_(generation) {}
  std::shared_ptr<detail::ScopeState> state_;
  AttemptKind kind_;
  std::uint64_t generation_ = 0;
};

// Owned by the object whose coroutines it guards; declared as the object's LAST member so that
// it ends first, before any member a coroutine could still reach. The owner makes it reachable
// for ScopedTask through a member `LifetimeScope& lifetimeScope()`.
class LifetimeScope {
 public:
  LifetimeScope();
  ~LifetimeScope();
  LifetimeScope(const LifetimeScope&) = delete;
  LifetimeScope& operator=(const LifetimeScope&) = delete;

  // The owner is going: every coroutine of this scope ends at its next wait, and waits that can
  // be withdrawn (our Future, a ScopedTask) end here and now, so they outlive no source. Safe to call more than once; an
  // owner whose destructor still uses members that coroutines touch calls it first thing.
  void end();
  bool ended() const { return state_->ended; }

  // Starts a new attempt of `kind`, superseding the previous one.
  Attempt beginAttempt(AttemptKind kind = {});
  // Supersedes the current attempt of `kind` without starting another (a cancel).
  void endAttempts(AttemptKind kind = {});
  // The id of the latest attempt of `kind` (0 before the first; ended attempts count).
  std::uint64_t currentAttemptId(AttemptKind kind = {}) const { return state_->current(kind.value()); }

  // Starts fire-and-forget work of this scope: a failure that escapes it is reported once
  // through GuardedZone; a quiet end (owner gone, attempt superseded) is not reported. `what`
  // must be a string literal or otherwise outlive the task.
  void spawn(ScopedTask<void> task, std::string_view what);
  template <class T>
  void spawn(ScopedTask<T> task, std::string_view what);

  const std::shared_ptr<detail::ScopeState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::ScopeState> state_;
};

namespace detail {
struct BindAttempt {
  Attempt attempt;
};
}  // namespace detail

// `co_await bindAttempt(attempt);` inside a ScopedTask: from there on the coroutine also ends
// at its next wait once `attempt` is not current, as if it had taken it as a parameter. For
// bodies that begin their attempt themselves.
inline detail::BindAttempt bindAttempt(Attempt attempt) { return {std::move(attempt)}; }

namespace detail {

enum class EndReason : std::uint8_t { none, ownerGone, attemptSuperseded };

// What the frame leaves behind for its awaiter; outlives the frame.
struct TaskCoreBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  EndReason ended = EndReason::none;
  bool finished = false;

  void rethrowIfFailed() const;
};

template <class T>
struct TaskCore : TaskCoreBase {
  std::optional<T> value;
  T take() {
    rethrowIfFailed();
    return std::move(*value);
  }
};

template <>
struct TaskCore<void> : TaskCoreBase {
  void take() const { rethrowIfFailed(); }
};

class ScopedPromiseBase;

// A suspended wait registered with its scope, so that ending the scope can withdraw it.
class ParkedWait {
 public:
  ParkedWait(const ParkedWait&) = delete;
  ParkedWait& operator=(const ParkedWait&) = delete;

 protected:
  explicit ParkedWait(ScopedPromiseBase& promise) : promise_(promise) {}
  ~ParkedWait() { unpark(); }
  void park(std::function<bool()> detach);
  void unpark() noexcept;

  ScopedPromiseBase& promise_;

 private:
  friend class tovrin::LifetimeScope;
  // Called by LifetimeScope::end: takes the wait back from its source and ends the coroutine.
  void withdraw();
  std::function<bool()> detach_;
  std::shared_ptr<ScopeState> scope_;
};

// The coroutine frame's decision point: resumed by whatever the frame waited for, it resumes
// the frame or ends it. One per frame, reused for every wait, destroyed with the frame.
struct RelayFrame {
  struct promise_type {
    RelayFrame get_return_object() noexcept { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_always final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    [[noreturn]] void unhandled_exception() const noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

class ScopedPromiseBase {
 public:
  ScopedPromiseBase(const ScopedPromiseBase&) = delete;
  ScopedPromiseBase& operator=(const ScopedPromiseBase&) = delete;

  EndReason check() const;
  // The handle given to every awaited thing in place of the frame's own.
  std::coroutine_handle<> relay();
  // A wait completed: resume the body, or end the frame when its owner or attempt is gone.
  void onWaitDone();
  // Marks the task finished (`reason` none: normally), destroys the frame, then resumes the
  // awaiter. Nothing of the frame may be used after it.
  void complete(EndReason reason) noexcept;

  void unhandled_exception() noexcept { core_->error = std::current_exception(); }

  // Not a wait: binds the attempt and goes on.
  std::suspend_never await_transform(BindAttempt bind) noexcept {
    attempt_ = std::move(bind.attempt);
    return {};
  }

  struct InitialCheck {
    ScopedPromiseBase& promise;
    bool await_ready() const noexcept { return promise.check() == EndReason::none; }
    void await_suspend(std::coroutine_handle<>) const noexcept { promise.complete(promise.check()); }
    void await_resume() const noexcept {}
  };
  struct FinalStep {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) const noexcept {
      h.promise().complete(EndReason::none);
    }
    void await_resume() const noexcept {}
  };
  // Started at once, as QCoro tasks are, unless the owner is already gone.
  InitialCheck initial_suspend() noexcept { return {*this}; }
  FinalStep final_suspend() const noexcept { return {}; }

 protected:
  ScopedPromiseBase(std::shared_ptr<ScopeState> scope, std::optional<Attempt> attempt,
                    std::shared_ptr<TaskCoreBase> core)
      : scope_(std::move(scope)), attempt_(std::move(attempt)), core_(std::move(core)) {}
  ~ScopedPromiseBase();

  std::coroutine_handle<> self_;

 private:
  friend class ParkedWait;
  std::shared_ptr<ScopeState> scope_;
  std::optional<Attempt> attempt_;
  std::shared_ptr<TaskCoreBase> core_;
  RelayFrame relay_;
};

template <class T>
concept ScopeOwner = requires(T& owner) {
  { owner.lifetimeScope() } -> std::convertible_to<const LifetimeScope&>;
};

template <class T>
concept HasAwaitMethods = requires(T t) {
  { t.await_ready() } -> std::convertible_to<bool>;
  t.await_suspend(std::declval<std::coroutine_handle<>>());
  t.await_resume();
};

template <class A>
concept HasMemberCoAwait = requires(A&& a) { std::forward<A>(a).operator co_await(); };

template <class A>
concept HasFreeCoAwait = requires(A&& a) { operator co_await(std::forward<A>(a)); };

template <class A>
concept HasQCoroAwaiter = requires { typename QCoro::detail::awaiter_type_t<std::remove_cvref_t<A>>; };

// The awaiter behind anything co_await accepts: operator co_await (member or free), the awaiter
// itself, or the awaiter QCoro defines for a Qt type.
template <class A>
decltype(auto) awaiterOf(A&& a) {
  if constexpr (HasMemberCoAwait<A>) {
    return std::forward<A>(a).operator co_await();
  } else if constexpr (HasFreeCoAwait<A>) {
    return operator co_await(std::forward<A>(a));
  } else if constexpr (HasAwaitMethods<A&>) {
    return std::forward<A>(a);
  } else if constexpr (HasQCoroAwaiter<A>) {
    return QCoro::detail::awaiter_type_t<std::remove_cvref_t<A>>{a};
  } else {
    static_assert(HasQCoroAwaiter<A>, "not awaitable");
  }
}

// An awaiter that can hand back a suspended wait (ScopedTask's).
template <class Inner>
concept Detachable = requires(Inner& inner, std::coroutine_handle<> h) {
  { inner.waiterDetacher(h) } -> std::convertible_to<std::function<bool()>>;
};

// Our Future: waited on through its ready callback, which a withdrawn wait disarms.
template <class Inner>
concept ReadyCallback = requires(Inner& inner) { inner.onReady(std::function<void()>()); };

// Every wait of a ScopedTask: the awaited thing resumes the frame's relay, never the frame.
template <class Inner>
class GuardedWait final : public ParkedWait {
  using Stored = std::conditional_t<std::is_reference_v<Inner>, std::remove_reference_t<Inner>&, Inner>;
  using Bare = std::remove_reference_t<Inner>;

 public:
  template <class Make>
  GuardedWait(Make&& make, ScopedPromiseBase& promise)
      : ParkedWait(promise), inner_(build(std::forward<Make>(make))) {}

  bool await_ready() { return inner_.await_ready(); }

  auto await_suspend(std::coroutine_handle<> frame) {
    using Result = decltype(inner_.await_suspend(frame));
    const EndReason reason = promise_.check();
    if (reason != EndReason::none) {
      // The owner went while the body was running (it destroyed its own owner): end here.
      promise_.complete(reason);
      if constexpr (std::is_void_v<Result>) {
        return;
      } else if constexpr (std::is_same_v<Result, bool>) {
        return true;
      } else {
        return std::coroutine_handle<>(std::noop_coroutine());
      }
    } else {
      const std::coroutine_handle<> relay = promise_.relay();
      // The awaited thing may resume the relay, and so end this frame, before it returns:
      // nothing of `this` is touched after it unless it declined to suspend.
      if constexpr (!Detachable<Bare> && ReadyCallback<Bare>) {
        armed_ = std::make_shared<std::coroutine_handle<>>(relay);
        park([this] {
          armed_.reset();
          return true;
        });
        inner_.onReady([armed = std::weak_ptr<std::coroutine_handle<>>(armed_)] {
          if (const auto relay = armed.lock()) relay->resume();
        });
        if constexpr (std::is_same_v<Result, bool>) {
          return true;
        } else if constexpr (!std::is_void_v<Result>) {
          return std::coroutine_handle<>(std::noop_coroutine());
        }
      } else {
        if constexpr (Detachable<Bare>) park(inner_.waiterDetacher(relay));
        if constexpr (std::is_void_v<Result>) {
          inner_.await_suspend(relay);
        } else if constexpr (std::is_same_v<Result, bool>) {
          const bool suspended = inner_.await_suspend(relay);
          if (!suspended) unpark();
          return suspended;
        } else {
          return std::coroutine_handle<>(inner_.await_suspend(relay));
        }
      }
    }
  }

  decltype(auto) await_resume() {
    unpark();
    return inner_.await_resume();
  }

 private:
  template <class Make>
  static Stored build(Make&& make) {
    if constexpr (std::is_reference_v<Inner>) {
      // An awaitable operand lives until the end of its full expression, past the wait.
      auto&& awaitable = std::forward<Make>(make)();
      return awaitable;
    } else {
      return std::forward<Make>(make)();
    }
  }

  Stored inner_;
  // Set while a ready callback may resume the relay; dropped to disarm it.
  std::shared_ptr<std::coroutine_handle<>> armed_;
};

template <class T, class... Rest>
std::optional<Attempt> findAttempt(Rest&... rest) {
  std::optional<Attempt> found;
  (
      [&] {
        if constexpr (std::is_same_v<std::remove_cv_t<Rest>, Attempt>) {
          if (!found) found = rest;
        }
      }(),
      ...);
  return found;
}

template <class First>
std::shared_ptr<ScopeState> scopeStateOf(First& first) {
  if constexpr (std::is_same_v<std::remove_cv_t<First>, LifetimeScope>) {
    return first.state();
  } else {
    return static_cast<const LifetimeScope&>(first.lifetimeScope()).state();
  }
}

template <class T>
inline constexpr bool kDependentFalse = false;

template <class T>
class ScopedPromise;

// What the promises of ScopedTask<T> and ScopedTask<void> share.
template <class T>
class ScopedPromiseOf : public ScopedPromiseBase {
 public:
  // A member coroutine: the first argument is the object, whose scope the task joins. A free
  // coroutine takes the scope (or an owner) as its first parameter.
  template <class First, class... Rest>
    requires(ScopeOwner<First> || std::is_same_v<std::remove_cv_t<First>, LifetimeScope>)
  explicit ScopedPromiseOf(First& first, Rest&... rest)
      : ScopedPromiseOf(scopeStateOf(first), findAttempt<void>(rest...), std::make_shared<TaskCore<T>>()) {}

  template <class... Args>
  explicit ScopedPromiseOf(Args&...) : ScopedPromiseOf(nullptr, std::nullopt, nullptr) {
    static_assert(kDependentFalse<ScopedPromiseOf>,
                  "a ScopedTask coroutine needs an owner: make it a member of a class with lifetimeScope(), "
                  "or give it a LifetimeScope& (or an owner) as its first parameter");
  }

  ScopedTask<T> get_return_object() noexcept;

  using ScopedPromiseBase::await_transform;
  template <class A>
    requires(!std::is_same_v<std::remove_cvref_t<A>, BindAttempt>)
  auto await_transform(A&& awaitable) {
    using Inner = decltype(awaiterOf(std::forward<A>(awaitable)));
    return GuardedWait<Inner>([&]() -> Inner { return awaiterOf(std::forward<A>(awaitable)); }, *this);
  }

 protected:
  std::shared_ptr<TaskCore<T>> typed_;

 private:
  ScopedPromiseOf(std::shared_ptr<ScopeState> scope, std::optional<Attempt> attempt,
                  std::shared_ptr<TaskCore<T>> core)
      : ScopedPromiseBase(std::move(scope), std::move(attempt), core), typed_(std::move(core)) {}
};

template <class T>
class ScopedPromise final : public ScopedPromiseOf<T> {
 public:
  using ScopedPromiseOf<T>::ScopedPromiseOf;

  template <class U = T>
    requires std::is_constructible_v<T, U &&>
  void return_value(U&& value) {
    this->typed_->value.emplace(std::forward<U>(value));
  }
};

template <>
class ScopedPromise<void> final : public ScopedPromiseOf<void> {
 public:
  using ScopedPromiseOf<void>::ScopedPromiseOf;
  void return_void() const noexcept {}
};

}  // namespace detail

// The return type of every coroutine that belongs to an object. Starts at once (like
// QCoro::Task); the frame lives until the body ends or its scope ends it, whether or not this
// handle is kept. Await it once (from a ScopedTask or a QCoro::Task), hand it to spawn, or
// convert it (rvalue) to a QCoro::Task for the generic helpers.
template <class T>
class [[nodiscard]] ScopedTask {
 public:
  using promise_type = detail::ScopedPromise<T>;
  using value_type = T;

  ScopedTask(ScopedTask&&) noexcept = default;
  ScopedTask& operator=(ScopedTask&&) noexcept = default;
  ScopedTask(const ScopedTask&) = delete;
  ScopedTask& operator=(const ScopedTask&) = delete;
  ~ScopedTask() = default;

  // True once the body has ended, normally, by a failure or by its scope.
  bool isReady() const { return core_->finished; }
  // True when the scope ended it (owner gone or attempt superseded).
  bool endedQuietly() const { return core_->ended != detail::EndReason::none; }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<detail::TaskCore<T>> core) : core_(std::move(core)) {}
    bool await_ready() const noexcept { return core_->finished; }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept {
      Q_ASSERT(!core_->continuation);
      core_->continuation = awaiting;
    }
    T await_resume() { return core_->take(); }
    // A scope that ends while its frame waits for this task takes the wait back.
    std::function<bool()> waiterDetacher(std::coroutine_handle<> awaiting) const {
      return [core = core_, awaiting] {
        if (core->continuation != awaiting) return false;
        core->continuation = nullptr;
        return true;
      };
    }

   private:
    std::shared_ptr<detail::TaskCore<T>> core_;
  };

  Awaiter operator co_await() && noexcept { return Awaiter(core_); }
  Awaiter operator co_await() & noexcept { return Awaiter(core_); }

  // For withTimeout, whenAll, toFuture and anything else written for QCoro::Task. The task's
  // quiet end reaches the QCoro side as OwnerGone or AttemptSuperseded.
  QCoro::Task<T> toTask() &&;
  operator QCoro::Task<T>() && { return std::move(*this).toTask(); }  // NOLINT: implicit on purpose

 private:
  friend class detail::ScopedPromiseOf<T>;
  explicit ScopedTask(std::shared_ptr<detail::TaskCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::TaskCore<T>> core_;
};

namespace detail {

template <class T>
ScopedTask<T> ScopedPromiseOf<T>::get_return_object() noexcept {
  self_ = std::coroutine_handle<ScopedPromise<T>>::from_promise(static_cast<ScopedPromise<T>&>(*this));
  return ScopedTask<T>(typed_);
}

template <class T>
QCoro::Task<T> asQCoroTask(ScopedTask<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
  } else {
    co_return co_await std::move(task);
  }
}

}  // namespace detail

template <class T>
QCoro::Task<T> ScopedTask<T>::toTask() && {
  return detail::asQCoroTask<T>(std::move(*this));
}

template <class T>
void LifetimeScope::spawn(ScopedTask<T> task, std::string_view what) {
  spawnGuarded(std::move(task).toTask(), what);
}

// spawnGuarded for a ScopedTask: the same as its scope's spawn.
void spawnGuarded(ScopedTask<void> task, std::string_view what = "background task");
template <class T>
void spawnGuarded(ScopedTask<T> task, std::string_view what = "background task") {
  spawnGuarded(std::move(task).toTask(), what);
}

// The generic helpers, for ScopedTask (template deduction does not see the conversion).
template <class T>
Future<T> toFuture(ScopedTask<T> task) {
  return toFuture(std::move(task).toTask());
}
template <class T>
QCoro::Task<T> withTimeout(ScopedTask<T> task, microseconds limit, Timers& timers) {
  return withTimeout(std::move(task).toTask(), limit, timers);
}
template <class T>
QCoro::Task<T> withCancellation(ScopedTask<T> task, CancellationToken token) {
  return withCancellation(std::move(task).toTask(), std::move(token));
}

}  // namespace tovrin
