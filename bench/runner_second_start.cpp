// A second start of the program with a link while the first instance runs: process start to exit
// (budget: median <= 100 ms). The first instance is the real program under the offscreen
// platform, with a private runtime folder, home and data folder.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn, so both instances inherit the private folders that main puts into the
// environment.
extern char** environ;

namespace {

constexpr auto kFirstInstanceLimit = std::chrono::seconds(20);

// Finds the program beside this benchmark: /opt/b/bench gives /opt/b/Tovrin. If the link cannot be
// read, rfind gives npos, npos + 1 wraps to 0, and the bare name is left.
std::string programPath() {
  char self[PATH_MAX] = {};
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + "Tovrin";
}

// posix_spawn returns an error number instead of setting errno; any failure becomes -1 here.
pid_t spawn(const std::string& program, const std::string& argument) {
  char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) == 0 ? pid : -1;
}

void BM_SecondStartWithLink(benchmark::State& state) {
  const std::string program = programPath();
  // The first instance records its socket folder in the lock file of its data folder.
  const auto lockFile = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Tovrin Rivu" / "Tovrin Dedezez" /
                        "TovrinConnectMutex";
  // Reads the lock file anew on each call, because the first instance writes the folder into it
  // only while starting up.
  const auto socket = [&lockFile] {
    std::string folder;
    std::getline(std::ifstream(lockFile), folder);
    return std::filesystem::path(folder) / "TovrinConnectActivation";
  };
  const pid_t first = spawn(program, "--first");
  const auto deadline = std::chrono::steady_clock::now() + kFirstInstanceLimit;
  while (!std::filesystem::exists(socket()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop ends on success and on the deadline alike, so the socket is checked once more.
  if (first < 0 || !std::filesystem::exists(socket())) {
    state.SkipWithError("the first instance did not come up");
    return;
  }
  const std::string link = "tovrin://profile?from=bench";
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t second = spawn(program, link);
    int status = 0;
    waitpid(second, &status, 0);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (second < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the second start failed");
      break;
    }
    seconds.push_back(took.count());
    state.SetIterationTime(took.count());
  }
  // Killed and then reaped, so the first instance no longer writes to the private folder when main
  // removes it.
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  if (!seconds.empty()) {
    std::sort(seconds.begin(), seconds.end());
    // 41 samples make index 20 the exact middle.
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1e3;
  }
}
BENCHMARK(BM_SecondStartWithLink)->Iterations(41)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a platform already set by the caller; the folders below are always
  // replaced.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // A writable array, since mkdtemp replaces the X characters in place.
  char root[] = "/tmp/tovrin-bench-XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("XDG_RUNTIME_DIR", root, 1);
  setenv("HOME", root, 1);
  setenv("XDG_DATA_HOME", (std::string(root) + "/data").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(root);
  return 0;
}
