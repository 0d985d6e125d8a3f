/*
 * Builds the two loggers as function-local statics, created on first use and then shared, each
 * with its own name, masked words and length limit.
 */
#include "common/logging/app_logger.h"

namespace tovrin {

const StructuredLogger& AppLogger::logger() {
  static const StructuredLogger instance(LogPolicy{
      kLoggerName,
      {QStringLiteral("password"), QStringLiteral("authorization"), QStringLiteral("token"),
       QStringLiteral("secret"), QStringLiteral("api_key"), QStringLiteral("apikey")},
      kMaxTextLength});
  return instance;
}

const StructuredLogger& KelvoLogPolicy::logger() {
  // "apiKey" lowers to "apikey", which does not contain "api_key", so both spellings are listed.
  static const StructuredLogger instance(LogPolicy{
      kLoggerName,
      {QStringLiteral("authorization"), QStringLiteral("idempotency"), QStringLiteral("password"),
       QStringLiteral("token"), QStringLiteral("secret"), QStringLiteral("api_key"), QStringLiteral("apikey")},
      kMaxTextLength});
  return instance;
}

}  // namespace tovrin
