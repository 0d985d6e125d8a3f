#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tovrin::platform {

// A child process started by ProcessLauncher. Not thread-safe: callers serialise access.
class Process {
 public:
  virtual ~Process() = default;

  virtual int pid() const = 0;
  // True while the process has not exited. Reaps it once it has.
  virtual bool isRunning() = 0;
  // Waits up to `timeout` for the process to exit; true when it has exited.
  virtual bool waitFor(std::chrono::milliseconds timeout) = 0;
  // The console break: SIGINT to the process group. Nothing once the process has exited.
  virtual void sendConsoleBreak() = 0;
  // Forced end: SIGKILL. Nothing once the process has exited.
  virtual void terminate() = 0;
};

struct ProcessSpec {
  std::string program;  // absolute path, run as is (no shell, no PATH search)
  std::vector<std::string> arguments;  // argv[1..]
  std::string workingDirectory;        // empty: the caller's
};

// Either the started process or the system error number of the failed start.
using ProcessStartResult = std::variant<std::unique_ptr<Process>, int>;

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts the program in a process group of its own, with /dev/null as its standard input,
  // output and error. The child is tied to the caller's life: it gets SIGKILL when the thread
  // that started it ends (a crash backstop; an orderly end stops it first), so start it from a
  // long-lived thread.
  virtual ProcessStartResult start(const ProcessSpec& spec) = 0;
};

std::unique_ptr<ProcessLauncher> createSystemProcessLauncher();

}  // namespace tovrin::platform
