#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrin::corvel_native {

enum class LogLevel { kInfo, kWarning, kError };

namespace detail {
void writeLogLine(LogLevel level, const char* what, const int64_t* number);
}

// The plug-in's own log on stderr. It takes only a string literal and an optional number, so
// configuration text, passwords and paths cannot reach it by accident.
template <std::size_t N>
void pluginLog(LogLevel level, const char (&what)[N]) {
  detail::writeLogLine(level, what, nullptr);
}

template <std::size_t N>
void pluginLog(LogLevel level, const char (&what)[N], int64_t number) {
  detail::writeLogLine(level, what, &number);
}

}  // namespace tovrin::corvel_native
