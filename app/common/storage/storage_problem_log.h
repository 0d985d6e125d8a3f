#pragma once

#include "common/storage/storage_error.h"

namespace tovrin {

// Logs a damaged store file as a warning: where it was, where it went and why. The
// stores use it when no other reporter is given.
void logStorageProblem(const StorageProblem& problem);

}  // namespace tovrin
