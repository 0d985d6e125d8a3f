#pragma once

#include <QString>
#include <optional>

namespace tovrin {

class ValidationUtils {
 public:
  // The normal form of a domain rule ("*." kept, one leading "." dropped, non-ASCII labels
  // in their "xn--" form), or nothing when the text is not a domain rule.
  static std::optional<QString> tryParseDomain(const QString& text);
  // A single lower-case label of 2 to 63 letters, digits and inner hyphens.
  static bool tryParseFirstLevelDomain(const QString& text);
};

}  // namespace tovrin
