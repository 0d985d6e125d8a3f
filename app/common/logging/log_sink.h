#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovrin {

// Where finished log records go. The default writes to standard error; tests install a
// recording sink to assert the exact JSON that was written.

enum class LogLevel : int {
  info = 800,
  warning = 900,
  error = 1000,
};

struct LogRecord {
  std::string loggerName;
  LogLevel level = LogLevel::info;
  // JSON text of {"message", "context"?}.
  std::string message;
  // Only for error records; either may be absent.
  std::optional<std::string> error;
  std::optional<std::string> stackTrace;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Must not throw: a failing sink loses the record, never the caller's work.
  virtual void write(const LogRecord& record) noexcept = 0;
};

// One line per record on standard error, error and stack trace on their own lines.
class StderrLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) noexcept override;
};

// The process-wide sink every logger writes to. Thread-safe; records may come from any thread.
class LogSinks {
 public:
  static void write(const LogRecord& record) noexcept;
  // Replaces the sink and gives back the previous one (null restores standard error).
  static std::shared_ptr<LogSink> install(std::shared_ptr<LogSink> sink);

 private:
  static std::mutex& mutex();
  static std::shared_ptr<LogSink>& slot();
};

// Installs a sink for the lifetime of the object, then restores the one before it.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(std::shared_ptr<LogSink> sink) : previous_(LogSinks::install(std::move(sink))) {}
  ~ScopedLogSink() { LogSinks::install(std::move(previous_)); }
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  std::shared_ptr<LogSink> previous_;
};

const char* logLevelName(LogLevel level) noexcept;

}  // namespace tovrin
