#pragma once

#include "common/json/json.h"
#include "common/time/instant.h"

#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace tovrin {

// The whitelist every diagnostic event, report context and report metadata passes before it is
// kept or sent: unknown keys are dropped, each known key keeps only a value of its exact type and
// shape, so free text (addresses, tokens, messages) never reaches the journal. Pure functions,
// safe on any thread.
class DiagnosticSanitizer {
 public:
  static constexpr std::chrono::seconds kDefaultLookback{1800};
  static constexpr std::chrono::seconds kFutureTolerance{60};

  // The kept event, or none when its name is unknown or its time lies outside
  // [now - lookback, now + 60 s]. An event without a text "at" is stamped with `now`.
  static std::optional<Json> sanitizeEvent(const Json& event, Instant now,
                                           std::chrono::seconds lookback = kDefaultLookback);
  static Json sanitizeNetwork(const Json& network, Instant reference);
  static std::optional<QString> sanitizeOperator(const Json& value);
  static Json sanitizeContext(const Json& context, Instant reference);
  static Json sanitizeMetadata(const Json& payload);

  // The report shape older backends accept.
  static Json legacyProjection(const Json& payload, Instant now);
  // Whether `payload` holds fields that the older shape lacks.
  static bool hasNewMetadata(const Json& payload);

  static bool isUuid(QStringView text);
  static bool isUlid(QStringView text);
  static bool isOwner(QStringView text);

  // UTC ISO 8601 with milliseconds (microseconds when there are any) and "Z".
  static std::string formatTime(Instant t);
  // ISO 8601; text without a zone is local time.
  static std::optional<Instant> parseTime(const Json& value);
};

}  // namespace tovrin
