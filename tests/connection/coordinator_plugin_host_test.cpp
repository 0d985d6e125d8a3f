// The coordinator against the VPN scope, the data source and the fake plug-in host, the way the
// connect flow wires them. The coordinator and the scope run on virtual time; only the plug-in
// host's replies cross a real thread, so virtual time moves only while no host call is in flight.

#include "common/async/task.h"
#include "corvel/domain/corvel_impl.h"
#include "corvel/models/platform_exception.h"
#include "data/datasources/native_sources/vpn_data_source_impl.h"
#include "data/repository/vpn_repository_impl.h"
#include "data/services/connection/vpn_connection_coordinator.h"
#include "feature/vpn/vpn_scope.h"
#include "support/fake_plugin_host.h"
#include "support/in_flight_vpn_repository.h"
#include "support/manual_clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using model::Server;
using model::VpnConnectionSnapshot;
using model::VpnState;
using tovrin::testsupport::FakePluginHost;
using tovrin::testsupport::InFlightVpnRepository;
namespace op = ::tovrin::corvel::contract::op;

// An attempt that is no longer current is refused before it touches the scope. The routing profile
// is copied out first, because the server is moved in the same call and the order in which
// arguments are evaluated isn't fixed.
QCoro::Task<void> startOnScope(VpnScope* scope, Server server, std::function<bool()> isCurrentAttempt) {
  if (!isCurrentAttempt()) throw PlatformException(QStringLiteral("vpn_start_cancelled"));
  const model::RoutingProfile routing = server.routingProfile;
  co_await scope->start(std::move(server), routing, {}, {});
}

// Refreshes first, so the returned snapshot reflects what the host says now and not what the scope
// last remembered.
QCoro::Task<VpnConnectionSnapshot> readFromScope(VpnScope* scope) {
  co_await scope->refreshConnectionSnapshot();
  co_return scope->snapshot();
}

// The id goes into the name, address and domain, so servers with different ids can be told apart
// by any of them. It is also the last part of an IPv4 address, so keep it at 255 or below.
Server managedServer(std::int64_t id, const char* remoteId) {
  Server s;
  s.id = id;
  s.remoteId = QString::fromLatin1(remoteId);
  s.name = QStringLiteral("Edge %1").arg(id);
  s.ipAddress = QStringLiteral("203.0.113.%1:443").arg(id);
  s.domain = QStringLiteral("edge%1.example.net").arg(id);
  s.username = QStringLiteral("u");
  s.password = QStringLiteral("p");
  s.managed = true;
  return s;
}

// The members form a chain, each built on the one before: host, corvel, data source, repository,
// in-flight wrapper, scope. Their order of declaration is the order of construction, and
// destruction runs backwards, so moving one would leave another with a reference to something not
// yet built or already gone.
class CoordinatorPluginHostTest : public ::testing::Test {
 protected:
  FakePluginHost host;
  corvel::CorvelImpl corvel{host.appMessenger()};
  VpnDataSourceImpl source{corvel};
  VpnRepositoryImpl realRepository{source};
  // Wraps the real repository so that stepUntil can tell whether a host call is still on its way.
  InFlightVpnRepository repository{realRepository};
  TunnelConnectedFlag tunnelConnected;
  testing::ManualClock clock;
  VpnScope scope{repository, VpnState::disconnected, VpnConnectionSnapshot::disconnectedSnapshot(), tunnelConnected,
                 clock, clock, VpnScope::Options{}};
  std::vector<nlohmann::ordered_json> events;

  void SetUp() override { host.setStopDelay(0ms); }

  // The callbacks capture the fixture, so a run must end before the test does. Network capture
  // fails on purpose in every run, and the runs that connect show that this doesn't stop them.
  VpnConnectionCoordinator::Inputs inputs(QList<Server> candidates) {
    VpnConnectionCoordinator::Inputs in;
    in.candidates = std::move(candidates);
    in.profilesFor = [](const Server& s) { return instant(s.effectiveConnectionProfiles()); };
    in.networkType = QStringLiteral("wifi");
    in.captureNetwork = []() { return noNetwork(); };
    in.antiDpiEnabled = []() { return false; };
    in.isCancelled = []() { return false; };
    in.readSnapshot = [this]() { return readFromScope(&scope); };
    in.startAttempt = [this](Server s, std::function<bool()> current) {
      return startOnScope(&scope, std::move(s), std::move(current));
    };
    in.stopVpn = [this]() { return scope.stop(); };
    in.recordEvent = [this](const nlohmann::ordered_json& e) { events.push_back(e); };
    return in;
  }

  // Lets the host's replies in; moves virtual time only while no host call is on its way.
  bool stepUntil(const std::function<bool()>& done) { return stepUntilHostSettled(clock, repository, done, 5ms); }

  std::size_t callsOf(std::string_view operation) const { return host.callsOf(operation); }

 private:
  static QCoro::Task<QList<model::ServerConnectionProfile>> instant(QList<model::ServerConnectionProfile> p) {
    co_return p;
  }
  static QCoro::Task<nlohmann::ordered_json> noNetwork() {
    throw std::runtime_error("no capture here");
    // Not reached, but the co_return makes this function a coroutine. Without it the exception
    // would leave the call itself; with it the exception is kept in the task and appears when the
    // task is awaited.
    co_return nlohmann::ordered_json{};
  }
};

TEST_F(CoordinatorPluginHostTest, ConnectsWhenThePluginReportsConnectedWithTheServersKey) {
  const Server s = managedServer(5, "r-5");
  // The 3500 ms is the time one quick attempt gets, as the timeout event in the last test shows.
  VpnConnectionCoordinator coordinator(60s, 3500ms, clock, clock);
  auto run = toFuture(coordinator.run(inputs({s})));

  // Waits until the start has reached the host before the state is changed. The run must still be
  // open then, since an accepted start isn't a connection yet.
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  ASSERT_FALSE(run.isReady());
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return run.isReady(); }));

  const auto outcome = run.get();
  ASSERT_TRUE(outcome.succeeded()) << (outcome.errorCode() ? outcome.errorCode()->toStdString() : "");
  EXPECT_EQ(outcome.server->ipAddress, s.ipAddress);
  EXPECT_EQ(outcome.attemptedServerCount, 1);
  EXPECT_EQ(scope.snapshot().state, VpnState::connected);
  // The key is made from the server's remote id, not from its local id 5.
  EXPECT_EQ(scope.snapshot().connectionKey, QStringLiteral("managed:r-5"));
  // One attempt leaves two events, and the second carries the result.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["outcome"], "succeeded");
  EXPECT_EQ(events[1]["server_id"], "r-5");
  EXPECT_EQ(events[1]["target"], "edge5.example.net");
  EXPECT_EQ(callsOf(op::kStop), 0u);
}

TEST_F(CoordinatorPluginHostTest, ConflictFromThePluginEndsTheRunAfterAConfirmedStop) {
  // The refusal is scripted before the run starts, so the first start already meets it.
  host.script(op::kStart, FakePluginHost::Script::refuse(QStringLiteral("vpn_conflict"), QStringLiteral("busy")));
  VpnConnectionCoordinator coordinator(60s, 3500ms, clock, clock);
  auto run = toFuture(coordinator.run(inputs({managedServer(5, "r-5"), managedServer(6, "r-6")})));
  ASSERT_TRUE(stepUntil([&] { return run.isReady(); }));

  const auto outcome = run.get();
  EXPECT_FALSE(outcome.succeeded());
  EXPECT_EQ(outcome.errorCode(), QStringLiteral("vpn_conflict"));
  EXPECT_TRUE(outcome.reportFailure);
  EXPECT_EQ(callsOf(op::kStart), 1u);  // no further candidate
  // Though the start was refused, the plug-in is stopped once, so the run ends in a known
  // disconnected state.
  EXPECT_EQ(callsOf(op::kStop), 1u);
  EXPECT_EQ(scope.snapshot().state, VpnState::disconnected);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["outcome"], "failed");
}

TEST_F(CoordinatorPluginHostTest, APluginStuckConnectingMovesOnToTheNextServer) {
  // The first server never comes up; its quick attempt times out, the plug-in is stopped, and
  // the second server connects.
  VpnConnectionCoordinator coordinator(60s, 3500ms, clock, clock);
  auto run = toFuture(coordinator.run(inputs({managedServer(5, "r-5"), managedServer(6, "r-6")})));
  // The host isn't told to connect until the second start has arrived, so the first attempt can
  // end in nothing but its timeout.
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 2; }));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return run.isReady(); }));

  const auto outcome = run.get();
  ASSERT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.server->id, 6);
  EXPECT_EQ(outcome.attemptedServerCount, 2);
  // The one stop belongs to the first server; the connected second one is left running.
  EXPECT_EQ(callsOf(op::kStop), 1u);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1]["outcome"], "timeout");
  // The exact figure can be checked because the coordinator runs on virtual time; a real clock
  // would add some jitter. Events 0 and 1 belong to the first attempt, 2 and 3 to the second.
  EXPECT_EQ(events[1]["duration_ms"], 3500);
}

}  // namespace
}  // namespace tovrin
