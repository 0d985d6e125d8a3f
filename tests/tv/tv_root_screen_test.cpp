// The TV screen over the real auth, pairing and access repositories against the loopback fake
// backend, the real VPN scope over the fake plug-in host, and virtual time for the pairing timer.
#include "data/repository/device_pairing_repository_impl.h"
#include "data/repository/subscription_repository_impl.h"
#include "feature/tv/tv_texts.h"
#include "feature/tv/widgets/tv_root_screen.h"
#include "home/home_fixture.h"
#include "session/auth_fixture.h"
#include "support/settle.h"
#include "feature/device_pairing/qr_code_view.h"
#include "support/outside_text.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>

namespace tovrin::tvtest {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testsupport::FakePluginHost;
using testsupport::waitTask;
namespace op = ::tovrin::corvel::contract::op;

// Answers are registered per method and path. Creating a pairing is a POST and asking for its
// status a GET, so a test can change one while the other stays as it was.
constexpr char kCreate[] = "/api/v1/auth/device/pairings";
constexpr char kStatus[] = "/api/v1/auth/device/pairings/status";
constexpr char kAccess[] = "/api/v1/me/access";
constexpr char kDevices[] = "/api/v1/me/devices";

// Keeps the pairing screen where it is: the controller goes on polling until a status answer
// differs from this one.
FakeBackend::Answer pending() { return FakeBackend::Answer::json(R"({"data":{"status":"pending"}})"); }
// Signs the screen in. The token "tv-token" is what the pairing test later reads back from
// storage, so the two strings must stay the same.
FakeBackend::Answer approved() {
  return FakeBackend::Answer::json(
      R"({"data":{"status":"approved","auth_token":"tv-token","session_id":"s","refresh_token":"r",)"
      R"("token_expires_at":"2099-01-01T00:00:00Z"}})");
}
// The end date is the same for each call; the plan's length decides the text. With 365 days the
// profile shows "Mar 5, 2099", with 36500 it shows "Lifetime access" although ends_at is still
// sent.
FakeBackend::Answer accessAnswer(int durationDays) {
  return FakeBackend::Answer::json(R"({"data":{"status":"active","source":"purchase","starts_at":"2024-01-01T00:00:00Z",)"
                                   R"("ends_at":"2099-03-05T12:00:00Z","plan":{"id":"p","name":"Year","device_limit":5,)"
                                   R"("duration_days":)" + std::to_string(durationDays) + "}}}");
}

// Builds the screen's whole surroundings as members that refer to one another. C++ constructs them
// in the order of declaration and destroys them in reverse, so a member must stand below the ones
// it takes: host, corvel, source, realVpn, vpnRepository, scope. The constructor fills in default
// backend answers and two servers. A test then overrides what it needs, calls open(), and drives
// the screen with tick(), key() and mouse clicks.
class TvTest : public sessiontest::AuthFixture {
 public:
  FakePluginHost host;
  corvel::CorvelImpl corvel{host.appMessenger()};
  VpnDataSourceImpl source{corvel};
  VpnRepositoryImpl realVpn{source};
  // Wraps the real repository to expose how many VPN calls are still running; waitFor() reads that
  // count.
  testsupport::InFlightVpnRepository vpnRepository{realVpn};
  TunnelConnectedFlag tunnelConnected;
  // Starts out disconnected and runs on the fixture's virtual clock, the same one that drives the
  // pairing timer.
  VpnScope scope{vpnRepository, model::VpnState::disconnected, model::VpnConnectionSnapshot::disconnectedSnapshot(),
                 tunnelConnected, clock, clock, VpnScope::Options{}};
  home_test::FakeServerRepository serverRepository;
  home_test::FakeManagedRepository managed;
  servers_test::ScriptedConnector connector{clock};
  ServerPingService ping{4500ms, connector, clock, clock};
  ServersController servers{serverRepository, ping, clock, clock};
  // Resolves each host name to an empty list at once, so no test depends on name lookup.
  ServerEndpointAddressResolver addresses{
      [](QString) -> QCoro::Task<QList<QHostAddress>> { co_return QList<QHostAddress>{}; }, clock, clock};
  // The tests compare labels with English literals, so the locale is fixed here.
  LocalizationScope l10n{{AppLocale::fromTag(QStringLiteral("en"))}};
  MotionSettings motion;
  ThemeData theme = DarkTheme::data();
  AppHaptics haptics;
  UiContext ui{clock, clock, motion, theme, haptics};
  // The screen size and language are fixed values, so pairing does not depend on the machine the
  // test runs on.
  DevicePairingRepositoryImpl pairing{{repository, api, storage, clock,
                                       PairingFingerprintSource{[] { return QSize(1920, 1080); },
                                                                [] { return QStringLiteral("en-US"); }}}};
  SubscriptionRepositoryImpl access{api, repository, storage, clock};
  // Held by pointer so that open() decides when the screen begins its load, and a test can destroy
  // it while the repositories live on.
  std::unique_ptr<TvRootScreen> screen;

  // Answers set here are defaults: a test that calls fake.on() again for the same method and path
  // replaces them before open().
  TvTest() {
    host.setStopDelay(0ms);
    serverRepository.servers = {home_test::server(1, 4001), home_test::server(2, 4002)};
    // The blanks around the name are deliberate: the profile is expected to show "Living room"
    // without them.
    fake.on("GET", kMe, sessiontest::meAnswer(R"(,"display_name":" Living room ")"));
    fake.on("GET", kAccess, accessAnswer(365));
    // Two devices, of which the second is marked current. The profile must show "Big TV": the
    // current entry rather than the first one, its marketing name rather than the model "PC-1",
    // and without the outer blanks.
    fake.on("GET", kDevices,
            FakeBackend::Answer::json(R"({"data":{"items":[{"id":"d0","platform":"android","model":"Phone"},)"
                                      R"({"id":"d1","platform":"windows","model":"PC-1","marketing_name":" Big TV ",)"
                                      R"("is_current":true}]}})"));
  }
  // The screen holds references to the scope, the repositories and the clock. It goes first,
  // before the base fixture takes down its share of them.
  void TearDown() override {
    screen.reset();
    AuthFixture::TearDown();
  }

  // The same clock serves as time source and as timer source, so one clock.advance() moves the
  // countdown and fires the poll timer together. The token reader captures the fixture, so a
  // screen built from these must not outlive it.
  TvRootDeps deps() {
    return TvRootDeps{.readToken = [this] { return storage.readToken(); },
                      .auth = repository,
                      .pairing = pairing,
                      .subscription = access,
                      .managed = managed,
                      .servers = servers,
                      .vpn = scope,
                      .endpointAddresses = addresses,
                      .localization = l10n,
                      .clock = clock,
                      .timers = clock};
  }
  // The expiry is counted from the virtual clock at the time of the call, so build the answer just
  // before it is needed if the clock has moved. Without a lifetime the field is sent empty rather
  // than left out. The QR payload ends in the token, which ties the drawn code to one pairing.
  FakeBackend::Answer created(const std::string& token, std::optional<std::chrono::milliseconds> lifetime) {
    std::string expires = lifetime ? (clock.now() + *lifetime).toIso8601().toStdString() : std::string();
    return FakeBackend::Answer::json(R"({"data":{"token":")" + token + R"(","qr_payload":"https://pair.test/)" + token +
                                     R"(","short_code":"482913","expires_at":")" + expires + R"("}})");
  }

  TvRootController& controller() { return screen->controller(); }
  // Makes the window the active one because QApplication::focusWidget(), which focused() and key()
  // rely on, reports focus within the active window.
  void open() {
    screen = std::make_unique<TvRootScreen>(ui, deps());
    screen->resize(1280, 720);
    screen->show();
    QApplication::setActiveWindow(screen.get());
  }
  // A condition can turn true while a VPN call is still under way. Waiting for the in-flight count
  // to reach zero as well keeps that call from running into the test's next step.
  bool waitFor(const std::function<bool()>& done) {
    return spinUntil([&] { return done() && vpnRepository.inFlight == 0; });
  }
  // One second of the pairing timer, then whatever it started.
  void tick() {
    clock.advance(1s);
    // A poll travels over the loopback backend in real time, which the virtual clock does not
    // move. Waiting for its end lets a test count status requests right after a tick; on a tick
    // without a poll this returns at once.
    spinUntil([&] { return !controller().pollInFlight(); });
  }
  // The label must exist under that object name, since the result of the search is used directly.
  QString shown(const char* key) const { return screen->findChild<QLabel*>(QString::fromLatin1(key))->text(); }
  TvButton* button(const char* key) const { return screen->findChild<TvButton*>(QString::fromLatin1(key)); }
  QWidget* focused() const { return QApplication::focusWidget(); }
  // Sends the key to the widget that has focus, as a remote control would, so a test that presses
  // keys also depends on where the focus is. The screen itself gets the key when nothing has
  // focus.
  void key(int k) { QTest::keyClick(focused() ? focused() : screen.get(), static_cast<Qt::Key>(k)); }
  bool settled() {
    QCoreApplication::processEvents();
    return true;
  }
};

// Follows one pairing from code to home screen. Polls go out on every second tick: ticks one and
// three send none, tick two gets "pending" and tick four gets "approved", which makes two status
// requests in total.
TEST_F(TvTest, PairingCountsDownPollsEveryTwoSecondsAndSignsIn) {
  // 302 seconds lies above what the countdown shows at most. The label starts at 05:00 instead of
  // 05:02; after three ticks 299 seconds remain and it reads 04:59.
  fake.enqueue("POST", kCreate, created("pt-1", 302s));
  fake.on("GET", kStatus, pending());
  open();
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::pairing; }));
  EXPECT_EQ(shown("tv-pairing-short-code"), QStringLiteral("482913"));
  EXPECT_EQ(shown("tv-pairing-countdown"), QStringLiteral("Code expires in 05:00"));
  const auto* qr = screen->findChild<QrCodeView*>(QStringLiteral("tv-pairing-qr"));
  ASSERT_NE(qr, nullptr);
  // Compares the modules with a fresh encoding of the expected payload, so the view must have
  // encoded this pairing's payload and not merely some code.
  EXPECT_EQ(qr->matrix().dark, encodeQrMatrix(QStringLiteral("https://pair.test/pt-1")).dark);

  tick();
  EXPECT_TRUE(sent(kStatus).empty());  // not at the first tick
  tick();
  ASSERT_EQ(sent(kStatus).size(), 1u);
  // The pairing token travels in a header; the expiry test uses the same header to tell the old
  // code's polls from the new one's.
  EXPECT_EQ(sent(kStatus)[0].header("X-Pairing-Token"), "pt-1");
  tick();
  EXPECT_EQ(shown("tv-pairing-countdown"), QStringLiteral("Code expires in 04:59"));
  EXPECT_EQ(controller().profile().displayName, std::nullopt);  // the placeholder until the load

  // Replaced between ticks three and four, so the next poll is the first to see the approval.
  fake.on("GET", kStatus, approved());
  tick();
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::home; }));
  EXPECT_EQ(sent(kStatus).size(), 2u);
  EXPECT_FALSE(controller().timerActive());
  // The token must have reached storage and not just memory, since the next start of the screen
  // reads it from there.
  EXPECT_EQ(waitTask(storage.readToken()), QStringLiteral("tv-token"));
  EXPECT_EQ(managed.syncs, 1);
  // Later ticks ask nothing more.
  clock.advance(4s);
  // The timer is off by now, so there is no poll to wait for; handling the pending events is
  // enough to bring out a stray one.
  QCoreApplication::processEvents();
  EXPECT_EQ(sent(kStatus).size(), 2u);

  // The server list can arrive after the route has changed to home, so it has its own wait.
  ASSERT_TRUE(waitFor([&] { return !controller().servers().isEmpty(); }));
  controller().setSection(TvSection::profile);
  EXPECT_EQ(shown("tv-header-title"), QStringLiteral("Tovrin"));
  const auto values = screen->findChildren<QLabel*>(QStringLiteral("tv-info-value"));
  // The three values stand in a fixed order: account name, access, device.
  ASSERT_EQ(values.size(), 3);
  EXPECT_EQ(values[0]->text(), QStringLiteral("Living room"));
  EXPECT_EQ(values[1]->text(), QStringLiteral("Mar 5, 2099"));
  EXPECT_EQ(values[2]->text(), QStringLiteral("Big TV"));
}

// Uses a lifetime between two ticks to pin down rounding and expiry. 4.5 seconds reads 00:04,
// since the part of a second is dropped. After four ticks half a second is left: the label reads
// 00:00 but the code is still valid. The fifth tick passes the end.
TEST_F(TvTest, ExpiredCodeStopsPollingUntilTryAgain) {
  fake.enqueue("POST", kCreate, created("pt-1", 4500ms));
  fake.on("GET", kStatus, pending());
  open();
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::pairing; }));
  EXPECT_EQ(shown("tv-pairing-countdown"), QStringLiteral("Code expires in 00:04"));
  for (int i = 0; i < 4; ++i) tick();
  // The last second before the expiry reads zero.
  EXPECT_EQ(shown("tv-pairing-countdown"), QStringLiteral("Code expires in 00:00"));
  EXPECT_FALSE(button("tv-pairing-retry")->isVisible());
  // Ticks two and four polled; the fifth, which finds the code expired, must not add a third
  // request.
  EXPECT_EQ(sent(kStatus).size(), 2u);
  tick();
  EXPECT_EQ(shown("tv-pairing-countdown"), QStringLiteral("This code has expired"));
  ASSERT_TRUE(button("tv-pairing-retry")->isVisible());
  // The retry button takes the focus when it appears, so a viewer with a remote can press it
  // without moving first. The Return key below depends on this.
  EXPECT_EQ(focused(), button("tv-pairing-retry"));
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_EQ(sent(kStatus).size(), 2u);

  // The second creation answer is queued before the key press, because the press sends the
  // request.
  fake.enqueue("POST", kCreate, created("pt-2", 600s));
  key(Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return controller().pairing() && controller().pairing()->token == "pt-2"; }));
  EXPECT_FALSE(button("tv-pairing-retry")->isVisible());
  tick();
  tick();
  // Two ticks after the new code one more poll has gone out: the rhythm of two seconds starts
  // again, and the request carries the new token.
  ASSERT_EQ(sent(kStatus).size(), 3u);
  EXPECT_EQ(sent(kStatus)[2].header("X-Pairing-Token"), "pt-2");
}

// With no expiry the countdown stays at its top value, 05:00, while polling goes on: six ticks
// give polls at two, four and six.
TEST_F(TvTest, PairingWithoutExpiryNeverExpires) {
  fake.enqueue("POST", kCreate, created("pt-1", std::nullopt));
  fake.on("GET", kStatus, pending());
  open();
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::pairing; }));
  for (int i = 0; i < 6; ++i) tick();
  EXPECT_EQ(shown("tv-pairing-countdown"), QStringLiteral("Code expires in 05:00"));
  EXPECT_EQ(sent(kStatus).size(), 3u);
}

TEST_F(TvTest, FailuresShowTheErrorViewAndTryAgainStartsOver) {
  // Creation fails, then the retry pairs, then the account load fails after approval.
  fake.enqueue("POST", kCreate, sessiontest::errorAnswer(500, "INTERNAL"));
  open();
  // The failed creation must lead to the error view by itself; no tick is needed.
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::error; }));
  EXPECT_EQ(shown("tv-error-title"), QStringLiteral("Could not load Tovrin"));
  EXPECT_FALSE(shown("tv-error-text").isEmpty());
  // Focus on the retry button is what lets the Enter key below reach it.
  EXPECT_EQ(focused(), button("tv-error-retry"));

  // These answers are all in place before the retry. The first poll, at the second tick, is
  // approved at once, and the account load that follows fails on the access request.
  fake.enqueue("POST", kCreate, created("pt-2", 600s));
  fake.on("GET", kStatus, approved());
  fake.on("GET", kAccess, sessiontest::errorAnswer(500, "INTERNAL"));
  // Enter here and Return further down: both keys must work the button.
  key(Qt::Key_Enter);
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::pairing; }));
  tick();
  tick();
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::error; }));
  // No half-filled companion: the placeholder profile stays.
  EXPECT_EQ(controller().profile().displayName, std::nullopt);

  // With the token now stored, the retry goes straight to the account load.
  fake.on("GET", kAccess, accessAnswer(36500));
  // Counted before the retry, so that an unchanged number afterwards proves that no new pairing
  // was created.
  const auto creates = sent(kCreate).size();
  key(Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::home; }));
  EXPECT_EQ(sent(kCreate).size(), creates);
  EXPECT_EQ(controller().accessText(), QStringLiteral("Lifetime access"));
}

// The screen closed while the account loads: the load ends with its controller at once, and the
// answers that land afterwards change nothing.
TEST_F(TvTest, ClosedWhileTheAccountLoadsTheLoadEndsAtOnce) {
  // Each request's end as the client reports it: once the access requests ended, their answers
  // either reached the client or never will.
  auto requests = std::make_shared<InMemoryDiagnosticSink>();
  // Installed before the screen opens, so the start and end of the first access request are both
  // recorded.
  sinks->install(requests);
  // Kept outside the lambda because it adds up over many calls while spinning; this relies on
  // takePending() handing out each event once.
  std::size_t accessEnded = 0;
  const auto accessRequestsEnded = [&] {
    for (const auto& event : requests->takePending()) {
      // A missing field reads as an empty string, so events of another kind are passed over
      // instead of throwing.
      const bool access = event.value("operation", "").find("access") != std::string::npos;
      // Adds one for an access event with any outcome other than "started", so failed and
      // cancelled requests count as ended too.
      accessEnded += access && event.value("outcome", "") != "started";
    }
    // Ended requests are compared with those the backend received, which is why the test waits for
    // both to arrive before it calls this.
    return accessEnded == sent(kAccess).size();
  };
  // With a stored token the screen skips pairing and goes straight to the account load.
  storeSession(QStringLiteral("tv-token"));
  FakeBackend::Answer late = accessAnswer(365);
  // The backend keeps this answer back until releaseHeld(), which keeps the load open for as long
  // as the test needs.
  late.fault = FakeBackend::Fault::holdUntilReleased;
  fake.on("GET", kAccess, late);
  open();
  ASSERT_TRUE(spinUntil([&] { return sent(kAccess).size() == 1; }));
  // A second load gives the test a task of its own to watch. The one started by open() belongs to
  // the screen.
  auto reload = controller().loadHome();
  EXPECT_FALSE(reload.isReady());
  screen.reset();
  // Checked right after the reset, with no event loop turn between and the answer still held: the
  // load must end because its controller went, not because a reply came.
  EXPECT_TRUE(reload.isReady());
  EXPECT_TRUE(reload.endedQuietly());
  // The access repository outlives the screen, so the reload's request still goes out; both are
  // held before the release, else the one arriving after it would wait out the backend's hold.
  ASSERT_TRUE(spinUntil([&] { return sent(kAccess).size() == 2; }));
  fake.releaseHeld();
  ASSERT_TRUE(spinUntil(accessRequestsEnded));
  // Gives work queued by the late answers a chance to run before the check that nothing was
  // synced.
  testsupport::settleTurns();
  EXPECT_EQ(managed.syncs, 0) << "no catalog sync after the screen went";
}

// A creation answer is queued because the screen is expected to ask for a pairing here instead of
// loading an account.
TEST_F(TvTest, EmptyStoredTokenIsNoToken) {
  storeSession(QString());
  fake.enqueue("POST", kCreate, created("pt-1", 600s));
  open();
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::pairing; }));
}

TEST_F(TvTest, ProfileFallsBackToPlaceholdersAndLifetimeAccessWins) {
  // A name made up of blanks counts as no name, so the account line falls back to "User".
  fake.on("GET", kMe, sessiontest::meAnswer(R"(,"display_name":"  ")"));
  fake.on("GET", kAccess, accessAnswer(36500));
  // The one device listed is not marked as current and has no name, so the device line falls back
  // to "This TV".
  fake.on("GET", kDevices, FakeBackend::Answer::json(R"({"data":{"items":[{"id":"d0","platform":"android"}]}})"));
  storeSession(QStringLiteral("stored"));
  open();
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::home; }));
  EXPECT_EQ(controller().accountText(), QStringLiteral("User"));
  EXPECT_EQ(controller().accessText(), QStringLiteral("Lifetime access"));
  EXPECT_EQ(controller().deviceText(), QStringLiteral("This TV"));
}

// The account's and the devices' names from the backend are shown as the characters they are.
TEST_F(TvTest, BackendNamesAreNeverReadAsMarkup) {
  using tovrin::testsupport::drawsAsMarkup;
  using tovrin::testsupport::kMarkupValue;
  // dump() adds the quotes and escapes, so the value is spliced into the answers below without
  // quotes around it.
  const std::string value = nlohmann::json(kMarkupValue.toStdString()).dump();
  fake.on("GET", kMe, sessiontest::meAnswer(R"(,"display_name":)" + value));
  fake.on("GET", kDevices, FakeBackend::Answer::json(R"({"data":{"items":[{"id":"d0","platform":"android","is_current":true,)"
                                                     R"("marketing_name":)" + value + "}]}}"));
  storeSession(QStringLiteral("stored"));
  open();
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::home; }));
  // The device name has its own wait, as it may land after the route has turned to home.
  ASSERT_TRUE(waitFor([&] { return controller().deviceText() == kMarkupValue; }));
  controller().setSection(TvSection::profile);
  QCoreApplication::processEvents();
  const auto values = screen->findChildren<QLabel*>(QStringLiteral("tv-info-value"));
  ASSERT_EQ(values.size(), 3);
  // The middle value is the access text, which the screen words itself; the outer two come from
  // the backend as they are.
  for (const QLabel* label : {values[0], values[2]}) {
    EXPECT_EQ(label->text(), kMarkupValue);
    // Comparing text() is not enough: a QLabel returns its source string even when it draws it as
    // rich text.
    EXPECT_FALSE(drawsAsMarkup(label));
  }
}

// Starts each test signed in on the home screen, with servers loaded and the VPN state known.
// Tests that need a tunnel call connect() first.
class TvCompanionTest : public TvTest {
 public:
  void SetUp() override {
    TvTest::SetUp();
    storeSession(QStringLiteral("stored"));
    open();
    ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::home && !controller().servers().isEmpty(); }));
    // The toggle is of use once the scope knows the real VPN state, so the tests do not begin
    // before that.
    ASSERT_TRUE(waitFor([&] { return scope.stateResolved(); }));
  }
  std::vector<QString> startedKeys() const { return host.startedKeys(); }
  std::size_t callsOf(std::string_view operation) const { return host.callsOf(operation); }
  // Brings the tunnel up through the button, as a viewer would. It waits for exactly one start
  // call, so it can be used once per test. The fake host does not report the connection by itself:
  // the state is set after the start call has arrived.
  void connect() {
    ASSERT_TRUE(button("tv-vpn-toggle")->isEnabled());
    QTest::mouseClick(button("tv-vpn-toggle"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return callsOf(op::kStart) == 1; }));
    host.setState(FakePluginHost::State::connected);
    ASSERT_TRUE(waitFor([&] { return scope.state() == model::VpnState::connected && !controller().vpnBusy(); }));
  }
};

// Walks through the screen in one go, and each step begins from the focus and state the last one
// left. Inserting a step in the middle can move the focus for the key presses that follow.
TEST_F(TvCompanionTest, KeyboardDrivesSectionsServerChoiceAndConnect) {
  // Records the request to leave the screen, so the test can tell a handled back press from one
  // that is passed on.
  QSignalSpy back(screen.get(), &TvRootScreen::backRequested);
  EXPECT_EQ(focused(), button("tv-section-vpn"));
  EXPECT_TRUE(button("tv-section-vpn")->isSelected());
  EXPECT_EQ(shown("tv-server-name"), QStringLiteral("Edge 1"));
  EXPECT_EQ(shown("tv-status-label"), QStringLiteral("Disconnected"));

  // Right, select: the profile section; back returns to the VPN section instead of leaving.
  key(Qt::Key_Right);
  // Moving the focus does not switch the section by itself; the Return below does.
  EXPECT_EQ(focused(), button("tv-section-profile"));
  key(Qt::Key_Return);
  EXPECT_EQ(controller().section(), TvSection::profile);
  key(Qt::Key_Escape);
  EXPECT_EQ(controller().section(), TvSection::home);
  EXPECT_EQ(back.count(), 0);
  // In the VPN section there is nothing left to go back to, so the same key now asks to leave the
  // screen.
  key(Qt::Key_Escape);
  EXPECT_EQ(back.count(), 1);

  // Down to "Choose server": the dialog's focus starts on the chosen row; choosing selects only.
  button("tv-choose-server")->setFocus();
  key(Qt::Key_Return);
  ASSERT_NE(screen->serverDialog(), nullptr);
  // This reference belongs to the open dialog and ends with it. The dialog opened later is asked
  // for its tiles again.
  const auto& tiles = screen->serverDialog()->tiles();
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(focused(), tiles[0]);
  key(Qt::Key_Down);
  EXPECT_EQ(focused(), tiles[1]);
  key(Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return screen->serverDialog() == nullptr && servers.state().selectedServerId == 2; }));
  EXPECT_EQ(shown("tv-server-name"), QStringLiteral("Edge 2"));
  // Choosing a server stores the selection and must not start a connection.
  EXPECT_EQ(callsOf(op::kStart), 0u);

  // The dialog opens on the selected row now; back closes it.
  key(Qt::Key_Return);
  // No setFocus() came before this Return, so the step relies on keys still reaching the choose
  // button once the first dialog is gone.
  ASSERT_NE(screen->serverDialog(), nullptr);
  EXPECT_EQ(focused(), screen->serverDialog()->tiles()[1]);
  key(Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return screen->serverDialog() == nullptr; }));

  // Select on the toggle connects to the chosen server with the default device settings.
  button("tv-vpn-toggle")->setFocus();
  key(Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return callsOf(op::kStart) == 1; }));
  // The key is made from the remote id of the second server, "r2", which shows that the choice in
  // the dialog reached the start call.
  EXPECT_EQ(startedKeys(), std::vector<QString>{QStringLiteral("managed:r2")});
  EXPECT_EQ(shown("tv-status-label"), QStringLiteral("Connecting\u2026"));
  // While connecting, the toggle already offers to stop, and the server cannot be changed until
  // the attempt is over.
  EXPECT_EQ(button("tv-vpn-toggle")->text(), QStringLiteral("Disconnect"));
  EXPECT_FALSE(button("tv-choose-server")->isEnabled());
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(waitFor([&] { return scope.state() == model::VpnState::connected && !controller().vpnBusy(); }));
  EXPECT_EQ(shown("tv-status-label"), QStringLiteral("Connected"));
  // The same button now works the other way round; the wait also covers the busy flag, so the stop
  // has fully ended.
  QTest::mouseClick(button("tv-vpn-toggle"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return scope.state() == model::VpnState::disconnected && !controller().vpnBusy(); }));
}

// Sign-out has an order to keep: the tunnel is stopped, the stored token and the profile are
// cleared, and a new pairing is created.
TEST_F(TvCompanionTest, SignOutStopsTheTunnelThenPairsAgain) {
  connect();
  // Queued before the click, because the sign-out goes on to create a pairing without further
  // input.
  fake.enqueue("POST", kCreate, created("pt-9", 600s));
  controller().setSection(TvSection::profile);
  QTest::mouseClick(button("tv-sign-out"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::pairing; }));
  EXPECT_EQ(callsOf(op::kStop), 1u);
  EXPECT_EQ(scope.state(), model::VpnState::disconnected);
  EXPECT_FALSE(waitTask(storage.readToken()));
  EXPECT_EQ(controller().profile().displayName, std::nullopt);
}

// If the tunnel cannot be stopped, the sign-out is given up as a whole: the token and the profile
// stay as they were.
TEST_F(TvCompanionTest, FailedStopOnSignOutKeepsTheSessionAndReturnsHome) {
  connect();
  host.script(op::kStop, FakePluginHost::Script::refuse(QStringLiteral("stop_failed"), QStringLiteral("no")));
  controller().setSection(TvSection::profile);
  QTest::mouseClick(button("tv-sign-out"), Qt::LeftButton);
  // The route is already home before the click, so waiting for the route alone could pass at once.
  // The stop count shows that the sign-out has really been tried.
  ASSERT_TRUE(waitFor([&] { return controller().route() == TvRoute::home && callsOf(op::kStop) == 1; }));
  EXPECT_EQ(waitTask(storage.readToken()), QStringLiteral("stored"));
  EXPECT_EQ(controller().profile().displayName, QStringLiteral("Living room"));
}

// The connection key decides first and the server name is the fallback. "local:2" with the name
// "Gamma" gives server 2, since the key wins. "local:99" matches nothing, so " Beta " is trimmed
// and gives server 2. "Gamma" alone fits servers 3 and 4, and no server is better than a guess.
TEST(TvActiveServer, ResolvesByConnectionKeyThenByAUniqueName) {
  // A server without a remote id stands for a local one, matched by "local:" and its id; one with
  // a remote id is matched by "managed:" and that id.
  auto s = [](std::int64_t id, const char* name, std::optional<QString> remote = std::nullopt) {
    return model::Server{.id = id, .remoteId = remote, .name = QString::fromUtf8(name)};
  };
  const QList<model::Server> list = {s(1, "Alpha", QStringLiteral("a")), s(2, "Beta"), s(3, "Gamma"), s(4, "Gamma")};
  const struct {
    const char* name;
    std::optional<QString> key;
    std::optional<QString> serverName;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"managed key", QStringLiteral(" managed:a "), std::nullopt, 1},
      {"local key", QStringLiteral("local:2"), QStringLiteral("Gamma"), 2},
      {"unknown key, unique name", QStringLiteral("local:99"), QStringLiteral(" Beta "), 2},
      {"ambiguous name", std::nullopt, QStringLiteral("Gamma"), std::nullopt},
      {"nothing", std::nullopt, QStringLiteral("  "), std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, which would otherwise point to the same line for all of
    // them.
    SCOPED_TRACE(c.name);
    model::VpnConnectionSnapshot snapshot;
    snapshot.state = model::VpnState::connected;
    snapshot.connectionKey = c.key;
    snapshot.serverName = c.serverName;
    const auto found = model::serverOfConnection(list, snapshot);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.expected);
  }
}

}  // namespace
}  // namespace tovrin::tvtest
