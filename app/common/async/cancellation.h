#pragma once

#include "common/async/future.h"

#include <memory>

namespace tovrin {

// Read side of a cancellation: cheap to copy, observed by the work that can be cancelled.
// A default-constructed token is never cancelled.
class CancellationToken {
 public:
  CancellationToken() = default;
  bool isCancelled() const { return state_ && state_->isCompleted(); }
  // Ready when cancelled; never ready for a default token.
  Future<void> whenCancelled() const { return state_ ? state_->future() : Completer<void>().future(); }
  // Throws CancelledException when cancelled.
  void throwIfCancelled() const;

 private:
  friend class CancellationSource;
  explicit CancellationToken(std::shared_ptr<Completer<void>> s) : state_(std::move(s)) {}
  std::shared_ptr<Completer<void>> state_;
};

// Owner side: cancel() releases every wait on its tokens at once.
class CancellationSource {
 public:
  CancellationSource() : state_(std::make_shared<Completer<void>>()) {}
  CancellationToken token() const { return CancellationToken(state_); }
  void cancel() { state_->complete(); }
  bool isCancelled() const { return state_->isCompleted(); }

 private:
  std::shared_ptr<Completer<void>> state_;
};

// Orders overlapping operations: each start takes a new generation, and a result is applied
// only while its generation is still the current one.
class GenerationCounter {
 public:
  std::uint64_t next() { return ++current_; }
  std::uint64_t current() const { return current_; }
  bool isCurrent(std::uint64_t generation) const { return generation == current_; }

 private:
  std::uint64_t current_ = 0;
};

}  // namespace tovrin
