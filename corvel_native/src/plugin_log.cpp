#include "plugin_log.h"

#include <cinttypes>
#include <cstdio>

namespace tovrin::corvel_native::detail {

void writeLogLine(LogLevel level, const char* what, const int64_t* number) {
  const char* tag = level == LogLevel::kError ? "error" : level == LogLevel::kWarning ? "warning" : "info";
  // One fprintf per line keeps lines from different threads whole.
  if (number) {
    std::fprintf(stderr, "corvel %s: %s %" PRId64 "\n", tag, what, *number);
  } else {
    std::fprintf(stderr, "corvel %s: %s\n", tag, what);
  }
}

}  // namespace tovrin::corvel_native::detail
