#pragma once

#include "common/async/errors.h"
#include "common/async/future.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace tovrin {

namespace detail {
// Holds a reply's completer on its way back (a worker's result, a plug-in's answer); if the
// delivery is dropped (its reply context went first), the waiter is failed from the event loop
// instead, after the owner has gone, so no coroutine waits for ever.
template <typename T>
class WorkerReply {
 public:
  explicit WorkerReply(Completer<T> completer) : completer_(std::move(completer)) {}
  WorkerReply(WorkerReply&& other) noexcept : completer_(other.completer_), armed_(std::exchange(other.armed_, false)) {}
  WorkerReply(const WorkerReply&) = delete;
  WorkerReply& operator=(const WorkerReply&) = delete;
  WorkerReply& operator=(WorkerReply&&) = delete;
  ~WorkerReply() {
    if (!armed_ || completer_.isCompleted()) return;
    QObject* loop = QCoreApplication::instance();
    if (loop == nullptr) return;
    QMetaObject::invokeMethod(
        loop, [completer = completer_]() mutable { completer.completeError(CancelledException("worker stopped")); },
        Qt::QueuedConnection);
  }
  Completer<T>& completer() { return completer_; }

 private:
  Completer<T> completer_;
  bool armed_ = true;
};
}  // namespace detail

}  // namespace tovrin
