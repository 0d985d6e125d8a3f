#pragma once

#include "state_sink.h"
#include "tick_clock.h"

#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::corvel_native::testing {

// Virtual time for the manager's threads. A thread waiting on it wakes when advance() passes its
// deadline or its event is set; awaitSleeper() lets a test wait until the monitor is idle again.
class ManualTickClock final : public TickClock {
 public:
  explicit ManualTickClock(Ticks start = Ticks(1000)) : now_(start.count()) {}

  Ticks now() const override { return Ticks(now_.load()); }
  bool wait(StopEvent& event, Ticks timeout) override;

  void advance(Ticks by);
  // True once some thread waits with a deadline after now (bounded by a real-time limit).
  bool awaitSleeper();
  // Advances in steps, letting the waiting thread run a pass after each.
  void advanceInSteps(Ticks total, Ticks step);

 private:
  struct Sleeper {
    StopEvent* event;
    int64_t deadline;
  };
  std::atomic<int64_t> now_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Sleeper> sleepers_;
};

// Records emitted states; tests wait for a count with a real-time bound.
class RecordingSink final : public StateSink {
 public:
  void emitState(VpnManagerState state) override;
  std::vector<int> states() const;
  bool waitForCount(size_t count);
  // Waits until the last recorded state is `state`.
  bool waitForLast(VpnManagerState state);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> states_;
};

std::vector<std::string> filesIn(const std::string& folder);
unsigned modeOf(const std::string& path);
bool exists(const std::string& path);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Waits until the process blocks SIGINT to take it as a console break (the stand-in is ready).
bool waitUntilTakesBreak(int pid);

// A TUN adapter named after `pattern` ("name%d"), there while this holds its descriptor; none
// without the rights to make one (root, /dev/net/tun).
class TunAdapterHandle {
 public:
  static std::optional<TunAdapterHandle> create(const char* pattern);
  TunAdapterHandle(TunAdapterHandle&& other) noexcept;
  TunAdapterHandle& operator=(TunAdapterHandle&&) = delete;
  ~TunAdapterHandle();
  const std::string& name() const { return name_; }
  // Removes the adapter now: it goes with the last descriptor holding it.
  void close();

 private:
  TunAdapterHandle(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_;
  std::string name_;
};

// A private copy of the tunnel stand-in, so parallel tests never see each other's tunnels.
class StandinCopy {
 public:
  StandinCopy();
  const std::string& hostDirectory() const { return host_; }
  std::string tunnelPath() const { return host_ + "/tovrin_tunnel.exe"; }

 private:
  QTemporaryDir dir_;
  std::string host_;
};

}  // namespace tovrin::corvel_native::testing
