#include "platform/process_scan.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tovrin::platform {
namespace {

bool isPidName(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The executable of a process owned by the current user; `comm` would truncate the name.
std::optional<std::string> ownExecutable(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink((dir + "/exe").c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// Whether a process of the current user runs `executable`: the same path, or the same file
// reached another way (a link to the program, a linked folder on the way), by device and inode.
bool runsExecutable(int pid, const std::string& executable) {
  const auto path = ownExecutable(pid);
  if (!path) return false;
  if (*path == executable) return true;
  struct stat running {};
  struct stat wanted {};
  return ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) == 0 &&
         ::stat(executable.c_str(), &wanted) == 0 && running.st_dev == wanted.st_dev &&
         running.st_ino == wanted.st_ino;
}

// When the process started, in clock ticks since boot: field 22 of /proc/<pid>/stat. The name in
// field 2 may hold blanks and parentheses, so the fields are counted after its last ')'.
std::optional<std::uint64_t> startTimeOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(nameEnd + 1));
  std::string field;
  constexpr int kStartTimeAfterName = 20;  // fields 3 to 22
  for (int i = 0; i < kStartTimeAfterName; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
  if (end == field.c_str() || *end != '\0') return std::nullopt;
  return ticks;
}

std::optional<ProcessIdentity> identityOf(int pid, const std::string& executable) {
  if (!runsExecutable(pid, executable)) return std::nullopt;
  const auto started = startTimeOf(pid);
  if (!started) return std::nullopt;
  return ProcessIdentity{pid, *started};
}

class LinuxProcessScanner final : public ProcessScanner {
 public:
  // Runs several times a second while a connection changes: one stat per process, relative to
  // /proc, compares the running file with the wanted one; only a match is looked at further.
  std::vector<int> findByExecutable(const std::string& executable) override {
    std::vector<int> found;
    struct stat wanted {};
    const bool known = ::stat(executable.c_str(), &wanted) == 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const int procFd = ::dirfd(proc);
    while (const dirent* e = ::readdir(proc)) {
      if (!isPidName(e->d_name)) continue;
      const int pid = std::atoi(e->d_name);
      struct stat running {};
      const bool sameFile = known && ::fstatat(procFd, (std::string(e->d_name) + "/exe").c_str(), &running, 0) == 0 &&
                            running.st_dev == wanted.st_dev && running.st_ino == wanted.st_ino;
      // Without the file on disk only the path can match.
      if ((sameFile || !known) && runsExecutable(pid, executable)) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
  }

  std::optional<std::string> executablePath(int pid) override { return ownExecutable(pid); }

  std::optional<ProcessIdentity> identify(int pid, const std::string& executable) override {
    return identityOf(pid, executable);
  }

  std::optional<std::vector<std::string>> arguments(int pid) override {
    if (!ownExecutable(pid)) return std::nullopt;
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    if (!cmdline) return std::nullopt;
    std::vector<std::string> out;
    std::string arg;
    bool program = true;
    while (std::getline(cmdline, arg, '\0')) {
      if (!program) out.push_back(arg);
      program = false;
    }
    return out;
  }

  bool terminate(const ProcessIdentity& process, const std::string& executable,
                 std::chrono::milliseconds timeout) override {
    // The pidfd pins the process: the check and the signal reach the same one, and a process
    // that took over a freed id is told apart by its start.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
    if (fd < 0) return false;
    bool ended = false;
    if (identityOf(process.pid, executable) == process &&
        ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0) {
      pollfd p{fd, POLLIN, 0};
      int r;
      do {
        r = ::poll(&p, 1, static_cast<int>(timeout.count()));
      } while (r < 0 && errno == EINTR);
      ended = r > 0;  // readable only once the process has gone; 0 is the time-out
    }
    ::close(fd);
    return ended;
  }
};

}  // namespace

std::unique_ptr<ProcessScanner> createSystemProcessScanner() {
  return std::make_unique<LinuxProcessScanner>();
}

}  // namespace tovrin::platform
