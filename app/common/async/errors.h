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

}  // namespace tovrin
