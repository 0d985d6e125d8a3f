/*
 * Turns one run of a disk operation into a list of single faults: stepsOf counts the steps of each
 * kind, and inject arms one of those faults for a later run. That run has to take the same steps
 * for the fault to hit.
 */
#include "support/file_faults.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace tovrin::testsupport {
namespace {

constexpr std::array kErrors = {ENOSPC, EACCES, EIO};
constexpr std::array kOps = {platform::FileOp::Read, platform::FileOp::Write, platform::FileOp::Sync,
                             platform::FileOp::Rename, platform::FileOp::Delete};

}  // namespace

const char* nameOf(platform::FileOp op) {
  switch (op) {
    case platform::FileOp::Read:
      return "read";
    case platform::FileOp::Write:
      return "write";
    case platform::FileOp::Sync:
      return "sync";
    case platform::FileOp::Rename:
      return "rename";
    case platform::FileOp::Delete:
      return "delete";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, const StepFault& fault) {
  return out << nameOf(fault.op) << " #" << fault.n << " failing with " << std::strerror(fault.error);
}

std::vector<StepFault> stepsOf(platform::FaultyFileSystem& files, const std::function<void()>& operation) {
  files.resetCounts();
  operation();
  std::vector<StepFault> faults;
  // Runs on across the kinds instead of restarting for each. Two reads, a write and a sync give
  // ENOSPC, EACCES, EIO and ENOSPC again.
  std::size_t turn = 0;
  for (platform::FileOp op : kOps) {
    for (int n = 1; n <= files.count(op); ++n) faults.push_back({op, n, kErrors[turn++ % kErrors.size()]});
  }
  files.resetCounts();
  return faults;
}

void inject(platform::FaultyFileSystem& files, const StepFault& fault) {
  files.failNth(fault.op, fault.n, fault.error);
}

}  // namespace tovrin::testsupport
