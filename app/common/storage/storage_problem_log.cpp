/*
 * Turns a StorageProblem into one warning whose wording follows keptInMemory: a file left in place
 * is logged without a set-aside path, a moved one with both its old and its new place.
 */
#include "common/storage/storage_problem_log.h"

#include "common/logging/app_logger.h"

namespace tovrin {

void logStorageProblem(const StorageProblem& problem) {
  if (problem.keptInMemory) {
    AppLogger::warning("Storage file unusable and left untouched; running in memory without saving",
                       {{"file", problem.file.toStdString()}, {"reason", problem.reason.toStdString()}});
    return;
  }
  AppLogger::warning("Damaged storage file set aside; starting empty",
                     {{"file", problem.file.toStdString()},
                      {"set_aside_as", problem.setAsidePath.toStdString()},
                      {"reason", problem.reason.toStdString()}});
}

}  // namespace tovrin
