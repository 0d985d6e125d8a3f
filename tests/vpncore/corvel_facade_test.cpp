/*
 * Drives the VPN facade, and the data source and repository built on it, against a fake plug-in
 * host that records calls and emits events. Incoming events are decoded and mapped by the stack
 * and land in a Recorder; outgoing calls are read back as argument lists and compared with the
 * expected configuration. Delivery is asynchronous, so a test waits for an expected count before
 * it asserts, then lets a short fixed time pass where it must show that nothing more arrives. The
 * closing tests tear the stack down under a pending call and check the configuration mapping
 * without a host.
 */
#include "corvel/domain/configuration_encoder.h"
#include "corvel/domain/corvel_impl.h"
#include "corvel/models/platform_exception.h"
#include "data/datasources/native_sources/vpn_data_source_impl.h"
#include "data/repository/vpn_repository_impl.h"
#include "engine/engine_test_util.h"
#include "support/fake_plugin_host.h"
#include "support/wait_task.h"

#include <corvel/host_api_contract.h>

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

namespace op = ::tovrin::corvel::contract::op;
using corvel::CorvelImpl;
using corvel::VpnManagerState;
using engine::EncodableList;
using engine::EncodableValue;
using tovrin::enginetest::spinFor;
using tovrin::enginetest::spinUntil;
using model::VpnState;
using tovrin::testsupport::FakePluginHost;
using tovrin::testsupport::waitTask;
using namespace std::chrono_literals;

// Everything a listener saw, values and error texts in arrival order.
template <class T>
struct Recorder {
  std::vector<T> values;
  std::vector<std::string> errors;
  // Declared last so that it is destroyed first: its callbacks write into the two vectors above
  // and must not run once those are gone.
  Subscription subscription;

  // Both callbacks capture this, so a recorder has to stay where it is after the call; a moved or
  // copied one would leave them writing to the old object.
  void listen(Broadcast<T> stream) {
    subscription = stream.listen([this](const T& v) { values.push_back(v); },
                                 [this](std::exception_ptr e) {
                                   try {
                                     // An exception_ptr gives no direct access to its text, so it
                                     // is thrown again to read what(). A type not derived from
                                     // std::exception would leave the callback uncaught.
                                     std::rethrow_exception(e);
                                   } catch (const std::exception& ex) {
                                     errors.emplace_back(ex.what());
                                   }
                                 });
  }
};

// Pins the event to the 64-bit integer form, so that a test which wants the 32-bit form has to ask
// for it explicitly.
EncodableValue integer(std::int64_t v) { return EncodableValue(v); }

class CorvelFacadeTest : public ::testing::Test {
 protected:
  // Comes before the facade because the facade is built from its messenger; destruction runs in
  // reverse, so the messenger outlasts its user.
  FakePluginHost host;
  CorvelImpl corvel{host.appMessenger()};
};

TEST_F(CorvelFacadeTest, StateEventsAreMappedAndRepeatsDropped) {
  Recorder<VpnManagerState> states;
  states.listen(corvel.states());
  // The plug-in answers a listen with its last state.
  ASSERT_TRUE(spinUntil([&] { return states.values.size() == 1; }));

  // Traced after the initial disconnected: 2 gives connected and its repeat is dropped, 1 gives
  // connecting, 7 is out of range and gives disconnected, "2" and -1 repeat that, 5 gives
  // waitingForNetwork, the 32-bit 3 gives waitingForRecovery, 2.0 gives disconnected and 0 repeats
  // it.
  for (const EncodableValue& event :
       {integer(2), integer(2), integer(1), integer(7), EncodableValue(QStringLiteral("2")), integer(-1), integer(5),
        EncodableValue(std::int32_t{3}), EncodableValue(2.0), integer(0)}) {
    host.emitStateEvent(event);
  }
  const std::vector<VpnManagerState> expected = {
      VpnManagerState::disconnected,       VpnManagerState::connected,  VpnManagerState::connecting,
      VpnManagerState::disconnected,  // 7, then "2" and -1 read as the same
      VpnManagerState::waitingForNetwork, VpnManagerState::waitingForRecovery,
      VpnManagerState::disconnected,  // 2.0 is not an integer; the final 0 repeats it
  };
  // Waits for at least seven values, then lingers and compares the whole list: a repeat that
  // slipped through would add an eighth value, which the wait alone would not notice.
  ASSERT_TRUE(spinUntil([&] { return states.values.size() >= expected.size(); }));
  spinFor(50ms);
  EXPECT_EQ(states.values, expected);
}

TEST_F(CorvelFacadeTest, ALaterListenerGetsOnlyLaterStates) {
  Recorder<VpnManagerState> first;
  first.listen(corvel.states());
  ASSERT_TRUE(spinUntil([&] { return first.values.size() == 1; }));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(spinUntil([&] { return first.values.size() == 2; }));

  Recorder<VpnManagerState> second;
  second.listen(corvel.states());
  // The stream does not replay: connected was delivered before this listener joined, so its list
  // must stay empty. An event that should not come cannot be waited for, hence the fixed pause.
  spinFor(50ms);
  EXPECT_TRUE(second.values.empty());

  host.setState(FakePluginHost::State::connecting);
  ASSERT_TRUE(spinUntil([&] { return second.values.size() == 1; }));
  EXPECT_EQ(second.values.front(), VpnManagerState::connecting);
  // Checked without a further wait: by the time the later listener has the event, the earlier one
  // must have it too.
  EXPECT_EQ(first.values.back(), VpnManagerState::connecting);
}

TEST_F(CorvelFacadeTest, ChannelStaysListenedWithoutListenersAndRepeatsStayDropped) {
  {
    Recorder<VpnManagerState> early;
    early.listen(corvel.states());
    // The listen has to reach the host before the recorder leaves its scope; otherwise the rest
    // would say nothing about a channel that has lost its listener.
    ASSERT_TRUE(spinUntil([&] { return host.hasStateListener(); }));
  }
  host.setState(FakePluginHost::State::connected);  // seen by nobody, still the "previous" one
  // Lets connected pass through the facade before the next listener joins; a late delivery would
  // land in that listener and spoil the exact comparison below.
  spinFor(50ms);
  EXPECT_TRUE(host.hasStateListener());

  Recorder<VpnManagerState> late;
  late.listen(corvel.states());
  // Connected equals the state nobody saw, so 2 is dropped and 0 gets through as disconnected. A
  // filter kept per listener, or restarted with the first new one, would deliver connected here as
  // well.
  host.emitStateEvent(integer(2));
  host.emitStateEvent(integer(0));
  ASSERT_TRUE(spinUntil([&] { return !late.values.empty(); }));
  spinFor(50ms);
  EXPECT_EQ(late.values, std::vector{VpnManagerState::disconnected});
}

TEST_F(CorvelFacadeTest, ASecondFacadeDoesNotTakeTheFirstOnesEvents) {
  Recorder<VpnManagerState> first;
  first.listen(corvel.states());
  ASSERT_TRUE(spinUntil([&] { return first.values.size() == 1; }));

  // Shares the messenger with the fixture's facade, so both listen on the same channel, and the
  // newer one must not displace the older.
  auto abandoned = std::make_unique<CorvelImpl>(host.appMessenger());
  Recorder<VpnManagerState> second;
  second.listen(abandoned->states());
  host.setState(FakePluginHost::State::connected);
  // The first recorder must hold exactly disconnected and connected, with no extra value caused by
  // the second listen. The second needs just some value, as how many it sees is not fixed here;
  // its last one is what counts.
  ASSERT_TRUE(spinUntil([&] { return first.values.size() == 2 && !second.values.empty(); }));
  EXPECT_EQ(second.values.back(), VpnManagerState::connected);

  // The listener is cancelled before the facade behind its stream is destroyed, so what follows
  // tests the loss of the facade alone.
  second.subscription.cancel();
  abandoned.reset();
  host.setState(FakePluginHost::State::connecting);
  // A third value shows that destroying the second facade did not end the event delivery of the
  // first.
  ASSERT_TRUE(spinUntil([&] { return first.values.size() == 3; }));
  EXPECT_EQ(first.values.back(), VpnManagerState::connecting);
}

TEST_F(CorvelFacadeTest, QueryLogRowsAreDecodedAndBadRowsBecomeErrors) {
  Recorder<corvel::QueryLogRow> rows;
  rows.listen(corvel.queryLogs());
  // No first value is awaited here as on the state channel, so the test waits until the host sees
  // the listener before it emits rows that could otherwise be lost.
  ASSERT_TRUE(spinUntil([&] { return host.hasQueryLogListener(); }));

  // Padding and mixed case check the normalising: " TuNNel " becomes tunnel, "UDP" becomes udp and
  // the source loses its spaces. The same row is sent again after the bad ones, which shows that
  // an error does not end the stream and that equal rows are not dropped.
  const QString good = QStringLiteral(
      R"({"action":" TuNNel ","proto":"UDP","src":" 10.0.0.2:5353 ","dst":null,"domain":null,"date":"2024-03-01T12:00:00Z"})");
  host.emitQueryLogEvent(EncodableValue(good));
  host.emitQueryLogEvent(EncodableValue(QStringLiteral(R"({"action":"bypass","proto":"tcp","src":"a","dst":5,"date":"2024-03-01T12:00:00Z"})")));
  host.emitQueryLogEvent(EncodableValue(QStringLiteral(R"({"action":"bypass","proto":"tcp","date":"2024-03-01T12:00:00Z"})")));
  host.emitQueryLogEvent(EncodableValue(QStringLiteral("not json")));
  host.emitQueryLogEvent(EncodableValue(QStringLiteral("[1,2]")));
  host.emitQueryLogEvent(EncodableValue(good));
  // Six events give two values and four errors: the number as dst, the missing src, the text that
  // is not JSON and the JSON array. Summing both counts lets a misrouted row still end the wait
  // and then fail at the exact sizes.
  ASSERT_TRUE(spinUntil([&] { return rows.values.size() + rows.errors.size() == 6; }));

  ASSERT_EQ(rows.values.size(), 2u);
  const corvel::QueryLogRow& row = rows.values.front();
  EXPECT_EQ(row.action, corvel::QueryLogAction::tunnel);
  EXPECT_EQ(row.protocol, corvel::ConnectionProtocol::udp);
  EXPECT_EQ(row.source, "10.0.0.2:5353");
  EXPECT_FALSE(row.destination.has_value());
  EXPECT_FALSE(row.domain.has_value());
  ASSERT_EQ(rows.errors.size(), 4u);
  // Errors keep arrival order, so index 0 is the numeric dst and index 1 the missing src. A null
  // dst is accepted, as the good row shows, while src is required.
  EXPECT_NE(rows.errors[0].find("to be String?"), std::string::npos) << rows.errors[0];
  EXPECT_NE(rows.errors[1].find("Expected src to be not null"), std::string::npos) << rows.errors[1];
}

// The data source and repository over the facade and the fake host.
class VpnDataSourceTest : public CorvelFacadeTest {
 protected:
  // Each layer keeps to the one built before it, so the declaration order gives construction from
  // the facade upwards and destruction from the repository downwards.
  VpnDataSourceImpl source{corvel};
  VpnRepositoryImpl repository{source};

  static model::Server server() {
    model::Server s;
    // The connection key is made from remoteId, giving "managed:r-9"; this local id must not
    // appear in it.
    s.id = 4;
    s.remoteId = QStringLiteral("r-9");
    s.name = QStringLiteral("Gamma");
    s.ipAddress = QStringLiteral("203.0.113.5:8443");
    s.domain = QStringLiteral("gamma.example");
    s.username = QStringLiteral("u");
    s.password = QStringLiteral("p\"w");
    s.vpnProtocol = model::VpnProtocol::http2;
    s.dnsServers = {QStringLiteral("1.1.1.1")};
    return s;
  }
};

TEST_F(VpnDataSourceTest, StatesMapByNameNotByPosition) {
  Recorder<VpnState> states;
  states.listen(repository.stateStream());
  ASSERT_TRUE(spinUntil([&] { return states.values.size() == 1; }));
  // No two neighbours in the run 1 to 5 and then 0 are equal, so the repeat filter drops none, and
  // the initial disconnected plus six events make seven values. The expected enumerators are
  // written out, so a plain cast between enums of different order would fail.
  for (std::int64_t v = 1; v <= 5; ++v) host.emitStateEvent(integer(v));
  host.emitStateEvent(integer(0));
  ASSERT_TRUE(spinUntil([&] { return states.values.size() == 7; }));
  EXPECT_EQ(states.values, (std::vector{VpnState::disconnected, VpnState::connecting, VpnState::connected,
                                        VpnState::waitingForRecovery, VpnState::recovering,
                                        VpnState::waitingForNetwork, VpnState::disconnected}));
}

TEST_F(VpnDataSourceTest, StartSendsTheEncodedConfigurationKeyAndNameThenStatesFlow) {
  // Bypass mode takes its exclusions from vpnRules, so ignored.test must not show up. The address
  // range passes unchanged, while tunnel.test yields itself and *.tunnel.test.
  const model::RoutingProfile profile{.id = 1,
                                      .name = QStringLiteral("P"),
                                      .defaultMode = model::RoutingMode::bypass,
                                      .bypassRules = {QStringLiteral("ignored.test")},
                                      .vpnRules = {QStringLiteral("10.1.0.0/16"), QStringLiteral("tunnel.test")}};
  const QStringList routes{QStringLiteral("192.168.0.0/16")};
  const model::AndroidPerAppSplitConfig perApp{model::AndroidPerAppMode::disallowSelectedRivu, {},
                                               {QStringLiteral("x.y")}};

  Broadcast<VpnState> stream = waitTask(repository.startListenToStates(routes, perApp, profile, server()));
  Recorder<VpnState> states;
  states.listen(stream);

  // A single entry also shows that listening to the state channel does not count as a call. The
  // local copy has to stay, because args points into it.
  const auto calls = host.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto* args = calls[0].arguments.getIf<EncodableList>();
  ASSERT_NE(args, nullptr);
  ASSERT_EQ(args->size(), 4u);
  EXPECT_EQ((*args)[0], EncodableValue(QStringLiteral("managed:r-9")));
  EXPECT_EQ((*args)[1], EncodableValue(QStringLiteral("Gamma")));
  // Comparing the encoded text shows that the data source sends what this function builds; the
  // field checks below then pin down what the configuration itself must hold.
  const corvel::Configuration expected = VpnDataSourceImpl::buildConfiguration(server(), profile, routes);
  EXPECT_EQ((*args)[2], EncodableValue(corvel::ConfigurationEncoder().convert(expected)));
  EXPECT_EQ(expected.vpnMode, corvel::VpnMode::selective);
  EXPECT_EQ(expected.endpoint.upstreamProtocol, corvel::UpStreamProtocol::http2);
  EXPECT_EQ(expected.endpoint.addresses, QStringList{QStringLiteral("203.0.113.5:8443")});
  EXPECT_EQ(expected.endpoint.exclusions,
            (QStringList{QStringLiteral("10.1.0.0/16"), QStringLiteral("tunnel.test"), QStringLiteral("*.tunnel.test")}));
  EXPECT_EQ(expected.tun.excludedRoutes, routes);
  // The per-app settings travel as a typed message, converted from the model type to the corvel
  // type, so the lookup has to ask for the latter.
  const auto* custom = (*args)[3].getIf<engine::CustomEncodableValue>();
  ASSERT_NE(custom, nullptr);
  ASSERT_NE(custom->get<corvel::AndroidPerAppSplitConfig>(), nullptr);
  EXPECT_EQ(custom->get<corvel::AndroidPerAppSplitConfig>()->mode, corvel::AndroidPerAppMode::disallowSelectedRivu);
  EXPECT_EQ(custom->get<corvel::AndroidPerAppSplitConfig>()->disallowedPackages, QStringList{QStringLiteral("x.y")});

  const model::VpnConnectionSnapshot snapshot = waitTask(repository.requestConnectionSnapshot());
  EXPECT_EQ(snapshot.state, VpnState::connecting);
  EXPECT_EQ(snapshot.connectionKey, QStringLiteral("managed:r-9"));
  EXPECT_EQ(snapshot.serverName, QStringLiteral("Gamma"));
  // After a start the fake host leaves its permission flag unset, which the repository reports as
  // false.
  EXPECT_FALSE(snapshot.awaitingPermission);

  // Stop answers at once; disconnected follows on the state channel.
  waitTask(repository.stop());
  // The emptiness check guards back(), which is undefined on an empty vector.
  ASSERT_TRUE(spinUntil([&] { return !states.values.empty() && states.values.back() == VpnState::disconnected; }));
  EXPECT_EQ(waitTask(repository.requestState()), VpnState::disconnected);
}

TEST_F(VpnDataSourceTest, UpdateSendsTheTextWithoutAKeyAndDeleteSendsNulls) {
  waitTask(repository.updateConfiguration({}, {}, model::RoutingProfile::defaultProfile(), server()));
  ASSERT_TRUE(host.lastConfig().has_value());
  EXPECT_EQ(*host.lastConfig(), corvel::ConfigurationEncoder().convert(VpnDataSourceImpl::buildConfiguration(
                                    server(), model::RoutingProfile::defaultProfile(), {})));
  const auto calls = host.calls();
  const auto* args = calls.at(0).arguments.getIf<EncodableList>();
  ASSERT_NE(args, nullptr);
  // An update carries name, text and per-app settings, one argument fewer than a start, whose
  // first argument is the connection key.
  ASSERT_EQ(args->size(), 3u);
  EXPECT_EQ((*args)[0], EncodableValue(QStringLiteral("Gamma")));
  // Storing a configuration must not start the connection.
  EXPECT_EQ(host.state(), FakePluginHost::State::disconnected);

  // Deletion has no operation of its own: it is an update whose three arguments are null, on which
  // the fake host forgets the stored configuration.
  waitTask(repository.deleteConfiguration());
  EXPECT_EQ(host.calls().at(1).arguments, EncodableValue(EncodableList{{}, {}, {}}));
  EXPECT_FALSE(host.lastConfig().has_value());
}

TEST_F(VpnDataSourceTest, UnansweredDeleteFailsWithChannelError) {
  host.script(op::kUpdateConfiguration, FakePluginHost::Script::silent());
  try {
    waitTask(repository.deleteConfiguration());
    // Reached when the call succeeds. An exception of another type passes the handler below and
    // fails the test too.
    FAIL() << "no failure";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "channel-error");
  }
}

TEST_F(VpnDataSourceTest, LogRowsArriveConvertedAndBadRowsAsErrors) {
  Recorder<model::VpnLog> logs;
  logs.listen(waitTask(repository.listenToLogs()));
  ASSERT_TRUE(spinUntil([&] { return host.hasQueryLogListener(); }));
  host.emitQueryLogEvent(EncodableValue(QStringLiteral(
      R"({"action":"reject","proto":"tcp","src":"s","dst":"d","domain":"x.test","date":"2024-03-01T12:00:00.250Z"})")));
  // The action "drop" is not a known one, so this row has to arrive as an error whose text names
  // the field.
  host.emitQueryLogEvent(EncodableValue(QStringLiteral(R"({"action":"drop","proto":"tcp","src":"s"})")));
  ASSERT_TRUE(spinUntil([&] { return logs.values.size() + logs.errors.size() == 2; }));

  ASSERT_EQ(logs.values.size(), 1u);
  const model::VpnLog& log = logs.values.front();
  EXPECT_EQ(log.action, model::VpnLogAction::reject);
  EXPECT_EQ(log.protocol, model::VpnLogProtocol::tcp);
  // The quarter of a second must survive the conversion from row to log entry.
  EXPECT_EQ(log.timeStamp, Instant::parseIso8601(u"2024-03-01T12:00:00.250Z"));
  EXPECT_EQ(log.destination, QStringLiteral("d"));
  EXPECT_EQ(log.domain, QStringLiteral("x.test"));
  ASSERT_EQ(logs.errors.size(), 1u);
  EXPECT_NE(logs.errors[0].find("into action"), std::string::npos) << logs.errors[0];
}

// Waits for the task and discards its result, so that calls with different result types fit the
// one Future<void> signature of the table below. The task is taken by value so that the coroutine
// frame owns it while suspended.
template <class T>
QCoro::Task<void> awaited(QCoro::Task<T> task) {
  co_await std::move(task);
}

// A host that takes every call and never answers, as one torn down with the program: the VPN
// stack that sent the call goes in the root's order (repository, data source, facade), and its
// waits must end with it instead of waiting for the answer, up to a live caller.
TEST(VpnStackTeardown, CallsTheHostNeverAnswersEndWithTheStack) {
  struct Case {
    const char* name;
    std::string_view operation;
    std::function<Future<void>(VpnRepository&)> call;
  };
  model::Server server;
  server.id = 2;
  server.name = QStringLiteral("Delta");
  server.ipAddress = QStringLiteral("203.0.113.9");
  const std::vector<Case> cases = {
      {"start", op::kStart,
       [&server](VpnRepository& r) {
         return toFuture(awaited(r.startListenToStates({}, {}, model::RoutingProfile::defaultProfile(), server)));
       }},
      {"snapshot", op::kGetCurrentConnection,
       [](VpnRepository& r) { return toFuture(awaited(r.requestConnectionSnapshot())); }},
      {"state", op::kGetCurrentState, [](VpnRepository& r) { return toFuture(awaited(r.requestState())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QObject appContext;
    QObject platformContext;
    engine::MessengerPair messengers(&appContext, &platformContext);
    // Parking the replies keeps each request open; letting one go would count as an empty answer
    // and end the wait for the wrong reason.
    std::vector<engine::MessageReply> held;
    messengers.platform().setMessageHandler(
        QString::fromStdString(corvel::contract::hostApiChannel(c.operation)), &platformContext,
        [&held](const QByteArray&, engine::MessageReply reply) { held.push_back(std::move(reply)); });
    auto facade = std::make_unique<CorvelImpl>(messengers.app());
    auto source = std::make_unique<VpnDataSourceImpl>(*facade);
    auto repository = std::make_unique<VpnRepositoryImpl>(*source);

    const Future<void> caller = c.call(*repository);
    // One held reply proves that the request has reached the host and the caller is suspended on
    // it. An earlier teardown would test a call that was never sent.
    ASSERT_TRUE(spinUntil([&] { return held.size() == 1; }));
    // Each layer was built from a reference to the next, so users go before what they use.
    repository.reset();
    source.reset();
    facade.reset();

    // No events are processed between the resets and this check, so the wait has to end during
    // destruction itself, not on a later turn of the event loop.
    ASSERT_TRUE(caller.isReady());
    EXPECT_THROW(caller.get(), OwnerGone);
    // The host lets go of the call at last: its empty answer lands on nothing.
    held.clear();
    // Gives the empty answer time to travel back; a continuation still tied to the destroyed stack
    // would run here.
    spinFor(20ms);
  }
}

struct ExclusionCase {
  const char* name;
  // Chooses the active list crosswise: vpn mode reads bypassRules, bypass mode reads vpnRules.
  model::RoutingMode mode;
  QStringList bypassRules;
  QStringList vpnRules;
  QStringList expected;
};

TEST(VpnDataSourceExclusions, FollowTheActiveListOthersFirstThenDomains) {
  // A bare domain yields itself and its wildcard, a leading dot is read as the bare domain, and a
  // wildcard stays alone. In the last case *.d.test comes first, then d.test adds itself, and its
  // own wildcard is dropped as already present.
  const std::vector<ExclusionCase> cases = {
      {"domains with wildcards, repeats dropped", model::RoutingMode::vpn,
       {"10.0.0.0/8", "alpha.test", "*.beta.test", ".gamma.test", "alpha.test"},
       {"never.test"},
       {"10.0.0.0/8", "alpha.test", "*.alpha.test", "*.beta.test", "gamma.test", "*.gamma.test"}},
      {"empty active list", model::RoutingMode::vpn, {}, {"vpn.test"}, {}},
      {"bypass mode reads the vpn rules", model::RoutingMode::bypass, {"bypass.test"}, {"fd00::/8", "vpn.test"},
       {"fd00::/8", "vpn.test", "*.vpn.test"}},
      {"a repeated other rule and a domain written both ways", model::RoutingMode::vpn,
       {"1.2.3.4", "*.d.test", "d.test", "1.2.3.4"},
       {},
       {"1.2.3.4", "*.d.test", "d.test"}},
  };
  for (const auto& c : cases) {
    const model::RoutingProfile profile{.id = 1, .name = "p", .defaultMode = c.mode, .bypassRules = c.bypassRules,
                                        .vpnRules = c.vpnRules};
    EXPECT_EQ(VpnDataSourceImpl::exclusionsByMode(profile), c.expected) << c.name;
  }
}

TEST(VpnDataSourceConfiguration, QuicServersAskForHttp3) {
  model::Server quic;
  quic.ipAddress = QStringLiteral("198.51.100.1");
  quic.vpnProtocol = model::VpnProtocol::quic;
  // The default profile gives general mode, in contrast to the selective mode of the bypass
  // profile in the start test.
  const corvel::Configuration c =
      VpnDataSourceImpl::buildConfiguration(quic, model::RoutingProfile::defaultProfile(), {});
  EXPECT_EQ(c.endpoint.upstreamProtocol, corvel::UpStreamProtocol::http3);
  EXPECT_EQ(c.vpnMode, corvel::VpnMode::general);
}

}  // namespace
}  // namespace tovrin
