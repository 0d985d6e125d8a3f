#include "common/controller/sequential_controller_handler.h"

#include "common/async/guarded.h"

namespace tovrin {

namespace detail {

QCoro::Task<void> SequentialTask::call() {
  try {
    co_await operation_();
    completer_.complete();
  } catch (...) {
    reject(std::current_exception());
  }
}

Future<void> ControllerEventQueue::add(std::function<QCoro::Task<void>()> operation) {
  auto task = std::make_shared<SequentialTask>(std::move(operation));
  state_->tasks.push_back(task);
  if (!state_->running) {
    state_->running = true;
    spawnGuarded(run(state_), "controller queue");
  }
  return task->future();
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

namespace {

bool isGone(const QPointer<BaseController>& controller) { return !controller || controller->isDisposed(); }

// Sends an error to the controller's hook; a hook that throws is reported to the guarded zone.
void toHook(const QPointer<BaseController>& controller, std::exception_ptr error) noexcept {
  if (!controller) {
    GuardedZone::report("controller operation", error);
    return;
  }
  try {
    controller->onError(error);
  } catch (...) {
    GuardedZone::report("controller error hook", std::current_exception());
  }
}

// Awaits the completion callback unless the controller is gone (its error goes to the hook),
// then completes `done` either way.
QCoro::Task<void> completeWrapper(QPointer<BaseController> controller, SequentialControllerHandler::OnComplete onComplete,
                                  Completer<void> done) {
  if (!isGone(controller) && onComplete) {
    std::exception_ptr failure;
    try {
      co_await onComplete();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      toHook(controller, failure);
    }
  }
  done.complete();
}

// Hook, then the error callback, unless the controller is gone; an error of the callback goes
// to the hook. Throws only when the hook itself throws.
QCoro::Task<void> errorWrapper(QPointer<BaseController> controller, SequentialControllerHandler::OnError onError,
                               std::exception_ptr error) {
  if (isGone(controller)) {
    co_return;
  }
  controller->onError(error);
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
    toHook(controller, failure);
  }
}

}  // namespace

Future<void> SequentialControllerHandler::handle(Operation operation, OnComplete onComplete, OnError onError) {
  QPointer<BaseController> controller = controller_;
  Future<void> queued = queue_.add([controller, operation = std::move(operation), onComplete = std::move(onComplete),
                                    onError = std::move(onError)]() {
    Completer<void> done;
    return runHandled(controller, operation, onComplete, onError, done);
  });
  // The caller's future swallows every error.
  Completer<void> settled;
  queued.onReady([settled]() mutable { settled.complete(); });
  return settled.future();
}

QCoro::Task<void> SequentialControllerHandler::runHandled(QPointer<BaseController> controller, Operation operation,
                                                         OnComplete onComplete, OnError onError, Completer<void> done) {
  // The body's uncaught failures go to the hook, as a guarded zone would send them.
  std::exception_ptr escaped;
  try {
    co_await runBody(controller, std::move(operation), onComplete, std::move(onError), done);
  } catch (...) {
    escaped = std::current_exception();
  }
  if (escaped) {
    toHook(controller, escaped);
  }
  // The queue moves on only once the completion wrapper has run.
  co_await done.future();
}

QCoro::Task<void> SequentialControllerHandler::runBody(QPointer<BaseController> controller, Operation operation,
                                                      OnComplete onComplete, OnError onError, Completer<void> done) {
  if (!isGone(controller) && operation) {
    std::exception_ptr failure;
    try {
      co_await operation();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      std::exception_ptr wrapperFailure;
      try {
        co_await errorWrapper(controller, std::move(onError), failure);
      } catch (...) {
        wrapperFailure = std::current_exception();
      }
      if (wrapperFailure) {
        co_await completeWrapper(controller, onComplete, done);
        std::rethrow_exception(wrapperFailure);
      }
    }
  }
  co_await completeWrapper(controller, std::move(onComplete), done);
}

}  // namespace tovrin
