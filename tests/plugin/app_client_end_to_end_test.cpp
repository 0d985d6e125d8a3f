// The application's VPN client (data source, facade and host-API client) driving the real
// plug-in over the engine's messenger, with the tunnel stand-in as the tunnel process.
// Adapters stay faked: the stand-in brings up none, and a VPN on the developer's machine must
// not change the outcome.
#include "corvel.h"
#include "plugin_test_support.h"

#include "corvel/domain/configuration_encoder.h"
#include "corvel/domain/corvel_impl.h"
#include "corvel/models/platform_exception.h"
#include "data/datasources/native_sources/vpn_data_source_impl.h"
#include "engine/engine_test_util.h"
#include "platform/fake_adapters.h"
#include "support/wait_task.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using tovrin::enginetest::spinUntil;
using tovrin::testsupport::waitTask;
using tovrin::model::VpnState;
namespace plugintest = ::tovrin::corvel_native::testing;

// The optimistic rule reports connected about 4 s after the launch.
constexpr auto kConnectLimit = 15s;

class AppClientEndToEndTest : public ::testing::Test {
 protected:
  AppClientEndToEndTest() : pair_(&gui_, platform_.context()) {
    QDir(dir_.path()).mkpath(QStringLiteral("data"));
    paths_ = {standin_.hostDirectory(), dir_.path().toStdString(), dir_.path().toStdString() + "/data"};
    ::tovrin::corvel_native::PluginServices services{tovrin::platform::createSystemProcessLauncher(), tovrin::platform::createSystemProcessScanner(),
                                      std::make_unique<tovrin::platform::fake::FakeAdapterScanner>(),
                                      std::make_unique<::tovrin::corvel_native::SteadyTickClock>(), paths_};
    platform_.run([&] {
      registrar_ = std::make_unique<tovrin::engine::PluginRegistrar>("Corvel", pair_.platform(), platform_.context());
      ::tovrin::corvel_native::registerCorvel(*registrar_, std::move(services));
    });
  }

  ~AppClientEndToEndTest() override {
    platform_.run([&] { registrar_.reset(); });
    // No tunnel may outlive a test, whatever it did.
    EXPECT_TRUE(tunnels().empty());
  }

  std::vector<int> tunnels() const { return scanner_->findByExecutable(standin_.tunnelPath()); }
  std::string privateFolder() const {
    return paths_.tempDirectory + "/tovrin-corvel-" + std::to_string(::geteuid());
  }
  std::string metadataPath() const { return paths_.appDataDirectory + "/vpn_connection_metadata.txt"; }

  static tovrin::model::Server server() {
    tovrin::model::Server s;
    s.id = 4;
    s.remoteId = QStringLiteral("r-9");
    // A leading U+FEFF is text: it must make the whole round trip through the plug-in.
    s.name = QStringLiteral("\uFEFFOslo");
    s.ipAddress = QStringLiteral("203.0.113.5:8443");
    s.domain = QStringLiteral("oslo.example");
    s.username = QStringLiteral("u");
    s.password = QStringLiteral("p\"w");
    s.vpnProtocol = tovrin::model::VpnProtocol::http2;
    s.dnsServers = {QStringLiteral("1.1.1.1")};
    return s;
  }
  static tovrin::model::RoutingProfile profile() {
    return {.id = 1,
            .name = QStringLiteral("P"),
            .defaultMode = tovrin::model::RoutingMode::bypass,
            .bypassRules = {},
            .vpnRules = {QStringLiteral("10.1.0.0/16"), QStringLiteral("tunnel.test")}};
  }
  const QStringList routes_{QStringLiteral("192.168.0.0/16")};

  QTemporaryDir dir_;
  plugintest::StandinCopy standin_;
  ::tovrin::corvel_native::PluginPaths paths_;
  std::unique_ptr<tovrin::platform::ProcessScanner> scanner_ = tovrin::platform::createSystemProcessScanner();
  QObject gui_;
  tovrin::enginetest::ContextThread platform_;
  tovrin::engine::MessengerPair pair_;
  std::unique_ptr<tovrin::engine::PluginRegistrar> registrar_;
  // The application's side, on this (the GUI) thread.
  tovrin::corvel::CorvelImpl corvel_{pair_.app()};
  tovrin::VpnDataSourceImpl source_{corvel_};
};

TEST_F(AppClientEndToEndTest, StartConnectsThenStopDisconnectsAndLeavesNothingBehind) {
  std::vector<VpnState> states;
  tovrin::Subscription subscription =
      source_.stateStream().listen([&](const VpnState& s) { states.push_back(s); });
  ASSERT_TRUE(spinUntil([&] { return states.size() == 1; }));  // the plug-in's last state
  EXPECT_EQ(states[0], VpnState::disconnected);

  waitTask(source_.start(routes_, {}, profile(), server()));
  ASSERT_TRUE(spinUntil([&] { return states.back() == VpnState::connecting; }));
  ASSERT_EQ(tunnels().size(), 1u);
  // The tunnel reads the application's configuration text from a private file.
  const auto configs = plugintest::filesIn(privateFolder());
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(plugintest::modeOf(privateFolder() + "/" + configs[0]), 0600u);
  const QString expectedText = tovrin::corvel::ConfigurationEncoder().convert(
      tovrin::VpnDataSourceImpl::buildConfiguration(server(), profile(), routes_));
  EXPECT_EQ(plugintest::readFile(privateFolder() + "/" + configs[0]), expectedText.toStdString());

  tovrin::model::VpnConnectionSnapshot snapshot = waitTask(source_.requestConnectionSnapshot());
  EXPECT_EQ(snapshot.state, VpnState::connecting);
  EXPECT_EQ(snapshot.connectionKey, QStringLiteral("managed:r-9"));
  EXPECT_EQ(snapshot.serverName, QStringLiteral("\uFEFFOslo"));

  ASSERT_TRUE(spinUntil([&] { return states.back() == VpnState::connected; }, kConnectLimit));
  snapshot = waitTask(source_.requestConnectionSnapshot());
  EXPECT_EQ(snapshot.state, VpnState::connected);
  EXPECT_EQ(snapshot.connectionKey, QStringLiteral("managed:r-9"));

  waitTask(source_.stop());
  ASSERT_TRUE(spinUntil([&] { return states.back() == VpnState::disconnected; }));
  EXPECT_EQ(states, (std::vector{VpnState::disconnected, VpnState::connecting, VpnState::connected,
                                 VpnState::disconnected}));
  EXPECT_EQ(waitTask(source_.requestState()), VpnState::disconnected);
  EXPECT_TRUE(tunnels().empty());
  EXPECT_TRUE(plugintest::filesIn(privateFolder()).empty());
  EXPECT_FALSE(plugintest::exists(metadataPath()));
}

// Closing the client ends the plug-in: a running tunnel gets its console break (and can undo
// its routes and DNS) instead of the parent-death kill, and its configuration goes with it.
TEST_F(AppClientEndToEndTest, OrderlyShutdownBreaksARunningTunnel) {
  const std::string record = dir_.path().toStdString() + "/how_it_ended";
  ::setenv("TOVRIN_TUNNEL_STANDIN_RECORD", record.c_str(), 1);
  waitTask(source_.start(routes_, {}, profile(), server()));
  ::unsetenv("TOVRIN_TUNNEL_STANDIN_RECORD");
  ASSERT_EQ(tunnels().size(), 1u);
  ASSERT_TRUE(plugintest::waitUntilTakesBreak(tunnels()[0]));
  ASSERT_EQ(plugintest::filesIn(privateFolder()).size(), 1u);

  platform_.run([&] { registrar_.reset(); });
  EXPECT_TRUE(tunnels().empty());
  EXPECT_EQ(plugintest::readFile(record), "SIGINT");
  EXPECT_TRUE(plugintest::filesIn(privateFolder()).empty());
}

// A plug-in failure arrives as the application's platform error, code and message intact.
TEST_F(AppClientEndToEndTest, MissingTunnelFailsTheStartWithTheLaunchError) {
  ::unlink(standin_.tunnelPath().c_str());
  try {
    waitTask(source_.start(routes_, {}, profile(), server()));
    FAIL() << "start succeeded without a tunnel";
  } catch (const tovrin::PlatformException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("launch_error"));
    EXPECT_EQ(e.message(), std::optional<QString>(QStringLiteral("Failed to start tovrin_tunnel.exe, error: 2")));
  }
  EXPECT_EQ(waitTask(source_.requestState()), VpnState::disconnected);
  EXPECT_TRUE(plugintest::filesIn(privateFolder()).empty());
}

}  // namespace
