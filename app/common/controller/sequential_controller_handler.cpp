#include "common/controller/sequential_controller_handler.h"

#include "common/async/guarded.h"

namespace tovrin {

namespace detail {

ScopedTask<void> SequentialTask::call() {
  try {
    co_await operation_();
    completer_.complete();
  } catch (...) {
    reject(std::current_exception());
  }
}

Future<void> ControllerEventQueue::add(std::function<QCoro::Task<void>()> operation) {
  auto task = std::make_shared<SequentialTask>(std::move(operation));
  if (closed_) {
    task->reject(std::make_exception_ptr(CancelledException()));
    return task->future();
  }
  state_->tasks.push_back(task);
  if (!state_->running) {
    state_->running = true;
    spawnGuarded(run(state_), "controller queue");
  }
  return task->future();
}

void ControllerEventQueue::close() {
  closed_ = true;
  std::deque<std::shared_ptr<SequentialTask>> waiting;
  // The runner pops the running operation itself once it ends.
  const std::size_t keep = state_->running && !state_->tasks.empty() ? 1 : 0;
  while (state_->tasks.size() > keep) {
    waiting.push_front(std::move(state_->tasks.back()));
    state_->tasks.pop_back();
  }
  for (const auto& task : waiting) task->reject(std::make_exception_ptr(CancelledException()));
}

QCoro::Task<void> ControllerEventQueue::run(std::shared_ptr<State> state) {
  while (!state->tasks.empty()) {
    const std::shared_ptr<SequentialTask> task = state->tasks.front();
    co_await task->call();
    state->tasks.pop_front();
  }
  state->running = false;
}

}  // namespace detail

SequentialControllerHandler::~SequentialControllerHandler() { endHandledOperations(); }

void SequentialControllerHandler::endHandledOperations() {
  queue_.close();
  lifetime_.end();
}

// Sends an error to the controller's hook; a hook that throws is reported to the guarded zone.
void SequentialControllerHandler::toHook(std::exception_ptr error) noexcept {
  try {
    controller_.onError(error);
  } catch (...) {
    GuardedZone::report("controller error hook", std::current_exception());
  }
}

// Awaits the completion callback unless the controller is disposed (its error goes to the hook),
// then completes `done` either way.
ScopedTask<void> SequentialControllerHandler::completeWrapper(OnComplete onComplete, Completer<void> done) {
  if (!isGone() && onComplete) {
    std::exception_ptr failure;
    try {
      co_await onComplete();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      toHook(failure);
    }
  }
  done.complete();
}

// Hook, then the error callback, unless the controller is disposed; an error of the callback goes
// to the hook. Throws only when the hook itself throws.
ScopedTask<void> SequentialControllerHandler::errorWrapper(OnError onError, std::exception_ptr error) {
  if (isGone()) {
    co_return;
  }
  controller_.onError(error);
  if (!onError) {
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await onError(error);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    toHook(failure);
  }
}

Future<void> SequentialControllerHandler::handle(Operation operation, OnComplete onComplete, OnError onError) {
  // The queue is closed before this handler goes, so the operation never starts after it.
  Future<void> queued = queue_.add([this, operation = std::move(operation), onComplete = std::move(onComplete),
                                    onError = std::move(onError)]() -> QCoro::Task<void> {
    Completer<void> done;
    return runHandled(operation, onComplete, onError, done);
  });
  // The caller's future swallows every error.
  Completer<void> settled;
  queued.onReady([settled]() mutable { settled.complete(); });
  return settled.future();
}

ScopedTask<void> SequentialControllerHandler::runHandled(Operation operation, OnComplete onComplete, OnError onError,
                                                         Completer<void> done) {
  // The body's uncaught failures go to the hook, as a guarded zone would send them.
  std::exception_ptr escaped;
  try {
    co_await runBody(std::move(operation), onComplete, std::move(onError), done);
  } catch (...) {
    escaped = std::current_exception();
  }
  if (escaped) {
    toHook(escaped);
  }
  // The queue moves on only once the completion wrapper has run.
  co_await done.future();
}

ScopedTask<void> SequentialControllerHandler::runBody(Operation operation, OnComplete onComplete, OnError onError,
                                                      Completer<void> done) {
  if (!isGone() && operation) {
    std::exception_ptr failure;
    try {
      co_await operation();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      std::exception_ptr wrapperFailure;
      try {
        co_await errorWrapper(std::move(onError), failure);
      } catch (...) {
        wrapperFailure = std::current_exception();
      }
      if (wrapperFailure) {
        co_await completeWrapper(onComplete, done);
        std::rethrow_exception(wrapperFailure);
      }
    }
  }
  co_await completeWrapper(std::move(onComplete), done);
}

}  // namespace tovrin
