#include "plugin_test_support.h"

#include "platform/adapters.h"
#include "platform/process.h"
#include "platform/process_scan.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>

#include <linux/if_arp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using tovrin::corvel_native::testing::StandinCopy;

class ProcessLayerTest : public ::testing::Test {
 protected:
  ProcessLayerTest() {
    configPath_ = dir_.path().toStdString() + "/tunnel.toml";
    tovrin::corvel_native::testing::writeFile(configPath_, "[server]\nhost = \"example.net\"\n");
  }

  // Null stands for a failed launch: the launcher returns either a process or an int, and the int
  // is dropped here. Callers must assert the pointer before using it.
  std::unique_ptr<tovrin::platform::Process> startStandin(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--config", configPath_};
    args.insert(args.end(), extra.begin(), extra.end());
    auto result = launcher_->start({standin_.tunnelPath(), args, standin_.hostDirectory()});
    auto* process = std::get_if<std::unique_ptr<tovrin::platform::Process>>(&result);
    return process ? std::move(*process) : nullptr;
  }

  // The stand-in takes its signals only once it has read the configuration: wait for that.
  static void letItSettle(const tovrin::platform::Process& process) {
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes
    // on.
    ASSERT_TRUE(tovrin::corvel_native::testing::waitUntilTakesBreak(process.pid()));
  }

  QTemporaryDir dir_;
  std::string configPath_;
  StandinCopy standin_;
  std::unique_ptr<tovrin::platform::ProcessLauncher> launcher_ = tovrin::platform::createSystemProcessLauncher();
  std::unique_ptr<tovrin::platform::ProcessScanner> scanner_ = tovrin::platform::createSystemProcessScanner();
};

TEST_F(ProcessLayerTest, MissingProgramReportsErrnoTwo) {
  auto result = launcher_->start({dir_.path().toStdString() + "/nothing.exe", {}, {}});
  ASSERT_TRUE(std::holds_alternative<int>(result));
  // 2 is ENOENT. The failed launch comes back from start() itself as the int of the variant, not
  // as a process that exits at once.
  EXPECT_EQ(std::get<int>(result), 2);
}

TEST_F(ProcessLayerTest, ConsoleBreakEndsTheTunnelAndItRunsInItsOwnGroup) {
  auto process = startStandin();
  ASSERT_TRUE(process);
  letItSettle(*process);
  EXPECT_TRUE(process->isRunning());
  // A process whose group id equals its own pid leads its own group, so a signal sent to the
  // test's group, such as Ctrl+C at a terminal, does not reach it.
  EXPECT_EQ(::getpgid(process->pid()), process->pid());
  EXPECT_FALSE(process->waitFor(50ms));
  process->sendConsoleBreak();
  EXPECT_TRUE(process->waitFor(5s));
  EXPECT_FALSE(process->isRunning());
}

TEST_F(ProcessLayerTest, TerminateEndsATunnelThatIgnoresTheBreak) {
  ::setenv("TOVRIN_TUNNEL_STANDIN", "ignore-break", 1);
  // The child takes its environment at launch, so the variable is set around this call only. It is
  // cleared before the assertion so that a failed launch cannot leave it behind for later tests in
  // this process.
  auto process = startStandin();
  ::unsetenv("TOVRIN_TUNNEL_STANDIN");
  ASSERT_TRUE(process);
  letItSettle(*process);
  process->sendConsoleBreak();
  // This wait has to time out, otherwise the exit below would say nothing about terminate().
  EXPECT_FALSE(process->waitFor(300ms));
  process->terminate();
  EXPECT_TRUE(process->waitFor(5s));
}

TEST_F(ProcessLayerTest, TunnelDiesWithTheThreadThatStartedIt) {
  std::unique_ptr<tovrin::platform::Process> process;
  // After join() the starting thread is gone while the test process lives on, so the exit expected
  // below is tied to the thread, not to the process. Code that starts a tunnel must keep that
  // thread alive for as long as the tunnel is needed.
  std::thread([&] { process = startStandin(); }).join();
  ASSERT_TRUE(process);
  EXPECT_TRUE(process->waitFor(5s)) << "the tunnel outlived its client";
}

TEST_F(ProcessLayerTest, ScanFindsOnlyTheExactExecutableAndTerminateChecksIt) {
  auto process = startStandin();
  ASSERT_TRUE(process);
  // The same program from another folder has the same name but is not ours.
  StandinCopy other;
  auto foreign = launcher_->start({other.tunnelPath(), {"--config", configPath_}, {}});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<tovrin::platform::Process>>(foreign));
  auto& foreignProcess = std::get<std::unique_ptr<tovrin::platform::Process>>(foreign);
  letItSettle(*process);
  letItSettle(*foreignProcess);

  EXPECT_EQ(scanner_->findByExecutable(standin_.tunnelPath()), std::vector<int>{process->pid()});
  EXPECT_EQ(scanner_->executablePath(process->pid()), standin_.tunnelPath());
  EXPECT_FALSE(scanner_->identify(foreignProcess->pid(), standin_.tunnelPath()));
  // Here the path does not match the process. The refusal has to come before any signal, hence the
  // check that the process still runs.
  EXPECT_FALSE(scanner_->terminate({foreignProcess->pid(), 0}, standin_.tunnelPath(), 100ms));
  EXPECT_TRUE(foreignProcess->isRunning());

  const auto identity = scanner_->identify(process->pid(), standin_.tunnelPath());
  ASSERT_TRUE(identity);
  EXPECT_EQ(scanner_->arguments(process->pid()), (std::vector<std::string>{"--config", configPath_}));
  // The same id with another start is another process, which a reused id would be.
  EXPECT_FALSE(scanner_->terminate({process->pid(), identity->startTime + 1}, standin_.tunnelPath(), 100ms));
  EXPECT_TRUE(process->isRunning());
  // The scanner ends the process by its identity, without the Process object; the wait below
  // checks that the object notices an exit it did not cause.
  EXPECT_TRUE(scanner_->terminate(*identity, standin_.tunnelPath(), 5s));
  EXPECT_TRUE(process->waitFor(1s));
  foreignProcess->terminate();
  EXPECT_TRUE(foreignProcess->waitFor(5s));
  EXPECT_TRUE(scanner_->findByExecutable(standin_.tunnelPath()).empty());
}

// The tunnel logs at debug level: none of it may reach the client's streams.
TEST_F(ProcessLayerTest, ChildGetsNullForInputOutputAndError) {
  const std::string out = dir_.path().toStdString() + "/fds";
  // Inside $(...) the shell's $$ is still the pid of the outer shell, so readlink looks at the
  // descriptors the launcher set up and not at the pipe of the substitution. The argument "sh"
  // fills $0, which makes the output path $1.
  auto result = launcher_->start(
      {"/bin/sh", {"-c", "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > \"$1\"", "sh", out}, {}});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<tovrin::platform::Process>>(result));
  ASSERT_TRUE(std::get<std::unique_ptr<tovrin::platform::Process>>(result)->waitFor(5s));
  EXPECT_EQ(tovrin::corvel_native::testing::readFile(out), "/dev/null\n/dev/null\n/dev/null\n");
}

// A tunnel reached through a link (to the program or to its folder) is still found and ended.
TEST_F(ProcessLayerTest, ScanKnowsTheTunnelThroughALink) {
  const std::string linkedProgram = dir_.path().toStdString() + "/linked_tunnel.exe";
  const std::string linkedFolder = dir_.path().toStdString() + "/linked_host";
  ASSERT_EQ(::symlink(standin_.tunnelPath().c_str(), linkedProgram.c_str()), 0);
  ASSERT_EQ(::symlink(standin_.hostDirectory().c_str(), linkedFolder.c_str()), 0);
  auto result = launcher_->start({linkedProgram, {"--config", configPath_}, {}});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<tovrin::platform::Process>>(result));
  auto& process = std::get<std::unique_ptr<tovrin::platform::Process>>(result);
  letItSettle(*process);
  // Three spellings of one file: the link used for the launch, the real name under a linked
  // folder, and the plain path. Comparing path strings would match one of them at most, so the
  // scanner has to compare what they resolve to.
  for (const std::string& path : {linkedProgram, linkedFolder + "/tovrin_tunnel.exe", standin_.tunnelPath()}) {
    EXPECT_EQ(scanner_->findByExecutable(path), std::vector<int>{process->pid()}) << path;
  }
  const auto identity = scanner_->identify(process->pid(), linkedProgram);
  ASSERT_TRUE(identity);
  EXPECT_TRUE(scanner_->terminate(*identity, linkedProgram, 5s));
  EXPECT_TRUE(process->waitFor(1s));
}

TEST(AdapterLayerTest, HardwareTypesMapToInterfaceTypes) {
  // The tunnel types all map to 131, and so does ARPHRD_NONE, which is what a TUN adapter reports.
  const std::pair<unsigned, int> cases[] = {
      {ARPHRD_PPP, 23},     {ARPHRD_NONE, 131},   {ARPHRD_TUNNEL, 131}, {ARPHRD_TUNNEL6, 131},
      {ARPHRD_SIT, 131},    {ARPHRD_IPGRE, 131},  {ARPHRD_IP6GRE, 131}, {ARPHRD_ETHER, 6},
      {ARPHRD_LOOPBACK, 24}, {ARPHRD_IEEE80211, 1},
  };
  for (const auto& [hardware, expected] : cases) {
    EXPECT_EQ(tovrin::platform::netlink::interfaceTypeForHardware(hardware), expected) << hardware;
  }
  // IFF_UP says the adapter is enabled and IFF_RUNNING that its link is operational; it counts as
  // up only with both.
  EXPECT_TRUE(tovrin::platform::netlink::isUpFromFlags(IFF_UP | IFF_RUNNING));
  EXPECT_FALSE(tovrin::platform::netlink::isUpFromFlags(IFF_UP));
  EXPECT_FALSE(tovrin::platform::netlink::isUpFromFlags(IFF_RUNNING));
}

TEST(AdapterLayerTest, SystemListHasTheUpLoopback) {
  const auto adapters = tovrin::platform::createSystemAdapterScanner()->list();
  ASSERT_TRUE(adapters);
  const auto lo = std::find_if(adapters->begin(), adapters->end(),
                               [](const auto& a) { return a.name == "lo"; });
  ASSERT_NE(lo, adapters->end());
  EXPECT_TRUE(lo->up);
  EXPECT_EQ(lo->interfaceType, tovrin::platform::iftype::kLoopback);
}

// One scanner over a TUN adapter's life: the list it hands out follows the link as it comes, goes
// up and goes, however recently the scanner last looked.
TEST(AdapterLayerTest, SystemListFollowsAnAdapterComingAndGoing) {
  auto tun = tovrin::corvel_native::testing::TunAdapterHandle::create("tovrinscan%d");
  if (!tun) GTEST_SKIP() << "creating a TUN adapter needs root (CAP_NET_ADMIN) and /dev/net/tun";
  const std::string name = tun->name();
  const auto scanner = tovrin::platform::createSystemAdapterScanner();
  // Empty means that the list failed or that the name is not in it. The adapter is returned as a
  // copy because the list ends with the call.
  const auto find = [&]() -> std::optional<tovrin::platform::NetworkAdapter> {
    const auto adapters = scanner->list();
    if (!adapters) return std::nullopt;
    const auto it = std::find_if(adapters->begin(), adapters->end(), [&](const auto& a) { return a.name == name; });
    if (it == adapters->end()) return std::nullopt;
    return *it;
  };
  const auto listed = find();
  ASSERT_TRUE(listed);
  // A new TUN adapter exists but is not enabled yet, so it is listed as down.
  EXPECT_FALSE(listed->up);
  EXPECT_EQ(find()->up, false);  // asked again, nothing changed

  // The socket carries no traffic: it only gives the interface ioctls a descriptor to work on.
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(control, 0);
  ifreq flags{};
  std::snprintf(flags.ifr_name, IFNAMSIZ, "%s", name.c_str());
  // SIOCSIFFLAGS replaces the whole set of flags, so the present ones are read first and IFF_UP is
  // added to them.
  ASSERT_EQ(::ioctl(control, SIOCGIFFLAGS, &flags), 0);
  flags.ifr_flags = static_cast<short>(flags.ifr_flags | IFF_UP);
  ASSERT_EQ(::ioctl(control, SIOCSIFFLAGS, &flags), 0);
  ::close(control);
  const auto up = find();
  ASSERT_TRUE(up);
  EXPECT_TRUE(up->up);
  EXPECT_EQ(up->interfaceType, tovrin::platform::iftype::kTunnel);

  tun->close();
  EXPECT_FALSE(find());
}

}  // namespace
