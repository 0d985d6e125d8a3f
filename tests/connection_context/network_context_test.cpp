/*
 * Covers how the current network is observed, described and reported. ConnectionNetworkSnapshot
 * normalizes a native map or a list of connectivity kinds, and ConnectionNetworkContext reads both
 * sources under a time limit, shares a running capture between callers and reports real changes.
 * The remaining tests cover what feeds it: the system connectivity facility, the classification of
 * network links and the native channel reader. The context tests use fakes that answer at once or
 * hold their answers, with time moved by hand; the facility's delayed load runs on real Qt timers.
 */
#include "data/services/network/connection_network_context.h"
#include "data/services/network/connection_network_snapshot.h"
#include "data/services/network/connectivity_facility.h"
#include "data/services/network/native_network_reader.h"

#include "common/async/task.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "platform/fake_connectivity.h"
#include "support/manual_clock.h"
#include "support/settle.h"
#include "support/wait_task.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using platform::ConnectivityKind;

// 2023-11-14T22:13:20Z, the time that shows up in the serialized maps below.
const Instant kT0 = Instant::fromSeconds(1'700'000'000);

QStringList transportsOf(std::initializer_list<const char*> names) {
  QStringList out;
  for (auto* n : names) out.append(QString::fromLatin1(n));
  return out;
}

Json nativeMap(std::initializer_list<const char*> transports) {
  Json list = Json::array();
  for (auto* t : transports) list.push_back(t);
  return Json{{"transports", list}};
}

TEST(ConnectionNetworkSnapshotTest, TransportsAndType) {
  struct Case {
    Json map;
    QStringList transports;
    const char* type;
  };
  // Transports come out without repeats and in a fixed order, whatever the input order: "vpn,
  // cellular, cellular" gives "cellular, vpn". "none" survives only when no other known transport
  // is present. The type is the single transport besides vpn; vpn alone, or wifi together with
  // ethernet, gives "unknown". Unknown names and maps of the wrong shape give an empty list rather
  // than an error.
  const std::vector<Case> cases = {
      {nativeMap({"wifi", "none"}), transportsOf({"wifi"}), "wifi"},
      {nativeMap({"none", "ethernet", "wifi"}), transportsOf({"wifi", "ethernet"}), "unknown"},
      {nativeMap({"vpn"}), transportsOf({"vpn"}), "unknown"},
      {nativeMap({"vpn", "cellular", "cellular"}), transportsOf({"cellular", "vpn"}), "cellular"},
      {nativeMap({"none"}), transportsOf({"none"}), "none"},
      {nativeMap({"bluetooth", "satellite"}), {}, "unknown"},
      {nativeMap({}), {}, "unknown"},
      {Json{{"transports", "wifi"}}, {}, "unknown"},
      {Json::object(), {}, "unknown"},
      {Json::array(), {}, "unknown"},
  };
  for (const auto& c : cases) {
    const auto s = ConnectionNetworkSnapshot::fromNative(c.map, kT0);
    EXPECT_EQ(s.transports, c.transports) << c.map.dump();
    EXPECT_EQ(s.type, QString::fromLatin1(c.type)) << c.map.dump();
  }
}

TEST(ConnectionNetworkSnapshotTest, OperatorDetailsOnlyForCellularFromAKnownSource) {
  // The registered name stays valid throughout, so a case can spoil the transport or the operator
  // name alone.
  const auto withOperator = [](const char* transport, Json name) {
    return Json{{"transports", {transport}},
                {"operator_source", "android_active_data"},
                {"operator_name", std::move(name)},
                {"registered_operator_name", "Reg"}};
  };
  auto wifi = ConnectionNetworkSnapshot::fromNative(withOperator("wifi", "Op"), kT0);
  // The map is well formed, so the wifi transport alone is what hides the source and both names.
  EXPECT_EQ(wifi.operatorSource, "unknown");
  EXPECT_FALSE(wifi.operatorName);
  EXPECT_FALSE(wifi.registeredOperatorName);

  auto cellular = ConnectionNetworkSnapshot::fromNative(withOperator("cellular", "  Op  "), kT0);
  EXPECT_EQ(cellular.operatorSource, "android_active_data");
  // Surrounding spaces are trimmed before the name is kept.
  EXPECT_EQ(cellular.operatorName, "Op");
  EXPECT_EQ(cellular.registeredOperatorName, "Reg");

  // Names that are not fit to show are dropped one by one.
  for (Json bad : {Json("--"), Json(""), Json("   "), Json("A\u2028B"), Json("A\x07" "B"), Json("A\u200EB"), Json(5)}) {
    // The bad values are a placeholder, blanks, a line separator, a control character, a direction
    // mark and a number. "A\x07" and "B" are separate literals because B is a hex digit and would
    // otherwise become part of the escape.
    const auto s = ConnectionNetworkSnapshot::fromNative(withOperator("cellular", bad), kT0);
    EXPECT_FALSE(s.operatorName) << bad.dump();
    EXPECT_EQ(s.registeredOperatorName, "Reg");
  }

  // 100 code points outside the BMP: cut at 80 code points, not 80 UTF-16 units.
  std::string longName;
  // Each pass adds one code point, which takes four bytes in UTF-8 and two units in UTF-16. The
  // limit of 80 code points therefore leaves 160 units; a cut at 80 units would leave only 40
  // characters.
  for (int i = 0; i < 100; ++i) longName += "\xF0\x9F\x98\x80";
  const auto cut = ConnectionNetworkSnapshot::fromNative(withOperator("cellular", longName), kT0);
  ASSERT_TRUE(cut.operatorName);
  EXPECT_EQ(cut.operatorName->toUcs4().size(), 80);

  // With neither name left the source falls back to unknown.
  Json none = withOperator("cellular", "--");
  // The registered name is cleared as well, because one usable name would be enough to keep the
  // source.
  none["registered_operator_name"] = nullptr;
  EXPECT_EQ(ConnectionNetworkSnapshot::fromNative(none, kT0).operatorSource, "unknown");
  Json otherSource = withOperator("cellular", "Op");
  // The name is valid here; a source outside the known ones is enough for the fallback.
  otherSource["operator_source"] = "sim";
  EXPECT_EQ(ConnectionNetworkSnapshot::fromNative(otherSource, kT0).operatorSource, "unknown");
}

TEST(ConnectionNetworkSnapshotTest, MapFormKeepsItsKeyOrder) {
  Json map = {{"transports", {"cellular"}},
              {"vpn_active", false},
              {"operator_source", "android_default_data"},
              {"operator_name", "Op"}};
  const Json form = ConnectionNetworkSnapshot::fromNative(map, kT0 + 1500us).toMap();
  // The text is compared as a whole because the key order is part of the contract. The added
  // 1500us print as six fraction digits, while a time on the full second prints three. The absent
  // registered name is left out rather than written as null.
  EXPECT_EQ(json::dump(form),
            R"({"type":"cellular","transports":["cellular"],"vpn_active":false,)"
            R"("observed_at":"2023-11-14T22:13:20.001500Z","operator_name":"Op","operator_source":"android_default_data"})");
  // "yes" is not a boolean, so vpn_active is left out instead of being converted. The type,
  // transports, time and operator source are written even when nothing is known.
  const Json bare = ConnectionNetworkSnapshot::fromNative(Json{{"vpn_active", "yes"}}, kT0).toMap();
  EXPECT_EQ(json::dump(bare),
            R"({"type":"unknown","transports":[],"observed_at":"2023-11-14T22:13:20.000Z","operator_source":"unknown"})");
}

TEST(ConnectionNetworkSnapshotTest, ConnectivityResultsBecomeTransportNames) {
  const auto s = ConnectionNetworkSnapshot::fromConnectivity(
      {ConnectivityKind::bluetooth, ConnectivityKind::vpn, ConnectivityKind::mobile}, kT0);
  // Mobile is renamed to "cellular" and bluetooth to "other", and the fixed order applies here
  // too. Unlike the native name "bluetooth", which is dropped, the connectivity kind is kept.
  EXPECT_EQ(s.transports, transportsOf({"cellular", "vpn", "other"}));
  EXPECT_EQ(s.type, "cellular");
}

// Answers checks at once with `results`, or holds them until the test answers.
class FakeConnectivity final : public ConnectivityFacility {
 public:
  QCoro::Task<ConnectivityResults> checkConnectivity() override {
    ++checks;
    // A copy: g++ 12 moves from a member named in co_return.
    if (!hold) co_return ConnectivityResults(results);
    // The copy in held shares its state with this one, so completing the copy resumes this
    // coroutine.
    Completer<ConnectivityResults> answer;
    held.push_back(answer);
    co_return co_await answer.future();
  }
  Broadcast<ConnectivityResults>& connectivityChanges() override { return changes; }

  // Answers the checks held so far; checks started by the answers stay held.
  void answerHeld() {
    // Completing an answer can resume a caller that starts another check, which adds to held.
    // Moving the list out first keeps the loop's iterators valid and leaves that new check
    // unanswered.
    auto now = std::move(held);
    held.clear();
    for (auto& c : now) c.complete(ConnectivityResults(results));
  }

  ConnectivityResults results{ConnectivityKind::wifi};
  bool hold = false;
  int checks = 0;
  std::deque<Completer<ConnectivityResults>> held;
  Broadcast<ConnectivityResults> changes{Broadcast<ConnectivityResults>::Options{.distinct = true, .onListen = {}, .onCancel = {}}};
};

class NetworkContextTest : public ::testing::Test {
 protected:
  testing::ManualClock clock;
  FakeConnectivity connectivity;
  std::shared_ptr<InMemoryDiagnosticSink> sink = std::make_shared<InMemoryDiagnosticSink>();
  DiagnosticSinkSlot slot;
  int networkChangedCalls = 0;
  int nativeReads = 0;
  // Empty: the native read fails at once, as it does on the desktop.
  std::optional<Completer<Json>> nativeAnswer;
  // Declared last so that it is destroyed first, while the fakes and the clock it refers to still
  // exist.
  std::unique_ptr<ConnectionNetworkContext> context;

  void SetUp() override {
    slot.install(sink);
    // Built after the sink is installed, so no event can be missed. The one ManualClock serves as
    // both time source and timer source.
    context = std::make_unique<ConnectionNetworkContext>(ConnectionNetworkContext::Dependencies{
        .readNative = [this]() { return readNative(this); },
        .connectivity = connectivity,
        .diagnostics = slot,
        .networkChanged = [this]() { ++networkChangedCalls; },
        .clock = clock,
        .timers = clock,
    });
  }

  // Ends whatever a test left in flight, so no coroutine stays suspended.
  void TearDown() override {
    // Switched off before the answers go out, so that a follow-up capture started by them finishes
    // at once instead of being held again.
    connectivity.hold = false;
    connectivity.answerHeld();
    if (nativeAnswer) nativeAnswer->complete(Json::object());
    // Lets read limits that are still running expire.
    clock.advance(ConnectionNetworkContext::kReadTimeout);
  }

  // The co_return below makes this a coroutine, so the throw ends up in the returned task and
  // reaches the context as a failed read, not as an exception from the call.
  static QCoro::Task<Json> readNative(NetworkContextTest* t) {
    ++t->nativeReads;
    if (!t->nativeAnswer) throw std::runtime_error("no native source");
    co_return co_await t->nativeAnswer->future();
  }

  // Hands over the pending events and empties the list, so each call sees only what was recorded
  // since the previous one.
  std::vector<Json> networkEvents() { return sink->takePending(); }
};

TEST_F(NetworkContextTest, StartsUnknownAndFirstCaptureReportsTheChange) {
  EXPECT_EQ(context->type(), "unknown");
  auto result = context->capture();
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.get().at("type"), "wifi");
  EXPECT_EQ(context->type(), "wifi");
  EXPECT_EQ(networkChangedCalls, 1);
  const auto events = networkEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("name"), "network_change");
  EXPECT_EQ(events[0].at("network_type"), "wifi");
  // The event carries the same map that the caller received, observation time included.
  EXPECT_EQ(events[0].at("network"), result.get());

  // Only the observation time differs: no event, no notification.
  clock.advance(10s);
  auto again = context->capture();
  ASSERT_TRUE(again.isReady());
  EXPECT_NE(again.get().at("observed_at"), result.get().at("observed_at"));
  EXPECT_EQ(networkChangedCalls, 1);
  EXPECT_TRUE(networkEvents().empty());

  connectivity.results = {ConnectivityKind::ethernet};
  // Neither fake waits here, so the capture is finished when the call returns and its result can
  // be ignored.
  context->capture();
  EXPECT_EQ(networkChangedCalls, 2);
  EXPECT_EQ(networkEvents().size(), 1u);
}

TEST_F(NetworkContextTest, ConcurrentCallersShareOneCapture) {
  connectivity.hold = true;
  auto first = context->capture();
  auto second = context->capture();
  EXPECT_FALSE(first.isReady());
  // The second call joined the running capture, so neither source was asked twice.
  EXPECT_EQ(connectivity.checks, 1);
  EXPECT_EQ(nativeReads, 1);
  connectivity.answerHeld();
  ASSERT_TRUE(first.isReady() && second.isReady());
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(networkEvents().size(), 1u);
  // Done: the next call starts a new capture.
  context->capture();
  // This check is still held, as hold was never reset; TearDown answers it.
  EXPECT_EQ(connectivity.checks, 2);
}

TEST_F(NetworkContextTest, ReadsSlowerThan500msCountAsAbsent) {
  connectivity.hold = true;
  nativeAnswer.emplace();
  auto result = context->capture();
  // Both sources hang. A result at 500ms also shows that the two limits run side by side, since
  // one after the other they would take 1000ms.
  clock.advance(499ms);
  EXPECT_FALSE(result.isReady());
  clock.advance(1ms);
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.get().at("type"), "unknown");
  EXPECT_EQ(result.get().at("transports"), Json::array());
  // Nothing found and nothing changed from the initial snapshot: no event.
  EXPECT_TRUE(networkEvents().empty());
  // Late answers change nothing.
  connectivity.answerHeld();
  // The capture has already finished without this answer, so ethernet must not slip into the
  // stored state.
  nativeAnswer->complete(nativeMap({"ethernet"}));
  EXPECT_EQ(context->type(), "unknown");
}

TEST_F(NetworkContextTest, UsableNativeMapWinsOtherwiseItsOtherFieldsAreKept) {
  nativeAnswer.emplace();
  nativeAnswer->complete(Json{{"transports", {"cellular", "bogus"}},
                              {"vpn_active", true},
                              {"operator_source", "android_active_data"},
                              {"operator_name", "Op"}});
  auto native = context->capture();
  ASSERT_TRUE(native.isReady());
  // The connectivity fake reports wifi, so "cellular" proves that the native map took precedence.
  // The unknown "bogus" beside it does no harm.
  EXPECT_EQ(native.get().at("type"), "cellular");
  EXPECT_EQ(native.get().at("operator_name"), "Op");

  // No known transport in the native map: the connectivity check supplies them.
  nativeAnswer.emplace();
  nativeAnswer->complete(Json{{"transports", {"bogus"}}, {"vpn_active", true}});
  auto mixed = context->capture();
  ASSERT_TRUE(mixed.isReady());
  // The transports come from the connectivity check and vpn_active from the native map, so one
  // snapshot can mix both sources.
  EXPECT_EQ(mixed.get().at("transports"), Json::array({"wifi"}));
  EXPECT_EQ(mixed.get().at("vpn_active"), true);
}

TEST_F(NetworkContextTest, ChangesDuringACaptureGiveExactlyOneMoreCapture) {
  context->ensureMonitoring();
  context->ensureMonitoring();
  // The second call neither adds a listener nor starts a capture. The first one does both, which
  // accounts for the single check.
  EXPECT_EQ(connectivity.changes.listenerCount(), 1u);
  EXPECT_EQ(connectivity.checks, 1);

  connectivity.hold = true;
  context->capture();
  EXPECT_EQ(connectivity.checks, 2);
  connectivity.changes.add({ConnectivityKind::ethernet});
  connectivity.changes.add({ConnectivityKind::wifi});
  // Neither the two changes nor the stream error may start a check while one is running; they are
  // folded into one follow-up.
  connectivity.changes.addError(std::make_exception_ptr(std::runtime_error("stream error")));
  EXPECT_EQ(connectivity.checks, 2);

  // Answers only the second check. The follow-up starts during this call and is held in turn, so
  // it can be counted on its own.
  connectivity.answerHeld();
  EXPECT_EQ(connectivity.checks, 3);  // the one follow-up
  connectivity.answerHeld();
  EXPECT_EQ(connectivity.checks, 3);

  // A change while idle captures at once.
  connectivity.changes.add({ConnectivityKind::mobile});
  EXPECT_EQ(connectivity.checks, 4);
}

TEST_F(NetworkContextTest, ACallerResumedByAResultMayStartTheNextCapture) {
  connectivity.hold = true;
  auto first = context->capture();
  std::optional<Future<Json>> next;
  // The callback runs while the first capture is still handing out its result, the moment when its
  // cleanup could overwrite the state of a new capture.
  first.onReady([&]() { next = context->capture(); });
  connectivity.answerHeld();
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->isReady());
  // The finished capture must not forget the one now in flight.
  auto joined = context->capture();
  // Two checks, not three: the last call joined the capture started in the callback. A third check
  // would mean that the first capture had cleared the newer one when it ended.
  EXPECT_EQ(connectivity.checks, 2);
  connectivity.answerHeld();
  EXPECT_TRUE(joined.isReady());
}

TEST(SystemConnectivityFacilityTest, WatchesOnlyWhileListenedAndDropsRepeats) {
  auto monitor = std::make_unique<platform::fake::FakeConnectivityMonitor>();
  // The facility takes ownership of the monitor, so this raw pointer is valid only as long as the
  // facility lives.
  auto* fake = monitor.get();
  SystemConnectivityFacility facility(std::move(monitor), /*useNetworkInformation=*/false);

  fake->setResults(ConnectivityResults{ConnectivityKind::wifi, ConnectivityKind::vpn});
  EXPECT_EQ(tovrin::testsupport::waitTask(facility.checkConnectivity()),
            (ConnectivityResults{ConnectivityKind::wifi, ConnectivityKind::vpn}));

  std::vector<ConnectivityResults> seen;
  int errors = 0;
  EXPECT_FALSE(fake->watching());
  auto subscription = facility.connectivityChanges().listen([&](const auto& r) { seen.push_back(r); },
                                                             [&](std::exception_ptr) { ++errors; });
  EXPECT_TRUE(fake->watching());
  // The results have not changed between these two notifications, so the listener hears of them
  // once.
  fake->notifyChange();
  fake->notifyChange();
  // With no results available, the next notification reaches the error handler and leaves the
  // subscription running, as the later "none" shows.
  fake->setResults(std::nullopt);
  fake->notifyChange();
  fake->setResults(ConnectivityResults{ConnectivityKind::none});
  fake->notifyChange();
  EXPECT_EQ(seen, (std::vector<ConnectivityResults>{{ConnectivityKind::wifi, ConnectivityKind::vpn},
                                                    {ConnectivityKind::none}}));
  EXPECT_EQ(errors, 1);
  subscription.cancel();
  EXPECT_FALSE(fake->watching());

  // A direct check has no error handler to call, so the same condition surfaces as an exception.
  fake->setResults(std::nullopt);
  EXPECT_THROW(tovrin::testsupport::waitTask(facility.checkConnectivity()), ConnectivityUnavailable);
}

// Qt's network information backend loads once the start is over: never while the first watch
// begins, never for a watch that ended before its time, once for one that lasts.
TEST(SystemConnectivityFacilityTest, NetworkInformationLoadsLateAndOnlyWhileWatched) {
  using namespace std::chrono_literals;
  int loads = 0;
  const auto countLoads = [&loads]() -> QNetworkInformation* {
    ++loads;
    // No backend is handed back, so only the attempts to load one are counted.
    return nullptr;
  };
  const auto listenTo = [](SystemConnectivityFacility& facility) {
    return facility.connectivityChanges().listen([](const ConnectivityResults&) {}, [](std::exception_ptr) {});
  };
  {
    // This facility lives in its own block and is gone before the second one starts, so their
    // loads cannot be confused.
    SystemConnectivityFacility facility(std::make_unique<platform::fake::FakeConnectivityMonitor>(), true, nullptr,
                                        30ms, countLoads);
    auto subscription = listenTo(facility);
    subscription.cancel();
    // Past the delay by the timers' own order: a load still due would have come first.
    tovrin::testsupport::waitPastQtTimers(60ms);
    EXPECT_EQ(loads, 0);
  }
  SystemConnectivityFacility facility(std::make_unique<platform::fake::FakeConnectivityMonitor>(), true, nullptr,
                                      30ms, countLoads);
  auto subscription = listenTo(facility);
  EXPECT_EQ(loads, 0);
  // These are real timers, so the wait ends as soon as the load happens; 20 seconds is only the
  // upper bound for a slow machine.
  EXPECT_TRUE(QTest::qWaitFor([&] { return loads == 1; }, 20000));
  // Waits twice the 30ms delay again, to catch a second load by the same watch.
  tovrin::testsupport::waitPastQtTimers(60ms);
  EXPECT_EQ(loads, 1);
}

TEST(ConnectivityClassificationTest, UpInterfacesByKind) {
  using platform::LinkFacts;
  using platform::NetworkAdapter;
  namespace ift = platform::iftype;
  // The empty kind stands for a plain interface, and links are up unless a case says otherwise.
  const auto link = [](const char* name, int type, const char* kind, bool up = true) {
    return LinkFacts{NetworkAdapter{name, kind, type, up}};
  };
  // It has the Ethernet type, so the wireless flag alone has to make it wifi.
  auto wlan = link("wlan0", ift::kEthernet, "");
  wlan.wireless = true;
  auto wwan = link("wwan0", ift::kOther, "");
  wwan.wwan = true;

  struct Case {
    std::vector<LinkFacts> links;
    ConnectivityResults expected;
  };
  // Links that are down and loopback are ignored, and if nothing else is left the result is
  // "none". The kind can override the type: "tap0" has the Ethernet type but counts as vpn because
  // of "tun", and a bridge counts as other, while "veth" stays ethernet. Two tunnels give one vpn
  // entry, and the results have a fixed order: wwan comes last in its case, yet mobile is listed
  // first.
  const std::vector<Case> cases = {
      {{link("lo", ift::kLoopback, "")}, {ConnectivityKind::none}},
      {{link("eth0", ift::kEthernet, "", false)}, {ConnectivityKind::none}},
      {{link("eth0", ift::kEthernet, ""), link("lo", ift::kLoopback, "")}, {ConnectivityKind::ethernet}},
      {{link("eth0", ift::kEthernet, "veth")}, {ConnectivityKind::ethernet}},
      {{link("docker0", ift::kEthernet, "bridge"), wlan}, {ConnectivityKind::wifi, ConnectivityKind::other}},
      {{link("wg0", ift::kTunnel, "wireguard"), link("tap0", ift::kEthernet, "tun"), wwan},
       {ConnectivityKind::mobile, ConnectivityKind::vpn}},
      {{link("ppp0", ift::kPpp, "ppp")}, {ConnectivityKind::other}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::classifyLinks(c.links), c.expected);
}

TEST(NativeNetworkReaderTest, NoNativeHandlerFailsAndAMapAnswerIsRead) {
  QObject appContext;
  QObject platformContext;
  engine::MessengerPair messengers(&appContext, &platformContext);
  NativeNetworkReader reader(messengers.app());
  // The platform side has no handler yet, so the call must fail rather than wait without end.
  EXPECT_ANY_THROW(tovrin::testsupport::waitTask(reader.capture()));

  const engine::MethodChannel native(messengers.platform(), NativeNetworkReader::kChannelName);
  native.setMethodCallHandler([](const engine::MethodCall&, const engine::MethodResult& result) {
    result.success(engine::EncodableMap{{"transports", engine::EncodableList{"wifi", std::int32_t{3}}},
                                        {"vpn_active", true},
                                        {std::int32_t{1}, "dropped"}});
  });
  // Only the entry with a non-string key is lost, since a JSON object cannot hold it. The number 3
  // stays in the list: the reader converts the answer but does not filter transports, which
  // fromNative does later.
  EXPECT_EQ(tovrin::testsupport::waitTask(reader.capture()), (Json{{"transports", {"wifi", 3}}, {"vpn_active", true}}));
}

}  // namespace
}  // namespace tovrin
