// The tunnel stand-in brings up a TUN adapter where the system lets it (root, as in CI): the
// application's VPN client then drives the real plug-in, which takes the tunnel as up because the
// platform's adapter scanner sees a known adapter, long before the time-based rule could.
#include "corvel.h"
#include "plugin_test_support.h"

#include "corvel/domain/corvel_impl.h"
#include "data/datasources/native_sources/vpn_data_source_impl.h"
#include "engine/engine_test_util.h"
#include "support/wait_task.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

namespace {

using namespace std::chrono_literals;
using tovrin::enginetest::spinUntil;
using tovrin::model::VpnState;
using tovrin::testsupport::waitTask;
namespace plugintest = ::tovrin::corvel_native::testing;

// Whether this process may create a TUN adapter: tried for real, then dropped at once.
bool mayCreateTunAdapter() { return plugintest::TunAdapterHandle::create("tovrinprobe%d").has_value(); }

// The TUN adapters a process holds open, from the "iff:" line of each descriptor's fdinfo.
std::set<std::string> tunAdaptersHeldBy(int pid) {
  std::set<std::string> names;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string fd = entry->d_name;
    if (fd == "." || fd == "..") continue;
    char target[64] = {};
    if (::readlink((fds + "/" + fd).c_str(), target, sizeof target - 1) <= 0 || std::string(target) != "/dev/net/tun") {
      continue;
    }
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("iff:", 0) == 0) names.insert(line.substr(line.find_first_not_of(" \t", 4)));
    }
  }
  ::closedir(dir);
  return names;
}

// The platform's adapter scanner, showing only adapters held by this test's tunnels: parallel
// tests run stand-ins with adapters of their own, and the machine may run a VPN.
class OwnTunnelAdapters final : public tovrin::platform::AdapterScanner {
 public:
  explicit OwnTunnelAdapters(std::string tunnelPath) : tunnelPath_(std::move(tunnelPath)) {}

  std::optional<std::vector<tovrin::platform::NetworkAdapter>> list() override {
    auto adapters = system_->list();
    if (!adapters) return adapters;
    std::set<std::string> own;
    for (const int pid : processes_->findByExecutable(tunnelPath_)) own.merge(tunAdaptersHeldBy(pid));
    std::erase_if(*adapters, [&](const auto& a) { return !own.contains(a.name); });
    return adapters;
  }
  bool hasActiveDialUp() override { return false; }

 private:
  std::string tunnelPath_;
  std::unique_ptr<tovrin::platform::AdapterScanner> system_ = tovrin::platform::createSystemAdapterScanner();
  std::unique_ptr<tovrin::platform::ProcessScanner> processes_ = tovrin::platform::createSystemProcessScanner();
};

class TunnelAdapterTest : public ::testing::Test {
 protected:
  TunnelAdapterTest() : pair_(&gui_, platform_.context()) {
    QDir(dir_.path()).mkpath(QStringLiteral("data"));
    auto clock = std::make_unique<plugintest::ManualTickClock>();
    clock_ = clock.get();
    ::tovrin::corvel_native::PluginServices services{
        tovrin::platform::createSystemProcessLauncher(), tovrin::platform::createSystemProcessScanner(),
        std::make_unique<OwnTunnelAdapters>(standin_.tunnelPath()), std::move(clock),
        {standin_.hostDirectory(), dir_.path().toStdString(), dir_.path().toStdString() + "/data"}};
    platform_.run([&] {
      registrar_ = std::make_unique<tovrin::engine::PluginRegistrar>("Corvel", pair_.platform(), platform_.context());
      ::tovrin::corvel_native::registerCorvel(*registrar_, std::move(services));
    });
  }

  ~TunnelAdapterTest() override {
    platform_.run([&] { registrar_.reset(); });
    EXPECT_TRUE(tunnels().empty());
  }

  std::vector<int> tunnels() const { return scanner_->findByExecutable(standin_.tunnelPath()); }

  static tovrin::model::Server server() {
    tovrin::model::Server s;
    s.id = 7;
    s.remoteId = QStringLiteral("r-7");
    s.name = QStringLiteral("Oslo");
    s.ipAddress = QStringLiteral("203.0.113.5:8443");
    s.domain = QStringLiteral("oslo.example");
    s.username = QStringLiteral("u");
    s.password = QStringLiteral("p");
    s.vpnProtocol = tovrin::model::VpnProtocol::http2;
    return s;
  }

  QTemporaryDir dir_;
  plugintest::StandinCopy standin_;
  plugintest::ManualTickClock* clock_ = nullptr;
  std::unique_ptr<tovrin::platform::ProcessScanner> scanner_ = tovrin::platform::createSystemProcessScanner();
  QObject gui_;
  tovrin::enginetest::ContextThread platform_;
  tovrin::engine::MessengerPair pair_;
  std::unique_ptr<tovrin::engine::PluginRegistrar> registrar_;
  tovrin::corvel::CorvelImpl corvel_{pair_.app()};
  tovrin::VpnDataSourceImpl source_{corvel_};
};

TEST_F(TunnelAdapterTest, PluginReportsConnectedThroughTheStandinsAdapter) {
  if (!mayCreateTunAdapter()) {
    GTEST_SKIP() << "creating a TUN adapter needs root (CAP_NET_ADMIN) and /dev/net/tun";
  }
  std::vector<VpnState> states;
  tovrin::Subscription subscription = source_.stateStream().listen([&](const VpnState& s) { states.push_back(s); });
  ASSERT_TRUE(spinUntil([&] { return states.size() == 1; }));

  const tovrin::model::RoutingProfile profile{.id = 1, .name = QStringLiteral("P")};
  waitTask(source_.start({}, {}, profile, server()));
  ASSERT_TRUE(spinUntil([&] { return states.back() == VpnState::connecting; }));
  const auto pids = tunnels();
  ASSERT_EQ(pids.size(), 1u);
  // A ready stand-in has brought up the adapter its configuration's TUN listener asks for.
  ASSERT_TRUE(plugintest::waitUntilTakesBreak(pids[0]));
  const std::set<std::string> held = tunAdaptersHeldBy(pids[0]);
  ASSERT_EQ(held.size(), 1u);
  const std::string adapter = *held.begin();
  EXPECT_EQ(adapter.rfind("tovrin", 0), 0u) << adapter;
  const auto listed = tovrin::platform::createSystemAdapterScanner()->list();
  ASSERT_TRUE(listed);
  const auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& a) { return a.name == adapter; });
  ASSERT_NE(found, listed->end());
  EXPECT_TRUE(found->up);
  EXPECT_EQ(found->interfaceType, tovrin::platform::iftype::kTunnel);
  EXPECT_EQ(found->description, "tun");

  // One monitor pass later in the plug-in's time, far short of the 4 s after which a tunnel
  // without an adapter counts as up: only the adapter can make it connected.
  ASSERT_TRUE(clock_->awaitSleeper());
  clock_->advanceInSteps(1s, 250ms);
  ASSERT_TRUE(spinUntil([&] { return states.back() == VpnState::connected; }));
  EXPECT_EQ(states, (std::vector{VpnState::disconnected, VpnState::connecting, VpnState::connected}));

  waitTask(source_.stop());
  ASSERT_TRUE(spinUntil([&] { return states.back() == VpnState::disconnected; }));
  // The adapter goes with its tunnel.
  const auto after = tovrin::platform::createSystemAdapterScanner()->list();
  ASSERT_TRUE(after);
  EXPECT_TRUE(std::none_of(after->begin(), after->end(), [&](const auto& a) { return a.name == adapter; }));
}

}  // namespace
