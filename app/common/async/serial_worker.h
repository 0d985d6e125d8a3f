#pragma once

#include "common/async/future.h"
#include "common/async/worker_reply.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tovrin {


// One worker thread that runs jobs one after another in arrival order, for file and encoding
// work that must stay off the GUI thread. The result comes back on the thread that made the
// worker, through a queued invocation, so the awaiting coroutine resumes where it started.
class SerialWorker {
 public:
  SerialWorker();
  // Runs the jobs already queued, then stops the thread. A result not yet delivered fails its
  // waiter with CancelledException on a later turn of the event loop, after the owner has gone,
  // so no coroutine is left waiting forever.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Must be awaited on the thread that made this worker.
  template <typename T>
  QCoro::Task<T> run(std::function<T()> job);

  std::thread::id workerThreadId() const { return thread_.get_id(); }

 private:
  void post(std::function<void()> work);
  void loop();

  std::unique_ptr<QObject> replyContext_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

template <typename T>
QCoro::Task<T> SerialWorker::run(std::function<T()> job) {
  if (QThread::currentThread() != replyContext_->thread()) {
    throw std::logic_error("SerialWorker::run called off its owning thread");
  }
  Completer<T> completer;
  Future<T> future = completer.future();
  // The context outlives the thread (joined first in the destructor), so a plain pointer is safe.
  QObject* context = replyContext_.get();
  post([job = std::move(job), completer, context]() mutable {
    auto value = std::make_shared<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>>();
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<T>) {
        job();
        value->emplace(true);
      } else {
        value->emplace(job());
      }
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        context,
        [reply = detail::WorkerReply<T>(completer), value, error]() mutable {
          Completer<T>& completer = reply.completer();
          if (error) {
            completer.completeError(error);
          } else if constexpr (std::is_void_v<T>) {
            completer.complete();
          } else {
            completer.complete(std::move(**value));
          }
        },
        Qt::QueuedConnection);
  });
  if constexpr (std::is_void_v<T>) {
    co_await future;
  } else {
    co_return co_await future;
  }
}

}  // namespace tovrin
