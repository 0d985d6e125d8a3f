#pragma once

#include <QString>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/log_sink.h"

namespace tovrin {

// A message text in any of the string types the code base uses; kept as UTF-8.
class LogMessage {
 public:
  LogMessage(const char* text) : text_(text ? text : "") {}
  LogMessage(std::string text) : text_(std::move(text)) {}
  LogMessage(std::string_view text) : text_(text) {}
  LogMessage(const QString& text) : text_(text.toStdString()) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The error part of an error record: an exception's text, a plain text, or nothing.
class LogError {
 public:
  LogError() = default;
  LogError(std::nullopt_t) {}
  LogError(const std::exception& error) : text_(error.what()) {}
  LogError(const std::exception_ptr& error);
  LogError(const char* text) : text_(text ? std::optional<std::string>(text) : std::nullopt) {}
  LogError(std::string text) : text_(std::move(text)) {}
  LogError(const QString& text) : text_(text.toStdString()) {}
  const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<std::string> text_;
};

// The text form of a caught exception; never throws.
std::string describeException(const std::exception_ptr& error) noexcept;

// What a logger masks and cuts.
struct LogPolicy {
  std::string loggerName;
  // A context key is masked when its lower-case form contains any of these.
  std::vector<QString> sensitiveWords;
  // Texts longer than this many UTF-16 units are cut and end in "…".
  qsizetype maxTextLength = 800;
};

// A named structured logger with redaction built in: every record is one JSON object
// {"message", "context"?} whose context has secret-looking keys masked and long texts cut.
// Logging never throws and never changes the caller's context.
class StructuredLogger {
 public:
  explicit StructuredLogger(LogPolicy policy);

  void info(const LogMessage& message, const nlohmann::ordered_json& context = {}) const noexcept;
  void warning(const LogMessage& message, const nlohmann::ordered_json& context = {}) const noexcept;
  void error(const LogMessage& message, const LogError& error = {},
             const nlohmann::ordered_json& context = {},
             const std::optional<std::string>& stackTrace = std::nullopt) const noexcept;

  // The JSON text a record carries; exposed for tests and benchmarks.
  std::string formatRecord(const std::string& message, const nlohmann::ordered_json& context) const;
  nlohmann::ordered_json sanitize(const nlohmann::ordered_json& value) const;
  bool isSensitive(std::string_view key) const;

  const LogPolicy& policy() const { return policy_; }

 private:
  void log(LogLevel level, const std::string& message, const nlohmann::ordered_json& context,
           const std::optional<std::string>& error, const std::optional<std::string>& stackTrace) const noexcept;
  nlohmann::ordered_json sanitizeValue(const nlohmann::ordered_json& value, const std::string* key) const;
  nlohmann::ordered_json cutText(const std::string& value) const;

  LogPolicy policy_;
};

}  // namespace tovrin
