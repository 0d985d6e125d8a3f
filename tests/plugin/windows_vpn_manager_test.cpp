/*
 * Drives WindowsVpnManager with fake processes, fake adapters and a manual clock, so its timed
 * rules run without real waiting. A test first arranges the fakes and the files on disk, then
 * calls manager(), which builds the object on first use. The manager's monitor sleeps on the
 * manual clock; advancing the clock wakes it, and the states it emits land in a recording sink.
 * Tests compare that sequence with the files left in the private, data and temp folders and with
 * the breaks, waits and terminations the fake tunnel counted. Since work happens on other threads,
 * a test waits for a state before it looks at the results.
 */
#include "plugin_test_support.h"
#include "windows_vpn_manager.h"

#include "platform/fake_adapters.h"
#include "platform/fake_process.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

namespace tovrin::corvel_native {
namespace {

using namespace std::chrono_literals;
using platform::NetworkAdapter;
using platform::fake::FakeAdapterScanner;
using platform::fake::FakeProcessLauncher;
using platform::fake::FakeProcessScanner;
using testing::ManualTickClock;
using testing::RecordingSink;

// The numbers the sink records for the states, named here so that whole sequences can be compared
// in order.
constexpr int kDisconnected = 0;
constexpr int kConnecting = 1;
constexpr int kConnected = 2;
const std::string kConfig = "[server]\npassword = \"s3cret\"\n";

// An adapter that is up and that the manager recognises as a tunnel; beside a running tunnel of
// ours it turns connecting into connected.
const NetworkAdapter kTunnelAdapter{"tovrin0", "tun", platform::iftype::kTunnel, true};

// Holds the fakes and three separate folders: host for the program, tmp for configurations, data
// for the metadata and the pid file. Keeping them apart lets a test remove or break one without
// touching the others.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest()
      : paths_{dir_.path().toStdString() + "/host", dir_.path().toStdString() + "/tmp",
               dir_.path().toStdString() + "/data"} {
    QDir(dir_.path()).mkpath("host");
    QDir(dir_.path()).mkpath("tmp");
    QDir(dir_.path()).mkpath("data");
  }

  // Built on first use, so whatever a test changes in the environment (scanner, thread starter,
  // paths) or plants on disk has to be in place before the first call. Creation itself already
  // sweeps old configuration files. After manager_.reset() the next call builds a new manager over
  // the same fakes.
  WindowsVpnManager& manager() {
    if (!manager_) {
      manager_ = std::make_unique<WindowsVpnManager>(WindowsVpnManager::Environment{
          sink_, launcher_, *processes_, adapters_, clock_, paths_, threadStarter_});
    }
    return *manager_;
  }

  std::optional<ManagerError> start(const std::string& key = "managed:42",
                                    const std::string& name = "Helsinki") {
    return manager().start(key, name, kConfig, nullptr);
  }

  std::string tunnelPath() const { return paths_.hostDirectory + "/tovrin_tunnel.exe"; }
  std::string privateFolder() const {
    return paths_.tempDirectory + "/tovrin-corvel-" + std::to_string(::geteuid());
  }
  std::string metadataPath() const { return paths_.appDataDirectory + "/vpn_connection_metadata.txt"; }
  std::string pidFilePath() const { return paths_.appDataDirectory + "/vpn_tunnel.pid"; }
  // What an earlier run of this client leaves when its tunnel outlives it.
  void recordEarlierTunnel(int pid, std::uint64_t start) {
    // One line with the id and the start tick, for example "900 77". The tick tells the recorded
    // process from a later one that was given the same id.
    testing::writeFile(pidFilePath(), std::to_string(pid) + " " + std::to_string(start) + "\n");
  }
  // Argument 0 is "--config", so the path is argument 1 of the latest launch. Empty while nothing
  // has been launched.
  std::string configPath() const {
    auto p = launcher_.last();
    return p ? p->spec().arguments.at(1) : std::string();
  }

  // Declared before paths_, which is computed from it; members are initialised in declaration
  // order.
  QTemporaryDir dir_;
  PluginPaths paths_;
  RecordingSink sink_;
  FakeProcessLauncher launcher_;
  // Given the launcher, the scanner also sees the tunnels started through it. Held by pointer so
  // that a test can swap in a scanner without the launcher, to which a started tunnel stays
  // invisible.
  std::unique_ptr<FakeProcessScanner> processes_ = std::make_unique<FakeProcessScanner>(&launcher_);
  FakeAdapterScanner adapters_;
  ManualTickClock clock_;
  WindowsVpnManager::ThreadStarter threadStarter_;
  // Last member, hence destroyed first: its threads end while the clock, sink and scanners they
  // use still exist.
  std::unique_ptr<WindowsVpnManager> manager_;
};

TEST_F(ManagerTest, StartLaunchesTunnelWithPrivateConfigFileAndEmitsConnecting) {
  ASSERT_EQ(start(), std::nullopt);
  // The leading 0 comes from start itself, before the launch; connecting follows only once the
  // tunnel process exists.
  EXPECT_EQ(sink_.states(), (std::vector<int>{kDisconnected, kConnecting}));

  const auto spec = launcher_.last()->spec();
  EXPECT_EQ(spec.program, tunnelPath());
  ASSERT_EQ(spec.arguments.size(), 2u);
  EXPECT_EQ(spec.arguments[0], "--config");
  EXPECT_EQ(spec.workingDirectory, paths_.hostDirectory);

  const std::string config = configPath();
  // rfind with position 0 matches only at the beginning, so this is a prefix test.
  EXPECT_EQ(config.rfind(privateFolder() + "/kvx", 0), 0u) << "config file outside our folder";
  EXPECT_EQ(testing::readFile(config), kConfig);
  // The configuration holds the password, so the file is readable by its owner alone, and so is
  // the folder around it (0700).
  EXPECT_EQ(testing::modeOf(config), 0600u);
  EXPECT_EQ(testing::modeOf(privateFolder()), 0700u);
  EXPECT_EQ(testing::readFile(metadataPath()), "managed:42\nHelsinki");
  // The tunnel this client owns: its id and its start (the fake's start tick is its id).
  const int pid = launcher_.last()->pid();
  EXPECT_EQ(testing::readFile(pidFilePath()), std::to_string(pid) + " " + std::to_string(pid) + "\n");
  EXPECT_EQ(testing::modeOf(pidFilePath()), 0600u);

  // A query in the middle of a session has to report the key and name given to start, with no
  // error fields filled in.
  auto snapshot = std::get<VpnConnectionSnapshot>(manager().getCurrentConnection());
  EXPECT_EQ(snapshot.state, VpnManagerState::connecting);
  EXPECT_EQ(snapshot.connectionKey, "managed:42");
  EXPECT_EQ(snapshot.serverName, "Helsinki");
  EXPECT_FALSE(snapshot.errorCode || snapshot.errorStage || snapshot.errorDomain ||
               snapshot.permissionPending);
}

TEST_F(ManagerTest, KnownAdapterComingUpMakesTheSessionConnected) {
  ASSERT_EQ(start(), std::nullopt);
  // The monitor runs on a thread of its own. Waiting until it sleeps on the manual clock makes
  // sure that the next advance is what wakes it.
  ASSERT_TRUE(clock_.awaitSleeper());
  adapters_.setAdapters(std::vector{kTunnelAdapter});
  clock_.advance(250ms);
  ASSERT_TRUE(sink_.waitForLast(VpnManagerState::connected));

  // Once connected the monitor only polls the process, once a second.
  const int scansBefore = adapters_.scans();
  // Five polls of one second each. The adapter scan count must stay as it was, and no further
  // state may appear.
  clock_.advanceInSteps(5000ms, 1000ms);
  EXPECT_EQ(adapters_.scans(), scansBefore);
  EXPECT_EQ(sink_.states(), (std::vector<int>{kDisconnected, kConnecting, kConnected}));
}

TEST_F(ManagerTest, RunningTunnelIsOptimisticallyConnectedAfterFourSeconds) {
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(clock_.awaitSleeper());
  // Fifteen polls of 250 ms reach 3750 ms, still short of the limit; the sixteenth lands on 4000
  // ms and brings connected, though no adapter ever came up.
  clock_.advanceInSteps(3750ms, 250ms);
  EXPECT_EQ(sink_.states().back(), kConnecting);
  clock_.advance(250ms);
  EXPECT_TRUE(sink_.waitForLast(VpnManagerState::connected));
}

// With the tunnel invisible to the process scan, only the 20 s limit ends the attempt.
class ConnectLimitTest : public ManagerTest, public ::testing::WithParamInterface<bool> {};

// The parameter says whether the fake tunnel exits on a console break. If it does, the break is
// enough; if not, it has to be terminated.
TEST_P(ConnectLimitTest, TunnelNotUpAfterTwentySecondsIsBrokenThenKilled) {
  const bool exitsOnBreak = GetParam();
  // Without the launcher this scanner never finds the started tunnel, so the four-second rule,
  // which needs a tunnel seen running, does not cut the wait short.
  processes_ = std::make_unique<FakeProcessScanner>();
  launcher_.setExitOnBreak(exitsOnBreak);
  ASSERT_EQ(start(), std::nullopt);
  const std::string config = configPath();
  ASSERT_TRUE(clock_.awaitSleeper());
  // 79 polls of 250 ms make 19750 ms, and no break has been sent yet; the next one reaches 20000
  // ms and ends the attempt.
  clock_.advanceInSteps(19750ms, 250ms);
  EXPECT_EQ(sink_.states().back(), kConnecting);
  EXPECT_EQ(launcher_.last()->breaks(), 0);

  clock_.advance(250ms);
  ASSERT_TRUE(sink_.waitForLast(VpnManagerState::disconnected));
  const auto tunnel = launcher_.last();
  EXPECT_EQ(tunnel->breaks(), 1);
  EXPECT_EQ(tunnel->terminations(), exitsOnBreak ? 0 : 1);
  using Waits = std::vector<std::chrono::milliseconds>;
  // The waits show the order: up to 2000 ms after the break, then, only if the tunnel is still
  // there, a termination followed by up to 1000 ms more.
  EXPECT_EQ(tunnel->waits(), exitsOnBreak ? Waits{2000ms} : (Waits{2000ms, 1000ms}));
  EXPECT_FALSE(testing::exists(config));
  EXPECT_FALSE(testing::exists(metadataPath()));
}

INSTANTIATE_TEST_SUITE_P(BreakHonouredOrIgnored, ConnectLimitTest, ::testing::Bool());

TEST_F(ManagerTest, TunnelEndingByItselfCleansUpAndDisconnects) {
  ASSERT_EQ(start(), std::nullopt);
  const std::string config = configPath();
  ASSERT_TRUE(clock_.awaitSleeper());
  // Nobody asked for this end. The monitor notices it at its next 250 ms poll and cleans up just
  // as a stop would.
  launcher_.last()->exitNow();
  clock_.advance(250ms);
  ASSERT_TRUE(sink_.waitForLast(VpnManagerState::disconnected));
  EXPECT_EQ(sink_.states(), (std::vector<int>{kDisconnected, kConnecting, kDisconnected}));
  EXPECT_FALSE(testing::exists(config));
  EXPECT_FALSE(testing::exists(metadataPath()));
  // After the session the query returns a default snapshot, so no key or name of the ended
  // connection lingers.
  EXPECT_EQ(std::get<VpnConnectionSnapshot>(manager().getCurrentConnection()),
            VpnConnectionSnapshot{});
}

TEST_F(ManagerTest, StopEndsTheTunnelInTheBackground) {
  ASSERT_EQ(start(), std::nullopt);
  const std::string config = configPath();
  ASSERT_EQ(manager().stop(), std::nullopt);
  // stop returns before the tunnel has ended. The checks below need no further waiting because
  // disconnected has to be emitted last, after the process is gone and the files are removed.
  ASSERT_TRUE(sink_.waitForCount(3));
  EXPECT_EQ(sink_.states(), (std::vector<int>{kDisconnected, kConnecting, kDisconnected}));
  EXPECT_EQ(launcher_.last()->breaks(), 1);
  EXPECT_FALSE(launcher_.last()->running());
  EXPECT_FALSE(testing::exists(config));
  EXPECT_FALSE(testing::exists(metadataPath()));
  EXPECT_FALSE(testing::exists(pidFilePath()));

  // A second stop finds nothing to end and reports disconnected again.
  ASSERT_EQ(manager().stop(), std::nullopt);
  ASSERT_TRUE(sink_.waitForCount(4));
  EXPECT_EQ(sink_.states().back(), kDisconnected);
  EXPECT_EQ(launcher_.last()->breaks(), 1);
}

TEST_F(ManagerTest, StopWhileConnectingNeverReportsConnectedAfterwards) {
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(clock_.awaitSleeper());
  // The adapter is up before the stop, so a monitor that polled once more would have every reason
  // to report connected.
  adapters_.setAdapters(std::vector{kTunnelAdapter});
  ASSERT_EQ(manager().clearPersistentState(), std::nullopt);  // returns once 0 is emitted
  EXPECT_EQ(sink_.states(), (std::vector<int>{kDisconnected, kConnecting, kDisconnected}));
  // Covers four of the monitor's polls; a monitor that had survived the stop would wake here and
  // add a fourth state.
  clock_.advance(1000ms);
  EXPECT_EQ(sink_.states().size(), 3u);
}

// A caller waiting for a state change gets one even when there was nothing to end.
TEST_F(ManagerTest, StopWithoutSessionEmitsDisconnected) {
  ASSERT_EQ(manager().stop(), std::nullopt);
  ASSERT_TRUE(sink_.waitForCount(1));
  EXPECT_EQ(sink_.states(), std::vector<int>{kDisconnected});
}

// A second start is not refused while our own tunnel is still connecting with no adapter up: it
// ends the first session completely, then launches with a new configuration file.
TEST_F(ManagerTest, StartWhileRunningEndsThePreviousSessionFirst) {
  ASSERT_EQ(start("managed:1", "First"), std::nullopt);
  const auto first = launcher_.last();
  const std::string firstConfig = configPath();
  ASSERT_EQ(start("local:2", "Second"), std::nullopt);
  EXPECT_EQ(first->breaks(), 1);
  EXPECT_FALSE(first->running());
  EXPECT_FALSE(testing::exists(firstConfig));
  EXPECT_NE(configPath(), firstConfig);
  EXPECT_EQ(testing::readFile(metadataPath()), "local:2\nSecond");
  // The third state closes the first session, and the fourth opens the second one.
  EXPECT_EQ(sink_.states(),
            (std::vector<int>{kDisconnected, kConnecting, kDisconnected, kConnecting}));
}

// An up VPN adapter is our connection only beside a tunnel of ours; without one it is another
// VPN's (or another client's), which the start refuses as a conflict.
TEST_F(ManagerTest, AnUpVpnAdapterIsOursOnlyBesideOurTunnel) {
  adapters_.setAdapters(std::vector{NetworkAdapter{"ppp0", "ppp", platform::iftype::kPpp, true}});
  EXPECT_EQ(std::get<VpnManagerState>(manager().getCurrentState()), VpnManagerState::disconnected);
  EXPECT_EQ(start(), (ManagerError{"vpn_conflict", "Disconnect another active VPN configuration first."}));
  // One state comes from the query and two from the refused start.
  EXPECT_EQ(sink_.states(), (std::vector<int>{kDisconnected, kDisconnected, kDisconnected}));
  EXPECT_TRUE(launcher_.started().empty());

  // Our tunnel of an earlier run, still up with its adapter: connected, and a start refuses.
  processes_->add(900, tunnelPath(), {"--config", "/x"}, 77);
  recordEarlierTunnel(900, 77);
  EXPECT_EQ(start(), (ManagerError{"vpn_already_active", "VPN is already active. Disconnect it first."}));
  EXPECT_EQ(sink_.states().back(), kConnected);
  EXPECT_TRUE(launcher_.started().empty());
  // The refusal leaves the earlier tunnel running; ending it is left to an explicit stop.
  EXPECT_TRUE(processes_->terminated().empty());
}

TEST_F(ManagerTest, StartRefusesDuringDialUpAndWritesNothing) {
  // An active dial-up connection is a conflict by itself, with no VPN adapter listed at all. The
  // refusal comes before the configuration is written, so no password reaches the disk.
  adapters_.setDialUp(true);
  EXPECT_EQ(start(), (ManagerError{"vpn_conflict", "Disconnect another active VPN configuration first."}));
  EXPECT_EQ(sink_.states(), (std::vector<int>{kDisconnected, kDisconnected}));
  EXPECT_TRUE(testing::filesIn(privateFolder()).empty());
  EXPECT_TRUE(launcher_.started().empty());
}

TEST_F(ManagerTest, LaunchFailureReportsErrnoAndRemovesConfigAndStaleFile) {
  // This fixed name sits directly in the temp folder, outside the private one, and start removes
  // it even when the launch then fails.
  const std::string stale = paths_.tempDirectory + "/tovrin_tunnel_config.toml";
  testing::writeFile(stale, "old");
  launcher_.failNextStartsWith(ENOENT);
  EXPECT_EQ(start(), (ManagerError{"launch_error", "Failed to start tovrin_tunnel.exe, error: 2"}));
  EXPECT_TRUE(testing::filesIn(privateFolder()).empty());
  EXPECT_FALSE(testing::exists(stale));
  // Connecting is never emitted for a launch that failed, so the sink holds only the 0 from the
  // beginning of start.
  EXPECT_EQ(sink_.states(), std::vector<int>{kDisconnected});
}

// Another account can take our folder's name in a shared temporary folder first: a link, a file,
// or a folder of its own. None is used, and a fresh private folder serves the session instead.
TEST_F(ManagerTest, AForeignTempFolderGivesWayToAFreshPrivateOne) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
  };
  std::vector<Case> cases = {
      {"a link", [this](const std::string& at) { ASSERT_EQ(::symlink(dir_.path().toStdString().c_str(), at.c_str()), 0); }},
      {"a file", [](const std::string& at) { testing::writeFile(at, "not a folder"); }},
  };
  // Only root may give a folder to another user, so this case is added only when the tests run as
  // root.
  if (::geteuid() == 0) {
    cases.push_back({"another user's folder", [](const std::string& at) {
                       ASSERT_EQ(::mkdir(at.c_str(), 0777), 0);
                       ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with an empty temp folder; otherwise the thing planted by the case before
    // would still occupy the name.
    QDir(QString::fromStdString(paths_.tempDirectory)).removeRecursively();
    QDir().mkpath(QString::fromStdString(paths_.tempDirectory));
    c.plant(privateFolder());
    ASSERT_EQ(start(), std::nullopt);
    const std::string config = configPath();
    const std::string folder = config.substr(0, config.rfind('/'));
    EXPECT_EQ(folder.rfind(privateFolder() + "-", 0), 0u) << folder;
    // The fresh folder's name adds seven characters to the usual one: a dash and six more, as in
    // "-a1B2c3".
    EXPECT_EQ(folder.size(), privateFolder().size() + 7);
    EXPECT_EQ(testing::modeOf(folder), 0700u);
    EXPECT_EQ(testing::readFile(config), kConfig);
    ASSERT_EQ(manager().stop(), std::nullopt);
    ASSERT_TRUE(sink_.waitForLast(VpnManagerState::disconnected));
    EXPECT_FALSE(testing::exists(config));
    // The fresh folder goes with the plug-in.
    manager_.reset();
    EXPECT_FALSE(testing::exists(folder));
  }
}

TEST_F(ManagerTest, NoWritableTempFolderIsAConfigError) {
  // The parent folder does not exist and is not created on the way. Changing paths_ works here
  // because no manager has been built yet.
  paths_.tempDirectory = dir_.path().toStdString() + "/missing";
  EXPECT_EQ(start(), (ManagerError{"config_error", "Cannot write temp config file."}));
  EXPECT_TRUE(launcher_.started().empty());
}

// Only the tunnel our pid file names is ours: the same program run by another client (another
// data folder), a reused id, or a tunnel from another folder is left alone.
TEST_F(ManagerTest, OnlyTheTunnelOurPidFileNamesIsEnded) {
  // Three candidates: 777 matches the record in program, id and start; 778 is the same program but
  // not recorded; 779 runs from another folder.
  processes_->add(777, tunnelPath(), {"--config", "/ours"}, 5);
  processes_->add(778, tunnelPath(), {"--config", "/other-client"}, 6);
  processes_->add(779, "/opt/elsewhere/tovrin_tunnel.exe", {}, 7);
  recordEarlierTunnel(777, 5);
  // No adapter is up, so the leftover tunnel does not make start refuse; it is ended and the new
  // session goes on.
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_EQ(processes_->terminated(), std::vector<int>{777});
  ASSERT_EQ(manager().clearPersistentState(), std::nullopt);
  // The record now names the tunnel just started, so clearing ends that one and 777 is not
  // terminated twice.
  EXPECT_EQ(processes_->terminated(), std::vector<int>{777});
  EXPECT_FALSE(testing::exists(pidFilePath()));

  // A record whose id now belongs to a process started later names another process.
  recordEarlierTunnel(778, 5);
  // The scanner lists 778 with start 6 while the record says 5, so the process is left alone and
  // only the record goes.
  ASSERT_EQ(manager().clearPersistentState(), std::nullopt);
  EXPECT_EQ(processes_->terminated(), std::vector<int>{777});
  EXPECT_FALSE(testing::exists(pidFilePath())) << "a stale record is dropped";
  EXPECT_EQ(std::get<VpnManagerState>(manager().getCurrentState()), VpnManagerState::disconnected);
}

TEST_F(ManagerTest, ThreadStartFailureEndsTheTunnelBeforeReporting) {
  // Throws the way std::thread does when the system has no thread to give. The tunnel is already
  // running by then, so start has to undo the launch before the error leaves it.
  threadStarter_ = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_THROW(start(), std::system_error);
  ASSERT_EQ(launcher_.started().size(), 1u);
  EXPECT_FALSE(launcher_.last()->running());
  EXPECT_TRUE(testing::filesIn(privateFolder()).empty());
  EXPECT_FALSE(testing::exists(metadataPath()));
  EXPECT_EQ(sink_.states().back(), kDisconnected);
}

// An orderly end gives the tunnel its console break, then the forced end if it ignores it.
class DestructionTest : public ManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DestructionTest, JoinsThreadsStopsTheTunnelAndDeletesConfigWithoutAState) {
  const bool exitsOnBreak = GetParam();
  launcher_.setExitOnBreak(exitsOnBreak);
  ASSERT_EQ(start(), std::nullopt);
  const std::string config = configPath();
  ASSERT_TRUE(clock_.awaitSleeper());
  // Nobody advances the clock here, so destruction has to wake the sleeping monitor itself; if it
  // did not, joining the thread would hang.
  manager_.reset();
  const auto tunnel = launcher_.last();
  EXPECT_FALSE(testing::exists(config));
  EXPECT_FALSE(tunnel->running());
  EXPECT_EQ(tunnel->breaks(), 1);
  EXPECT_EQ(tunnel->terminations(), exitsOnBreak ? 0 : 1);
  // Destruction ends the tunnel silently: no final disconnected is emitted.
  EXPECT_EQ(sink_.states(), (std::vector<int>{kDisconnected, kConnecting}));
}

INSTANTIATE_TEST_SUITE_P(BreakHonouredOrIgnored, DestructionTest, ::testing::Bool());

TEST_F(ManagerTest, StopWithoutAWorkerThreadStillEndsTheTunnelBeforeReporting) {
  // The starter must be set before the manager is built, yet start needs working threads and stop
  // must find none. The shared flag lets the test switch the failure on in between.
  auto failThreads = std::make_shared<std::atomic<bool>>(false);
  threadStarter_ = [failThreads](std::function<void()> body) -> std::thread {
    if (*failThreads) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  ASSERT_EQ(start(), std::nullopt);
  const std::string config = configPath();
  ASSERT_TRUE(clock_.awaitSleeper());
  *failThreads = true;
  // The error still reaches the caller, but only after the tunnel has ended, the files are gone
  // and disconnected was emitted.
  EXPECT_THROW(manager().stop(), std::system_error);
  EXPECT_EQ(launcher_.last()->breaks(), 1);
  EXPECT_FALSE(launcher_.last()->running());
  EXPECT_FALSE(testing::exists(config));
  EXPECT_FALSE(testing::exists(metadataPath()));
  EXPECT_EQ(sink_.states().back(), kDisconnected);
}

TEST_F(ManagerTest, LeftoverConfigFilesAreSweptAtCreation) {
  // Everything is planted before the first manager() call, because the sweep happens at creation.
  QDir().mkpath(QString::fromStdString(privateFolder()));
  testing::writeFile(privateFolder() + "/kvxABC123.tmp", "old secret");
  // The file a running tunnel of another client of this user was started with stays.
  testing::writeFile(privateFolder() + "/kvxOTHER1.tmp", "in use");
  // The running process names kvxOTHER1.tmp on its command line, and that is what keeps the file
  // from the sweep.
  processes_->add(950, tunnelPath(), {"--config", privateFolder() + "/kvxOTHER1.tmp"});
  testing::writeFile(privateFolder() + "/unrelated.txt", "keep");
  // Fresh folders of crashed runs are swept and removed; one that holds something else stays.
  const std::string crashed = privateFolder() + "-a1B2c3";
  const std::string kept = privateFolder() + "-d4E5f6";
  QDir().mkpath(QString::fromStdString(crashed));
  QDir().mkpath(QString::fromStdString(kept));
  testing::writeFile(crashed + "/kvxDEF456.tmp", "old secret");
  testing::writeFile(kept + "/kvxGHI789.tmp", "old secret");
  testing::writeFile(kept + "/unrelated.txt", "keep");
  std::string foreign;
  // A folder with a matching name but another owner must be left untouched; setting this up needs
  // root.
  if (::geteuid() == 0) {
    foreign = privateFolder() + "-zzzzzz";
    QDir().mkpath(QString::fromStdString(foreign));
    testing::writeFile(foreign + "/kvxJKL012.tmp", "not ours");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  manager();
  EXPECT_EQ(testing::filesIn(privateFolder()), (std::vector<std::string>{"kvxOTHER1.tmp", "unrelated.txt"}));
  EXPECT_FALSE(testing::exists(crashed));
  // The old configuration is removed here too; only the folder survives, because of the unrelated
  // file.
  EXPECT_EQ(testing::filesIn(kept), std::vector<std::string>{"unrelated.txt"});
  if (!foreign.empty()) {
    EXPECT_EQ(testing::filesIn(foreign), std::vector<std::string>{"kvxJKL012.tmp"});
  }
}

TEST_F(ManagerTest, ResolutionUsesOnlyLiveInputs) {
  // A tunnel of ours from an earlier run without a known adapter: no session, so disconnected.
  processes_->add(900, tunnelPath(), {}, 3);
  // Id and start match the scanner's entry, so the tunnel counts as ours; from here on only the
  // adapters decide the outcome.
  recordEarlierTunnel(900, 3);
  EXPECT_EQ(std::get<VpnManagerState>(manager().getCurrentState()), VpnManagerState::disconnected);
  // The same with its adapter up: connected, and the snapshot reads the metadata.
  testing::writeFile(metadataPath(), "managed:7\nOld");
  adapters_.setAdapters(std::vector{NetworkAdapter{"eth9", "WireGuard Tunnel", 6, true}});
  auto snapshot = std::get<VpnConnectionSnapshot>(manager().getCurrentConnection());
  EXPECT_EQ(snapshot.state, VpnManagerState::connected);
  EXPECT_EQ(snapshot.serverName, "Old");
  // A known adapter that is down does not count, and disconnected deletes the metadata.
  adapters_.setAdapters(std::vector{NetworkAdapter{"wg0", "wireguard", 131, false}});
  EXPECT_EQ(std::get<VpnManagerState>(manager().getCurrentState()), VpnManagerState::disconnected);
  EXPECT_FALSE(testing::exists(metadataPath()));
  // Failed adapter query: nothing found.
  adapters_.setAdapters(std::nullopt);
  EXPECT_EQ(std::get<VpnManagerState>(manager().getCurrentState()), VpnManagerState::disconnected);
  // Each of the four queries above emitted the state it found, in order, even when it equalled the
  // one before.
  EXPECT_EQ(sink_.states(), (std::vector<int>{kDisconnected, kConnected, kDisconnected, kDisconnected}));
}

TEST_F(ManagerTest, DisconnectedQueryCancelsTheOptimisticRuleForAnUnseenTunnel) {
  processes_ = std::make_unique<FakeProcessScanner>();  // the tunnel is not found
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(clock_.awaitSleeper());
  // The tunnel cannot be found and no adapter is up, so the query resolves to disconnected
  // although a session is open, and that answer withdraws the pending four-second rule.
  EXPECT_EQ(std::get<VpnManagerState>(manager().getCurrentState()), VpnManagerState::disconnected);
  // Goes past 4000 ms, when connected would otherwise come, but stays below the 20 s limit, so the
  // tunnel is still running at the end.
  clock_.advanceInSteps(5000ms, 250ms);
  EXPECT_EQ(sink_.states().back(), kDisconnected);
  EXPECT_TRUE(launcher_.last()->running());
}

TEST_F(ManagerTest, QueriesDuringASessionRecogniseOurTunnelWithoutScanningEveryProcess) {
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(clock_.awaitSleeper());
  // Taken after start, so that only scans made by the queries and the monitor would show up as a
  // difference.
  const int scansBefore = processes_->scans();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::get<VpnManagerState>(manager().getCurrentState()), VpnManagerState::connecting);
  }
  clock_.advanceInSteps(4000ms, 250ms);
  ASSERT_TRUE(sink_.waitForLast(VpnManagerState::connected));
  EXPECT_EQ(processes_->scans(), scansBefore);
  // Once it has ended its record is gone: nothing is left to look for.
  launcher_.last()->exitNow();
  // A full second, because a connected monitor polls only once a second; 250 ms would not reach
  // its next look.
  clock_.advance(1000ms);
  ASSERT_TRUE(sink_.waitForLast(VpnManagerState::disconnected));
  EXPECT_FALSE(testing::exists(pidFilePath()));
  EXPECT_EQ(std::get<VpnManagerState>(manager().getCurrentState()), VpnManagerState::disconnected);
  EXPECT_EQ(processes_->scans(), scansBefore);
}

// These two calls succeed without doing anything visible: no state is emitted, unlike the state
// queries, which emit what they find.
TEST_F(ManagerTest, InertOperationsSucceed) {
  EXPECT_EQ(manager().updateConfiguration(std::nullopt, std::nullopt, nullptr), std::nullopt);
  EXPECT_TRUE(std::get<std::vector<InstalledVpnApp>>(manager().listLaunchableRivu()).empty());
  EXPECT_TRUE(sink_.states().empty());
}

}  // namespace
}  // namespace tovrin::corvel_native
