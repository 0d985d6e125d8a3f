// Process start to first frame: the program's start-up road hosting data/app.so versus an empty
// Qt widget window, both under the offscreen platform (budget: program <= 1.5x the empty window).
#include "common/storage/preferences_store.h"
#include "common/storage/secure_storage_impl.h"
#include "data/repository/token_storage.h"
#include "platform/key_protection.h"
#include "data/services/remote_config/remote_config_service.h"
#include "platform/runtime_folder.h"

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDir>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

std::string probePath() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + "first_frame_probe";
}

struct ProbeRun {
  double seconds = -1;  // spawn to the reported frame; negative on failure
  long rssKb = -1;
  int wakeups = -1;
};

// Runs the probe once and reads what it reports.
ProbeRun runProbe(const std::string& probe, const char* mode) {
  ProbeRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* args[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(mode), nullptr};
  pid_t pid = 0;
  const long long start = monotonicNanoseconds();
  const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return run;
  }
  FILE* reader = fdopen(out[0], "r");
  long long frame = 0;
  const bool read = std::fscanf(reader, "frame %lld ", &frame) == 1;
  if (read) {
    if (std::fscanf(reader, "rss %ld ", &run.rssKb) != 1) run.rssKb = -1;
    if (std::fscanf(reader, "wakeups %d", &run.wakeups) != 1) run.wakeups = -1;
  }
  std::fclose(reader);
  int status = 0;
  waitpid(pid, &status, 0);
  if (read) run.seconds = static_cast<double>(frame - start) / 1e9;
  return run;
}

double firstFrameSeconds(const std::string& probe, const char* mode) { return runProbe(probe, mode).seconds; }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the two probes alternately, so load changes on the machine hit both alike.
void BM_FirstFrameProgramVersusEmptyWindow(benchmark::State& state) {
  const std::string probe = probePath();
  const auto rounds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<double> empty;
    std::vector<double> program;
    for (int i = 0; i < rounds; ++i) {
      const double e = firstFrameSeconds(probe, "--empty");
      const double p = firstFrameSeconds(probe, "--engine");
      if (e < 0 || p < 0) {
        state.SkipWithError("a probe did not report a frame");
        return;
      }
      empty.push_back(e);
      program.push_back(p);
    }
    const double emptyMedian = median(empty);
    const double programMedian = median(program);
    state.SetIterationTime(programMedian);
    state.counters["empty_ms"] = emptyMedian * 1e3;
    state.counters["program_ms"] = programMedian * 1e3;
    state.counters["ratio"] = programMedian / emptyMedian;
  }
}
BENCHMARK(BM_FirstFrameProgramVersusEmptyWindow)
    ->Arg(21)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A returning user's start: the remote configuration of the last run is cached, so the route
// decision waits for no network (with none cached, the first start waits for the configuration
// fetch and its one recovery, however long the network takes to fail).
void seedCachedConfiguration() {
  const auto folder = tovrin::platform::appSupportFolder();
  tovrin::platform::makeUserFolders(folder);
  tovrin::PreferencesStore preferences(
      QString::fromStdString((folder / tovrin::PreferencesStore::kFileName).string()));
  tovrin::kelvo::RemoteConfigData config;
  config.latestVersion = QStringLiteral("0.1.0");
  config.googleLoginEnabled = true;
  config.emailLoginEnabled = true;
  preferences.setString(QString::fromLatin1(tovrin::RemoteConfigService::kCacheKey),
                        QString::fromStdString(tovrin::cachedConfigToJson(config).dump()));
}

// A signed-in user's start: the session and the profile's name are stored, so the route decision
// sends no pairing match and opens home from what is cached. Written the way the program keeps
// them (the encrypted credential store under the program's own key folder).
void seedSignedInAccount() {
  const QString folder = QString::fromStdString(tovrin::platform::appSupportFolder().string());
  tovrin::PreferencesStore preferences(QDir(folder).filePath(QString::fromLatin1(tovrin::PreferencesStore::kFileName)));
  tovrin::platform::LinuxKeyProtection keys(QDir(folder).filePath(QStringLiteral("keys")));
  tovrin::SecureStorageImpl secure(QDir(folder).filePath(QString::fromLatin1(tovrin::SecureStorageImpl::kFileName)), keys);
  tovrin::TokenStorage tokens(preferences, secure);
  tovrin::StoredAuthSession session;
  session.accessToken = QStringLiteral("bench-access-token");
  session.sessionId = QStringLiteral("bench-session");
  session.refreshToken = QStringLiteral("bench-refresh-token");
  const auto epoch = QCoro::waitFor(tokens.readAuthSessionEpoch());
  if (QCoro::waitFor(tokens.writeAuthSession(session, epoch))) QCoro::waitFor(tokens.finalizeAuthSession(epoch + 1));
  preferences.setString(QString::fromLatin1(tovrin::TokenStorage::kDisplayNameKey), QStringLiteral("Bench"));
  preferences.setString(QString::fromLatin1(tovrin::TokenStorage::kAuthProviderKey), QStringLiteral("email"));
}

enum class Start { cold, warm, signedIn };

// Start to the first real page (the route decision's login, home or forced update) painted,
// against the empty window, and the resident set size at that moment. A warm start has the
// configuration cached; a signed-in start also the session, after one start that made the
// storage's first-run marks (a first run wipes what it finds).
void measureFirstRealPage(benchmark::State& state, Start start) {
  const std::string probe = probePath();
  const auto rounds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<double> empty;
    std::vector<double> page;
    std::vector<double> rss;
    if (start == Start::signedIn) {
      seedCachedConfiguration();
      runProbe(probe, "--page");
      seedSignedInAccount();
    }
    for (int i = 0; i < rounds; ++i) {
      if (start != Start::cold) seedCachedConfiguration();
      const double e = firstFrameSeconds(probe, "--empty");
      const ProbeRun p = runProbe(probe, "--page");
      if (e < 0 || p.seconds < 0) {
        state.SkipWithError("a probe did not report a frame");
        return;
      }
      empty.push_back(e);
      page.push_back(p.seconds);
      rss.push_back(static_cast<double>(p.rssKb));
    }
    state.SetIterationTime(median(page));
    state.counters["empty_ms"] = median(empty) * 1e3;
    state.counters["page_ms"] = median(page) * 1e3;
    state.counters["ratio"] = median(page) / median(empty);
    state.counters["rss_mb"] = median(rss) / 1024.0;
  }
}

void BM_FirstRealPageVersusEmptyWindow(benchmark::State& state) { measureFirstRealPage(state, Start::cold); }
BENCHMARK(BM_FirstRealPageVersusEmptyWindow)->Arg(11)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FirstRealPageWarmStartVersusEmptyWindow(benchmark::State& state) { measureFirstRealPage(state, Start::warm); }
BENCHMARK(BM_FirstRealPageWarmStartVersusEmptyWindow)
    ->Arg(11)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_FirstRealPageSignedInVersusEmptyWindow(benchmark::State& state) { measureFirstRealPage(state, Start::signedIn); }
BENCHMARK(BM_FirstRealPageSignedInVersusEmptyWindow)
    ->Arg(11)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Event-loop wake-ups over 10 s with the window closed into the tray. In a full run it comes after
// the signed-in start, so home is behind the tray; run alone, the login page is.
void BM_IdleInTrayWakeups(benchmark::State& state) {
  const std::string probe = probePath();
  for (auto _ : state) {
    const ProbeRun run = runProbe(probe, "--idle");
    if (run.wakeups < 0) {
      state.SkipWithError("the idle probe did not report");
      return;
    }
    state.SetIterationTime(run.seconds);
    state.counters["wakeups_10s"] = run.wakeups;
  }
}
BENCHMARK(BM_IdleInTrayWakeups)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The probe takes the instance lock of its data folder: keep it away from a real instance.
  char runtime[] = "/tmp/tovrin-bench-XXXXXX";
  if (mkdtemp(runtime) == nullptr) return 1;
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  setenv("XDG_DATA_HOME", (std::string(runtime) + "/data").c_str(), 1);
  QCoreApplication application(argc, argv);  // the credential store's writes are coroutines
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(runtime);
  return 0;
}
