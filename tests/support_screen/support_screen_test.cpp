// The diagnostics and support screen, road by road: the real report service uploading to the
// loopback fake backend, scripted network probes, a recording VPN pause, virtual time.
#include "feature/support/support_diagnostics_screen.h"

#include "common/l10n/localization_scope.h"
#include "common/theme/dark_theme.h"
#include "data/remote/mobile_api_client.h"
#include "kelvo/kelvo_client.h"
#include "platform/fake_file_system.h"
#include "widgets/terminal_type_text.h"

#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/wait_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QThread>

#include <cerrno>

#include <gtest/gtest.h>

using namespace tovrin;
using namespace std::chrono_literals;
using tovrin::testing::FakeBackend;
using tovrin::testing::ManualClock;

namespace {

constexpr const char* kUploadPath = "/api/v1/me/diagnostic-reports";
constexpr const char* kReportId = "01HZY3V7K9Q8R2M4N6P8T0W2X4";

// The pieces join into {"data":{"report_id":"01HZY3V7K9Q8R2M4N6P8T0W2X4"}}, the number the screen
// must show after delivery.
FakeBackend::Answer accepted() {
  return FakeBackend::Answer::json(std::string(R"({"data":{"report_id":")") + kReportId + "\"}}");
}
// A 503 leaves the report queued for a later try, so tests use it to reach the saved but not sent
// state.
FakeBackend::Answer failing() { return FakeBackend::Answer::json(R"({"error":{"code":"ERR","message":"no"}})", 503); }

QCoro::Task<kelvo::DeviceHeaderValues> noDeviceHeaders() { co_return kelvo::DeviceHeaderValues{}; }

// The VPN as the screen sees it: records pauses and resumes.
class RecordingVpnPause final : public SupportVpnPause {
 public:
  model::VpnState current = model::VpnState::disconnected;
  int pauses = 0;
  int resumes = 0;
  model::VpnState state() const override { return current; }
  // Changes current as a real pause would. Code that reads state() after the pause sees
  // disconnected, so the "connected" expected in the report has to be taken before it.
  QCoro::Task<void> pause() override {
    ++pauses;
    current = model::VpnState::disconnected;
    co_return;
  }
  // Only counts: current stays disconnected, and a second resume for one pause would show up in
  // the number.
  void resume() override { ++resumes; }
};

// What the scripted network answers. The probe functions read it through a pointer when they are
// called, so a test can change it while the screen is open.
struct Probes {
  // While set, name lookups wait for it: the run holds in its DNS step.
  std::optional<Completer<void>> dnsGate;
  // Decides both the HTTPS probes and the app API probe, while serversUp decides only the socket
  // connections. Name lookups succeed with either one off.
  bool internetUp = true;
  bool serversUp = true;
  int lookups = 0;
  // The kind of network the computer is on.
  std::string networkType = "wifi";
};

QCoro::Task<QList<QHostAddress>> lookup(Probes* p) {
  // Counted before the wait, so a lookup held at the gate is already in the number.
  ++p->lookups;
  if (p->dnsGate) co_await p->dnsGate->future();
  co_return QList<QHostAddress>{QHostAddress(QStringLiteral("203.0.113.5"))};
}
[[noreturn]] void fail(int os) { throw ProbeSocketError("probe failed", os); }

QCoro::Task<int> https(Probes* p) {
  if (!p->internetUp) fail(101);
  co_return 200;
}
QCoro::Task<DiagnosticSocket> connectSocket(Probes* p) {
  if (!p->serversUp) fail(111);
  // A socket that was never connected is enough, because the handshake functions below ignore the
  // socket they are given. The deleter makes DiagnosticSocket its owner.
  co_return DiagnosticSocket(new QSslSocket, [](QSslSocket* s) { delete s; });
}
QCoro::Task<QByteArray> handshake() { co_return QByteArrayLiteral("h2"); }
QCoro::Task<bool> appApi(Probes* p) { co_return p->internetUp; }
QCoro::Task<Json> networkOf(Probes* p) { co_return Json{{"type", p->networkType}, {"operator_name", "Home"}}; }
QCoro::Task<SupportChatOpening> chatAnswer(SupportChatOpening answer) { co_return answer; }
// One managed server, which is why the server step reads 1/1 for TCP and for TLS.
QCoro::Task<QList<model::Server>> catalogue() {
  model::Server s;
  s.id = 1;
  s.remoteId = QStringLiteral("srv-1");
  s.ipAddress = QStringLiteral("203.0.113.9:443");
  s.domain = QStringLiteral("edge.tovrin.test");
  s.managed = true;
  co_return QList<model::Server>{s};
}
// Reads the fixture's account at each call, so resetting that member signs the user out for the
// service already built.
QCoro::Task<std::optional<QString>> accountOf(std::optional<QString>* account) {
  co_return std::optional<QString>(*account);
}
// Takes the request by value so that the coroutine frame owns the callable for as long as the
// awaited call runs; a reference could outlive the lambda's argument.
QCoro::Task<Json> withToken(DiagnosticReportServiceDeps::TokenRequest request) {
  co_return co_await request(QStringLiteral("token"));
}
QCoro::Task<DiagnosticsSettings> settingsOf(DiagnosticsSettings* settings) { co_return *settings; }

// SetUp builds what lasts for the whole test: client, report service, preferences and memory.
// open() then builds the probes and the screen on top of them, so a test can first set the VPN,
// the account, the probes or a stored stamp, and can close the screen and open another over the
// same memory.
class SupportScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::KelvoClientEnvironment environment;
    environment.deviceHeaders = noDeviceHeaders;
    environment.diagnostics = apiSinks;
    client = std::make_shared<kelvo::KelvoClient>(backend.url(), nullptr, [] { return false; }, environment);
    DiagnosticReportServiceDeps deps;
    deps.appSupportFolder = dir.path();
    // The report queue writes through journalDisk and the preferences through disk, so a test can
    // break one and leave the other working.
    deps.writer = platform::AtomicFileWriter(journalDisk);
    deps.clock = &clock;
    // Time and timers come from the same manual clock, so nothing the service schedules runs until
    // a test advances it.
    deps.timers = &clock;
    deps.accountId = [this] { return accountOf(&account); };
    deps.authorized = [](DiagnosticReportServiceDeps::TokenRequest request) { return withToken(std::move(request)); };
    deps.upload = DiagnosticReportService::uploadThrough(std::make_shared<MobileApiClient>(client));
    deps.localeName = [] { return QStringLiteral("en_US.UTF-8"); };
    deps.utcOffsetMinutes = [] { return 0; };
    // A raw pointer to the slot the client's environment shares. apiSinks is declared before
    // reports, so it outlives the service.
    deps.apiSinkSlot = apiSinks.get();
    reports = std::make_unique<DiagnosticReportService>(std::move(deps));
    testsupport::waitTask(reports->initialize());
    // Leaves delivery of a queued report to the tests, which call retryPending() themselves at a
    // chosen moment.
    reports->stopForegroundMaintenance();
    prefs = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.json")),
                                               PreferencesStore::Options{.writer = platform::AtomicFileWriter(disk)});
    memory = std::make_shared<SupportReportMemory>(*prefs, clock);
    // The default answer. A test that wants a refused upload registers another one for the same
    // path, and may switch back later.
    backend.on("POST", kUploadPath, accepted());
  }

  void TearDown() override {
    // The screen goes first, because it works on the reports, localization and clock that the
    // steps below still use or that are destroyed after it.
    screen.reset();
    // A test may end with a lookup still held. Completing the gate lets that coroutine finish
    // while probes still exists.
    if (probes.dnsGate) probes.dnsGate->complete();
    // The condition is never true, so all 200 steps run: 2 s of virtual time in at least 0.2 s of
    // real time, for abandoned work to reach its end before the queue is flushed.
    stepUntil([] { return false; }, 10ms, 200);
    testsupport::waitTask(reports->flush());
  }

  void open(bool connectionFailure = false, const char* language = "en") {
    // Replaces the scope the last screen was given, so a test that opens twice must reset the
    // screen first, as the mid-run closing test does.
    l10n = std::make_unique<LocalizationScope>(std::vector<AppLocale>{AppLocale::fromTag(QString::fromLatin1(language))});
    NetworkProbes net;
    // These lambdas point into the fixture's probes, so a run that outlives its screen still reads
    // valid data as long as the fixture lives.
    net.lookup = [this](QString) { return lookup(&probes); };
    net.httpsProbe = [this](QUrl, std::chrono::milliseconds) { return https(&probes); };
    net.connect = [this](QString, int, std::chrono::milliseconds) { return connectSocket(&probes); };
    net.secure = [](DiagnosticSocket, QString) { return handshake(); };
    net.secureNeutral = [](DiagnosticSocket, QString) { return handshake(); };
    auto diagnostics = NetworkDiagnostics::create(NetworkDiagnostics::Dependencies{
        .probes = std::move(net),
        .captureNetwork = [this] { return toFuture(networkOf(&probes)); },
        .reports = *reports,
        .appApiProbe = [this] { return appApi(&probes); },
        .clock = clock,
        .timers = clock});
    screen = std::make_unique<SupportDiagnosticsScreen>(
        ui, SupportDiagnosticsDeps{.reports = *reports,
                                   .memory = memory,
                                   .diagnostics = diagnostics,
                                   .vpn = vpn,
                                   .servers = [] { return catalogue(); },
                                   .apiBases = [] { return std::vector<QString>{QStringLiteral("https://api.tovrin.test/api/v1")}; },
                                   .settings = [this] { return settingsOf(&settings); },
                                   .captureNetwork = {},
                                   .selectedServer = {},
                                   .copy = [this](const QString& number) { copied.push_back(number); },
                                   .openChat =
                                       [this] {
                                         // chat is read at the press, so a test can change the
                                         // next answer without opening a new screen.
                                         ++chats;
                                         return chatAnswer(chat);
                                       },
                                   .localization = *l10n,
                                   .clock = clock,
                                   .timers = clock,
                                   .connectionFailure = connectionFailure});
    screen->resize(420, 900);
    screen->show();
    settle();
  }

  // Alternates Qt's events with the clock's pending work, because either may queue something for
  // the other. Five rounds are enough for the short chains here, such as a press followed by the
  // chat's answer; longer waits belong to stepUntil.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      clock.flush();
    }
  }

  // Virtual time moves no faster than real time: the report service's worker and the loopback
  // upload run on real time, and the submit's wait must not run out before them.
  bool stepUntil(const std::function<bool()>& done, std::chrono::milliseconds step = 1ms, int maxSteps = 20'000) {
    QElapsedTimer limit;
    limit.start();
    for (int i = 0; i < maxSteps && !done() && limit.elapsed() < 20'000; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      // Checked again before the clock moves, so no virtual time is added once the events have met
      // the condition. The cooldown checks depend on little time being lost.
      if (done()) break;
      QThread::msleep(1);
      clock.advance(step);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Asked once more after the last events, so the answer describes the present state and not the
    // one that ended the loop.
    return done();
  }

  // Searches by object name below the screen and gives null for an absent widget. Only shown()
  // checks for that; the other helpers dereference at once, so they need an open screen that has
  // the widget.
  template <class T = QWidget>
  T* widget(const char* name) const {
    return screen->findChild<T*>(QString::fromLatin1(name));
  }
  bool shown(const char* name) const {
    const QWidget* w = widget(name);
    // isVisibleTo asks whether the widget would show inside the screen, so a hidden parent counts
    // but the state of the real window does not.
    return w != nullptr && w->isVisibleTo(screen.get());
  }
  QString mainText() const { return widget("diagnostics-send-button")->accessibleName(); }
  bool mainEnabled() const { return widget("diagnostics-send-button")->isEnabled(); }
  QString status() const { return widget("support-status")->accessibleName(); }
  QString stepText(const char* step) const { return widget(step)->accessibleName(); }
  void pressMain() { QTest::mouseClick(widget<QPushButton>("diagnostics-send-button"), Qt::LeftButton); }
  // Looks at the controller's phase alone. The status line and the upload count are waited for
  // separately where a test needs them.
  bool done() const { return screen->controller().state().phase == SupportPhase::done; }
  // Counts requests whatever their answer was, so an upload refused with 503 is included.
  std::size_t uploads() const {
    std::size_t n = 0;
    for (const auto& r : backend.requests()) n += r.path == kUploadPath ? 1 : 0;
    return n;
  }

  QTemporaryDir dir;
  // The preferences' disk, which a test can fill up.
  platform::FaultyFileSystem disk;
  // The journal's and the report queue's.
  platform::FaultyFileSystem journalDisk;
  ManualClock clock;
  FakeBackend backend;
  std::shared_ptr<DiagnosticSinkSlot> apiSinks = std::make_shared<DiagnosticSinkSlot>();
  std::shared_ptr<kelvo::KelvoClient> client;
  std::optional<QString> account = QStringLiteral("account-1");
  std::unique_ptr<DiagnosticReportService> reports;
  std::unique_ptr<PreferencesStore> prefs;
  std::shared_ptr<SupportReportMemory> memory;
  std::shared_ptr<RecordingVpnPause> vpn = std::make_shared<RecordingVpnPause>();
  Probes probes;
  DiagnosticsSettings settings;
  std::vector<QString> copied;
  int chats = 0;
  SupportChatOpening chat{QUrl(QStringLiteral("https://t.me/TovrinSupportBot?start=a1")), true};
  std::unique_ptr<LocalizationScope> l10n;
  MotionSettings motion;
  ThemeData theme = DarkTheme::data();
  AppHaptics haptics;
  // Made from the members above it, so it has to stay below them.
  UiContext ui{clock, clock, motion, theme, haptics};
  // Declared last and so destroyed first, before anything it was built on.
  std::unique_ptr<SupportDiagnosticsScreen> screen;
};

}  // namespace

TEST_F(SupportScreenTest, RunShowsLiveProgressSendsTheReportAndStartsTheCooldown) {
  open();
  EXPECT_TRUE(shown("support-intro"));
  EXPECT_FALSE(shown("support-failure-callout"));
  EXPECT_FALSE(shown("support-steps"));
  EXPECT_EQ(mainText(), QStringLiteral("Check and send a report"));

  // Set before the press, so the run stops inside its DNS step and the half-finished screen can be
  // examined.
  probes.dnsGate.emplace();
  pressMain();
  pressMain();  // a second quick press finds the run in progress
  ASSERT_TRUE(stepUntil([&] { return status() == QStringLiteral("Checking DNS…"); }));
  EXPECT_FALSE(mainEnabled());
  EXPECT_EQ(mainText(), QStringLiteral("Checking…"));
  EXPECT_FALSE(shown("support-intro"));
  EXPECT_TRUE(shown("support-steps"));
  EXPECT_EQ(stepText("support-step-network"), QStringLiteral("Network: Wi-Fi · Home"));
  // Both HTTPS probes got their 200, hence 2/2.
  EXPECT_EQ(stepText("support-step-internet"), QStringLiteral("Internet: Works (2/2)"));
  EXPECT_EQ(stepText("support-step-dns"), QStringLiteral("DNS"));
  EXPECT_EQ(screen->controller().state().stepPhases.at(DiagnosticStep::dns), SupportStepPhase::running);
  // Network and internet are finished and DNS is still running: 2 of the 5 steps gives 0.4.
  EXPECT_EQ(screen->controller().progress(), 0.4);
  // The VPN was disconnected to begin with, so there was nothing to pause, and for the same reason
  // nothing is resumed at the end.
  EXPECT_EQ(vpn->pauses, 0);

  probes.dnsGate->complete();
  // Emptied after completing, so TearDown does not complete the same gate a second time.
  probes.dnsGate.reset();
  ASSERT_TRUE(stepUntil([&] { return done() && status() == QStringLiteral("Done"); }));
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(probes.lookups, 3);  // the API host and the two control hosts, once each
  EXPECT_EQ(stepText("support-step-dns"), QStringLiteral("DNS: Tovrin addresses resolve (1/1)"));
  EXPECT_EQ(stepText("support-step-servers"), QStringLiteral("VPN servers: TCP 1/1 · TLS 1/1"));
  EXPECT_EQ(widget("support-verdict")->accessibleName(),
            QStringLiteral("No problems found. Network and servers respond. If VPN still won't connect, contact "
                           "support: we have your report."));
  EXPECT_EQ(widget<QLabel>("diagnostics-result")->text(), QStringLiteral("Report sent. Give its number to support."));
  EXPECT_EQ(widget<QLabel>("diagnostics-report-number")->text(), QLatin1String(kReportId));
  EXPECT_EQ(memory->recentReport()->id, QLatin1String(kReportId));
  // Ten minutes of cooldown from the press, counted down once a second.
  const auto remaining = memory->cooldownRemaining();
  ASSERT_TRUE(remaining.has_value());
  EXPECT_GT(*remaining, 590s);  // less what virtual time the upload took
  EXPECT_FALSE(mainEnabled());
  EXPECT_EQ(mainText(), QStringLiteral("Check again · ") + SupportDiagnosticsController::countdown(*remaining));
  clock.advance(1s);
  EXPECT_EQ(mainText(), QStringLiteral("Check again · ") + SupportDiagnosticsController::countdown(*remaining - 1s));
  // One second has already gone by, so this ends a second past the cooldown. With 597 s left at
  // the reading, 598 s pass in all, and the last tick must have freed the button.
  clock.advance(*remaining);
  EXPECT_TRUE(mainEnabled());
  EXPECT_EQ(mainText(), QStringLiteral("Check again"));
  EXPECT_EQ(vpn->resumes, 0);
}

TEST_F(SupportScreenTest, ConnectedVpnIsPausedForTheChecksAndBroughtBack) {
  vpn->current = model::VpnState::connected;
  open(true);
  EXPECT_TRUE(shown("support-failure-callout"));
  // The accessible name joins title and text with ". ", which is why a title ending in a question
  // mark is followed by a full stop.
  EXPECT_EQ(widget("support-failure-callout")->accessibleName(),
            QStringLiteral("Having trouble connecting?. Several attempts failed. Send a report and contact support."));
  probes.dnsGate.emplace();
  pressMain();
  ASSERT_TRUE(stepUntil([&] { return status() == QStringLiteral("Checking DNS…"); }));
  EXPECT_EQ(vpn->pauses, 1);
  EXPECT_EQ(vpn->resumes, 0);
  probes.dnsGate->complete();
  probes.dnsGate.reset();
  ASSERT_TRUE(stepUntil([&] { return done(); }));
  // Exactly one resume, and already there when the phase turns to done, whether or not the upload
  // has arrived.
  EXPECT_EQ(vpn->resumes, 1);
  EXPECT_TRUE(shown("support-failure-callout"));
  // The report tells support which state the checks paused.
  ASSERT_TRUE(stepUntil([&] { return uploads() == 1; }));
  const std::string body = backend.requests().back().body;
  EXPECT_NE(body.find("\"vpn_state\":\"connected\""), std::string::npos) << body;
  EXPECT_NE(body.find("vpn_paused_for_report"), std::string::npos);
  EXPECT_NE(body.find("report_prompt"), std::string::npos);
}

TEST_F(SupportScreenTest, ClosingMidRunBringsTheVpnBackAndLeavesNoCooldown) {
  vpn->current = model::VpnState::connected;
  open();
  probes.dnsGate.emplace();
  pressMain();
  ASSERT_TRUE(stepUntil([&] { return status() == QStringLiteral("Checking DNS…"); }));
  // The stamp is written at the press and not at delivery, so it exists while DNS is held. Closing
  // has to take it back, because this run will send no report.
  EXPECT_TRUE(memory->cooldownRemaining().has_value());
  screen.reset();
  // Checked without moving the clock: the destructor itself must ask for the VPN, since nothing of
  // the screen is left to do it later.
  EXPECT_EQ(vpn->resumes, 1);
  EXPECT_FALSE(memory->cooldownRemaining().has_value());
  // The abandoned run stops at its next wait: nothing is sent.
  probes.dnsGate->complete();
  probes.dnsGate.reset();
  // Gives the abandoned run 2 s of virtual time in which it could wrongly upload or resume the VPN
  // again; both counts are checked after it.
  stepUntil([] { return false; }, 10ms, 200);
  EXPECT_EQ(uploads(), 0u);
  EXPECT_EQ(vpn->resumes, 1);

  // A new screen over the same memory must find no trace of the abandoned run.
  open();
  EXPECT_TRUE(mainEnabled());
  EXPECT_EQ(mainText(), QStringLiteral("Check and send a report"));
}

// The memory lives in the preferences; a disk that refuses every write must not end the
// program in the screen's destructor, its delivery listener or its cooldown ticker.
TEST_F(SupportScreenTest, ClosingMidRunOnAFullDiskEndsOnlyTheScreen) {
  open();
  probes.dnsGate.emplace();
  pressMain();
  ASSERT_TRUE(stepUntil([&] { return status() == QStringLiteral("Checking DNS…"); }));
  // Set after the press, so the stamp is already on disk and it is its removal that fails, along
  // with every later write until the faults are cleared.
  disk.failFrom(platform::FileOp::Write, 1, ENOSPC);
  screen.reset();
  // The stamp could not be removed: the next visit shows what the disk still says.
  EXPECT_TRUE(memory->cooldownRemaining().has_value());
  disk.clearFaults();
}

TEST_F(SupportScreenTest, DeliveryOnAFullDiskStillShowsTheNumber) {
  // The first upload is refused so that the report waits in the queue, and its delivery can then
  // happen with the preferences' disk full.
  backend.on("POST", kUploadPath, failing());
  open();
  pressMain();
  ASSERT_TRUE(stepUntil([&] { return done(); }));
  ASSERT_EQ(status(), QStringLiteral("Report saved, it will be sent when the network is back"));

  // Only the preferences fail. The queue is on journalDisk, so the retry can still read and send
  // the report.
  disk.failFrom(platform::FileOp::Write, 1, ENOSPC);
  backend.on("POST", kUploadPath, accepted());
  clock.advance(61s);
  auto retry = reports->retryPending();
  ASSERT_TRUE(stepUntil([&] { return status() == QStringLiteral("Done"); }));
  EXPECT_EQ(widget<QLabel>("diagnostics-report-number")->text(), QLatin1String(kReportId));
  // The number on the screen therefore came from the delivery itself, not from what the memory
  // stored.
  EXPECT_FALSE(memory->recentReport()) << "the disk took nothing";
  disk.clearFaults();
}

// A report whose queue the disk refuses is said not sent because of the disk, and where; not
// blamed on the service or the network.
TEST_F(SupportScreenTest, ReportTheDiskRefusesToQueueSaysTheDiskAndWhere) {
  open();
  // Set between opening and pressing: the service started normally, and the first write it refuses
  // is one made during the run.
  journalDisk.failFrom(platform::FileOp::Write, 1, ENOSPC);
  pressMain();
  ASSERT_TRUE(stepUntil([&] { return done(); }));
  journalDisk.clearFaults();
  // A report that reached the queue would be called saved and promised for later. This one never
  // did, so no such promise may be made.
  EXPECT_EQ(status(), QStringLiteral("Report not sent"));
  const QString result = widget<QLabel>("diagnostics-result")->text();
  EXPECT_TRUE(result.contains(QStringLiteral("disk is full"))) << result.toStdString();
  EXPECT_TRUE(result.contains(dir.path() + QStringLiteral("/tovrin_diagnostics/"))) << result.toStdString();
  EXPECT_EQ(uploads(), 0u);
}

TEST_F(SupportScreenTest, CooldownTickOnAFullDiskEndsTheCooldown) {
  // A stamp of this very moment puts the screen in cooldown from the start, without a run.
  prefs->setInt(QString::fromLatin1(SupportReportMemory::kLastSubmitAtKey), clock.now().millis());
  open();
  ASSERT_FALSE(mainEnabled());
  // The clock was set back: the tick would start the cooldown again, and the disk refuses.
  prefs->setInt(QString::fromLatin1(SupportReportMemory::kLastSubmitAtKey), (clock.now() + 3600s).millis());
  disk.failFrom(platform::FileOp::Write, 1, EIO);
  clock.advance(1s);
  // With the restart refused, the cooldown ends and the button is free; keeping it locked would
  // depend on a stamp that cannot be stored.
  EXPECT_TRUE(mainEnabled());
  // The first-time wording, because no run has finished on this screen.
  EXPECT_EQ(mainText(), QStringLiteral("Check and send a report"));
  disk.clearFaults();
}

TEST_F(SupportScreenTest, SignedOutRunEndsWithoutCooldown) {
  // Cleared before the service is told, so that it finds no account when it asks for one.
  account.reset();
  testsupport::waitTask(reports->clearForAccountChange());  // signed out
  open();
  pressMain();
  ASSERT_TRUE(stepUntil([&] { return done(); }));
  EXPECT_EQ(status(), QStringLiteral("Sign in required"));
  EXPECT_EQ(widget<QLabel>("diagnostics-result")->text(), QStringLiteral("Sign in to send a report."));
  // No report was made, so the press must not cost the user ten minutes.
  EXPECT_TRUE(mainEnabled());
  EXPECT_EQ(mainText(), QStringLiteral("Check again"));
  EXPECT_FALSE(shown("support-report-card"));
  EXPECT_EQ(uploads(), 0u);
}

TEST_F(SupportScreenTest, PendingReportTurnsIntoItsNumberOnceDelivered) {
  backend.on("POST", kUploadPath, failing());
  open();
  pressMain();
  ASSERT_TRUE(stepUntil([&] { return done(); }));
  EXPECT_EQ(status(), QStringLiteral("Report saved, it will be sent when the network is back"));
  EXPECT_EQ(widget<QLabel>("diagnostics-result")->text(), QStringLiteral("The number will appear once it is sent."));
  // A saved report counts as submitted: the cooldown runs although the upload failed, unlike after
  // a signed-out run.
  EXPECT_FALSE(mainEnabled());
  EXPECT_TRUE(mainText().startsWith(QStringLiteral("Check again · ")));

  backend.on("POST", kUploadPath, accepted());
  clock.advance(61s);
  // The screen is not told of this retry. It learns of the delivery from the report service, which
  // is what turns the status to Done.
  auto retry = reports->retryPending();
  ASSERT_TRUE(stepUntil([&] { return status() == QStringLiteral("Done"); }));
  EXPECT_EQ(widget<QLabel>("diagnostics-report-number")->text(), QLatin1String(kReportId));
  EXPECT_EQ(memory->recentReport()->id, QLatin1String(kReportId));
  EXPECT_TRUE(retry.isReady());
}

TEST_F(SupportScreenTest, BrokenNetworkGivesItsVerdictAndStepTexts) {
  probes.internetUp = false;
  probes.serversUp = false;
  open();
  pressMain();
  ASSERT_TRUE(stepUntil([&] { return done(); }));
  EXPECT_EQ(stepText("support-step-internet"), QStringLiteral("Internet: No response"));
  EXPECT_EQ(stepText("support-step-api"), QStringLiteral("Access to Tovrin: No response"));
  EXPECT_EQ(stepText("support-step-servers"), QStringLiteral("VPN servers: Connection does not open"));
  // The sentence appears twice because the name is the title, then ". ", then a text that opens
  // with the same words.
  EXPECT_EQ(widget("support-verdict")->accessibleName(),
            QStringLiteral("No internet access. No internet access. Check the Wi-Fi connection and try again."));
}

// The advice names the network the computer is on: no mobile data on a cable, no Wi-Fi on mobile
// data; a network of unknown kind gets the advice for any network.
struct NetworkAdviceCase {
  const char* networkType;
  // Picks the verdict, since the servers are down in every case: false gives the missing internet
  // advice, true the unreachable servers advice.
  bool internetUp;
  const char* language;
  const char* verdict;
};

// Adds only the parameter to the screen fixture, so each case gets its own SetUp, disk and
// backend.
class SupportNetworkAdviceTest : public SupportScreenTest, public ::testing::WithParamInterface<NetworkAdviceCase> {};

TEST_P(SupportNetworkAdviceTest, AdviceFollowsTheConnectionType) {
  const NetworkAdviceCase& c = GetParam();
  probes.networkType = c.networkType;
  probes.internetUp = c.internetUp;
  probes.serversUp = false;
  open(false, c.language);
  pressMain();
  ASSERT_TRUE(stepUntil([&] { return done(); }));
  // The expected text may be Cyrillic, so it is read as UTF-8; the Latin-1 conversion used for
  // widget names would garble it.
  EXPECT_EQ(widget("support-verdict")->accessibleName(), QString::fromUtf8(c.verdict));
}

// Three cases without internet, then three where only the servers fail. The Russian row checks
// that the choice by network type is also made in the translated texts.
INSTANTIATE_TEST_SUITE_P(
    Networks, SupportNetworkAdviceTest,
    ::testing::Values(
        NetworkAdviceCase{"ethernet", false, "en",
                          "No internet access. No internet access. Check the network cable and the router, then try "
                          "again."},
        NetworkAdviceCase{"cellular", false, "en", "No internet access. No internet access. Check mobile data and try again."},
        NetworkAdviceCase{"vpn", false, "en",
                          "No internet access. No internet access. Check Wi-Fi or mobile data and try again."},
        NetworkAdviceCase{"ethernet", true, "en",
                          "Servers are unreachable from this network. Servers don't open from this network. Try "
                          "another network, such as Wi-Fi or a phone's hotspot."},
        NetworkAdviceCase{"cellular", true, "ru",
                          "Серверы недоступны из этой сети. Серверы не открываются из этой сети. Попробуйте Wi-Fi "
                          "вместо мобильного интернета."},
        NetworkAdviceCase{"wifi", true, "en",
                          "Servers are unreachable from this network. Servers don't open from this network. Try "
                          "another Wi-Fi network or mobile data."}));

TEST_F(SupportScreenTest, RemoteTitleReplacesOnlyTheTitleInTheUsersLanguage) {
  // Nested by language, then verdict, then field: texts, ru, healthy, title. No text is given for
  // the verdict, so the built-in sentence has to remain behind the new title.
  settings = DiagnosticsSettings::fromJson(Json{{"texts", {{"ru", {{"healthy", {{"title", "Всё хорошо"}}}}}}}});
  open(false, "ru");
  EXPECT_EQ(mainText(), QStringLiteral("Проверить и отправить отчёт"));
  pressMain();
  ASSERT_TRUE(stepUntil([&] { return done(); }));
  EXPECT_EQ(widget("support-verdict")->accessibleName(),
            QStringLiteral("Всё хорошо. Сеть и серверы отвечают. Если VPN не подключается, напишите в поддержку: "
                           "отчёт уже у нас."));
  EXPECT_EQ(status(), QStringLiteral("Готово"));
}

TEST_F(SupportScreenTest, LastReportCopyAndContact) {
  memory->markDelivered(QStringLiteral("R-42"));
  // The report is an hour old when the screen opens, so the cooldown is long over and the number
  // is still offered.
  clock.advance(3600s);
  open();
  ASSERT_TRUE(shown("support-last-report"));
  EXPECT_EQ(widget<QLabel>("diagnostics-report-number")->text(), QStringLiteral("R-42"));
  auto* copy = widget<QPushButton>("support-copy-button");
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(copied, std::vector<QString>{QStringLiteral("R-42")});
  EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copied"));
  clock.advance(1500ms);
  QTest::mouseClick(copy, Qt::LeftButton);  // copying again restarts the two seconds
  clock.advance(1500ms);
  EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copied"));
  // The second copy came at 1.5 s. At 3.0 s the label still held, though two seconds from the
  // first copy ended at 2.0 s; now, at 3.5 s, the restarted two seconds are over.
  clock.advance(500ms);
  EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy report number"));

  QTest::mouseClick(widget<QPushButton>("support-contact-button"), Qt::LeftButton);
  settle();
  EXPECT_EQ(chats, 1);
  EXPECT_FALSE(shown("support-chat-link"));
}

// "Contact support" that reaches no browser or messenger says so and offers the chat's address;
// a link that cannot be offered leaves the words alone; a later success takes the panel away.
TEST_F(SupportScreenTest, ContactSupportThatOpensNothingSaysSoAndOffersTheLink) {
  open(false, "ru");
  const QUrl link(QStringLiteral("https://t.me/TovrinSupportBot?start=a1"));
  // Neither answer opened anything; they differ only in having a link. The message shows for both,
  // the copy button only for the first.
  for (const SupportChatOpening& answer : {SupportChatOpening{link, false}, SupportChatOpening{QUrl(), false}}) {
    chat = answer;
    QTest::mouseClick(widget<QPushButton>("support-contact-button"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(shown("support-chat-link"));
    EXPECT_EQ(widget<QLabel>("link-copy-message")->text(), kSupportDiagnosticsTexts.ru.chatNotOpened);
    EXPECT_EQ(shown("link-copy-button"), !answer.link.isEmpty());
  }
  // The loop ended on the empty link, which hides the copy button, so an answer with a link is
  // needed again before it can be pressed.
  chat = SupportChatOpening{link, false};
  QTest::mouseClick(widget<QPushButton>("support-contact-button"), Qt::LeftButton);
  settle();
  QTest::mouseClick(widget<QPushButton>("link-copy-button"), Qt::LeftButton);
  // This button writes to the application's clipboard, while the report number's button goes
  // through the copy callback into copied.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), link.toString());
  chat = SupportChatOpening{link, true};
  QTest::mouseClick(widget<QPushButton>("support-contact-button"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(shown("support-chat-link"));
  // Two presses in the loop and two after it; a failed opening does not block the next one.
  EXPECT_EQ(chats, 4);
}

TEST_F(SupportScreenTest, SubmitStampFarInTheFutureRestartsTheCooldownNow) {
  // Taken literally, this stamp would lock the button for 3600 + 600 s, shown as 70:00. It is
  // treated as a submit made now, so the count starts at 10:00.
  prefs->setInt(QString::fromLatin1(SupportReportMemory::kLastSubmitAtKey), (clock.now() + 3600s).millis());
  open();
  EXPECT_FALSE(mainEnabled());
  EXPECT_EQ(mainText(), QStringLiteral("Check again · 10:00"));
}

TEST(SupportCountdown, MinutesAndSeconds) {
  // Part seconds are dropped, so 59'999 ms reads 0:59. The value is also held between zero and one
  // day: 86'401 s would be 1440:01 but reads 1440:00, and -5 s reads 0:00.
  const std::vector<std::pair<std::chrono::milliseconds, const char*>> cases = {
      {600s, "10:00"}, {59s, "0:59"}, {59'999ms, "0:59"}, {86'401s, "1440:00"}, {-5s, "0:00"}};
  for (const auto& [remaining, text] : cases) {
    EXPECT_EQ(SupportDiagnosticsController::countdown(remaining), QLatin1String(text));
  }
}

TEST(SupportApiHosts, NamesOnlyOnceEachAtMostSix) {
  // Of the ten addresses, the IPv4 and IPv6 ones have no name to look up and the second a.test is
  // a repeat. Seven names remain in their original order, and the limit of six drops g.test.
  EXPECT_EQ(SupportDiagnosticsController::apiHostsOf(
                {QStringLiteral("https://a.test/api"), QStringLiteral("https://203.0.113.10/api"),
                 QStringLiteral("https://[2001:db8::1]/api"), QStringLiteral("https://a.test/other"),
                 QStringLiteral("https://b.test"), QStringLiteral("https://c.test"), QStringLiteral("https://d.test"),
                 QStringLiteral("https://e.test"), QStringLiteral("https://f.test"), QStringLiteral("https://g.test")}),
            (std::vector<QString>{QStringLiteral("a.test"), QStringLiteral("b.test"), QStringLiteral("c.test"),
                                  QStringLiteral("d.test"), QStringLiteral("e.test"), QStringLiteral("f.test")}));
}
