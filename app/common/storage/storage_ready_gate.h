#pragma once

#include "common/async/future.h"
#include "common/async/lifetime_scope.h"

#include <condition_variable>
#include <mutex>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Opens once the first-run storage bootstrap has finished (whatever its outcome), so that no
// store is read or written before a wipe that may still be running. The database's worker waits
// for it before it opens the file; the stores handed to the screens wait for it too.
class StorageReadyGate {
 public:
  // Idempotent. Call on the GUI thread: GUI waiters resume inside this call.
  void open();
  bool isOpen() const;
  // Lets blocked threads go without resuming GUI waiters: for the end of the process, when the
  // database's worker must be able to finish.
  void releaseBlockedThreads();
  // Blocks the calling thread (never the GUI thread) until open.
  void waitBlocking() const;
  // Completes when open; at once when it already is.
  ScopedTask<void> wait();

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;
  bool released_ = false;
  Completer<void> ready_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
