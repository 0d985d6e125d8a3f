#pragma once

#include <exception>
#include <functional>
#include <string_view>

namespace tovrin {

// Where failures that no caller can take end up: the program's one guarded zone. One
// process-wide handler, set once at start-up (to the logger) and reset by tests.
class GuardedZone {
 public:
  using Handler = std::function<void(std::string_view what, std::exception_ptr error)>;
  static void setHandler(Handler handler);
  static void resetHandler();
  static void report(std::string_view what, std::exception_ptr error) noexcept;
};

}  // namespace tovrin
