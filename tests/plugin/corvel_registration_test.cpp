/*
 * Registers the plug-in on an in-process engine and drives it through its channels as the
 * application would, with process launch, adapters and clock replaced by fakes. Requests go from
 * the test thread to the handlers on the platform side; replies and state events come back while
 * spinUntil waits. The fixture registers and unregisters on the platform thread and gathers events
 * and errors for the tests. The last test leaves the plug-in out and checks the state relay alone,
 * fed from a worker thread.
 */
#include "corvel.h"
#include "host_api_codec.h"
#include "plugin_test_support.h"

#include "corvel/domain/host_api_codec.h"
#include "corvel/models/host_api_messages.h"
#include "engine/engine_test_util.h"
#include "platform/fake_adapters.h"
#include "platform/fake_process.h"

#include <gtest/gtest.h>

#include <thread>

namespace tovrin::corvel_native {
namespace {

using engine::EncodableList;
using engine::EncodableValue;
using tovrin::enginetest::spinUntil;

QString name(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The plug-in registered on an engine with a platform thread, on fake system parts.
class CorvelRegistrationTest : public ::testing::Test {
 protected:
  CorvelRegistrationTest() : pair_(&gui_, platform_.context()) {
    QDir(dir_.path()).mkpath("host");
    auto launcher = std::make_unique<platform::fake::FakeProcessLauncher>();
    // Taken before the move: ownership goes to the services, but the object keeps its address, so
    // the test and the fake process scanner can go on using it.
    launcher_ = launcher.get();
    auto adapters = std::make_unique<platform::fake::FakeAdapterScanner>();
    adapters_ = adapters.get();
    PluginServices services{std::move(launcher), std::make_unique<platform::fake::FakeProcessScanner>(launcher_),
                            std::move(adapters),
                            std::make_unique<testing::ManualTickClock>(),
                            {dir_.path().toStdString() + "/host", dir_.path().toStdString(), dir_.path().toStdString()}};
    // The lambda moves from the local services, so run has to finish before the constructor
    // returns.
    platform_.run([&] {
      registrar_ = std::make_unique<engine::PluginRegistrar>("Corvel", pair_.platform(), platform_.context());
      registerCorvel(*registrar_, std::move(services));
    });
  }
  ~CorvelRegistrationTest() override { unregister(); }

  void unregister() {
    // Runs on the same thread as the registration. A second call, as when a test unregisters
    // before the destructor does, resets an empty pointer and does nothing.
    platform_.run([&] { registrar_.reset(); });
  }

  std::unique_ptr<engine::EventSubscription> listenStates() {
    engine::EventChannel channel(pair_.app(), name(corvel::contract::kStateEventChannel));
    return channel.listen(nullptr, &gui_, {[&](const EncodableValue& e) { events_.push_back(e); },
                                           [&](const engine::MethodError&) { errors_++; }, nullptr});
  }

  // Sends one request and waits for its reply, which the callback writes into a local. An empty
  // reply, the sign that nobody answered, becomes the text "<empty>", so it can't be mistaken for
  // a decoded result. A timeout gives the same text but also fails the test.
  EncodableValue call(std::string_view operation, const EncodableValue& request,
                      const engine::StandardMessageCodec& codec = HostApiCodecSerializer::instance()) {
    std::optional<QByteArray> reply;
    pair_.app().send(QString::fromStdString(corvel::contract::hostApiChannel(operation)), codec.encodeMessage(request),
                     &gui_, [&](const QByteArray& bytes) { reply = bytes; });
    EXPECT_TRUE(spinUntil([&] { return reply.has_value(); }));
    return reply && !reply->isEmpty() ? codec.decodeMessage(*reply) : EncodableValue("<empty>");
  }

  QTemporaryDir dir_;
  QObject gui_;
  tovrin::enginetest::ContextThread platform_;
  engine::MessengerPair pair_;
  // Non-owning: the objects were moved into the plug-in's services, so don't use these pointers
  // after unregister().
  platform::fake::FakeProcessLauncher* launcher_ = nullptr;
  platform::fake::FakeAdapterScanner* adapters_ = nullptr;
  std::unique_ptr<engine::PluginRegistrar> registrar_;
  std::vector<EncodableValue> events_;
  int errors_ = 0;
};

TEST_F(CorvelRegistrationTest, ListenerGetsTheLastStateAtOnceThenEveryStateInOrder) {
  auto subscription = listenStates();
  ASSERT_TRUE(spinUntil([&] { return events_.size() == 1; }));
  // State events are plain 64-bit numbers, 0 for disconnected and 1 for connecting, unlike the
  // typed enum in host API replies.
  EXPECT_EQ(events_[0], EncodableValue(std::int64_t{0}));

  EXPECT_EQ(call(corvel::contract::op::kStart, EncodableList{"managed:5", "Kyiv", "a = 1", nullptr}),
            EncodableValue(EncodableList{nullptr}));
  // One start adds two events, so the total goes from 1 to 3; the repeated 0 is delivered, not
  // merged with the one before.
  ASSERT_TRUE(spinUntil([&] { return events_.size() == 3; }));
  EXPECT_EQ(events_[1], EncodableValue(std::int64_t{0}));  // the resolution before the launch
  EXPECT_EQ(events_[2], EncodableValue(std::int64_t{1}));

  EXPECT_EQ(call(corvel::contract::op::kStop, nullptr), EncodableValue(EncodableList{nullptr}));
  ASSERT_TRUE(spinUntil([&] { return events_.size() == 4; }));
  EXPECT_EQ(events_[3], EncodableValue(std::int64_t{0}));
  EXPECT_FALSE(launcher_->last()->running());
  EXPECT_EQ(errors_, 0);
}

TEST_F(CorvelRegistrationTest, LateListenerGetsOnlyTheNewestState) {
  ASSERT_EQ(call(corvel::contract::op::kStart, EncodableList{"managed:5", "Kyiv", "a = 1", nullptr}),
            EncodableValue(EncodableList{nullptr}));
  // Gives the 0 and 1 from the start time to pass while nobody listens, so a replay of both would
  // show up below.
  tovrin::enginetest::spinFor(std::chrono::milliseconds(50));
  auto subscription = listenStates();
  ASSERT_TRUE(spinUntil([&] { return !events_.empty(); }));
  // Waits past the first event, since a surplus one could arrive after the loop above has ended.
  tovrin::enginetest::spinFor(std::chrono::milliseconds(50));
  EXPECT_EQ(events_, std::vector<EncodableValue>{EncodableValue(std::int64_t{1})});
}

// The application's own codec on the other side: 64-bit indexes out, 32-bit indexes back.
TEST_F(CorvelRegistrationTest, ApplicationCodecDrivesThePlugin) {
  namespace app = tovrin::corvel;
  const auto& codec = app::HostApiCodec::instance();
  const app::AndroidPerAppSplitConfig perApp{app::AndroidPerAppMode::allowSelectedRivu, {"x"}, {}};
  EXPECT_EQ(call(corvel::contract::op::kStart, EncodableList{"managed:5", "Kyiv", "a = 1", app::toEncodable(perApp)}, codec),
            EncodableValue(EncodableList{nullptr}));

  const auto state = call(corvel::contract::op::kGetCurrentState, nullptr, codec);
  EXPECT_EQ(*state.as<EncodableList>().at(0).as<engine::CustomEncodableValue>().get<app::VpnManagerState>(),
            app::VpnManagerState::connecting);
  const auto connection = call(corvel::contract::op::kGetCurrentConnection, nullptr, codec);
  app::VpnConnectionSnapshot expected;
  expected.state = app::VpnManagerState::connecting;
  expected.connectionKey = "managed:5";
  expected.serverName = "Kyiv";
  EXPECT_EQ(*connection.as<EncodableList>().at(0).as<engine::CustomEncodableValue>().get<app::VpnConnectionSnapshot>(),
            expected);

  // The next start ends that tunnel first; an adapter still up without a tunnel of ours is another
  // VPN's, a conflict.
  adapters_->setAdapters(std::vector{platform::NetworkAdapter{"wg0", "wireguard", 131, true}});
  // A failure is a list of three (code, message, details), where success is a list holding one
  // null.
  EXPECT_EQ(call(corvel::contract::op::kStart, EncodableList{"local:1", "Home", "a = 1", nullptr}, codec),
            EncodableValue(EncodableList{"vpn_conflict", "Disconnect another active VPN configuration first.", nullptr}));
  EXPECT_EQ(call(corvel::contract::op::kUpdateConfiguration, EncodableList{nullptr, nullptr, nullptr}, codec),
            EncodableValue(EncodableList{nullptr}));
}

TEST_F(CorvelRegistrationTest, QueryLogChannelAcceptsListenAndStaysSilent) {
  engine::EventChannel channel(pair_.app(), name(corvel::contract::kQueryLogEventChannel));
  auto subscription = channel.listen(nullptr, &gui_, {[&](const EncodableValue& e) { events_.push_back(e); },
                                                      [&](const engine::MethodError&) { errors_++; }, nullptr});
  // Silence can only be shown by waiting a while; an immediate check would pass even with events
  // on their way.
  tovrin::enginetest::spinFor(std::chrono::milliseconds(50));
  subscription->cancel();
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(errors_, 0);
}

TEST_F(CorvelRegistrationTest, AfterUnregistrationNoHandlerAnswers) {
  // This start proves that the handlers answered before, and leaves a tunnel running when the
  // plug-in is torn down.
  ASSERT_EQ(call(corvel::contract::op::kStart, EncodableList{"managed:5", "Kyiv", "a = 1", nullptr}),
            EncodableValue(EncodableList{nullptr}));
  unregister();
  EXPECT_EQ(call(corvel::contract::op::kGetCurrentState, nullptr), EncodableValue("<empty>"));
}

TEST(StateEventRelayTest, StatesFromAnotherThreadArriveInOrder) {
  QObject gui;
  tovrin::enginetest::ContextThread platform;
  engine::MessengerPair pair(&gui, platform.context());
  engine::PluginRegistrar registrar("Corvel", pair.platform(), platform.context());
  auto relay = std::make_shared<StateEventRelay>();
  relay->setTaskRunner(registrar.taskRunner());
  engine::EventChannel(pair.platform(), "states").setStreamHandler(std::make_unique<VpnEventStreamHandler>(relay));

  std::vector<EncodableValue> events;
  auto subscription = engine::EventChannel(pair.app(), "states")
                          .listen(nullptr, &gui, {[&](const EncodableValue& e) { events.push_back(e); }, nullptr, nullptr});
  // The listener must be in place before the worker starts. A late one gets only the newest state,
  // and the expected total of 201 events would not be reached.
  ASSERT_TRUE(spinUntil([&] { return events.size() == 1; }));

  std::vector<EncodableValue> expected{EncodableValue(std::int64_t{0})};
  std::thread worker([&] {
    // Neighbouring states always differ (0, 1, 2, 0 and so on), so a swapped or lost event shows
    // in the comparison. The last one is 199 % 3 = 1.
    for (int i = 0; i < 200; ++i) relay->emitState(static_cast<VpnManagerState>(i % 3));
  });
  worker.join();
  for (int i = 0; i < 200; ++i) expected.emplace_back(std::int64_t{i % 3});
  ASSERT_TRUE(spinUntil([&] { return events.size() == expected.size(); }));
  EXPECT_EQ(events, expected);
  // The stream handler shares the relay, so the runner is cleared while the registrar that
  // supplied it still exists.
  relay->setTaskRunner(std::nullopt);
}

}  // namespace
}  // namespace tovrin::corvel_native
