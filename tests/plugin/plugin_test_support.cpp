#include "plugin_test_support.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>
#include <utility>

#include <fstream>
#include <sstream>

namespace tovrin::corvel_native::testing {
namespace {
using namespace std::chrono_literals;
// Real-time bound on any wait of a test: long enough for a loaded machine, short of a hang.
constexpr auto kRealTimeLimit = 10s;
}  // namespace

bool ManualTickClock::wait(StopEvent& event, Ticks timeout) {
  const int64_t deadline = now_.load() + timeout.count();
  std::list<Sleeper>::iterator me;
  {
    std::lock_guard lock(mutex_);
    me = sleepers_.insert(sleepers_.end(), Sleeper{&event, deadline});
  }
  changed_.notify_all();
  // The mutex is free during the wait, or advance() could not reach the sleepers. With now at 1000
  // and a timeout of 250 the deadline is 1250, and the predicate holds once advance() has brought
  // the time there.
  const bool set = event.waitUntil([&] { return now_.load() >= deadline; }, kRealTimeLimit);
  {
    std::lock_guard lock(mutex_);
    sleepers_.erase(me);
  }
  changed_.notify_all();
  return set;
}

void ManualTickClock::advance(Ticks by) {
  // The time moves before the notification, so a woken thread sees the new value. The lock keeps
  // the event pointers valid, since a sleeper needs it to remove itself before wait() returns.
  now_ += by.count();
  std::lock_guard lock(mutex_);
  for (const auto& s : sleepers_) s.event->notify();
}

bool ManualTickClock::awaitSleeper() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kRealTimeLimit, [&] {
    for (const auto& s : sleepers_) {
      // A sleeper whose deadline has been reached may still be in the list because its thread has
      // not run yet; it does not count as idle.
      if (s.deadline > now_.load() && !s.event->isSet()) return true;
    }
    return false;
  });
}

void ManualTickClock::advanceInSteps(Ticks total, Ticks step) {
  // Whole steps only: a total of 1000 in steps of 300 advances by 1200.
  for (Ticks done{0}; done < total; done += step) {
    advance(step);
    if (!awaitSleeper()) return;
  }
}

void RecordingSink::emitState(VpnManagerState state) {
  {
    std::lock_guard lock(mutex_);
    states_.push_back(static_cast<int>(state));
  }
  changed_.notify_all();
}

std::vector<int> RecordingSink::states() const {
  std::lock_guard lock(mutex_);
  return states_;
}

bool RecordingSink::waitForCount(size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kRealTimeLimit, [&] { return states_.size() >= count; });
}

bool RecordingSink::waitForLast(VpnManagerState state) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kRealTimeLimit, [&] {
    // Only the newest state counts: one that has already been followed by another is missed.
    return !states_.empty() && states_.back() == static_cast<int>(state);
  });
}

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& n : QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
    names.push_back(n.toStdString());
  }
  return names;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  // lstat looks at a link itself, not at its target. A missing file gives 0.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<TunAdapterHandle> TunAdapterHandle::create(const char* pattern) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(request.ifr_name, IFNAMSIZ, "%s", pattern);
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // The kernel has replaced the pattern in ifr_name with the name it chose.
  return TunAdapterHandle(fd, request.ifr_name);
}

TunAdapterHandle::TunAdapterHandle(TunAdapterHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

TunAdapterHandle::~TunAdapterHandle() { close(); }

void TunAdapterHandle::close() {
  // The descriptor becomes -1, so the destructor does nothing after an explicit close() or a move.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool waitUntilTakesBreak(int pid) {
  constexpr unsigned long long kSigintBit = 1ULL << (SIGINT - 1);
  const auto deadline = std::chrono::steady_clock::now() + kRealTimeLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // The mask is hexadecimal with signal n at bit n - 1: SIGINT is 2, so its bit is 0x2. A
      // process that has gone has no status to read, and the loop runs to its limit.
      if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & kSigintBit)) {
        return true;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

StandinCopy::StandinCopy() : host_(dir_.path().toStdString()) {
  QFile::copy(QStringLiteral(TOVRIN_TUNNEL_STANDIN_PATH), QString::fromStdString(tunnelPath()));
  ::chmod(tunnelPath().c_str(), 0755);
}

}  // namespace tovrin::corvel_native::testing
