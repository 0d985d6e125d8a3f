#pragma once

#include "common/storage/storage_error.h"

namespace tovrin {

// Logs an unusable store file as a warning: where it was, where it went (or that it stayed)
// and why. The stores use it when no other reporter is given.
void logStorageProblem(const StorageProblem& problem);

}  // namespace tovrin
