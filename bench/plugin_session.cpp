// Timings of the plug-in's tunnel session against the real tunnel stand-in beside the program:
// how fast start answers, and how often an idle connected session wakes up.
#include "plugin_files.h"
#include "windows_vpn_manager.h"

#include "platform/environment.h"
#include "platform/fake_adapters.h"
#include "platform/folders.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStateWaitLimit = 10s;
constexpr auto kIdleWindow = 5s;

// Holds just the latest state, so one that is replaced before the waiter gets the lock goes
// unseen. last_ carries over between rounds: the wait for disconnected after stop relies on start
// having reported another state in between.
class LatchSink final : public tovrin::corvel_native::StateSink {
 public:
  void emitState(tovrin::corvel_native::VpnManagerState state) override {
    std::lock_guard lock(mutex_);
    last_ = state;
    changed_.notify_all();
  }
  // The predicate is tested before the first sleep, so a state that arrived before the call counts
  // too. Returns false once kStateWaitLimit passes without a match.
  bool waitFor(tovrin::corvel_native::VpnManagerState state) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kStateWaitLimit, [&] { return last_ == state; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<tovrin::corvel_native::VpnManagerState> last_;
};

// Counts how often the monitor's waits end.
class CountingClock final : public tovrin::corvel_native::TickClock {
 public:
  tovrin::corvel_native::Ticks now() const override { return inner_.now(); }
  // Counts a wait after it returns, whether the event was set or the timeout ran out, and passes
  // the result on unchanged.
  bool wait(tovrin::corvel_native::StopEvent& event, tovrin::corvel_native::Ticks timeout) override {
    const bool set = inner_.wait(event, timeout);
    ++wakes_;
    return set;
  }
  int wakes() const { return wakes_.load(); }

 private:
  tovrin::corvel_native::SteadyTickClock inner_;
  // Atomic because the benchmark thread reads it while the monitor's thread adds to it.
  std::atomic<int> wakes_{0};
};

// Session::paths and the tunnel path both start from this folder, so the process scan looks for
// the executable under the same folder the manager was given.
std::string programDir() {
  const tovrin::platform::LinuxEnvironment environment;
  return tovrin::platform::LinuxFolders(environment).programDir().toStdString();
}

// Declare it before the manager that uses it: locals are destroyed in reverse order, so the
// manager goes first, while the sink, the scanners and the folder still exist.
struct Session {
  // The process id in the name keeps benchmark processes running at the same time out of each
  // other's folder.
  Session() : dir(std::filesystem::temp_directory_path() / ("plugin_bench_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir / "data");
  }
  ~Session() { std::filesystem::remove_all(dir); }

  tovrin::corvel_native::PluginPaths paths() const {
    return {programDir(), dir.string(), (dir / "data").string()};
  }

  std::filesystem::path dir;
  LatchSink sink;
  std::unique_ptr<tovrin::platform::ProcessLauncher> launcher = tovrin::platform::createSystemProcessLauncher();
  std::unique_ptr<tovrin::platform::ProcessScanner> processes = tovrin::platform::createSystemProcessScanner();
  std::unique_ptr<tovrin::platform::AdapterScanner> adapters = tovrin::platform::createSystemAdapterScanner();
};

const std::string kConfig = "[server]\nhost = \"example.net\"\npassword = \"bench\"\n";

// CPU time of the calling thread alone; work done on other threads is not in it. 2,500,000 ns
// comes out as 2.5.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// start: stale sweep, scans, config file, spawn, metadata, state 1. Stopping is not timed.
void BM_StartAnswers(benchmark::State& state) {
  Session s;
  tovrin::corvel_native::SteadyTickClock clock;
  tovrin::corvel_native::WindowsVpnManager manager({s.sink, *s.launcher, *s.processes, *s.adapters, clock, s.paths()});
  std::vector<double> samples;
  double cpuMs = 0;
  for (auto _ : state) {
    // The CPU clock is read outside the pair of wall-clock reads, so its own cost does not enter
    // the elapsed time.
    const double cpuBefore = threadCpuMs();
    const auto begin = Clock::now();
    const auto error = manager.start("managed:1", "Bench", kConfig, nullptr);
    const auto elapsed = std::chrono::duration<double>(Clock::now() - begin);
    cpuMs += threadCpuMs() - cpuBefore;
    if (error) {
      state.SkipWithError(error->code.c_str());
      break;
    }
    state.SetIterationTime(elapsed.count());
    samples.push_back(elapsed.count() * 1000.0);
    // The next start must find the session fully down, so the round ends only when disconnected
    // has arrived. The manual time is already set, which keeps this wait out of the result.
    manager.stop();
    if (!s.sink.waitFor(tovrin::corvel_native::VpnManagerState::disconnected)) {
      state.SkipWithError("stop did not finish");
      break;
    }
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  // With 40 samples this is index 20, the upper of the two middle values.
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["max_ms"] = samples.back();
  state.counters["cpu_ms_per_start"] = cpuMs / samples.size();
}
BENCHMARK(BM_StartAnswers)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// Sums fields 14 and 15 of the stat line, counted from 1: user and system time, in clock ticks
// rather than milliseconds. If the file cannot be opened the loop never runs and the result is 0.
long cpuTicksOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 1; stat >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) { stime = std::stol(field); break; }
  }
  return utime + stime;
}

// A connected session left alone: monitor wakes per second and the tunnel's CPU ticks.
void BM_IdleConnectedSession(benchmark::State& state) {
  Session s;
  tovrin::platform::fake::FakeAdapterScanner adapters;  // brought up after start: connected at once
  CountingClock clock;
  for (auto _ : state) {
    tovrin::corvel_native::WindowsVpnManager manager({s.sink, *s.launcher, *s.processes, adapters, clock, s.paths()});
    if (manager.start("managed:1", "Bench", kConfig, nullptr)) {
      state.SkipWithError("start failed");
      break;
    }
    adapters.setAdapters(std::vector{tovrin::platform::NetworkAdapter{"tovrin0", "tun", tovrin::platform::iftype::kTunnel, true}});
    if (!s.sink.waitFor(tovrin::corvel_native::VpnManagerState::connected)) {
      state.SkipWithError("never connected");
      break;
    }
    const auto pids = s.processes->findByExecutable(tovrin::corvel_native::tunnelExecutablePath(programDir()));
    const long ticksBefore = pids.empty() ? 0 : cpuTicksOf(pids.front());
    // Both readings are taken after connected, so the wakes of the start itself are left out. 20
    // wakes in the 5 s window give 4 per second.
    const int wakesBefore = clock.wakes();
    std::this_thread::sleep_for(kIdleWindow);
    const double seconds = std::chrono::duration<double>(kIdleWindow).count();
    state.counters["monitor_wakes_per_s"] = (clock.wakes() - wakesBefore) / seconds;
    // -1 means that no tunnel process was found, which keeps it apart from 0, a tunnel that used
    // no measurable CPU.
    state.counters["tunnel_cpu_ticks"] = pids.empty() ? -1 : double(cpuTicksOf(pids.front()) - ticksBefore);
    adapters.setAdapters(std::vector<tovrin::platform::NetworkAdapter>{});
    manager.stop();
    s.sink.waitFor(tovrin::corvel_native::VpnManagerState::disconnected);
  }
}
// One round is enough: the figures of interest are the counters, and each round sleeps through the
// whole idle window.
BENCHMARK(BM_IdleConnectedSession)->Iterations(1)->Unit(benchmark::kSecond);

// The parts of start, one at a time.
void BM_ProcessScan(benchmark::State& state) {
  auto scanner = tovrin::platform::createSystemProcessScanner();
  const std::string tunnel = tovrin::corvel_native::tunnelExecutablePath(programDir());
  for (auto _ : state) benchmark::DoNotOptimize(scanner->findByExecutable(tunnel));
}
BENCHMARK(BM_ProcessScan)->Unit(benchmark::kMillisecond);

void BM_AdapterScan(benchmark::State& state) {
  auto scanner = tovrin::platform::createSystemAdapterScanner();
  for (auto _ : state) benchmark::DoNotOptimize(scanner->list());
}
BENCHMARK(BM_AdapterScan)->Unit(benchmark::kMillisecond);

void BM_SpawnTunnel(benchmark::State& state) {
  Session s;
  const std::string config = (s.dir / "c.toml").string();
  // The temporary stream closes at the end of this statement, so the config is fully written
  // before the first spawn reads it.
  std::ofstream(config) << kConfig;
  for (auto _ : state) {
    auto started = s.launcher->start({tovrin::corvel_native::tunnelExecutablePath(programDir()), {"--config", config}, programDir()});
    state.PauseTiming();
    // std::get throws if start returned its other alternative, so a failed spawn ends the run here
    // instead of being timed.
    auto& process = std::get<std::unique_ptr<tovrin::platform::Process>>(started);
    // Ending the process in the paused part keeps tunnels from piling up across the 40 rounds.
    process->terminate();
    process->waitFor(5s);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SpawnTunnel)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
