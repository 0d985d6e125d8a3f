/*
 * Simulates starting, stopping and finding processes without running any. The launcher creates a
 * shared state for each start and keeps it, while the FakeProcess it hands out acts on that same
 * state, so a change through either is seen by both. The scanner merges the launcher's running
 * processes with those added by hand. Each state, the launcher and the scanner has its own mutex.
 */
#include "platform/fake_process.h"

namespace tovrin::platform::fake {

bool FakeProcessState::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void FakeProcessState::setExitOnBreak(bool exits) {
  std::lock_guard lock(mutex_);
  exitOnBreak_ = exits;
}

void FakeProcessState::exitNow() {
  std::lock_guard lock(mutex_);
  running_ = false;
}

int FakeProcessState::breaks() const {
  std::lock_guard lock(mutex_);
  return breaks_;
}

int FakeProcessState::terminations() const {
  std::lock_guard lock(mutex_);
  return terminations_;
}

std::vector<std::chrono::milliseconds> FakeProcessState::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

bool FakeProcess::waitFor(std::chrono::milliseconds timeout) {
  std::lock_guard lock(state_->mutex_);
  // The timeout is recorded even if the process has already ended; the result is true once it is
  // no longer running.
  state_->waits_.push_back(timeout);
  return !state_->running_;
}

void FakeProcess::sendConsoleBreak() {
  std::lock_guard lock(state_->mutex_);
  // A break sent after the exit is not counted.
  if (!state_->running_) return;
  ++state_->breaks_;
  // With exitOnBreak_ off the break is counted but the process keeps running, so a caller has to
  // go on to terminate().
  if (state_->exitOnBreak_) state_->running_ = false;
}

void FakeProcess::terminate() {
  std::lock_guard lock(state_->mutex_);
  if (!state_->running_) return;
  ++state_->terminations_;
  state_->running_ = false;
}

ProcessStartResult FakeProcessLauncher::start(const ProcessSpec& spec) {
  std::lock_guard lock(mutex_);
  // The error stays in force for every start until it is set back to 0; a failed start uses no pid
  // and adds nothing to started_.
  if (failWith_ != 0) return failWith_;
  auto state = std::make_shared<FakeProcessState>(nextPid_++, spec);
  // The setting is copied into the new state, so changing it on the launcher later leaves
  // processes already started as they were.
  state->setExitOnBreak(exitOnBreak_);
  started_.push_back(state);
  return std::unique_ptr<Process>(std::make_unique<FakeProcess>(state));
}

void FakeProcessLauncher::failNextStartsWith(int error) {
  std::lock_guard lock(mutex_);
  failWith_ = error;
}

void FakeProcessLauncher::setExitOnBreak(bool exits) {
  std::lock_guard lock(mutex_);
  exitOnBreak_ = exits;
}

std::vector<std::shared_ptr<FakeProcessState>> FakeProcessLauncher::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::shared_ptr<FakeProcessState> FakeProcessLauncher::last() const {
  std::lock_guard lock(mutex_);
  return started_.empty() ? nullptr : started_.back();
}

std::vector<int> FakeProcessLauncher::runningPids(const std::string& program) const {
  std::lock_guard lock(mutex_);
  std::vector<int> pids;
  for (const auto& p : started_) {
    // running() takes the state's mutex while the launcher's is held. The order is launcher first,
    // then state, so state code must not call back into the launcher.
    if (p->spec().program == program && p->running()) pids.push_back(p->pid());
  }
  return pids;
}

std::vector<int> FakeProcessScanner::findByExecutable(const std::string& executable) {
  // The launcher is asked before this object's mutex is taken, so the two locks are never held
  // together here.
  std::vector<int> pids = launcher_ ? launcher_->runningPids(executable) : std::vector<int>{};
  std::lock_guard lock(mutex_);
  ++scans_;
  for (const auto& [pid, other] : others_) {
    if (other.executable == executable) pids.push_back(pid);
  }
  return pids;
}

std::shared_ptr<FakeProcessState> FakeProcessScanner::launched(int pid) const {
  if (!launcher_) return nullptr;
  // started() returns a copy of the list, so the launcher's mutex is free again during the loop.
  for (const auto& p : launcher_->started()) {
    if (p->pid() == pid && p->running()) return p;
  }
  return nullptr;
}

std::optional<std::string> FakeProcessScanner::executablePath(int pid) {
  // A running launched process hides one added by hand under the same pid; once it exits, the
  // added entry shows again.
  if (const auto p = launched(pid)) return p->spec().program;
  std::lock_guard lock(mutex_);
  const auto it = others_.find(pid);
  if (it == others_.end()) return std::nullopt;
  return it->second.executable;
}

std::optional<ProcessIdentity> FakeProcessScanner::identify(int pid, const std::string& executable) {
  if (const auto p = launched(pid)) {
    if (p->spec().program != executable) return std::nullopt;
    // The first process, pid 4000, is identified as {4000, 4000}.
    return ProcessIdentity{pid, static_cast<std::uint64_t>(pid)};
  }
  std::lock_guard lock(mutex_);
  const auto it = others_.find(pid);
  if (it == others_.end() || it->second.executable != executable) return std::nullopt;
  return ProcessIdentity{pid, it->second.startTime};
}

std::optional<std::vector<std::string>> FakeProcessScanner::arguments(int pid) {
  if (const auto p = launched(pid)) return p->spec().arguments;
  std::lock_guard lock(mutex_);
  const auto it = others_.find(pid);
  if (it == others_.end()) return std::nullopt;
  return it->second.arguments;
}

bool FakeProcessScanner::terminate(const ProcessIdentity& process, const std::string& executable,
                                   std::chrono::milliseconds) {
  // An empty identify() result equals no identity, so an unknown pid, another executable or a
  // different identity returns false and nothing is recorded.
  if (identify(process.pid, executable) != process) return false;
  // This ends the process through exitNow(), so its terminations() count does not rise; the kill
  // shows in terminated() instead.
  if (const auto p = launched(process.pid)) p->exitNow();
  std::lock_guard lock(mutex_);
  others_.erase(process.pid);
  terminated_.push_back(process.pid);
  return true;
}

void FakeProcessScanner::add(int pid, std::string executable, std::vector<std::string> arguments,
                             std::uint64_t startTime) {
  std::lock_guard lock(mutex_);
  // Adding a pid again replaces its earlier entry.
  others_[pid] = Other{std::move(executable), std::move(arguments), startTime};
}

std::vector<int> FakeProcessScanner::terminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

int FakeProcessScanner::scans() const {
  std::lock_guard lock(mutex_);
  return scans_;
}

}  // namespace tovrin::platform::fake
