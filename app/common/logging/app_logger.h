#pragma once

#include "common/logging/structured_logger.h"

namespace tovrin {

// The application's logger, "tovrin_connect.app". Use the static calls, or keep a
// reference per file (`const StructuredLogger& log = AppLogger::logger();`).
class AppLogger {
 public:
  static constexpr const char* kLoggerName = "tovrin_connect.app";
  static constexpr qsizetype kMaxTextLength = 800;

  static const StructuredLogger& logger();

  static void info(const LogMessage& message, const nlohmann::ordered_json& context = {}) noexcept {
    logger().info(message, context);
  }
  static void warning(const LogMessage& message, const nlohmann::ordered_json& context = {}) noexcept {
    logger().warning(message, context);
  }
  static void error(const LogMessage& message, const LogError& error = {},
                    const nlohmann::ordered_json& context = {},
                    const std::optional<std::string>& stackTrace = std::nullopt) noexcept {
    logger().error(message, error, context, stackTrace);
  }
};

// The API client's logger, "tovrin_connect.kelvo": masks "idempotency" keys too and cuts at 600.
class KelvoLogPolicy {
 public:
  static constexpr const char* kLoggerName = "tovrin_connect.kelvo";
  static constexpr qsizetype kMaxTextLength = 600;
  static const StructuredLogger& logger();
};

}  // namespace tovrin
