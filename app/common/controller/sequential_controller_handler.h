#pragma once

#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include "common/controller/base_controller.h"

namespace tovrin {

namespace detail {

// One queued operation and the future of its outcome.
class SequentialTask {
 public:
  explicit SequentialTask(std::function<QCoro::Task<void>()> operation) : operation_(std::move(operation)) {}
  Future<void> future() const { return completer_.future(); }
  // Runs the operation and completes the future with its outcome; never throws.
  ScopedTask<void> call();
  void reject(std::exception_ptr error) { completer_.completeError(std::move(error)); }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  std::function<QCoro::Task<void>()> operation_;
  Completer<void> completer_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

// First in, first out; one runner works the queue off while it is not empty.
class ControllerEventQueue {
 public:
  Future<void> add(std::function<QCoro::Task<void>()> operation);
  bool isRunning() const { return state_->running; }
  std::size_t size() const { return state_->tasks.size(); }
  // Rejects every operation that has not started and takes no more: their callbacks belong to
  // an owner that is going. The running one ends on its own.
  void close();

 private:
  struct State {
    std::deque<std::shared_ptr<SequentialTask>> tasks;
    bool running = false;
  };
  // The runner holds the state, so a queue destroyed mid-run leaves it nothing dangling.
  static QCoro::Task<void> run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool closed_ = false;
};

}  // namespace detail

// Runs a controller's asynchronous operations one at a time, first come first served. Mix it
// into a BaseController subclass and hand it that controller:
//
//   class ServersController : public BaseStateController<ServersState>,
//                             private SequentialControllerHandler {
//     ServersController() : BaseStateController(...), SequentialControllerHandler(*this) {}
//     ~ServersController() override { endHandledOperations(); }
//   };
//
// The handling of an operation ends with the handler. A controller whose operations or
// callbacks reach its own members ends it first thing in its destructor, before those members go.
class SequentialControllerHandler {
 public:
  using Operation = std::function<QCoro::Task<void>()>;
  using OnComplete = std::function<QCoro::Task<void>()>;
  using OnError = std::function<QCoro::Task<void>(std::exception_ptr)>;

  explicit SequentialControllerHandler(BaseController& controller) : controller_(controller) {}
  virtual ~SequentialControllerHandler();

  // Queues the operation. For each: either it succeeds and `onComplete` runs, or it fails, the
  // controller's hook and `onError` run, then `onComplete`. A disposed controller skips what is
  // left. The future completes, never with an error, once all of that has finished, or once
  // the handler ended.
  Future<void> handle(Operation operation, OnComplete onComplete = {}, OnError onError = {});

  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  // No callback of a queued or running operation runs after this. Safe to call more than once.
  void endHandledOperations();

 private:
  ScopedTask<void> runHandled(Operation operation, OnComplete onComplete, OnError onError, Completer<void> done);
  ScopedTask<void> runBody(Operation operation, OnComplete onComplete, OnError onError, Completer<void> done);
  ScopedTask<void> completeWrapper(OnComplete onComplete, Completer<void> done);
  ScopedTask<void> errorWrapper(OnError onError, std::exception_ptr error);
  bool isGone() const { return controller_.isDisposed(); }
  void toHook(std::exception_ptr error) noexcept;

  BaseController& controller_;
  detail::ControllerEventQueue queue_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
