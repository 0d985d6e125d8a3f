#include "common/async/lifetime_scope.h"

#include <algorithm>

namespace tovrin {
namespace detail {

std::uint64_t ScopeState::current(std::int64_t kind) const {
  for (const auto& [k, generation] : generations) {
    if (k == kind) return generation;
  }
  return 0;
}

std::uint64_t ScopeState::advance(std::int64_t kind) {
  for (auto& [k, generation] : generations) {
    if (k == kind) return ++generation;
  }
  generations.emplace_back(kind, 1);
  return 1;
}

void TaskCoreBase::rethrowIfFailed() const {
  switch (ended) {
    case EndReason::ownerGone:
      throw OwnerGone();
    case EndReason::attemptSuperseded:
      throw AttemptSuperseded();
    case EndReason::none:
      break;
  }
  if (error) std::rethrow_exception(error);
}

void ParkedWait::park(std::function<bool()> detach) {
  detach_ = std::move(detach);
  scope_ = promise_.scope_;
  scope_->parked.push_back(this);
}

void ParkedWait::unpark() noexcept {
  if (!scope_) return;
  auto& parked = scope_->parked;
  parked.erase(std::remove(parked.begin(), parked.end(), this), parked.end());
  scope_.reset();
  detach_ = nullptr;
}

void ParkedWait::withdraw() {
  const auto detach = std::move(detach_);
  scope_.reset();
  // False: the source already resumed the relay, which decides on its own.
  if (detach && detach()) promise_.complete(EndReason::ownerGone);
}

namespace {

struct RelayStep {
  ScopedPromiseBase& promise;
  bool await_ready() const noexcept { return false; }
  // The relay is suspended here while the frame runs, so the frame may destroy it.
  void await_suspend(std::coroutine_handle<>) const { promise.onWaitDone(); }
  void await_resume() const noexcept {}
};

// Takes the promise as a parameter: capturing lambda coroutines miscompile on g++ 12.
RelayFrame relayLoop(ScopedPromiseBase& promise) {
  for (;;) co_await RelayStep{promise};
}

}  // namespace

ScopedPromiseBase::~ScopedPromiseBase() {
  if (relay_.handle) relay_.handle.destroy();
}

EndReason ScopedPromiseBase::check() const {
  if (scope_->ended) return EndReason::ownerGone;
  if (attempt_ && !attempt_->isCurrent()) {
    return attempt_->ownerGone() ? EndReason::ownerGone : EndReason::attemptSuperseded;
  }
  return EndReason::none;
}

std::coroutine_handle<> ScopedPromiseBase::relay() {
  if (!relay_.handle) relay_ = relayLoop(*this);
  return relay_.handle;
}

void ScopedPromiseBase::onWaitDone() {
  const EndReason reason = check();
  if (reason == EndReason::none) {
    const std::coroutine_handle<> frame = self_;
    frame.resume();
    return;
  }
  complete(reason);
}

void ScopedPromiseBase::complete(EndReason reason) noexcept {
  const std::shared_ptr<TaskCoreBase> core = core_;
  core->ended = reason;
  core->finished = true;
  const std::coroutine_handle<> awaiting = std::exchange(core->continuation, nullptr);
  // Runs the destructors of the locals still alive and of the parameters, then this promise's.
  self_.destroy();
  if (awaiting) awaiting.resume();
}

}  // namespace detail

bool Attempt::isCurrent() const {
  return state_ && !state_->ended && state_->current(kind_.value()) == generation_;
}

LifetimeScope::LifetimeScope() : state_(std::make_shared<detail::ScopeState>()) {}

LifetimeScope::~LifetimeScope() { end(); }

void LifetimeScope::end() {
  const auto state = state_;
  state->ended = true;
  // Ending one wait can resume awaiters that end or start others: take them one at a time.
  while (!state->parked.empty()) {
    detail::ParkedWait* wait = state->parked.back();
    state->parked.pop_back();
    wait->withdraw();
  }
}

Attempt LifetimeScope::beginAttempt(AttemptKind kind) {
  return Attempt(state_, kind, state_->advance(kind.value()));
}

void LifetimeScope::endAttempts(AttemptKind kind) { state_->advance(kind.value()); }

void LifetimeScope::spawn(ScopedTask<void> task, std::string_view what) {
  spawnGuarded(std::move(task).toTask(), what);
}

void spawnGuarded(ScopedTask<void> task, std::string_view what) { spawnGuarded(std::move(task).toTask(), what); }

}  // namespace tovrin
