#pragma once

#include <stdexcept>
#include <string>

namespace tovrin {

// A wait that ran past its limit. The awaited work itself goes on.
class TimeoutException : public std::runtime_error {
 public:
  explicit TimeoutException(const std::string& what = "operation timed out") : std::runtime_error(what) {}
};

// A wait that was released by a cancellation.
class CancelledException : public std::runtime_error {
 public:
  explicit CancelledException(const std::string& what = "operation cancelled") : std::runtime_error(what) {}
};

// What a caller that is still alive sees when it awaited a member coroutine whose owner was
// destroyed during the wait (see LifetimeScope). A cancellation: never logged as a failure.
class OwnerGone : public CancelledException {
 public:
  OwnerGone() : CancelledException("owner destroyed during the wait") {}
};

// The same for a coroutine whose attempt was superseded by a newer one or ended.
class AttemptSuperseded : public CancelledException {
 public:
  AttemptSuperseded() : CancelledException("attempt superseded during the wait") {}
};

}  // namespace tovrin
