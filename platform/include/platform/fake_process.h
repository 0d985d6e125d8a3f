#pragma once

#include "platform/process.h"
#include "platform/process_scan.h"

#include <map>
#include <mutex>

namespace tovrin::platform::fake {

// What a test sees of one started fake process; shared with the Process handed out.
class FakeProcessState {
 public:
  explicit FakeProcessState(int pid, ProcessSpec spec) : pid_(pid), spec_(std::move(spec)) {}

  int pid() const { return pid_; }
  const ProcessSpec& spec() const { return spec_; }
  bool running() const;
  void setExitOnBreak(bool exits);
  void exitNow();  // the process ends by itself
  int breaks() const;
  int terminations() const;
  std::vector<std::chrono::milliseconds> waits() const;

 private:
  friend class FakeProcess;
  mutable std::mutex mutex_;
  int pid_;
  ProcessSpec spec_;
  bool running_ = true;
  bool exitOnBreak_ = true;
  int breaks_ = 0;
  int terminations_ = 0;
  std::vector<std::chrono::milliseconds> waits_;
};

// A Process whose waits return at once: time passes only where the test says so.
class FakeProcess final : public Process {
 public:
  explicit FakeProcess(std::shared_ptr<FakeProcessState> state) : state_(std::move(state)) {}
  int pid() const override { return state_->pid(); }
  bool isRunning() override { return state_->running(); }
  bool waitFor(std::chrono::milliseconds timeout) override;
  void sendConsoleBreak() override;
  void terminate() override;

 private:
  std::shared_ptr<FakeProcessState> state_;
};

class FakeProcessLauncher final : public ProcessLauncher {
 public:
  ProcessStartResult start(const ProcessSpec& spec) override;

  void failNextStartsWith(int error);  // 0: starts succeed again
  void setExitOnBreak(bool exits);     // for processes started from now on
  std::vector<std::shared_ptr<FakeProcessState>> started() const;
  std::shared_ptr<FakeProcessState> last() const;
  std::vector<int> runningPids(const std::string& program) const;

 private:
  mutable std::mutex mutex_;
  int failWith_ = 0;
  bool exitOnBreak_ = true;
  int nextPid_ = 4000;
  std::vector<std::shared_ptr<FakeProcessState>> started_;
};

// Processes by executable: those added by hand plus the running ones of a fake launcher. A
// launched process started at tick `pid`; one added by hand when the test says.
class FakeProcessScanner final : public ProcessScanner {
 public:
  explicit FakeProcessScanner(const FakeProcessLauncher* launcher = nullptr)
      : launcher_(launcher) {}

  std::vector<int> findByExecutable(const std::string& executable) override;
  std::optional<std::string> executablePath(int pid) override;
  std::optional<ProcessIdentity> identify(int pid, const std::string& executable) override;
  std::optional<std::vector<std::string>> arguments(int pid) override;
  bool terminate(const ProcessIdentity& process, const std::string& executable,
                 std::chrono::milliseconds timeout) override;

  void add(int pid, std::string executable, std::vector<std::string> arguments = {},
           std::uint64_t startTime = 1);
  std::vector<int> terminated() const;
  // Whole-system scans (findByExecutable) so far.
  int scans() const;

 private:
  struct Other {
    std::string executable;
    std::vector<std::string> arguments;
    std::uint64_t startTime;
  };
  std::shared_ptr<FakeProcessState> launched(int pid) const;

  mutable std::mutex mutex_;
  const FakeProcessLauncher* launcher_;
  std::map<int, Other> others_;
  std::vector<int> terminated_;
  int scans_ = 0;
};

}  // namespace tovrin::platform::fake
