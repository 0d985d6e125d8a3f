// The session against real tunnel processes (the stand-in). Adapters stay faked: the stand-in
// brings up none, and a VPN on the developer's machine must not change the outcome.
#include "plugin_test_support.h"
#include "windows_vpn_manager.h"

#include "platform/fake_adapters.h"

#include <gtest/gtest.h>

#include <thread>

namespace tovrin::corvel_native {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;

class TunnelSessionTest : public ::testing::Test {
 protected:
  TunnelSessionTest() {
    QDir(dir_.path()).mkpath("data");
    paths_ = {standin_.hostDirectory(), dir_.path().toStdString(),
              dir_.path().toStdString() + "/data"};
  }

  ~TunnelSessionTest() override {
    manager_.reset();
    // No tunnel may outlive a test.
    EXPECT_TRUE(scanner_->findByExecutable(standin_.tunnelPath()).empty());
  }

  WindowsVpnManager& manager() {
    if (!manager_) {
      manager_ = std::make_unique<WindowsVpnManager>(WindowsVpnManager::Environment{
          sink_, *launcher_, *scanner_, adapters_, clock_, paths_});
    }
    return *manager_;
  }

  std::vector<int> tunnels() { return scanner_->findByExecutable(standin_.tunnelPath()); }
  std::string privateFolder() const {
    return paths_.tempDirectory + "/tovrin-corvel-" + std::to_string(::geteuid());
  }
  std::string metadataPath() const { return paths_.appDataDirectory + "/vpn_connection_metadata.txt"; }
  std::string pidFilePath() const { return paths_.appDataDirectory + "/vpn_tunnel.pid"; }

  QTemporaryDir dir_;
  testing::StandinCopy standin_;
  PluginPaths paths_;
  RecordingSink sink_;
  std::unique_ptr<platform::ProcessLauncher> launcher_ = platform::createSystemProcessLauncher();
  std::unique_ptr<platform::ProcessScanner> scanner_ = platform::createSystemProcessScanner();
  platform::fake::FakeAdapterScanner adapters_;
  SteadyTickClock clock_;
  std::unique_ptr<WindowsVpnManager> manager_;
};

TEST_F(TunnelSessionTest, StartConnectsThenStopEndsTunnelAndRemovesFiles) {
  ASSERT_EQ(manager().start("managed:9", "Oslo", "[server]\npassword = \"pw\"\n", nullptr),
            std::nullopt);
  EXPECT_EQ(sink_.states(), (std::vector<int>{0, 1}));
  const auto configs = testing::filesIn(privateFolder());
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(testing::modeOf(privateFolder() + "/" + configs[0]), 0600u);
  EXPECT_EQ(testing::readFile(metadataPath()), "managed:9\nOslo");
  EXPECT_EQ(tunnels().size(), 1u);

  ASSERT_TRUE(sink_.waitForLast(VpnManagerState::connected));  // the optimistic rule, ~4 s
  EXPECT_EQ(sink_.states(), (std::vector<int>{0, 1, 2}));

  ASSERT_EQ(manager().stop(), std::nullopt);
  ASSERT_TRUE(sink_.waitForLast(VpnManagerState::disconnected));
  EXPECT_TRUE(tunnels().empty());
  EXPECT_TRUE(testing::filesIn(privateFolder()).empty());
  EXPECT_FALSE(testing::exists(metadataPath()));
}

TEST_F(TunnelSessionTest, CrashingTunnelDisconnects) {
  ::setenv("TOVRIN_TUNNEL_STANDIN", "crash-after-ms=300", 1);
  const auto error = manager().start("local:1", "Home", "a = 1\n", nullptr);
  ::unsetenv("TOVRIN_TUNNEL_STANDIN");
  ASSERT_EQ(error, std::nullopt);
  ASSERT_TRUE(sink_.waitForCount(3));
  EXPECT_EQ(sink_.states(), (std::vector<int>{0, 1, 0}));
  EXPECT_TRUE(testing::filesIn(privateFolder()).empty());
  EXPECT_FALSE(testing::exists(metadataPath()));
}

TEST_F(TunnelSessionTest, MissingTunnelIsALaunchErrorTwo) {
  ::unlink(standin_.tunnelPath().c_str());
  EXPECT_EQ(manager().start("local:1", "Home", "a = 1\n", nullptr),
            (ManagerError{"launch_error", "Failed to start tovrin_tunnel.exe, error: 2"}));
  EXPECT_TRUE(testing::filesIn(privateFolder()).empty());
}

TEST_F(TunnelSessionTest, StrayTunnelOfAnEarlierRunIsEndedByStop) {
  // A tunnel left by an earlier run of this client, started by hand here with the record that
  // run keeps in the data folder.
  auto stray = launcher_->start({standin_.tunnelPath(), {"--config", "/dev/null"}, {}});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Process>>(stray));
  const int pid = std::get<std::unique_ptr<platform::Process>>(stray)->pid();
  const auto identity = scanner_->identify(pid, standin_.tunnelPath());
  ASSERT_TRUE(identity);
  testing::writeFile(pidFilePath(), std::to_string(pid) + " " + std::to_string(identity->startTime) + "\n");
  ASSERT_EQ(manager().stop(), std::nullopt);
  ASSERT_TRUE(sink_.waitForLast(VpnManagerState::disconnected));
  EXPECT_TRUE(std::get<std::unique_ptr<platform::Process>>(stray)->waitFor(2s));
  EXPECT_FALSE(testing::exists(pidFilePath()));
}

// Another client of this user (another data folder) runs the same tunnel program with its own
// configuration: that tunnel is not this client's connection, and neither this client's start
// nor its stop ends it.
TEST_F(TunnelSessionTest, AnotherClientsTunnelSurvivesOurStartAndStop) {
  QTemporaryDir otherClient;
  const std::string otherConfig = otherClient.path().toStdString() + "/kvxOther.tmp";
  testing::writeFile(otherConfig, "[server]\nhost = \"other.example\"\n");
  auto started = launcher_->start({standin_.tunnelPath(), {"--config", otherConfig}, {}});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Process>>(started));
  auto& other = std::get<std::unique_ptr<platform::Process>>(started);
  ASSERT_TRUE(testing::waitUntilTakesBreak(other->pid()));

  // With its adapter up this client is still disconnected, and its start is refused as a conflict.
  adapters_.setAdapters(std::vector{platform::NetworkAdapter{"tovrin7", "tun", platform::iftype::kTunnel, true}});
  const auto snapshot = std::get<VpnConnectionSnapshot>(manager().getCurrentConnection());
  EXPECT_EQ(snapshot.state, VpnManagerState::disconnected);
  EXPECT_FALSE(snapshot.connectionKey || snapshot.serverName);
  EXPECT_EQ(manager().start("managed:9", "Oslo", "a = 1\n", nullptr),
            (ManagerError{"vpn_conflict", "Disconnect another active VPN configuration first."}));
  EXPECT_TRUE(other->isRunning());

  // Where it brings up no adapter, this client connects beside it and stops only its own.
  adapters_.setAdapters(std::vector<platform::NetworkAdapter>{});
  ASSERT_EQ(manager().start("managed:9", "Oslo", "a = 1\n", nullptr), std::nullopt);
  EXPECT_EQ(tunnels().size(), 2u);
  EXPECT_EQ(std::get<VpnManagerState>(manager().getCurrentState()), VpnManagerState::connecting);
  ASSERT_EQ(manager().stop(), std::nullopt);
  ASSERT_TRUE(sink_.waitForLast(VpnManagerState::disconnected));
  EXPECT_EQ(tunnels(), std::vector<int>{other->pid()});
  EXPECT_TRUE(other->isRunning());
  EXPECT_EQ(std::get<VpnManagerState>(manager().getCurrentState()), VpnManagerState::disconnected);
  EXPECT_TRUE(testing::exists(otherConfig)) << "its configuration is not ours to sweep";
  manager_.reset();
  EXPECT_TRUE(other->isRunning());
  other->terminate();
  EXPECT_TRUE(other->waitFor(5s));
}

}  // namespace
}  // namespace tovrin::corvel_native
