#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <qcoro/qcorotask.h>

#include "common/async/future.h"
#include "common/async/worker_reply.h"
#include "data/database/sql_connection.h"

namespace tovrin::db {

template <typename T>
struct Outcome {
  std::optional<T> value;
};
template <>
struct Outcome<void> {};

// Owns the one SQLite connection on a worker thread of its own. Jobs run one after another in
// the order they arrive; the caller awaits the result, which comes back on the thread that owns
// this object through a queued invocation, so no statement ever runs on the caller's thread.
//
// The connection opens lazily, on the first job, through `opener`; jobs that arrive meanwhile
// wait for it. A failed opening is remembered and every later job fails with that same error.
class SqlExecutor {
 public:
  using Opener = std::function<std::unique_ptr<SqlConnection>()>;

  explicit SqlExecutor(Opener opener);
  // Runs the jobs already queued, then stops the worker. A result not yet delivered fails its
  // waiter with CancelledException on a later turn of the event loop.
  ~SqlExecutor();
  SqlExecutor(const SqlExecutor&) = delete;
  SqlExecutor& operator=(const SqlExecutor&) = delete;

  // Runs `job` on the worker. Must be awaited on the thread that made this executor.
  template <typename T>
  QCoro::Task<T> run(std::function<T(SqlConnection&)> job);

  // Same, inside one transaction: nothing else runs until it commits or rolls back.
  template <typename T>
  QCoro::Task<T> transaction(std::function<T(SqlConnection&)> job) {
    return run<T>([job = std::move(job)](SqlConnection& c) { return c.transaction([&] { return job(c); }); });
  }

  std::thread::id workerThreadId() const { return worker_.get_id(); }

 private:
  using Work = std::function<void(SqlConnection*, std::exception_ptr)>;

  void post(Work work);
  void loop();
  void ensureOpen();

  Opener opener_;
  // Lives on the owning thread; replies are queued to it.
  std::unique_ptr<QObject> replyContext_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> queue_;
  bool stopping_ = false;

  // Worker-side state.
  std::unique_ptr<SqlConnection> connection_;
  std::exception_ptr openError_;
  bool openAttempted_ = false;

  std::thread worker_;
};

template <typename T>
QCoro::Task<T> SqlExecutor::run(std::function<T(SqlConnection&)> job) {
  if (QThread::currentThread() != replyContext_->thread()) {
    throw std::logic_error("SqlExecutor::run called off its owning thread");
  }
  Completer<T> completer;
  Future<T> future = completer.future();
  // Outlives the worker (joined first in the destructor), so a plain pointer is safe here.
  QObject* context = replyContext_.get();
  post([job = std::move(job), completer, context](SqlConnection* connection, std::exception_ptr openError) mutable {
    // Worker thread: compute, then hand the outcome to the owning thread.
    auto outcome = std::make_shared<Outcome<T>>();
    std::exception_ptr error = openError;
    if (!error) {
      try {
        if constexpr (std::is_void_v<T>) {
          job(*connection);
        } else {
          outcome->value.emplace(job(*connection));
        }
      } catch (...) {
        error = std::current_exception();
      }
    }
    QMetaObject::invokeMethod(
        context,
        [reply = detail::WorkerReply<T>(completer), outcome, error]() mutable {
          Completer<T>& completer = reply.completer();
          if (error) {
            completer.completeError(error);
          } else if constexpr (std::is_void_v<T>) {
            completer.complete();
          } else {
            completer.complete(std::move(*outcome->value));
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

}  // namespace tovrin::db
