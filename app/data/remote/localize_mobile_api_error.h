#pragma once

#include "data/remote/mobile_api_exception.h"

#include <exception>
#include <optional>

namespace tovrin {

// The user text for a backend failure, in Russian or English. Reads only the code and the
// status, never the server's message. Returns `fallbackMessage` unchanged when no rule matches.
QString localizeMobileApiError(bool russian, const MobileApiException& exception,
                               const std::optional<QString>& fallbackMessage = std::nullopt);

// Where this computer's disk refused a store (the file, or empty when the store has none), when
// `failure` is such a failure: full, read-only, failing, or the credential store without its key.
std::optional<QString> storageFailureLocation(std::exception_ptr failure);

// The one text for a failure of this computer's disk, naming `location` when there is one. It says
// what to do about the disk, never to try the request again as if the network were at fault.
QString storageFailureText(bool russian, const QString& location);
// That text for `failure`, or none when it is not the disk's.
std::optional<QString> localizeStorageFailure(bool russian, std::exception_ptr failure);

// The user text for any failure of a step that talks to the backend or the stores: a failure of
// the disk as above, a backend failure as above (`fallback` where no rule matches), anything
// else `fallback`.
QString localizeFailure(bool russian, std::exception_ptr failure, const QString& fallback);

}  // namespace tovrin
