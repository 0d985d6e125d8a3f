#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::platform {

// One process as the system knows it now. The id alone is reused once the process has gone;
// together with the moment it started it names that one process for as long as it runs.
struct ProcessIdentity {
  int pid = 0;
  std::uint64_t startTime = 0;  // in the system's clock ticks since boot
  bool operator==(const ProcessIdentity&) const = default;
};

// Finds and ends processes by their executable. Only processes of the current user are seen.
class ProcessScanner {
 public:
  virtual ~ProcessScanner() = default;

  // Ids of the current user's processes that run the file at `executable` (its path or, when
  // that is a link or lies behind one, the same file), in the order the system lists them.
  virtual std::vector<int> findByExecutable(const std::string& executable) = 0;
  // The executable path of a process of the current user, or nothing.
  virtual std::optional<std::string> executablePath(int pid) = 0;
  // The identity of the current user's process `pid` while it runs `executable`, or nothing.
  virtual std::optional<ProcessIdentity> identify(int pid, const std::string& executable) = 0;
  // The arguments (without the program) of a current user's process, or nothing.
  virtual std::optional<std::vector<std::string>> arguments(int pid) = 0;
  // Ends the process with SIGKILL, but only while it is still `process` (same id and start) of
  // the current user running `executable`, then waits up to `timeout` for it to end. False when
  // it was skipped or did not end in time.
  virtual bool terminate(const ProcessIdentity& process, const std::string& executable,
                         std::chrono::milliseconds timeout) = 0;
};

std::unique_ptr<ProcessScanner> createSystemProcessScanner();

}  // namespace tovrin::platform
