#pragma once

#include "common/async/errors.h"
#include "common/async/future.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>
#include <utility>

namespace tovrin {

namespace detail {
// Holds a reply's completer on its way back (a worker's result, a plug-in's answer); if the
// delivery is dropped (its reply context went first), the waiter is failed from the event loop
// instead, after the owner has gone, so no coroutine waits for ever. `whenDropped`, if given,
// completes the waiter in place of that failure (e.g. with "nothing").
template <typename T>
class WorkerReply {
 public:
  using WhenDropped = std::function<void(Completer<T>&)>;
  explicit WorkerReply(Completer<T> completer, WhenDropped whenDropped = {})
      : completer_(std::move(completer)), whenDropped_(std::move(whenDropped)) {}
  WorkerReply(WorkerReply&& other) noexcept
      : completer_(other.completer_),
        whenDropped_(std::move(other.whenDropped_)),
        armed_(std::exchange(other.armed_, false)) {}
  WorkerReply(const WorkerReply&) = delete;
  WorkerReply& operator=(const WorkerReply&) = delete;
  WorkerReply& operator=(WorkerReply&&) = delete;
  ~WorkerReply() {
    if (!armed_ || completer_.isCompleted()) return;
    QObject* loop = QCoreApplication::instance();
    if (loop == nullptr) return;
    QMetaObject::invokeMethod(
        loop,
        [completer = completer_, whenDropped = whenDropped_]() mutable {
          if (whenDropped) {
            whenDropped(completer);
          } else {
            completer.completeError(CancelledException("worker stopped"));
          }
        },
        Qt::QueuedConnection);
  }
  Completer<T>& completer() { return completer_; }

 private:
  Completer<T> completer_;
  WhenDropped whenDropped_;
  bool armed_ = true;
};
}  // namespace detail

}  // namespace tovrin
