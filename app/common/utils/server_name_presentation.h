#pragma once

#include <QString>
#include <optional>

namespace tovrin {

// A country flag is a pair of regional-indicator symbols (U+1F1E6..U+1F1FF) at the start of
// a server name.

// The flag at the start of the trimmed name, or nothing.
std::optional<QString> extractLeadingFlagEmoji(const QString& name);
// "DE" for the German flag; nothing unless the text is exactly one flag (not trimmed).
std::optional<QString> countryCodeFromFlagEmoji(const std::optional<QString>& flag);
// The trimmed name without its leading flag and the blanks after it; a name that is only a
// flag is kept whole.
QString serverDisplayNameWithoutLeadingFlag(const QString& name);

}  // namespace tovrin
