#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::platform {

// Finds and ends processes by their executable. Only processes of the current user are seen.
class ProcessScanner {
 public:
  virtual ~ProcessScanner() = default;

  // Ids of the current user's processes that run the file at `executable` (its path or, when
  // that is a link or lies behind one, the same file), in the order the system lists them.
  virtual std::vector<int> findByExecutable(const std::string& executable) = 0;
  // The executable path of a process of the current user, or nothing.
  virtual std::optional<std::string> executablePath(int pid) = 0;
  // Ends the process with SIGKILL, but only while it is still the current user's process
  // running `executable`, then waits up to `timeout` for it to end. False when it was skipped.
  virtual bool terminate(int pid, const std::string& executable,
                         std::chrono::milliseconds timeout) = 0;
};

std::unique_ptr<ProcessScanner> createSystemProcessScanner();

}  // namespace tovrin::platform
