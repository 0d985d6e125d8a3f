/*
 * Feeds one thread from a mutex-guarded queue: post() appends and wakes it, loop() pops a job and
 * runs it unlocked.
 */
#include "common/async/serial_worker.h"

namespace tovrin {

SerialWorker::SerialWorker() : replyContext_(std::make_unique<QObject>()), thread_([this] { loop(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialWorker::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void SerialWorker::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping alone does not end the loop: with two jobs left, both run before this returns and
      // join() finishes.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace tovrin
