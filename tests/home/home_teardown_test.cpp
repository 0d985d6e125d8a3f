#include "home_fixture.h"

#include "common/async/future.h"

namespace tovrin::home_test {
namespace {

using tovrin::VpnHomeController;
namespace op = ::tovrin::corvel::contract::op;

// The home controller destroyed while a connect waits: whatever it waited for lands later on
// nothing. No signal leaves the controller from its destruction on, and no start reaches the
// plug-in once it is gone.
class HomeTeardownTest : public HomeTest {
 protected:
  std::unique_ptr<VpnHomeController> controller;
  tovrin::Completer<void> settingsGate;
  QObject receiver;
  std::vector<QString> signalsAfterDestruction;

  void SetUp() override {
    HomeTest::SetUp();
    serverRepository.servers = {server(1, 4001)};
    connector.scripts[4001] = {20ms, false};
  }
  void TearDown() override {
    controller.reset();
    settingsGate.complete();
    HomeTest::TearDown();
  }

  // The stored VPN settings, read once the gate opens.
  QCoro::Task<tovrin::model::LocalVpnSettings> gatedSettings() {
    tovrin::Future<void> open = settingsGate.future();
    co_await open;
    co_return tovrin::model::LocalVpnSettings{};
  }

  void startController(tovrin::VpnHomeDeps d) {
    servers.fetchServers();
    settle();
    controller = std::make_unique<VpnHomeController>(std::move(d));
    controller->startUp();
    ASSERT_TRUE(stepUntil([&] { return scope.stateResolved(); }));
  }

  void pickTheServer() {
    // A copy: the pick replaces the list it was taken from.
    const Server picked = servers.state().servers.at(0);
    controller->pickServer(picked);
    ASSERT_TRUE(controller->isStartingConnection());
  }

  void destroyController() {
    QObject::connect(controller.get(), &VpnHomeController::snackRequested, &receiver,
                     [this](const QString& text) { signalsAfterDestruction.push_back(text); });
    QObject::connect(controller.get(), &VpnHomeController::changed, &receiver,
                     [this] { signalsAfterDestruction.push_back(QStringLiteral("changed")); });
    QObject::connect(controller.get(), &VpnHomeController::supportDiagnosticsRequested, &receiver,
                     [this] { signalsAfterDestruction.push_back(QStringLiteral("support")); });
    controller.reset();
  }
};

TEST_F(HomeTeardownTest, ConnectWaitingForThePluginEndsQuietlyWithItsController) {
  startController(deps());
  pickTheServer();
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  settle();

  destroyController();
  // The plug-in answers after the controller went.
  host.setState(FakePluginHost::State::connected);
  drain();
  settle();
  EXPECT_TRUE(signalsAfterDestruction.empty()) << signalsAfterDestruction.front().toStdString();
  EXPECT_EQ(callsOf(op::kStart), 1u);
}

TEST_F(HomeTeardownTest, ConnectWaitingForTheSettingsReadStartsNothingOnceItsControllerIsGone) {
  auto d = deps();
  d.loadLocalVpnSettings = [this] { return gatedSettings(); };
  startController(std::move(d));
  ASSERT_TRUE(controller->isLoadingLocalVpnSettings());
  pickTheServer();
  settle();
  ASSERT_EQ(callsOf(op::kStart), 0u);

  destroyController();
  settingsGate.complete();
  drain();
  settle();
  EXPECT_TRUE(signalsAfterDestruction.empty()) << signalsAfterDestruction.front().toStdString();
  EXPECT_EQ(callsOf(op::kStart), 0u);
}

}  // namespace
}  // namespace tovrin::home_test
