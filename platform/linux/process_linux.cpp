#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace tovrin::platform {
namespace {

using namespace std::chrono_literals;

// Fallback poll step when the kernel offers no pidfd.
constexpr auto kWaitPollStep = 5ms;

int openPidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

class LinuxProcess final : public Process {
 public:
  LinuxProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~LinuxProcess() override {
    isRunning();  // reap it if it has already ended
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  int pid() const override { return pid_; }

  bool isRunning() override {
    if (exited_) return false;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // ECHILD: someone else reaped it (or SIGCHLD is ignored by the host).
    if (r == pid_ || (r < 0 && errno == ECHILD)) exited_ = true;
    return !exited_;
  }

  bool waitFor(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
      } else {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kWaitPollStep)));
      }
    }
    return true;
  }

  void sendConsoleBreak() override {
    if (isRunning()) ::kill(-pid_, SIGINT);
  }

  void terminate() override {
    // Safe by pid: an unreaped child's id cannot be reused.
    if (isRunning()) ::kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  int pidfd_;
  bool exited_ = false;
};

class LinuxProcessLauncher final : public ProcessLauncher {
 public:
  ProcessStartResult start(const ProcessSpec& spec) override {
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const auto& a : spec.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* cwd = spec.workingDirectory.empty() ? nullptr : spec.workingDirectory.c_str();

    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return errno;
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();

    const ChildSetup setup{argv.data(), cwd, errPipe[1], devNull, parent};
    const pid_t pid = spawnChild(setup);
    if (pid < 0) {
      const int err = errno;
      ::close(errPipe[0]);
      ::close(errPipe[1]);
      if (devNull >= 0) ::close(devNull);
      return err;
    }

    // Also set in the parent, so a console break sent right away finds the group.
    ::setpgid(pid, pid);
    ::close(errPipe[1]);
    if (devNull >= 0) ::close(devNull);
    int childErr = 0;
    ssize_t n;
    do {
      n = ::read(errPipe[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(errPipe[0]);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return childErr;
    }
    return std::unique_ptr<Process>(std::make_unique<LinuxProcess>(pid, openPidfd(pid)));
  }

 private:
  struct ChildSetup {
    char* const* argv;
    const char* cwd;
    int errFd;
    int devNull;
    pid_t parent;
  };

  // vfork: no copy of the client's page tables, so starting costs the same in a large process.
  // The child only runs async-signal-safe calls until exec, as vfork requires.
  // All signals stay blocked around it, so no handler of the client runs in the child.
  [[gnu::noinline]] static pid_t spawnChild(const ChildSetup& setup) {
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::vfork();
    if (pid == 0) runChild(setup);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
  }

  [[noreturn]] static void runChild(const ChildSetup& setup) {
    const int errFd = setup.errFd;
    auto fail = [errFd] {
      const int err = errno;
      [[maybe_unused]] auto ignored = ::write(errFd, &err, sizeof err);
      ::_exit(127);
    };
    ::setpgid(0, 0);
    // The tunnel must not outlive the client.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    if (::getppid() != setup.parent) ::_exit(127);
    // Ignored signals and the mask survive exec; the tunnel must see the break. Handlers are
    // reset before unblocking, so none of the client's runs here.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The tunnel gets neither the client's input nor its output: what it prints (a debug log,
    // perhaps) must not end up in the client's streams or terminal.
    if (setup.devNull >= 0) {
      ::dup2(setup.devNull, STDIN_FILENO);
      ::dup2(setup.devNull, STDOUT_FILENO);
      ::dup2(setup.devNull, STDERR_FILENO);
    }
    // No descriptor of the client leaks into the tunnel.
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
    if (setup.cwd && ::chdir(setup.cwd) != 0) fail();
    ::execv(setup.argv[0], setup.argv);
    fail();
    ::_exit(127);
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> createSystemProcessLauncher() {
  return std::make_unique<LinuxProcessLauncher>();
}

}  // namespace tovrin::platform
