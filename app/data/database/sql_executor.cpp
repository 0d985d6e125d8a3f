/*
 * Runs database jobs one at a time on a single worker thread: post queues them under the mutex,
 * loop takes them in order, and ensureOpen makes the connection before the first.
 */
#include "data/database/sql_executor.h"

namespace tovrin::db {

// worker_ is declared last, so the members loop uses exist before the thread starts.
SqlExecutor::SqlExecutor(Opener opener)
    : opener_(std::move(opener)), replyContext_(std::make_unique<QObject>()), worker_([this] { loop(); }) {}

SqlExecutor::~SqlExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SqlExecutor::post(Work work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void SqlExecutor::ensureOpen() {
  if (openAttempted_) return;
  openAttempted_ = true;
  try {
    connection_ = opener_();
  } catch (...) {
    openError_ = std::current_exception();
  }
}

void SqlExecutor::loop() {
  for (;;) {
    Work work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Empty here means stopping, so queued jobs finish first.
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    ensureOpen();
    work(connection_.get(), openError_);
  }
  connection_.reset();
}

}  // namespace tovrin::db
