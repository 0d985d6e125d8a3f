#pragma once

#include "data/remote/mobile_api_exception.h"

#include <optional>

namespace tovrin {

// The user text for a backend failure, in Russian or English. Reads only the code and the
// status, never the server's message. Returns `fallbackMessage` unchanged when no rule matches.
QString localizeMobileApiError(bool russian, const MobileApiException& exception,
                               const std::optional<QString>& fallbackMessage = std::nullopt);

}  // namespace tovrin
