/*
 * Joins void tasks by starting them all, then awaiting their futures in list order.
 */
#include "common/async/task.h"

namespace tovrin {

QCoro::Task<void> whenAll(std::vector<QCoro::Task<void>> tasks) {
  std::vector<Future<void>> futures;
  futures.reserve(tasks.size());
  for (auto& t : tasks) futures.push_back(toFuture(std::move(t)));
  std::exception_ptr first;
  for (auto& f : futures) {
    try {
      co_await f;
    } catch (...) {
      // First by position, not time: if tasks 0 and 2 fail, 0's error is kept.
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

QCoro::Task<void> doneTask() { co_return; }

}  // namespace tovrin
