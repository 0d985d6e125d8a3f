/*
 * A one-way latch for two kinds of waiter: open() wakes both the threads blocked on the condition
 * variable and the coroutines awaiting the future, releaseBlockedThreads() only the threads.
 */
#include "common/storage/storage_ready_gate.h"

namespace tovrin {

void StorageReadyGate::open() {
  {
    std::lock_guard lock(mutex_);
    if (open_) return;
    open_ = true;
  }
  // Both wake-ups come after the lock is dropped: a waiter resumed inside complete() may call
  // isOpen(), which takes the same mutex.
  opened_.notify_all();
  ready_.complete();
}

bool StorageReadyGate::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void StorageReadyGate::releaseBlockedThreads() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  opened_.notify_all();
}

void StorageReadyGate::waitBlocking() const {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return open_ || released_; });
}

ScopedTask<void> StorageReadyGate::wait() {
  if (isOpen()) co_return;
  co_await ready_.future();
}

}  // namespace tovrin
