/*
 * Turns a message and its JSON context into a record and passes it to LogSinks. The three level
 * methods go through log, which has formatRecord build the JSON text. There the context is
 * replaced by the copy that sanitize makes by walking it recursively; masking and cutting apply to
 * the context alone.
 */
#include "common/logging/structured_logger.h"

#include "common/text/text.h"

namespace tovrin {

namespace {

constexpr char16_t kEllipsis = u'\u2026';

}  // namespace

// Rethrowing is the way to learn what the pointer holds. The inner try is there because copying
// what() into a string can itself throw.
std::string describeException(const std::exception_ptr& error) noexcept {
  if (!error) {
    return "null";
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    try {
      return e.what();
    } catch (...) {
      return "exception";
    }
  } catch (...) {
    return "unknown exception";
  }
}

// A null pointer leaves the text absent, where describeException would give "null".
LogError::LogError(const std::exception_ptr& error) {
  if (error) {
    text_ = describeException(error);
  }
}

StructuredLogger::StructuredLogger(LogPolicy policy) : policy_(std::move(policy)) {}

// Matches by substring: "accessToken" lowers to "accesstoken", which contains "token". Only the
// key is lowered, so a policy word with a capital letter would never match.
bool StructuredLogger::isSensitive(std::string_view key) const {
  const QString lower = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())).toLower();
  for (const QString& word : policy_.sensitiveWords) {
    if (lower.contains(word)) {
      return true;
    }
  }
  return false;
}

nlohmann::ordered_json StructuredLogger::cutText(const std::string& value) const {
  // UTF-8 never has fewer bytes than UTF-16 units, so short texts skip the conversion.
  if (static_cast<qsizetype>(value.size()) <= policy_.maxTextLength) {
    return value;
  }
  // A Cyrillic letter takes two bytes but one UTF-16 unit: with a limit of 800, 500 such letters
  // are 1000 bytes and still come back whole.
  const QString wide = QString::fromStdString(value);
  if (wide.size() <= policy_.maxTextLength) {
    return value;
  }
  // A surrogate pair is never split: half of one would not survive UTF-8.
  QString shortened = text::truncateUtf16(wide, policy_.maxTextLength);
  // Added after the cut, so a shortened text may be one unit longer than the limit.
  shortened.append(QChar(kEllipsis));
  return shortened.toStdString();
}

nlohmann::ordered_json StructuredLogger::sanitizeValue(const nlohmann::ordered_json& value,
                                                       const std::string* key) const {
  // Tested before the type, so an object or array under a sensitive key is replaced whole and
  // nothing inside it is visited.
  if (key && isSensitive(*key)) {
    return "***";
  }
  if (value.is_object()) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    for (const auto& [entryKey, entryValue] : value.items()) {
      const std::string k = entryKey;
      result[k] = sanitizeValue(entryValue, &k);
    }
    return result;
  }
  if (value.is_array()) {
    nlohmann::ordered_json result = nlohmann::ordered_json::array();
    for (const auto& element : value) {
      // Elements have no key to test, but objects among them still get their own keys checked.
      result.push_back(sanitizeValue(element, nullptr));
    }
    return result;
  }
  if (value.is_string()) {
    return cutText(value.get_ref<const std::string&>());
  }
  return value;
}

nlohmann::ordered_json StructuredLogger::sanitize(const nlohmann::ordered_json& value) const {
  return sanitizeValue(value, nullptr);
}

std::string StructuredLogger::formatRecord(const std::string& message,
                                           const nlohmann::ordered_json& context) const {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["message"] = message;
  // Null, {} and [] leave the field out; a plain scalar does not count as empty and is kept.
  if (!context.is_null() && !context.empty()) {
    record["context"] = sanitize(context);
  }
  // Invalid UTF-8 is replaced instead of failing the record.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void StructuredLogger::log(LogLevel level, const std::string& message, const nlohmann::ordered_json& context,
                           const std::optional<std::string>& error,
                           const std::optional<std::string>& stackTrace) const noexcept {
  // Building the record allocates and may throw, and an exception leaving this noexcept method
  // would end the process.
  try {
    LogRecord record;
    record.loggerName = policy_.loggerName;
    record.level = level;
    record.message = formatRecord(message, context);
    record.error = error;
    record.stackTrace = stackTrace;
    LogSinks::write(record);
  } catch (...) {
    // Out of memory while building a record: the record is lost, the caller goes on.
  }
}

void StructuredLogger::info(const LogMessage& message, const nlohmann::ordered_json& context) const noexcept {
  log(LogLevel::info, message.text(), context, std::nullopt, std::nullopt);
}

void StructuredLogger::warning(const LogMessage& message, const nlohmann::ordered_json& context) const noexcept {
  log(LogLevel::warning, message.text(), context, std::nullopt, std::nullopt);
}

void StructuredLogger::error(const LogMessage& message, const LogError& error,
                             const nlohmann::ordered_json& context,
                             const std::optional<std::string>& stackTrace) const noexcept {
  log(LogLevel::error, message.text(), context, error.text(), stackTrace);
}

}  // namespace tovrin
