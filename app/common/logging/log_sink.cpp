/*
 * Hands finished records to the process-wide sink, which prints to standard error until install
 * puts another in its place. The mutex guards the slot that holds the sink, not the sink's own
 * work.
 */
#include "common/logging/log_sink.h"

#include <cstdio>

namespace tovrin {

const char* logLevelName(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
  }
  return "LOG";
}

void StderrLogSink::write(const LogRecord& record) noexcept {
  // One fprintf per part keeps a record's lines together under stdio's own lock.
  std::fprintf(stderr, "[%s] %s (%d) %s\n", record.loggerName.c_str(), logLevelName(record.level),
               static_cast<int>(record.level), record.message.c_str());
  if (record.error) {
    std::fprintf(stderr, "  error: %s\n", record.error->c_str());
  }
  if (record.stackTrace && !record.stackTrace->empty()) {
    std::fprintf(stderr, "  stack: %s\n", record.stackTrace->c_str());
  }
}

std::mutex& LogSinks::mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<LogSink>& LogSinks::slot() {
  static std::shared_ptr<LogSink> sink = std::make_shared<StderrLogSink>();
  return sink;
}

void LogSinks::write(const LogRecord& record) noexcept {
  std::shared_ptr<LogSink> sink;
  {
    // The copied pointer keeps the sink alive if install replaces it meanwhile. Writing after the
    // lock is released lets a sink log or install without deadlock, but also means several threads
    // may be inside one sink at once.
    std::lock_guard lock(mutex());
    sink = slot();
  }
  if (sink) {
    sink->write(record);
  }
}

std::shared_ptr<LogSink> LogSinks::install(std::shared_ptr<LogSink> sink) {
  if (!sink) {
    sink = std::make_shared<StderrLogSink>();
  }
  std::lock_guard lock(mutex());
  // After the swap the parameter holds the earlier sink, ready to be returned.
  std::swap(sink, slot());
  return sink;
}

}  // namespace tovrin
