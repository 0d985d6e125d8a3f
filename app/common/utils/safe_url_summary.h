#pragma once

#include <QString>
#include <optional>

#include "common/json/json.h"

namespace tovrin {

// What a log may say about an address: scheme, host, path, an explicit port and the names
// of the query parameters, never their values. {"valid": false} for a missing or unreadable one.
Json safeUrlSummary(const std::optional<QString>& url);

}  // namespace tovrin
