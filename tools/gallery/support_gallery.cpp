// The diagnostics and support page for the gallery: idle after failed connects with the last
// report, mid-run, and done (sent with its number; not sent for lack of internet).
#include "support_gallery.h"

#include "common/l10n/localization_scope.h"
#include "feature/support/support_diagnostics_screen.h"
#include "support/manual_clock.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

namespace tovrin {

namespace {

using namespace std::chrono_literals;
constexpr int kWidth = 390;
constexpr int kHeight = 980;

// Waits on the gate before answering, which holds a diagnostics run at its lookup for as long as
// the picture needs. The completer is taken by value; the copy in this frame completes together
// with the caller's.
QCoro::Task<QList<QHostAddress>> galleryLookup(Completer<void> gate) {
  co_await gate.future();
  co_return QList<QHostAddress>{QHostAddress(QStringLiteral("203.0.113.5"))};
}
[[noreturn]] void unreachable() { throw ProbeSocketError("unreachable", 101); }
// Being a coroutine, it stores the error in its task, so the caller meets it when awaiting the
// probe, as with a real failed request.
QCoro::Task<int> galleryHttps(bool up) {
  if (!up) unreachable();
  co_return 200;
}
QCoro::Task<DiagnosticSocket> galleryConnect() { co_return DiagnosticSocket(new QSslSocket); }
QCoro::Task<QByteArray> galleryHandshake() { co_return QByteArrayLiteral("h2"); }
QCoro::Task<bool> galleryAppApi(bool up) { co_return up; }
QCoro::Task<Json> galleryNetwork() { co_return Json{{"type", "wifi"}, {"operator_name", "Home"}}; }
QCoro::Task<Json> galleryAck() { co_return Json{{"report_id", "01HZY3V7K9Q8R2M4N6P8T0W2X4"}}; }
QCoro::Task<std::optional<QString>> galleryAccount() { co_return std::optional<QString>(QStringLiteral("a")); }
// The request is taken by value so that the callable lives in this frame until the call it started
// has finished.
QCoro::Task<Json> galleryToken(DiagnosticReportServiceDeps::TokenRequest request) {
  co_return co_await request(QStringLiteral("t"));
}
// No browser or messenger took the chat's address.
QCoro::Task<SupportChatOpening> galleryChatNotOpened() {
  co_return SupportChatOpening{QUrl(QStringLiteral("https://t.me/TovrinSupportBot?start=a3f2a91-r01HZX")), false};
}
QCoro::Task<QList<model::Server>> galleryServers() {
  model::Server s;
  s.remoteId = QStringLiteral("srv-1");
  s.ipAddress = QStringLiteral("203.0.113.9:443");
  s.domain = QStringLiteral("edge.tovrin.test");
  s.managed = true;
  co_return QList<model::Server>{s};
}

}  // namespace

// For each language one report service and one report memory serve two runs, first with internet
// and then without. Each run has its own gate, probes and screen. The idle, running and chat
// pictures are taken only in the first run.
void renderSupportPictures(const UiContext& ui, testing::ManualClock& clock,
                           const std::function<QImage(QWidget*, const QString&)>& save) {
  for (const char* language : {"en", "ru"}) {
    const QString suffix = QString::fromLatin1(language);
    // Declared first, so the folder outlives the preferences and the report service that use it.
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath(QStringLiteral("prefs.json")));
    DiagnosticReportServiceDeps reportDeps;
    reportDeps.appSupportFolder = dir.path();
    reportDeps.clock = &clock;
    reportDeps.timers = &clock;
    reportDeps.accountId = [] { return galleryAccount(); };
    reportDeps.authorized = [](DiagnosticReportServiceDeps::TokenRequest r) { return galleryToken(std::move(r)); };
    reportDeps.upload = [](Json, QString) { return galleryAck(); };
    DiagnosticReportService reports(std::move(reportDeps));
    const Future<void> initialized = toFuture(reports.initialize());
    // Polls for up to 4000 rounds of about a millisecond of real time, because the start-up may
    // depend on work outside this thread. The manual clock stands still here. If the limit is
    // reached, the code goes on without the result.
    for (int i = 0; i < 4000 && !initialized.isReady(); ++i) {
      QApplication::processEvents();
      QThread::msleep(1);
    }
    reports.stopForegroundMaintenance();
    LocalizationScope l10n({AppLocale::fromTag(suffix)});
    auto memory = std::make_shared<SupportReportMemory>(prefs, clock);
    // Done before any screen exists, so that the idle picture already has a last report to show.
    memory->markDelivered(QStringLiteral("01HZX0A1B2C3D4E5F6G7H8J9K0"));

    for (const bool internet : {true, false}) {
      // New for every run: a gate completed by the first run would no longer hold the second one's
      // lookup.
      Completer<void> gate;
      NetworkProbes probes;
      probes.lookup = [gate](QString) { return galleryLookup(gate); };
      probes.httpsProbe = [internet](QUrl, std::chrono::milliseconds) { return galleryHttps(internet); };
      probes.connect = [](QString, int, std::chrono::milliseconds) { return galleryConnect(); };
      probes.secure = [](DiagnosticSocket, QString) { return galleryHandshake(); };
      probes.secureNeutral = [](DiagnosticSocket, QString) { return galleryHandshake(); };
      auto diagnostics = NetworkDiagnostics::create(NetworkDiagnostics::Dependencies{
          .probes = std::move(probes),
          .captureNetwork = [] { return toFuture(galleryNetwork()); },
          .reports = reports,
          .appApiProbe = [internet] { return galleryAppApi(internet); },
          .clock = clock,
          .timers = clock});
      // The memory is shared by both runs, so what the first one submitted is cleared before the
      // second screen is built.
      memory->clearSubmitted();
      auto* screen = new SupportDiagnosticsScreen(
          ui, SupportDiagnosticsDeps{.reports = reports,
                                     .memory = memory,
                                     .diagnostics = diagnostics,
                                     .vpn = {},
                                     .servers = [] { return galleryServers(); },
                                     .apiBases = [] { return std::vector<QString>{QStringLiteral("https://api.tovrin.test")}; },
                                     .settings = {},
                                     .captureNetwork = {},
                                     .selectedServer = {},
                                     .copy = {},
                                     .openChat = [] { return galleryChatNotOpened(); },
                                     .localization = l10n,
                                     .clock = clock,
                                     .timers = clock,
                                     .connectionFailure = internet});
      screen->resize(kWidth, kHeight);
      if (internet) save(screen, QStringLiteral("support_idle_") + suffix);
      screen->controller().start();
      // Steps until the lookup is running, for at most 200 rounds of 5 ms, one second of manual
      // time. The closed gate then keeps the run at this step.
      for (int i = 0; i < 200 && screen->controller().state().stepPhases.at(DiagnosticStep::dns) !=
                                    SupportStepPhase::running; ++i) {
        QApplication::processEvents();
        clock.advance(5ms);
      }
      // Lets two seconds pass with the gate still closed, so the picture shows a run in progress.
      clock.advance(2s);
      if (internet) save(screen, QStringLiteral("support_running_") + suffix);
      // Releases the lookup; the remaining probes answer at once or fail at once.
      gate.complete();
      // The report service's worker runs on real time: give it some between steps.
      for (int i = 0; i < 4000 && screen->controller().state().phase != SupportPhase::done; ++i) {
        QApplication::processEvents();
        QThread::msleep(1);
        // Manual time moves along with real time, so waits on either can end in the same loop.
        clock.advance(1ms);
      }
      clock.advance(3s);
      save(screen, (internet ? QStringLiteral("support_sent_") : QStringLiteral("support_no_internet_")) + suffix);
      if (internet) {
        screen->controller().contactSupport();
        // Handles events only, without moving the clock, so the refused chat opening can reach the
        // page.
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        // The panel sits under the contact button, at the end of the page.
        if (auto* scroll = screen->findChild<QScrollArea*>()) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        save(screen, QStringLiteral("support_chat_not_opened_") + suffix);
      }
      // The screen has no parent to delete it. It goes before the gate, diagnostics and memory it
      // was built with, and the events that follow are handled while those still exist.
      delete screen;
      QApplication::processEvents();
    }
    // Waits for the service to finish its outstanding work before it and its temporary folder are
    // destroyed at the end of this pass.
    const Future<void> flushed = toFuture(reports.flush());
    for (int i = 0; i < 4000 && !flushed.isReady(); ++i) {
      QApplication::processEvents();
      QThread::msleep(1);
      clock.advance(1ms);
    }
  }
}

}  // namespace tovrin
