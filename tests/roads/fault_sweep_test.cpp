// The fault sweeps: a road runs once to count the file steps (or the requests) it takes, then
// again on a fresh computer once per step with that one failing: a full, read-only or broken
// disk (ENOSPC, EACCES, EIO taking turns), or a service that drops the connection, keeps quiet
// past the client's time-out, answers 500 or answers with a broken body.
//
// After each failure: the program has not ended (the sanitizers report nothing), what it showed
// as done is kept (a second start on the same computer finds the session, the setting, the
// remembered server, the journal's events, the report's number; a sign-out stays signed out),
// where the road stopped a message says so, and after a service failure the road goes through
// when tried again.
//
// CI takes a spread of the points of each road; TOVRIN_FAULT_SWEEP_EVERY_POINT=1 takes every
// file step (the errors taking turns) and every request with each kind of failure.
#include "road.h"

#include "common/l10n/localization_scope.h"
#include "data/repository/token_storage.h"
#include "data/services/diagnostics/diagnostic_journal_store.h"
#include "data/services/support/support_report_memory.h"
#include "feature/profile/profile_referral.h"
#include "feature/profile/profile_screen.h"
#include "feature/profile/profile_texts.h"
#include "feature/support/support_diagnostics_texts.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_controller.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "kelvo/kelvo_client.h"
#include "platform/fake_file_system.h"
#include "support/file_faults.h"
#include "support/wait_task.h"
#include "widgets/app_switch.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <iostream>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

// Points per road in CI; the longer job takes all.
constexpr int kFilePointsPerRoad = 8;
constexpr int kRequestPointsPerRoad = 8;
// Roads whose points each take a diagnostics run, a payment's check or a whole sign-in over
// hundreds of file steps take fewer in CI.
constexpr int kLongRoadPoints = 5;
// A purchase's point signs in, pays, waits out the payment's check and starts again.
constexpr int kPurchasePoints = 4;
// A road that cannot go on says so within this.
constexpr auto kMessageLimit = 20s;
// The home strip's turn through its banners: four of them, 5 s each and the slide between.
constexpr auto kBannerRound = 30s;
// The code's message follows another one within this.
constexpr auto kCodeWordLimit = 2s;
// Diagnostics probe the service, the catalog's servers and the network: bounded, but not quick.
constexpr auto kDiagnosticsLimit = 60s;
// A report kept for later goes out at the service's next foreground pass (every 60 s), or the
// retry after a failed one; virtual time.
constexpr auto kDeliveryLimit = 5min;
// How often the message log looks at the window.
constexpr auto kMessagePoll = 10ms;
// The client's receive time-out has passed for a request the service holds.
constexpr auto kClientGivesUp = kelvo::KelvoClient::kReceiveTimeout + 1s;
// The login screen's sign-in methods show together.
constexpr auto kMethodsShown = 1s;
// Longer than the journal's batching delay (300 ms) and its write.
constexpr auto kSettle = 600ms;
constexpr auto kSettleLimit = 15s;

// The service sees a checkout paid within this; the client asks every 3 s (virtual time, moved
// by the step between looks).
constexpr auto kPaymentLimit = 60s;
constexpr auto kPaymentStep = 500ms;
// Between steps once the payment's virtual time is used up: a request the service holds ends on
// the client's time-out, in real time.
constexpr auto kPaymentRealStep = 50ms;
// A start whose configuration did not come has shown its page and gone quiet within this.
constexpr auto kStartLimit = 60s;

constexpr char kAddress[] = "ann@mail.test";
// Above the program's own version (1.4.0).
constexpr char kDemandedVersion[] = "2.0.0";

using RequestFault = testing::LocalBackend::RequestFault;
using model::VpnState;

bool everyPoint() { return std::getenv("TOVRIN_FAULT_SWEEP_EVERY_POINT") != nullptr; }

// `count` points spread evenly over 0 .. total-1 (all when there are no more).
std::vector<int> spread(int total, int count) {
  std::vector<int> points;
  if (total <= count) {
    for (int i = 0; i < total; ++i) points.push_back(i);
    return points;
  }
  for (int i = 0; i < count; ++i) points.push_back(i * (total - 1) / (count - 1));
  return points;
}

// What the program says on screen: the snack bars on show (the profile keeps its own beside
// the application's), the error lines of the screens the roads pass, and the notice of a disk
// the stores cannot use.
QStringList visibleMessages(Program& run) {
  QStringList texts{run.snackText()};
  for (CustomSnackBar* bar : run.window().findChildren<CustomSnackBar*>()) {
    if (!bar->isVisible()) continue;
    for (QLabel* label : bar->findChildren<QLabel*>()) texts << label->text();
  }
  for (const char* line : {"vpn-settings-retry", "email_auth_error", "diagnostics-result", "storage-notice-text",
                           "qr-error-message", "plan-picker-error", "subscription-checkout-failed",
                           "profile-details-error-text"}) {
    const QString name = QString::fromLatin1(line);
    if (run.sees(name)) texts << run.textOf(name);
  }
  texts.removeAll(QString());
  texts.removeDuplicates();
  return texts;
}

bool snackBarShows(Program& run) {
  if (!run.snackText().isEmpty()) return true;
  const auto bars = run.window().findChildren<CustomSnackBar*>();
  return std::any_of(bars.begin(), bars.end(), [](CustomSnackBar* bar) { return bar->isVisible(); });
}

// What a road showed as done, for the second start to find.
struct Shown {
  bool signedIn = false;
  // The login screen followed a sign-out: the next start must not find the account.
  bool signedOut = false;
  std::optional<bool> bypass;  // the switch's value after a save the screen kept
  // The smart server the program held as remembered at the end of the road.
  std::optional<std::int64_t> rememberedServer;
  // Journal events the program accepted during the road, as "name/outcome".
  QStringList journaled;
  std::optional<QString> reportNumber;  // a report's number shown as sent
  bool reportKept = false;              // "it will be sent when the network is back"
  // The road is left to the next start (a sign-in method the configuration could not be read
  // for, a demanded update whose configuration did not come): the next start must take it.
  bool nextStart = false;
  // The success page of a purchase showed: the access bought.
  bool purchased = false;
};

// One run of a road: the program, every message it showed while the road ran (each time one
// appeared), and what it showed as done.
class Walk {
 public:
  explicit Walk(Program& program) : run(program) {
    timer_.callOnTimeout([this] { poll(); });
    timer_.start(kMessagePoll);
  }

  Program& run;
  Shown shown;
  // The QR codes the phone approved (each pairing once).
  QStringList approvedCodes;
  // The purchase's way back from the payment page it paid on; opened again when tried again.
  QString paymentReturn;

  // How many messages have appeared so far.
  int told() {
    poll();
    return appeared_;
  }
  QString said() const { return seen_.join(u'\n'); }

  // Waits until `done` holds or a message appears that was not there before; true when `done`.
  bool reachedOrTold(const std::function<bool()>& done, const QString& what,
                     std::chrono::milliseconds limit = kMessageLimit) {
    const int before = told();
    return until(before, done, what, limit);
  }
  bool reachedOrTold(const QString& name) {
    return reachedOrTold([&] { return run.sees(name); }, name);
  }
  // Does `act` (false: the road cannot take it), then waits as reachedOrTold does; a message
  // that `act` itself brought counts.
  bool step(const std::function<bool()>& act, const std::function<bool()>& done, const QString& what,
            std::chrono::milliseconds limit = kMessageLimit) {
    const int before = told();
    if (!act()) return false;
    return until(before, done, what, limit);
  }

  // The user closes the snack bars before trying again; error lines stay until the next try.
  void dismissSnackBars() {
    run.navigator().messenger().hideCurrentSnackBar();
    for (CustomSnackBar* bar : run.window().findChildren<CustomSnackBar*>()) bar->hide();
    run.waitUntil([&] { return !snackBarShows(run); }, kMessageLimit, QStringLiteral("no snack bar"));
  }

 private:
  bool until(int before, const std::function<bool()>& done, const QString& what, std::chrono::milliseconds limit) {
    run.waitUntil([&] { return done() || told() > before; }, limit, what + QStringLiteral(" or a message"));
    return done();
  }
  void poll() {
    const QStringList now = visibleMessages(run);
    for (const QString& text : now) {
      if (visible_.contains(text)) continue;
      ++appeared_;
      if (!seen_.contains(text)) seen_ << text;
    }
    visible_ = now;
  }

  QTimer timer_;
  QStringList visible_;
  QStringList seen_;
  int appeared_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The roads' steps. Each walks from wherever its road stands, so that a road tried again after
// a stop goes on from there.

// The guest's way in from the login screen: true at home, false when a message stopped it.
bool signInAsGuest(Walk& w) {
  Program& run = w.run;
  if (run.sees(QStringLiteral("vpn-home-screen"))) return true;
  if (!w.reachedOrTold(QStringLiteral("login_guest_link"))) return false;
  if (!w.step([&] { return run.click(QStringLiteral("login_guest_link")); },
              [&] {
                return run.sees(QStringLiteral("consent_privacy")) || run.sees(QStringLiteral("guest_name_input"));
              },
              QStringLiteral("the consent or the name"))) {
    return false;
  }
  if (run.sees(QStringLiteral("consent_privacy"))) run.consentIfAsked(QStringLiteral("guest_name_input"));
  if (!w.reachedOrTold(QStringLiteral("guest_name_input"))) return false;
  if (!run.clear(QStringLiteral("guest_name_input"))) return false;
  if (!run.type(QStringLiteral("guest_name_input"), QStringLiteral("Ada"))) return false;
  return w.step([&] { return run.click(QStringLiteral("guest_name_continue")); },
                [&] { return run.sees(QStringLiteral("vpn-home-screen")); }, QStringLiteral("home"));
}

enum class EmailStage { none, address, code, name, home };

EmailStage emailStage(Program& run) {
  if (run.sees(QStringLiteral("vpn-home-screen"))) return EmailStage::home;
  if (run.sees(QStringLiteral("email_auth_name_input"))) return EmailStage::name;
  if (run.sees(QStringLiteral("email_auth_code_field"))) return EmailStage::code;
  if (run.sees(QStringLiteral("email_auth_email_input"))) return EmailStage::address;
  return EmailStage::none;
}

// The login screen on top, its sign-in methods shown and open (not while a sign-in ends).
bool atLogin(Program& run) {
  QWidget* guest = run.user().find(QStringLiteral("login_guest_link"));
  return run.onPage(QStringLiteral("login_screen")) && guest != nullptr && guest->isEnabled();
}

// The e-mail sheet from wherever it stands (opened from the login screen when it is not): the
// address, the code the service mailed, a new account's name. True at home, false when a
// message stopped it.
bool signInWithEmail(Walk& w) {
  Program& run = w.run;
  const auto moved = [&](EmailStage from) { return [&run, from] { return emailStage(run) != from; }; };
  for (int turn = 0; turn < 8; ++turn) {
    const EmailStage stage = emailStage(run);
    bool went = false;
    switch (stage) {
      case EmailStage::home:
        return true;
      case EmailStage::none:
        // Between the sheet's stages, or the sheet closing on the way home (the login screen
        // still showing as it leaves).
        if (!w.reachedOrTold([&] { return atLogin(run) || emailStage(run) != stage; },
                             QStringLiteral("the login screen or the sheet"))) {
          return false;
        }
        if (emailStage(run) != stage) continue;
        // Without a configuration the login screen offers no e-mail sign-in, and says nothing.
        if (!QTest::qWaitFor([&] { return atLogin(run) && run.sees(QStringLiteral("login_email_button")); },
                             int(kMethodsShown.count()))) {
          w.shown.nextStart = true;
          return false;
        }
        if (!run.click(QStringLiteral("login_email_button"))) return false;
        run.consentIfAsked(QStringLiteral("email_auth_email_input"));
        went = w.reachedOrTold(moved(EmailStage::none), QStringLiteral("the e-mail sheet"));
        break;
      case EmailStage::address:
        went = run.clear(QStringLiteral("email_auth_email_input")) &&
               run.type(QStringLiteral("email_auth_email_input"), QString::fromLatin1(kAddress)) &&
               w.step([&] { return run.click(QStringLiteral("email_auth_primary")); }, moved(stage),
                      QStringLiteral("the code's field"));
        break;
      case EmailStage::code: {
        // The last code mailed; a full field is checked at once.
        const QString code = run.computer().service().emailCode(kAddress);
        went = run.clear(QStringLiteral("email_auth_code_field")) &&
               w.step([&] { return run.type(QStringLiteral("email_auth_code_field"), code); }, moved(stage),
                      QStringLiteral("the name or home"));
        break;
      }
      case EmailStage::name:
        went = run.clear(QStringLiteral("email_auth_name_input")) &&
               run.type(QStringLiteral("email_auth_name_input"), QStringLiteral("Ann")) &&
               w.step([&] { return run.click(QStringLiteral("email_auth_primary")); }, moved(stage),
                      QStringLiteral("home"));
        break;
    }
    if (!went) return false;
  }
  ADD_FAILURE() << "the e-mail sheet goes round in circles";
  return false;
}

AppSwitch* bypassSwitch(Program& run) {
  return run.user().find<AppSwitch>(QStringLiteral("vpn-settings-russia-bypass-toggle-switch"));
}

// Opens the VPN settings from home; the switch once it can be used, or null after a message.
AppSwitch* openSettings(Walk& w) {
  Program& run = w.run;
  const auto usable = [&] {
    AppSwitch* toggle = bypassSwitch(run);
    return toggle != nullptr && toggle->isEnabled();
  };
  if (!w.step([&] { return run.click(QStringLiteral("vpn-home-settings-button")); }, usable,
              QStringLiteral("the settings"))) {
    return nullptr;
  }
  return bypassSwitch(run);
}

// The status button at home, the plug-in reporting the tunnel up: true once home shows it
// connected, false when a message stopped the connect.
bool connectFromHome(Walk& w) {
  Program& run = w.run;
  auto* home = run.user().find<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  if (home == nullptr) return false;
  const auto connected = [&] {
    return run.vpn().state() == VpnState::connected && home->view().buttonMode == VpnHomeButtonMode::connected;
  };
  if (connected()) return true;
  if (!run.waitUntil([&] { return home->view().mainActionEnabled && !home->view().buttonPending; })) return false;
  const std::size_t starts = run.plugin().callsOf("start");
  if (!w.step([&] { return run.click(QStringLiteral("vpn-home-primary-button")); },
              [&] { return run.plugin().callsOf("start") > starts; }, QStringLiteral("the tunnel's start"))) {
    return false;
  }
  run.plugin().setState(testsupport::FakePluginHost::State::connected);
  return w.reachedOrTold(connected, QStringLiteral("connected"));
}

const ProfileTexts& profileTexts(Program& run) { return kProfileTexts.of(run.root().localization().localizations()); }

bool toHome(Program& run) { return run.startAtHomeAsGuest(QStringLiteral("Ada")); }

bool toHomeWithServers(Program& run) {
  return toHome(run) && homeWithServers(run) != nullptr &&
         run.waitUntil([&] { return run.computer().service().quiet(); });
}

// Home whose list is still empty: the service has no servers until the road begins, so smart
// connect first fetches the catalog.
bool toHomeBeforeTheList(Program& run) {
  run.computer().service().backend().rewriteRoute("GET", "/servers", [](devbackend::HttpResponse& response) {
    auto body = nlohmann::ordered_json::parse(response.body);
    body["data"]["servers"] = nlohmann::ordered_json::array();
    response.body = body.dump();
  });
  if (!toHome(run) || !run.waitUntil([&] { return run.vpn().stateResolved(); })) return false;
  // Home's own start-up (the access, the deferred referral, the banners, the catalog) runs after
  // its first frame; on a slow machine it has not asked for anything yet when the service first
  // goes quiet, and its requests would count as the connect's.
  auto* home = run.user().find<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  return home != nullptr && home->access() != nullptr &&
         run.waitUntil([&] { return home->access()->managedAccessInitialized(); }, kStartLimit,
                       QStringLiteral("home's start-up")) &&
         run.waitUntil([&] { return run.computer().service().quiet(); });
}

bool toProfile(Program& run) {
  if (!toHome(run)) return false;
  if (!run.click(QStringLiteral("vpn-home-profile-button"))) return false;
  auto* profile = run.waitFor<ProfileScreen>(QStringLiteral("profile-screen"));
  return profile != nullptr &&
         run.waitUntil([&] { return profile->controller().isIdle() && !profile->referralCard()->isLoading(); }) &&
         run.waitUntil([&] { return run.computer().service().quiet(); });
}

bool toSupport(Program& run) {
  return toProfile(run) && run.click(QStringLiteral("profile-support-tile")) &&
         run.waitFor(QStringLiteral("support-diagnostics-screen")) &&
         run.waitUntil([&] { return run.computer().service().quiet(); });
}

QString reportNumber(Program& run) { return run.textOf(QStringLiteral("diagnostics-report-number")); }

// The main button of the support screen, then the run: true once a report's number shows; the
// result line says why not otherwise.
bool sendReport(Walk& w) {
  Program& run = w.run;
  if (!reportNumber(run).isEmpty() && run.sees(QStringLiteral("diagnostics-result"))) return true;
  return w.step([&] { return run.click(QStringLiteral("diagnostics-send-button")); },
                [&] { return !reportNumber(run).isEmpty() && run.sees(QStringLiteral("diagnostics-result")); },
                QStringLiteral("the report's number"), kDiagnosticsLimit);
}

bool signOut(Walk& w) {
  Program& run = w.run;
  if (!run.click(QStringLiteral("profile-account-menu-button"))) return false;
  return w.step([&] { return run.click(QStringLiteral("profile-account-sign-out")); },
                [&] { return run.sees(QStringLiteral("login_screen")); }, QStringLiteral("the login screen"));
}

// One of the diagnostics service's files as the disk holds it; none when missing or damaged.
std::optional<Json> diagnosticsFile(const QString& folder, const char* name) {
  QFile file(folder + u'/' + QString::fromLatin1(DiagnosticJournalStore::kFolderName) + u'/' +
             QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::optional<Json> read = json::tryParse(file.readAll().toStdString());
  if (!read || !read->is_object()) return std::nullopt;
  return read;
}

// The journal's events on the disk, as "name/outcome".
QStringList journalOnDisk(const QString& folder) {
  QStringList out;
  const std::optional<Json> journal = diagnosticsFile(folder, DiagnosticJournalStore::kJournalFile);
  if (!journal || !journal->contains("events")) return out;
  for (const Json& event : (*journal)["events"]) {
    out << QString::fromStdString(event.value("name", std::string())) + u'/' +
               QString::fromStdString(event.value("outcome", std::string()));
  }
  return out;
}

bool reportQueuedOnDisk(const QString& folder) {
  const std::optional<Json> queue = diagnosticsFile(folder, DiagnosticJournalStore::kQueueFile);
  return queue && queue->contains("entries") && !(*queue)["entries"].empty();
}

// ---------------------------------------------------------------------------------------------
// The roads.

struct Road {
  const char* name;
  ProgramOptions options;
  // Before the faults, in the program the road runs in (null: the faults start with the
  // program, and the walk starts it).
  bool (*setup)(Program&);
  // True when the road got through; false when it stopped (a message must then say so).
  bool (*walk)(Walk&);
  // After a service failure stopped it: the road tried again from where it stands.
  bool (*again)(Walk&);
  // CI's points for this road.
  int points;
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

// Lets what a step left running land (answers on their way, the journal's batch written after
// its delay), so that the next step's file steps and requests are its own.
// Until the service is quiet and, with `disk`, no file step came for kSettle: work the program
// still finishes (a session saved after its answer, a journal flushed) belongs to what came before,
// however slowly a loaded machine gets to it, not to the road's first steps.
void settle(Program& run, const platform::FaultyFileSystem* disk = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
  for (;;) {
    run.waitUntil([&] { return run.computer().service().quiet(); });
    const int steps = disk != nullptr ? disk->totalSteps() : 0;
    QTest::qWait(int(kSettle.count()));
    const bool diskQuiet = disk == nullptr || disk->totalSteps() == steps;
    if ((diskQuiet && run.computer().service().quiet()) || std::chrono::steady_clock::now() > deadline) return;
  }
}

bool setUp(const Road& road, Program& run, const platform::FaultyFileSystem* disk = nullptr) {
  if (road.setup == nullptr) return true;
  const bool ready = road.setup(run);
  settle(run, disk);
  return ready;
}

// A sign-in from the program's start: the session it shows must survive.
template <bool (*signIn)(Walk&)>
bool signInFromStart(Walk& w) {
  w.run.start();
  w.shown.signedIn = signIn(w);
  return w.shown.signedIn;
}

// Tried again: the user closes the snack bars and takes the road on from where it stands.
template <bool (*road)(Walk&)>
bool again(Walk& w) {
  w.dismissSnackBars();
  return road(w);
}

bool bypassToggle(Walk& w) {
  w.shown.signedIn = true;
  Program& run = w.run;
  AppSwitch* toggle = openSettings(w);
  if (toggle == nullptr) return false;
  const bool before = toggle->isChecked();
  EXPECT_TRUE(run.click(QStringLiteral("vpn-settings-russia-bypass-toggle-switch")));
  // A failed save puts the switch back without a word; what it shows once enabled again is kept.
  EXPECT_TRUE(run.waitUntil([&] {
    AppSwitch* now = bypassSwitch(run);
    return now != nullptr && now->isEnabled();
  }));
  if (AppSwitch* now = bypassSwitch(run); now != nullptr && now->isChecked() != before) w.shown.bypass = !before;
  return true;
}

bool connect(Walk& w) {
  w.shown.signedIn = true;
  const bool connected = connectFromHome(w);
  if (connected) w.shown.journaled << QStringLiteral("connection/succeeded");
  w.shown.rememberedServer =
      w.run.services().preferences().getInt(QString::fromLatin1(VpnHomeController::kSmartServerKey));
  return connected;
}

// The result line says the report waits for the network.
bool reportPending(Program& run) {
  const SupportDiagnosticsTexts& texts = kSupportDiagnosticsTexts.of(run.root().localization().localizations());
  return run.sees(QStringLiteral("diagnostics-result")) &&
         run.textOf(QStringLiteral("diagnostics-result")) == texts.resultPending;
}

bool diagnostics(Walk& w) {
  w.shown.signedIn = true;
  const bool sent = sendReport(w);
  // The number shown, as the program remembers it for the support screen's next opening (a
  // disk that refused the memory keeps the number on screen only).
  const SupportReportMemory memory(w.run.services().preferences(), w.run.services().clock());
  const std::optional<SupportRecentReport> remembered = memory.recentReport();
  if (sent && remembered && remembered->id == reportNumber(w.run)) w.shown.reportNumber = remembered->id;
  // Whatever the delivery, the run's checks went to the journal.
  if (w.run.sees(QStringLiteral("diagnostics-result"))) w.shown.journaled << QStringLiteral("diagnostic_check/");
  w.shown.reportKept = !sent && reportPending(w.run);
  return sent;
}

bool connectOnceServersAreBack(Walk& w) {
  w.run.computer().service().backend().restoreRoute("GET", "/servers");
  return connect(w);
}

// A report the service could not take is sent again: a kept one at the service's next pass,
// one it refused from the support screen's button.
bool diagnosticsAgain(Walk& w) {
  Program& run = w.run;
  if (reportPending(run)) {
    return run.advanceUntil([&] { return !reportNumber(run).isEmpty(); }, kDeliveryLimit, 1s,
                            QStringLiteral("the kept report's number"));
  }
  return run.waitUntil([&] {
    auto* button = run.user().find(QStringLiteral("diagnostics-send-button"));
    return button != nullptr && button->isEnabled();
  }) && sendReport(w);
}

bool signOutRoad(Walk& w) {
  const bool out = signOut(w);
  w.shown.signedOut = out;
  return out;
}

// The program starts again on a computer signed in before, and home refreshes its list.
void signedInBefore(Computer& computer) {
  Program first(computer);
  ASSERT_TRUE(toHomeWithServers(first));
}

bool homeListsServers(Program& run) {
  auto* home = run.user().find<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  return home != nullptr && home->view().hasServers;
}

// The refresh's requests go on after home shows the list; the sweep lets them land and then
// finds the list and the session still there.
bool refreshAtStart(Walk& w) {
  Service& service = w.run.computer().service();
  const std::size_t asked = service.count("GET", "/servers");
  w.run.start();
  w.shown.signedIn = w.reachedOrTold(
      [&] { return homeListsServers(w.run) && service.count("GET", "/servers") > asked; },
      QStringLiteral("home with its servers, refreshing them"));
  return w.shown.signedIn;
}

bool listedAtHome(Walk& w) {
  return w.reachedOrTold([&] { return homeListsServers(w.run); }, QStringLiteral("home with its servers"));
}

bool applyPromo(Walk& w) {
  Program& run = w.run;
  if (!run.click(QStringLiteral("profile-promo-tile"))) return false;
  if (!run.type(QStringLiteral("profile-promo-code-field"), QStringLiteral("WELCOME7"))) return false;
  const QString applied = profileTexts(run).promoAppliedBefore;
  const auto said = [&] { return w.said().contains(applied); };
  const int before = w.told();
  // A failing request elsewhere may say so first; the code's own word comes once its dialog went.
  w.step([&] { return run.click(QStringLiteral("profile-promo-apply")); },
         [&] { return said() || (!run.sees(QStringLiteral("profile-promo-dialog")) && w.told() > before); },
         QStringLiteral("the code's message"));
  (void)QTest::qWaitFor(said, int(kCodeWordLimit.count()));
  return said();
}


// The user comes back by the payment page's link: true once the success page shows, false once
// a message came instead.
bool returnFromPayment(Walk& w) {
  Program& run = w.run;
  const auto paid = [&] { return run.sees(QStringLiteral("subscription-success-screen")); };
  const int before = w.told();
  const auto done = [&] { return paid() || w.told() > before; };
  run.openLink(w.paymentReturn);
  for (auto moved = 0ms; moved < kPaymentLimit && !done(); moved += kPaymentStep) run.advance(kPaymentStep);
  QElapsedTimer real;
  real.start();
  while (!done() && std::chrono::milliseconds(real.elapsed()) < 2 * kClientGivesUp) {
    run.advance(kPaymentStep);
    QTest::qWait(int(kPaymentRealStep.count()));
  }
  EXPECT_TRUE(done()) << "the payment's check ended without a word";
  w.shown.purchased = paid();
  return w.shown.purchased;
}

// A guest buys from home: the trial banner, the plans, the payment page in the browser, the way
// back by the page's link, the success page. From wherever the road stands (a payment page paid
// on is returned from again, as its link allows); true on the success page.
bool purchaseFromHome(Walk& w) {
  Program& run = w.run;
  w.shown.signedIn = true;
  if (run.sees(QStringLiteral("subscription-success-screen"))) {
    w.shown.purchased = true;
    return true;
  }
  if (!w.paymentReturn.isEmpty()) return returnFromPayment(w);
  // Only what a click reaches: the picker of a failed try slides out after its buy, and is still
  // on screen a moment when the road is tried again.
  const auto plans = [&] {
    return run.canClick(QStringLiteral("plan-card-plan-month")) && run.canClick(QStringLiteral("plan-picker-buy"));
  };
  const auto trialSheet = [&] { return run.canClick(QStringLiteral("trial-grant-get-unlimited")); };
  if (!plans()) {
    if (run.canClick(QStringLiteral("plan-picker-retry"))) {
      if (!w.step([&] { return run.click(QStringLiteral("plan-picker-retry")); }, plans, QStringLiteral("the plans"))) {
        return false;
      }
    } else {
      // The home strip pages through its banners by itself: the trial's comes round within a turn
      // of the strip (after a failed try it can be on another banner).
      if (!trialSheet()) {
        run.waitUntil([&] { return run.sees(QStringLiteral("vpn-home-trial-banner")); }, kBannerRound,
                      QStringLiteral("the trial banner"));
      }
      if (!trialSheet() && !w.step([&] { return run.click(QStringLiteral("vpn-home-trial-banner")); }, trialSheet,
                                   QStringLiteral("the trial sheet"))) {
        return false;
      }
      if (!w.step([&] { return run.click(QStringLiteral("trial-grant-get-unlimited")); }, plans,
                  QStringLiteral("the plans"))) {
        return false;
      }
    }
  }
  const qsizetype opened = run.browser().launched.size();
  if (!run.click(QStringLiteral("plan-card-plan-month"))) return false;
  if (!w.step([&] { return run.click(QStringLiteral("plan-picker-buy")); },
              [&] { return run.browser().launched.size() > opened; }, QStringLiteral("the payment page"))) {
    return false;
  }
  w.paymentReturn = returnLinkOn(run.computer().service(), run.browser().launched.back());
  if (w.paymentReturn.isEmpty()) {
    ADD_FAILURE() << "the payment page has no way back";
    return false;
  }
  return returnFromPayment(w);
}

// The login screen's QR sign-in, the phone approving the code the page shows: true at home.
bool signInWithQr(Walk& w) {
  Program& run = w.run;
  const auto home = [&] { return run.sees(QStringLiteral("vpn-home-screen")); };
  const auto code = [&] {
    if (!run.sees(QStringLiteral("qr-short-code-text"))) return QString();
    // "Code: 123456" in the system's language.
    const QString digits = run.textOf(QStringLiteral("qr-short-code-text")).right(6);
    return digits.size() == 6 && digits.toUInt() > 0 ? digits : QString();
  };
  const auto codeOrHome = [&] { return home() || !code().isEmpty(); };
  if (home()) return true;
  if (code().isEmpty()) {
    if (run.sees(QStringLiteral("qr-retry"))) {
      if (!w.step([&] { return run.click(QStringLiteral("qr-retry")); }, codeOrHome, QStringLiteral("a new code"))) {
        return false;
      }
    } else {
      if (!w.reachedOrTold([&] { return atLogin(run) || codeOrHome(); }, QStringLiteral("the login screen"))) return false;
      if (!codeOrHome() && !w.step([&] { return run.click(QStringLiteral("login_qr_button")); }, codeOrHome,
                                   QStringLiteral("the code"))) {
        return false;
      }
    }
  }
  if (home()) return true;
  const QString shown = code();
  if (!w.approvedCodes.contains(shown)) {
    Phone phone(run.computer().service());
    if (phone.approveCode(shown)) w.approvedCodes << shown;
  }
  // Signed in, the login screen checks the access before it lets home in; when that check fails
  // for an account it does not know yet, the screen stays without a word and the next start,
  // finding the session, checks again.
  const auto backAtLogin = [&] { return atLogin(run) && !run.sees(QStringLiteral("device-pairing-qr-screen")); };
  if (w.reachedOrTold([&] { return home() || backAtLogin(); }, QStringLiteral("home")) && !home()) {
    const std::optional<QString> token = testsupport::waitTask(run.services().tokenStorage().readToken());
    w.shown.nextStart = token && !token->isEmpty();
  }
  return home();
}

ProfileScreen* profileOnTop(Program& run) {
  return run.onPage(QStringLiteral("profile-screen")) ? run.user().find<ProfileScreen>(QStringLiteral("profile-screen"))
                                                      : nullptr;
}

// The profile on top with its details and the account's devices fetched, nothing in flight.
bool profileRefreshed(Program& run) {
  ProfileScreen* page = profileOnTop(run);
  if (page == nullptr) return false;
  const ProfileController& c = page->controller();
  return c.state().profileLoaded && c.state().lastProfileRefreshAt && !c.state().refreshFailed && c.isIdle() &&
         !page->referralCard()->isLoading();
}

// A later start hands the profile's link to the running program at home.
bool profileByLink(Walk& w) {
  Program& run = w.run;
  w.shown.signedIn = true;
  return w.step(
      [&] {
        run.openLink(QStringLiteral("tovrinvpn://profile"));
        return true;
      },
      [&] { return profileRefreshed(run); }, QStringLiteral("the profile, refreshed"));
}

// Tried again: the profile's own "try again" where it offers one, else back home and the link
// once more.
bool profileAgain(Walk& w) {
  Program& run = w.run;
  const auto refreshed = [&] { return profileRefreshed(run); };
  if (refreshed()) return true;
  if (run.sees(QStringLiteral("profile-details-retry"))) {
    return w.step([&] { return run.click(QStringLiteral("profile-details-retry")); }, refreshed,
                  QStringLiteral("the profile, refreshed"));
  }
  if (run.sees(QStringLiteral("profile-refresh-error"))) {
    auto* bar = run.user().find(QStringLiteral("profile-refresh-error"));
    auto* action = bar != nullptr ? bar->findChild<QWidget*>(QStringLiteral("app-snack-action")) : nullptr;
    if (action != nullptr) {
      return w.step(
          [&] {
            QTest::mouseClick(action, Qt::LeftButton);
            return true;
          },
          refreshed, QStringLiteral("the profile, refreshed"));
    }
  }
  w.dismissSnackBars();
  if (profileOnTop(run) != nullptr && !run.click(QStringLiteral("profile-back"))) return false;
  if (!run.waitUntil([&] { return run.onPage(QStringLiteral("vpn-home-screen")); })) return false;
  return profileByLink(w);
}

// The service demands a newer version than the program's.
void demandUpdate(Service& service) {
  service.backend().rewriteRoute("GET", "/config", [](devbackend::HttpResponse& response) {
    auto body = nlohmann::ordered_json::parse(response.body);
    body["data"]["latest_version"] = kDemandedVersion;
    body["data"]["force_update"] = true;
    response.body = body.dump();
  });
}

// A start that learns of a demanded update: true on the update page. When the configuration did
// not come the start goes on (the login screen, or home from what was kept) and leaves the
// demand to the next start.
bool updateAtStart(Walk& w) {
  Program& run = w.run;
  Service& service = run.computer().service();
  // Counted before the start: on a loaded machine its request can be out before start() returns.
  const std::size_t asked = service.count("GET", "/config");
  run.start();
  const auto update = [&] { return run.sees(QStringLiteral("force-update")); };
  // The configuration was asked for at this start and its answer (or failure) has landed; a
  // request the service holds on purpose is only let go after the road.
  const auto settled = [&] {
    return update() || ((atLogin(run) || run.sees(QStringLiteral("vpn-home-screen"))) &&
                        service.count("GET", "/config") > asked &&
                        (service.quiet() || service.backend().holdingRequest()));
  };
  if (!run.waitUntil(settled, kStartLimit, QStringLiteral("the update or a page to go on from"))) return false;
  QTest::qWait(int(kSettle.count()));
  if (run.waitUntil([&] { return update() || settled(); }) && update()) {
    EXPECT_TRUE(run.textOf(QStringLiteral("force-update-text")).contains(QString::fromLatin1(kDemandedVersion)));
    return true;
  }
  w.shown.nextStart = true;
  return false;
}

void demandedFromTheStart(Computer& computer) { demandUpdate(computer.service()); }

void demandedSinceLastStart(Computer& computer) {
  signedInBefore(computer);
  demandUpdate(computer.service());
}

// ---------------------------------------------------------------------------------------------
// The file sweep.

// A second start on the same computer over the system's disk finds what the first one showed.
void expectKept(Computer& computer, const Shown& shown) {
  const QStringList journal = journalOnDisk(computer.folder());
  for (const QString& event : shown.journaled) {
    EXPECT_TRUE(std::any_of(journal.begin(), journal.end(), [&](const QString& kept) { return kept.startsWith(event); }))
        << "the journal lost its " << event.toStdString() << " event; it holds "
        << journal.join(QStringLiteral(", ")).toStdString();
  }
  if (shown.reportKept) {
    EXPECT_TRUE(reportQueuedOnDisk(computer.folder())) << "the report kept for later was lost";
  }
  if (!shown.signedIn && !shown.signedOut) return;
  Service& service = computer.service();
  const std::size_t accessAsked = service.count("GET", "/me/access");
  Program again(computer);
  again.start();
  ASSERT_TRUE(again.waitUntil([&] {
    return again.sees(QStringLiteral("vpn-home-screen")) || again.sees(QStringLiteral("login_screen"));
  }));
  if (shown.signedOut) {
    EXPECT_TRUE(again.sees(QStringLiteral("login_screen"))) << "the account signed out of came back";
    EXPECT_EQ(testsupport::waitTask(again.services().tokenStorage().readAccountId()), std::nullopt)
        << "the account signed out of left its data";
    return;
  }
  ASSERT_TRUE(again.sees(QStringLiteral("vpn-home-screen"))) << "the signed-in session was lost";
  if (shown.rememberedServer) {
    auto* home = homeWithServers(again);
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(again.waitUntil([&] {
      return home->view().smartHintServer && home->view().smartHintServer->id == *shown.rememberedServer;
    })) << "the remembered server was lost";
  }
  if (shown.bypass) {
    Walk w(again);
    AppSwitch* toggle = openSettings(w);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->isChecked(), *shown.bypass) << "the setting the screen showed as saved was lost";
  }
  if (shown.purchased) {
    // The access is the service's: where the disk kept the one before, the start asks for it, and
    // the profile shows the record home holds when it opens.
    ASSERT_TRUE(again.waitUntil([&] { return service.count("GET", "/me/access") > accessAsked && service.quiet(); }));
    ASSERT_TRUE(again.click(QStringLiteral("vpn-home-profile-button")));
    EXPECT_TRUE(again.waitUntil(
        [&] { return again.textOf(QStringLiteral("profile-access-title")) == profileTexts(again).subscription; },
        kMessageLimit, QStringLiteral("the access bought")))
        << "the access bought was lost";
  }
  if (shown.reportNumber) {
    ASSERT_TRUE(again.click(QStringLiteral("vpn-home-profile-button")));
    ASSERT_TRUE(again.click(QStringLiteral("profile-support-tile")));
    EXPECT_TRUE(again.waitUntil([&] { return reportNumber(again) == *shown.reportNumber; }))
        << "the number of the report sent was lost";
  }
}

const Road kFileRoads[] = {
    {"GuestSignIn", {}, nullptr, signInFromStart<signInAsGuest>, nullptr, kFilePointsPerRoad},
    {"EmailSignIn", {}, nullptr, signInFromStart<signInWithEmail>, nullptr, kFilePointsPerRoad},
    {"BypassToggle", {}, toHome, bypassToggle, nullptr, kFilePointsPerRoad},
    {"ConnectFromHome", {}, toHomeWithServers, connect, nullptr, kFilePointsPerRoad},
    {"DiagnosticsRun", {.virtualTime = true}, toSupport, diagnostics, nullptr, kLongRoadPoints},
    {"SignOut", {}, toProfile, signOutRoad, nullptr, kFilePointsPerRoad},
    {"Purchase", {.virtualTime = true}, toHomeWithServers, purchaseFromHome, nullptr, kPurchasePoints},
    {"QrSignIn", {}, nullptr, signInFromStart<signInWithQr>, nullptr, kLongRoadPoints},
};

std::vector<testsupport::StepFault> filePoints(const std::vector<testsupport::StepFault>& steps, int count) {
  std::vector<testsupport::StepFault> points;
  if (everyPoint()) return steps;
  for (int i : spread(int(steps.size()), count)) points.push_back(steps[std::size_t(i)]);
  return points;
}

class FileFaultSweep : public ::testing::TestWithParam<Road> {};

TEST_P(FileFaultSweep, EachFileStepFailingLeavesTheProgramRunningAndKeepsWhatItShowedAsDone) {
  const Road& road = GetParam();
  std::vector<testsupport::StepFault> steps;
  {
    Service service;
    Computer computer(service);
    platform::FaultyFileSystem disk;
    ProgramOptions options = road.options;
    options.files = &disk;
    Program run(computer, options);
    ASSERT_TRUE(setUp(road, run, &disk));
    Walk w(run);
    steps = testsupport::stepsOf(disk, [&] {
      ASSERT_TRUE(road.walk(w)) << w.said().toStdString();
      settle(run, &disk);
    });
    ASSERT_FALSE(HasFailure()) << "the road itself fails";
  }
  ASSERT_FALSE(steps.empty()) << "the road keeps nothing on the disk";
  const auto points = filePoints(steps, road.points);
  int injected = 0;
  int stopped = 0;
  for (const auto& point : points) {
    SCOPED_TRACE(::testing::Message() << road.name << ": " << point);
    Service service;
    Computer computer(service);
    Shown shown;
    {
      platform::FaultyFileSystem disk;
      ProgramOptions options = road.options;
      options.files = &disk;
      Program run(computer, options);
      ASSERT_TRUE(setUp(road, run, &disk));
      testsupport::inject(disk, point);
      Walk w(run);
      const bool through = road.walk(w);
      settle(run, &disk);
      shown = w.shown;
      injected += disk.injected();
      if (disk.injected() > 0 && !through) ++stopped;
      if (!through) {
        std::cout << road.name << ", " << point << ": " << w.said().toStdString() << "\n";
        if (!w.shown.nextStart) {
          EXPECT_GT(w.told(), 0) << "the road stopped without a word";
        }
      }
      EXPECT_TRUE(run.exits().empty()) << "the program asked to end";
      disk.clearFaults();
    }
    expectKept(computer, shown);
  }
  std::cout << "file fault sweep " << road.name << ": " << steps.size() << " steps, " << points.size()
            << " points, " << injected << " injected failures, " << stopped << " stopped the road\n";
  EXPECT_GE(injected * 2, int(points.size())) << "most points must have failed a step";
}

INSTANTIATE_TEST_SUITE_P(Roads, FileFaultSweep, ::testing::ValuesIn(kFileRoads),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The service sweep.

struct RequestRoad {
  Road road;
  // Earlier starts on the computer (null: none).
  void (*before)(Computer&);
};

void PrintTo(const RequestRoad& road, std::ostream* out) { *out << road.road.name; }

const RequestRoad kRequestRoads[] = {
    {{"GuestSignIn", {}, nullptr, signInFromStart<signInAsGuest>, again<signInAsGuest>, kRequestPointsPerRoad}, nullptr},
    {{"EmailSignIn", {}, nullptr, signInFromStart<signInWithEmail>, again<signInWithEmail>, kRequestPointsPerRoad}, nullptr},
    {{"PromoCode", {}, toProfile, applyPromo, again<applyPromo>, kRequestPointsPerRoad}, nullptr},
    {{"ConnectFromHome", {}, toHomeBeforeTheList, connectOnceServersAreBack, again<connectFromHome>,
      kRequestPointsPerRoad},
     nullptr},
    {{"ServerListRefresh", {}, nullptr, refreshAtStart, again<listedAtHome>, kRequestPointsPerRoad}, signedInBefore},
    {{"DiagnosticsSend", {.virtualTime = true}, toSupport, diagnostics, diagnosticsAgain, kLongRoadPoints}, nullptr},
    {{"SignOut", {}, toProfile, signOutRoad, again<signOut>, kRequestPointsPerRoad}, nullptr},
    {{"Purchase", {.virtualTime = true}, toHomeWithServers, purchaseFromHome, again<purchaseFromHome>, kPurchasePoints},
     nullptr},
    {{"QrSignIn", {}, nullptr, signInFromStart<signInWithQr>, again<signInWithQr>, kLongRoadPoints}, nullptr},
    {{"ProfileByLink", {}, toHomeWithServers, profileByLink, profileAgain, kRequestPointsPerRoad}, nullptr},
    {{"UpdateAtFirstStart", {}, nullptr, updateAtStart, nullptr, kRequestPointsPerRoad}, demandedFromTheStart},
    {{"UpdateLearnedAtNextStart", {}, nullptr, updateAtStart, nullptr, kRequestPointsPerRoad}, demandedSinceLastStart},
};

struct RequestPoint {
  int n;
  RequestFault fault;
};

std::ostream& operator<<(std::ostream& out, const RequestPoint& point) {
  static const char* const kNames[] = {"refused", "time-out", "500", "malformed body"};
  return out << "request #" << point.n << " " << kNames[int(point.fault)];
}

constexpr RequestFault kRequestFaults[] = {RequestFault::refused, RequestFault::timeOut, RequestFault::serverError,
                                           RequestFault::malformed};

std::vector<RequestPoint> requestPoints(int requests, int count) {
  std::vector<RequestPoint> points;
  if (everyPoint()) {
    // TOVRIN_FAULT_SWEEP_REQUEST=n narrows the walk to the n-th request, to trace one point.
    const char* only = std::getenv("TOVRIN_FAULT_SWEEP_REQUEST");
    for (int n = 1; n <= requests; ++n) {
      if (only && n != std::atoi(only)) continue;
      for (RequestFault fault : kRequestFaults) points.push_back({n, fault});
    }
    return points;
  }
  int turn = 0;
  for (int i : spread(requests, count)) points.push_back({i + 1, kRequestFaults[turn++ % 4]});
  return points;
}

// When the armed request fault took effect.
class FaultWatch {
 public:
  explicit FaultWatch(testing::LocalBackend& backend) : backend_(backend) {
    timer_.callOnTimeout([this] {
      if (since_.isValid() || backend_.injectedRequestFaults() == 0) return;
      since_.start();
      timer_.stop();
    });
    timer_.start(kMessagePoll);
  }
  bool fired() const { return since_.isValid(); }
  std::chrono::milliseconds age() const { return std::chrono::milliseconds(since_.elapsed()); }

 private:
  testing::LocalBackend& backend_;
  QTimer timer_;
  QElapsedTimer since_;
};

class BackendFaultSweep : public ::testing::TestWithParam<RequestRoad> {};

TEST_P(BackendFaultSweep, EachRequestFailingLeavesTheProgramRunningSaysSoAndCanBeTriedAgain) {
  const RequestRoad& swept = GetParam();
  const Road& road = swept.road;
  int requests = 0;
  {
    Service service;
    Computer computer(service);
    if (swept.before) {
      swept.before(computer);
      ASSERT_FALSE(HasFailure());
    }
    Program run(computer, road.options);
    ASSERT_TRUE(setUp(road, run));
    const std::size_t before = service.requests().size();
    Walk w(run);
    ASSERT_TRUE(road.walk(w)) << w.said().toStdString();
    settle(run);
    ASSERT_TRUE(run.waitUntil([&] { return service.quiet(); }));
    requests = int(service.requests().size() - before);
  }
  ASSERT_GT(requests, 0) << "the road asks the service nothing";
  const auto points = requestPoints(requests, road.points);
  int stopped = 0;
  int injected = 0;
  for (const RequestPoint& point : points) {
    SCOPED_TRACE(::testing::Message() << road.name << ": " << point);
    Service service;
    Computer computer(service);
    if (swept.before) {
      swept.before(computer);
      ASSERT_FALSE(HasFailure());
    }
    Program run(computer, road.options);
    ASSERT_TRUE(setUp(road, run));
    service.backend().failNthRequest(point.n, point.fault);
    FaultWatch watch(service.backend());
    Walk w(run);
    const bool through = road.walk(w);
    // A failed request the road did not wait for lands too; a held one is let go once the
    // client gave up on it.
    QTest::qWait(int(kSettle.count()));
    run.waitUntil([&] { return watch.fired() || service.quiet(); }, kMessageLimit, QStringLiteral("the fault"));
    if (watch.fired() && point.fault == RequestFault::timeOut) {
      run.waitUntil([&] { return watch.age() > kClientGivesUp; }, 2 * kClientGivesUp, QStringLiteral("the time-out"));
    }
    service.backend().restoreRequests();
    run.waitUntil([&] { return service.quiet(); }, kMessageLimit, QStringLiteral("the service quiet"));
    injected += service.backend().injectedRequestFaults();
    EXPECT_TRUE(run.exits().empty()) << "the program asked to end";
    if (through && w.shown.signedIn) {
      EXPECT_FALSE(run.sees(QStringLiteral("login_screen"))) << "a failed request signed the user out";
    }
    if (through) continue;
    ++stopped;
    std::cout << road.name << ", " << point << ": " << w.said().toStdString() << "\n";
    if (w.shown.nextStart) {
      // Offered again at the next start.
      Program later(computer, road.options);
      Walk next(later);
      EXPECT_TRUE(road.walk(next)) << "the road is not offered at the next start either: " << next.said().toStdString();
      continue;
    }
    EXPECT_GT(w.told(), 0) << "the road stopped without a word";
    if (!road.again) {
      ADD_FAILURE() << "the road stopped where it cannot be tried again";
      continue;
    }
    EXPECT_TRUE(road.again(w)) << "the road does not go through when tried again: " << w.said().toStdString();
  }
  std::cout << "backend fault sweep " << road.name << ": " << requests << " requests, " << points.size()
            << " points, " << injected << " injected failures, " << stopped << " stopped the road\n";
  EXPECT_GE(injected * 2, int(points.size())) << "most points must have failed a request";
}

INSTANTIATE_TEST_SUITE_P(Roads, BackendFaultSweep, ::testing::ValuesIn(kRequestRoads),
                         [](const auto& info) { return std::string(info.param.road.name); });

}  // namespace
}  // namespace tovrin::roads
