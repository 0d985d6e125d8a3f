#include "common/storage/storage_problem_log.h"

#include "common/logging/app_logger.h"

namespace tovrin {

void logStorageProblem(const StorageProblem& problem) {
  AppLogger::warning("Damaged storage file set aside; starting empty",
                     {{"file", problem.file.toStdString()},
                      {"set_aside_as", problem.setAsidePath.toStdString()},
                      {"reason", problem.reason.toStdString()}});
}

}  // namespace tovrin
