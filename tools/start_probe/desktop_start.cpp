// The start as a desktop user sees it, measured by bench/desktop_start.sh (which builds the tree and
// starts the X server and the development backend): the real program against an empty Qt window
// of the same size, in interleaved rounds, each program run over a fresh data folder.
//   tovrin_desktop_start --program Tovrin --probe libtovrin_start_probe.so
//                        --journey libtovrin_journey_preload.so --work DIR
//                        [--rounds N] [--idle-rounds N] [--idle-seconds S] [--settle-seconds S]
//                        [--peer-wrap WRAPPER --peer "COMMAND ARGS"...]
//   tovrin_desktop_start --gl-check --program Tovrin --probe ... --journey ... --work DIR
//                        only the GL check: one start to the login page and one to home after a
//                        guest sign-in, against one empty window; no figures
//   tovrin_desktop_start --empty        the empty window (run by the above)
// Start rounds: process start to the first frame (the empty window's first paint, the program's
// first real page), with the resident set size then. Idle rounds: the window visible and untouched
// (the login page; home after a guest sign-in, while connecting and once connected), CPU time of
// the process from its CPU clock over the idle span. Every program run is checked for a GL
// driver in /proc/<pid>/maps: one mapped fails the run (exit 1). Budgets: first real page <= 2.0x
// the empty window's first paint; RSS at the first page <= 60 MB; visible idle <= 2 % of a core.
// Peers: other Qt 6 programs started in the same rounds through WRAPPER (which gives them a
// network of their own with loopback only, as an unprivileged user), each to its first window,
// beside the empty window started through WRAPPER too; the probe is handed to the wrapper in
// TOVRIN_PEER_PRELOAD, as the wrapper's own programs must not load it.

#include "first_page_report.h"
#include "gl_mappings.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tovrin::start_probe {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kReportFd = 3;
constexpr auto kPageLimit = 30s;
constexpr auto kHomeLimit = 90s;
constexpr auto kEndLimit = 10s;
constexpr auto kPollStep = 20ms;
constexpr double kPageRatioBudget = 2.0;
constexpr double kRssBudgetMb = 60;
constexpr double kIdleBudgetPercent = 2;
constexpr QSize kWindowSize{390, 780};
// Connecting lasts as long as the tunnel takes; with a stand-in that brings up no adapter the
// first attempt holds it for 3.5 s, of which this span is measured, after the press has settled.
constexpr auto kConnectingSettle = 500ms;
constexpr auto kConnectingSpan = 2500ms;

struct Options {
  std::string program;
  std::string probe;
  std::string journey;
  fs::path work;
  int rounds = 11;
  int idleRounds = 2;
  int idleSeconds = 10;
  int settleSeconds = 5;
  std::string peerWrap;
  std::vector<std::string> peers;  // command lines, words split on white space
  bool glCheckOnly = false;
};

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Child {
  pid_t pid = -1;
  int report = -1;
  long long spawnedAt = 0;
};

// Starts `argv` with the environment of this process changed by `overrides`, its output to `log`
// and its report pipe on fd 3.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides,
            const fs::path& log) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (!overrides.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [key, value] : overrides) environment.push_back(key + '=' + value);
  environment.push_back(std::string(kReportFdVariable) + '=' + std::to_string(kReportFd));
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (auto& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw Failure("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kReportFd);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  Child child;
  child.spawnedAt = monotonicNanoseconds();
  const int failed = ::posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (failed != 0) {
    ::close(pipeFds[0]);
    throw Failure("cannot start " + argv[0] + ": " + std::strerror(failed));
  }
  child.report = pipeFds[0];
  return child;
}

struct PageReport {
  std::string page;
  double ms = 0;
  double rssMb = 0;
  double guiCpuMs = 0;
  double cpuMs = 0;
};

// Reads the child's "page", "rss" and "cpu" lines.
PageReport readPage(const Child& child) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kPageLimit;
  while (std::count(text.begin(), text.end(), '\n') < 3) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{child.report, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) throw Failure("no first page in time");
    char buffer[256];
    const ssize_t n = ::read(child.report, buffer, sizeof buffer);
    if (n <= 0) throw Failure("the process ended before its first page");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::istringstream lines(text);
  std::string word;
  PageReport report;
  long long at = 0;
  long rssKb = 0;
  long long guiCpu = 0;
  long long cpu = 0;
  lines >> word >> report.page >> at >> word >> rssKb >> word >> guiCpu >> cpu;
  report.ms = static_cast<double>(at - child.spawnedAt) / 1e6;
  report.rssMb = static_cast<double>(rssKb) / 1024.0;
  report.guiCpuMs = static_cast<double>(guiCpu) / 1e6;
  report.cpuMs = static_cast<double>(cpu) / 1e6;
  return report;
}

// Ends the child as a desktop session would (SIGTERM), then for good.
void end(Child& child) {
  if (child.report >= 0) ::close(child.report);
  child.report = -1;
  if (child.pid <= 0) return;
  ::kill(child.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
  int status = 0;
  while (::waitpid(child.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  child.pid = -1;
}

// A tunnel outlives a client that is ended while connected; the next round must not find it up.
void endTunnelsOf(const fs::path& program) {
  const fs::path tunnel = program.parent_path() / "tovrin_tunnel.exe";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(entry.path() / "exe", error) != tunnel) continue;
    const pid_t pid = static_cast<pid_t>(std::stoi(name));
    ::kill(pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kPollStep);
  }
}

// Ends the child whatever happens between its start and its end.
class Running {
 public:
  explicit Running(Child child) : child_(child) {}
  Running(Running&& other) noexcept : child_(std::exchange(other.child_, Child{})) {}
  ~Running() { end(child_); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  Child& child() { return child_; }

 private:
  Child child_;
};

// CPU time of the process, all its threads (ended ones too), in seconds: the process's CPU clock
// counts in nanoseconds, where /proc/<pid>/stat counts in ticks of 10 ms, a third of a percent
// over a short span.
double cpuSeconds(pid_t pid) {
  clockid_t clock{};
  timespec t{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) throw Failure("the process ended");
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Percent of one core the untouched process used over `span`, after `settle`.
double idlePercent(pid_t pid, std::chrono::milliseconds settle, std::chrono::milliseconds span) {
  std::this_thread::sleep_for(settle);
  const double before = cpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const double after = cpuSeconds(pid);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return 100.0 * (after - before) / seconds;
}

double idlePercent(pid_t pid, const Options& options) {
  return idlePercent(pid, std::chrono::seconds(options.settleSeconds), std::chrono::seconds(options.idleSeconds));
}

std::vector<std::string> mappedFiles(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  return {files.begin(), files.end()};
}

// A fresh data folder, as a new user has.
std::map<std::string, std::string> freshUser(const fs::path& folder) {
  fs::remove_all(folder);
  for (const char* sub : {"home/data", "home/config", "home/cache", "run"}) fs::create_directories(folder / sub);
  fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
  return {{"HOME", (folder / "home").string()},
          {"XDG_DATA_HOME", (folder / "home/data").string()},
          {"XDG_CONFIG_HOME", (folder / "home/config").string()},
          {"XDG_CACHE_HOME", (folder / "home/cache").string()},
          {"XDG_RUNTIME_DIR", (folder / "run").string()},
          {"QT_QPA_PLATFORM", "xcb"},
          {"LANG", "en_US.UTF-8"},
          {"LANGUAGE", "en"}};
}

struct PeerFigures {
  std::vector<double> ms, rss;
  std::string failure;  // the last run's failure, when a run failed
};

struct Figures {
  // CPU time until the first frame: the GUI thread's and the whole process's; a loaded machine
  // stretches these far less than the wall-clock times.
  std::vector<double> emptyGuiCpu, pageGuiCpu, emptyCpu, pageCpu;
  std::vector<double> emptyMs, pageMs, emptyRss, pageRss, emptyIdle, loginIdle, homeIdle, connectingIdle,
      connectedIdle;
  std::vector<double> wrappedEmptyMs;  // the empty window through the peers' wrapper
  std::map<std::string, PeerFigures> peers;
  std::set<std::string> emptyGl;
  std::set<std::string> driver;  // GL driver files the program mapped
  std::set<std::string> beyondEmpty;  // GL libraries the program mapped and the empty window did not
};

class Bench {
 public:
  explicit Bench(Options options) : options_(std::move(options)), self_(fs::read_symlink("/proc/self/exe")) {
    fs::create_directories(options_.work);
  }

  // The program's start and its home, each checked for GL against the empty window.
  Figures glCheck() {
    endTunnelsOf(options_.program);
    emptyWindow(false);
    programStart(1);
    programReaching(1, "home");
    return figures_;
  }

  Figures run() {
    endTunnelsOf(options_.program);  // left by an earlier run that was stopped while connected
    for (int round = 1; round <= options_.rounds; ++round) {
      std::fprintf(stderr, "start round %d/%d\n", round, options_.rounds);
      emptyWindow(false);
      programStart(round);
      if (!options_.peers.empty()) peerRound(round);
    }
    for (int round = 1; round <= options_.idleRounds; ++round) {
      std::fprintf(stderr, "idle round %d/%d\n", round, options_.idleRounds);
      emptyWindow(true);
      programLoginIdle(round);
      figures_.homeIdle.push_back(programRestingIdle(round, "home"));
      figures_.connectingIdle.push_back(programRestingIdle(round, "connecting"));
      endTunnelsOf(options_.program);
      figures_.connectedIdle.push_back(programRestingIdle(round, "connected"));
      endTunnelsOf(options_.program);
    }
    return figures_;
  }

 private:
  void emptyWindow(bool idle) {
    Running empty(spawn({self_.string(), "--empty"}, {{"QT_QPA_PLATFORM", "xcb"}}, options_.work / "empty.log"));
    const PageReport page = readPage(empty.child());
    figures_.emptyMs.push_back(page.ms);
    figures_.emptyRss.push_back(page.rssMb);
    figures_.emptyGuiCpu.push_back(page.guiCpuMs);
    figures_.emptyCpu.push_back(page.cpuMs);
    for (const auto& file : mappedFiles(empty.child().pid)) {
      if (isGlLibrary(file)) figures_.emptyGl.insert(file);
    }
    if (idle) figures_.emptyIdle.push_back(idlePercent(empty.child().pid, options_));
  }

  void checkGl(pid_t pid) {
    for (const auto& file : mappedFiles(pid)) {
      if (isGlDriver(file)) figures_.driver.insert(file);
      if (isGlLibrary(file) && !figures_.emptyGl.contains(file)) figures_.beyondEmpty.insert(file);
    }
  }

  void programStart(int round) {
    const fs::path folder = options_.work / ("start-" + std::to_string(round));
    auto environment = freshUser(folder);
    environment["LD_PRELOAD"] = options_.probe;
    Running program(spawn({options_.program}, environment, folder / "log"));
    const PageReport page = readPage(program.child());
    if (page.page != "root-login") throw Failure("a new user's start showed " + page.page + ", not the login page");
    figures_.pageMs.push_back(page.ms);
    figures_.pageRss.push_back(page.rssMb);
    figures_.pageGuiCpu.push_back(page.guiCpuMs);
    figures_.pageCpu.push_back(page.cpuMs);
    checkGl(program.child().pid);
  }

  // The empty window and each peer, all through the wrapper, so that its own cost is in every figure.
  void peerRound(int round) {
    const fs::path folder = options_.work / ("peers-" + std::to_string(round));
    {
      Running empty(spawn({options_.peerWrap, self_.string(), "--empty"}, freshUser(folder / "empty"),
                          folder / "empty.log"));
      figures_.wrappedEmptyMs.push_back(readPage(empty.child()).ms);
    }
    for (std::size_t i = 0; i < options_.peers.size(); ++i) {
      const std::string& command = options_.peers[i];
      PeerFigures& peer = figures_.peers[command];
      const fs::path peerFolder = folder / ("peer-" + std::to_string(i + 1));
      auto environment = freshUser(peerFolder);
      environment["TOVRIN_PEER_PRELOAD"] = options_.probe;
      environment[kAnyWindowVariable] = "1";
      std::vector<std::string> argv{options_.peerWrap};
      std::istringstream words(command);
      for (std::string word; words >> word;) argv.push_back(word);
      try {
        Running program(spawn(argv, environment, peerFolder / "log"));
        const PageReport page = readPage(program.child());
        peer.ms.push_back(page.ms);
        peer.rss.push_back(page.rssMb);
      } catch (const Failure& failure) {
        // A peer that shows nothing (not a Qt 6 program, or it failed) does not end the bench.
        peer.failure = failure.what();
      }
    }
  }

  void programLoginIdle(int round) {
    const fs::path folder = options_.work / ("login-" + std::to_string(round));
    auto environment = freshUser(folder);
    environment["LD_PRELOAD"] = options_.probe;
    Running program(spawn({options_.program}, environment, folder / "log"));
    readPage(program.child());
    figures_.loginIdle.push_back(idlePercent(program.child().pid, options_));
    checkGl(program.child().pid);
  }

  // Home after a guest sign-in ("home"), right after pressing connect ("connecting", the tunnel
  // bringing up no adapter so that it stays so), or after its first connect ("connected"), driven
  // by the journey probe, which then rests.
  double programRestingIdle(int round, const std::string& until) {
    Running program = programReaching(round, until);
    const bool connecting = until == "connecting";
    const double idle = connecting ? idlePercent(program.child().pid, kConnectingSettle, kConnectingSpan)
                                   : idlePercent(program.child().pid, options_);
    checkGl(program.child().pid);
    return idle;
  }

  // The program driven by the journey probe until it rests at `until`, its GL checked there.
  Running programReaching(int round, const std::string& until) {
    const fs::path folder = options_.work / (until + "-" + std::to_string(round));
    auto environment = freshUser(folder);
    const fs::path report = folder / "journey";
    environment["LD_PRELOAD"] = options_.journey;
    environment["TOVRIN_JOURNEY_REPORT"] = report.string();
    environment["TOVRIN_JOURNEY_UNTIL"] = until;
    const bool connecting = until == "connecting";
    if (connecting) environment["TOVRIN_TUNNEL_STANDIN"] = "no-adapter";
    Running program(spawn({options_.program}, environment, folder / "log"));
    const auto deadline = std::chrono::steady_clock::now() + kHomeLimit;
    for (;;) {
      std::ifstream lines(report);
      std::string all((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
      if (all.find("resting") != std::string::npos) break;
      if (all.find("failed") != std::string::npos || all.find("timed-out") != std::string::npos) {
        throw Failure("the journey did not reach " + until + ": " + all);
      }
      if (std::chrono::steady_clock::now() > deadline) throw Failure("the journey did not reach " + until + " in time");
      std::this_thread::sleep_for(kPollStep);
    }
    checkGl(program.child().pid);
    return program;
  }

  Options options_;
  fs::path self_;
  Figures figures_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string range(const std::vector<double>& values, const char* format) {
  if (values.empty()) return "-";
  char text[96];
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  const std::string f = std::string(format) + " (" + format + "-" + format + ")";
  std::snprintf(text, sizeof text, f.c_str(), median(values), *low, *high);
  return text;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

void reportPeers(const Figures& f) {
  if (f.peers.empty()) return;
  std::printf("\nPeers (each to its first window; own network with loopback only, unprivileged user; the\n"
              "empty window started the same way beside them):\n");
  const double empty = median(f.wrappedEmptyMs);
  std::printf("  %-46s %-22s %-18s %s\n", "", "first window, ms", "RSS then, MB", "x empty window");
  std::printf("  %-46s %-22s %-18s %s\n", "empty 390x780 window", range(f.wrappedEmptyMs, "%.0f").c_str(), "",
              "1.00");
  for (const auto& [command, peer] : f.peers) {
    const std::string name = command.size() > 46 ? command.substr(0, 43) + "..." : command;
    if (peer.ms.empty()) {
      std::printf("  %-46s no first window: %s\n", name.c_str(), peer.failure.c_str());
      continue;
    }
    std::printf("  %-46s %-22s %-18s %.2f%s\n", name.c_str(), range(peer.ms, "%.0f").c_str(),
                range(peer.rss, "%.1f").c_str(), empty > 0 ? median(peer.ms) / empty : 0.0,
                peer.failure.empty() ? "" : "  (some runs failed)");
  }
}

// The GL part of the report alone; 0 when the program mapped no GL driver and no GL library the
// empty window does not map.
int reportGl(const Figures& f) {
  std::printf("GL: Qt's GUI library links the dispatch libraries, which carry no driver; the empty window maps:\n");
  for (const auto& file : f.emptyGl) std::printf("  %s\n", file.c_str());
  const bool clean = f.driver.empty() && f.beyondEmpty.empty();
  std::printf("GL driver or further GL library mapped by the program: %s\n", clean ? "none" : "YES (fails the run)");
  for (const auto& file : f.driver) std::printf("  driver: %s\n", file.c_str());
  for (const auto& file : f.beyondEmpty) std::printf("  not in the empty window: %s\n", file.c_str());
  return clean ? 0 : 1;
}

int report(const Options& options, const Figures& f) {
  const double ratio = median(f.pageMs) / median(f.emptyMs);
  std::printf("Start as a desktop user sees it: X11 (Xvfb), development backend on loopback, fresh data folder.\n");
  std::printf("%d start rounds, %d idle rounds of %d s after %d s; medians (min-max).\n\n", options.rounds,
              options.idleRounds, options.idleSeconds, options.settleSeconds);
  std::printf("%-38s %-24s %-24s\n", "", "empty 390x780 window", "program");
  std::printf("%-38s %-24s %-24s\n", "first frame / first real page, ms", range(f.emptyMs, "%.0f").c_str(),
              range(f.pageMs, "%.0f").c_str());
  std::printf("%-38s %-24s %-24s\n", "RSS then, MB", range(f.emptyRss, "%.1f").c_str(), range(f.pageRss, "%.1f").c_str());
  std::printf("%-38s %-24s %-24s\n", "CPU until then, GUI thread, ms", range(f.emptyGuiCpu, "%.0f").c_str(),
              range(f.pageGuiCpu, "%.0f").c_str());
  std::printf("%-38s %-24s %-24s\n", "CPU until then, all threads, ms", range(f.emptyCpu, "%.0f").c_str(),
              range(f.pageCpu, "%.0f").c_str());
  std::printf("%-38s %-24s %-24s\n", "visible idle, % of a core (login)", range(f.emptyIdle, "%.1f").c_str(),
              range(f.loginIdle, "%.1f").c_str());
  std::printf("%-38s %-24s %-24s\n", "visible idle, % of a core (home)", "", range(f.homeIdle, "%.1f").c_str());
  std::printf("%-38s %-24s %-24s\n", "visible idle, % of a core (connecting)", "",
              range(f.connectingIdle, "%.1f").c_str());
  std::printf("%-38s %-24s %-24s\n", "visible idle, % of a core (connected)", "",
              range(f.connectedIdle, "%.1f").c_str());
  std::printf("\nBudgets:\n");
  std::printf("  first real page <= %.1fx the empty window's first paint: %.2fx  %s\n", kPageRatioBudget, ratio,
              verdict(ratio <= kPageRatioBudget));
  std::printf("  RSS at the first page <= %.0f MB: %.1f MB  %s\n", kRssBudgetMb, median(f.pageRss),
              verdict(median(f.pageRss) <= kRssBudgetMb));
  std::printf("  visible idle <= %.0f %% of a core: login %.1f %%  %s, home %.1f %%  %s, connecting %.1f %%  %s,"
              " connected %.1f %%  %s\n",
              kIdleBudgetPercent, median(f.loginIdle), verdict(median(f.loginIdle) <= kIdleBudgetPercent),
              median(f.homeIdle), verdict(median(f.homeIdle) <= kIdleBudgetPercent), median(f.connectingIdle),
              verdict(median(f.connectingIdle) <= kIdleBudgetPercent), median(f.connectedIdle),
              verdict(median(f.connectedIdle) <= kIdleBudgetPercent));
  reportPeers(f);
  std::printf("\n");
  return reportGl(f);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--gl-check") {
      options.glCheckOnly = true;
      continue;
    }
    if (i + 1 >= argc) throw Failure("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--program") {
      options.program = value;
    } else if (arg == "--probe") {
      options.probe = value;
    } else if (arg == "--journey") {
      options.journey = value;
    } else if (arg == "--work") {
      options.work = value;
    } else if (arg == "--rounds") {
      options.rounds = std::stoi(value);
    } else if (arg == "--idle-rounds") {
      options.idleRounds = std::stoi(value);
    } else if (arg == "--idle-seconds") {
      options.idleSeconds = std::stoi(value);
    } else if (arg == "--settle-seconds") {
      options.settleSeconds = std::stoi(value);
    } else if (arg == "--peer-wrap") {
      options.peerWrap = value;
    } else if (arg == "--peer") {
      options.peers.push_back(value);
    } else {
      throw Failure("unknown option " + arg);
    }
  }
  if (options.program.empty() || options.probe.empty() || options.journey.empty() || options.work.empty() ||
      options.rounds < 1 || options.idleRounds < 1 || options.idleSeconds < 1 || options.settleSeconds < 0 ||
      (!options.peers.empty() && options.peerWrap.empty())) {
    throw Failure("usage: tovrin_desktop_start [--gl-check] --program P --probe P --journey P --work DIR "
                  "[--rounds N] [--idle-rounds N] [--idle-seconds S] [--settle-seconds S] "
                  "[--peer-wrap W --peer CMD...]");
  }
  return options;
}

int emptyWindow(int argc, char** argv) {
  QApplication application(argc, argv);
  const int fd = takeReportDescriptor();
  if (fd < 0) return 2;
  application.installEventFilter(new FirstPageReporter(fd, true, QStringLiteral("empty"), &application));
  QWidget window;
  window.setFixedSize(kWindowSize);
  window.show();
  return application.exec();
}

}  // namespace
}  // namespace tovrin::start_probe

int main(int argc, char** argv) {
  using namespace tovrin::start_probe;
  if (argc > 1 && std::strcmp(argv[1], "--empty") == 0) return emptyWindow(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  try {
    const Options options = parse(argc, argv);
    if (options.glCheckOnly) return reportGl(Bench(options).glCheck());
    const Figures figures = Bench(options).run();
    return report(options, figures);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "desktop_start: %s\n", e.what());
    return 2;
  }
}
