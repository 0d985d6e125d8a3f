#pragma once

#include "data/remote/mobile_api_exception.h"

#include <exception>
#include <optional>

namespace tovrin {

// The user text for a backend failure, in Russian or English. Reads only the code and the
// status, never the server's message. Returns `fallbackMessage` unchanged when no rule matches.
QString localizeMobileApiError(bool russian, const MobileApiException& exception,
                               const std::optional<QString>& fallbackMessage = std::nullopt);

// The user text for any failure of a step that talks to the backend: a backend failure as above
// (`fallback` where no rule matches), anything else `fallback`.
QString localizeFailure(bool russian, std::exception_ptr failure, const QString& fallback);

}  // namespace tovrin
