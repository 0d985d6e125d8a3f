/*
 * Carries out the shared steps of the roads: each drives the running program through its widgets
 * and answers with a bool, so that steps chain with && and stop at the first one that fails. The
 * small predicates on Program read the present state, and the Walk functions use them as the
 * condition that ends a tap, a step or a wait. What a walk has shown as done is noted in
 * `w.shown`. expectKept reads those notes at the end, first against the files on the disk and then
 * against a second start of the program on the same computer.
 */
#include "steps.h"

#include "road_table.h"

#include "common/json/json.h"
#include "common/l10n/localization_scope.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/repository/token_storage.h"
#include "data/services/diagnostics/diagnostic_journal_store.h"
#include "feature/profile/profile_referral.h"
#include "feature/profile/profile_screen.h"
#include "feature/profile/profile_texts.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_controller.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "support/wait_task.h"
#include "widgets/app_switch.h"

#include <corvel/host_api_contract.h>

#include <QFile>
#include <QListView>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

namespace op = ::tovrin::corvel::contract::op;

// How often the fake plug-in says again that the tunnel is up while the program waits for it.
constexpr auto kReportAgain = 300ms;

}  // namespace

bool atLogin(Program& run) {
  QWidget* guest = run.user().find(QStringLiteral("login_guest_link"));
  return run.onPage(QStringLiteral("login_screen")) && guest != nullptr && guest->isEnabled();
}

VpnHomeScreen* homeScreen(Program& run) { return run.user().find<VpnHomeScreen>(QStringLiteral("vpn-home-screen")); }

// Both halves are needed: the screen may list servers while the VPN's own state is still
// unresolved.
bool homeListsServers(Program& run) {
  VpnHomeScreen* home = homeScreen(run);
  return home != nullptr && home->view().hasServers && run.vpn().stateResolved();
}

bool homeHasStartedUp(Program& run) {
  VpnHomeScreen* home = homeScreen(run);
  // The access may not be there yet when the screen is, so it is checked for null before it is
  // asked.
  return run.vpn().stateResolved() && home != nullptr && home->access() != nullptr &&
         home->access()->managedAccessInitialized();
}

bool homeStartedUp(Walk& w) {
  Program& run = w.run();
  return w.see(QStringLiteral("home's start-up"), [&run] { return homeHasStartedUp(run); });
}

ProfileScreen* profileOnTop(Program& run) {
  // The page is checked before the lookup, so a profile that lies under another page gives null
  // instead of a widget the user cannot reach.
  return run.onPage(QStringLiteral("profile-screen")) ? run.user().find<ProfileScreen>(QStringLiteral("profile-screen"))
                                                      : nullptr;
}

const ProfileTexts& profileTexts(Program& run) { return kProfileTexts.of(run.root().localization().localizations()); }

bool consent(Walk& w, const QString& next) {
  return consent(w, [&w, next] { return w.run().sees(next); });
}

bool consent(Walk& w, const std::function<bool()>& next) {
  return w.step(
      QStringLiteral("the consent, if asked"),
      [&w] {
        // The consent is asked for once per installation.
        Program& run = w.run();
        // With no consent on screen the action has nothing to do and succeeds, so the same step
        // serves a first sign-in and a later one.
        if (!run.sees(QStringLiteral("consent_privacy"))) return true;
        // The order matters: the three boxes are ticked before the button that confirms them, and
        // a click that fails ends the action at once.
        for (const char* box : {"consent_privacy", "consent_personal_data", "consent_agreement", "consent_continue"}) {
          if (!run.click(QString::fromLatin1(box))) return false;
        }
        return true;
      },
      [&w, next] { return next() && !w.run().sees(QStringLiteral("consent_privacy")); });
}

bool giveGuestName(Walk& w, const QString& name) {
  // Either page ends the tap, since the consent appears only where it was not given before. The
  // consent step then brings both cases to the name field.
  const auto consentOrName = [&w] {
    return w.run().sees(QStringLiteral("consent_privacy")) || w.run().sees(QStringLiteral("guest_name_input"));
  };
  return w.tap(QStringLiteral("login_guest_link"), consentOrName, QStringLiteral("the consent or the name")) &&
         consent(w, QStringLiteral("guest_name_input")) && w.enter(QStringLiteral("guest_name_input"), name);
}

bool guestNameAgain(Walk& w, const QString& name) {
  // A failure elsewhere (a page that could not load) is tried again as the walk goes on.
  if (!w.run().canClick(QStringLiteral("login_guest_link"))) return true;
  return giveGuestName(w, name);
}

bool guestSignInAgain(Walk& w) { return guestNameAgain(w, QStringLiteral("Ada")); }

bool sendGuestName(Walk& w, const QString& name) {
  // Counted before the tap, so earlier sign-ins do not pass for this one: with one already sent,
  // the step waits for a second.
  const std::size_t sent = w.service().count("POST", "/auth/device/login");
  return giveGuestName(w, name) &&
         w.tap(
             QStringLiteral("guest_name_continue"),
             [&w, sent] {
               return w.service().count("POST", "/auth/device/login") > sent ||
                      w.run().sees(QStringLiteral("vpn-home-screen"));
             },
             QStringLiteral("the sign-in sent"));
}

bool toldOfTheDisk(Walk& w) {
  (void)w.told();
  const QString said = w.said();
  // The message may be in either language, so both are tried. An empty place is passed because
  // only the part before the first colon is compared; the place itself differs from one failure to
  // the next.
  for (const bool russian : {false, true}) {
    // The text's lead, before the place that failed.
    const QString lead = storageFailureText(russian, QString()).section(u':', 0, 0);
    if (said.contains(lead)) return true;
  }
  return false;
}

void diskRefusesWrites(Walk& w, int error) {
  // Renames fail along with writes, so a file saved under another name and then moved into place
  // is refused as well.
  w.world.disk.failFrom(platform::FileOp::Write, 1, error);
  w.world.disk.failFrom(platform::FileOp::Rename, 1, error);
}

bool signInAsGuest(Walk& w, const QString& name) {
  // Unlike sendGuestName, a request that reached the service is not enough here: home itself must
  // show.
  return giveGuestName(w, name) &&
         w.tap(QStringLiteral("guest_name_continue"), [&w] { return w.run().sees(QStringLiteral("vpn-home-screen")); },
               QStringLiteral("home"));
}

bool askForEmailCode(Walk& w, const QString& address) {
  const auto consentOrAddress = [&w] {
    return w.run().sees(QStringLiteral("consent_privacy")) || w.run().sees(QStringLiteral("email_auth_email_input"));
  };
  return w.tap(QStringLiteral("login_email_button"), consentOrAddress, QStringLiteral("the consent or the address")) &&
         consent(w, QStringLiteral("email_auth_email_input")) &&
         w.enter(QStringLiteral("email_auth_email_input"), address) &&
         w.tap(QStringLiteral("email_auth_primary"), [&w] { return w.run().sees(QStringLiteral("email_auth_code_field")); },
               QStringLiteral("the code's field"));
}

bool toHomeAs(Walk& w, const QString& name) {
  if (!w.start(QStringLiteral("login_screen")) || !signInAsGuest(w, name)) return false;
  // A road begun with the tunnel up connects as soon as home can.
  return !w.world.road.connected || connectFromHome(w);
}

bool toHome(Walk& w) { return toHomeAs(w, QStringLiteral("Ada")); }

bool toHomeWithServers(Walk& w) {
  // The order counts: the list is awaited first, and only then the quiet, so a lull before the
  // catalog arrives does not end the set-up early.
  return toHome(w) && w.see(QStringLiteral("home with its servers"), [&w] { return homeListsServers(w.run()); }) &&
         w.see(QStringLiteral("the service quiet"), [&w] { return w.service().quiet(); });
}

bool openProfile(Walk& w) {
  const auto loaded = [&w] {
    ProfileScreen* profile = profileOnTop(w.run());
    return profile != nullptr && profile->controller().state().profileLoaded;
  };
  return w.step(
      QStringLiteral("the profile, loaded"),
      [&w] {
        // Taken again over a profile that could not load: the user presses the page's own retry.
        const QString button = profileOnTop(w.run()) != nullptr ? QStringLiteral("profile-details-retry")
                                                                : QStringLiteral("vpn-home-profile-button");
        return w.reachable(button) && w.run().click(button);
      },
      loaded);
}

bool toProfile(Walk& w) {
  // A loaded profile can still be busy. The controller, the referral card and the service must all
  // be at rest, so the road's own requests do not mix with those of the opening.
  return toHome(w) && openProfile(w) && w.see(QStringLiteral("the profile idle"), [&w] {
    ProfileScreen* profile = profileOnTop(w.run());
    return profile != nullptr && profile->controller().isIdle() && !profile->referralCard()->isLoading() &&
           w.service().quiet();
  });
}

bool signOutFromProfile(Walk& w) {
  const bool out = w.tap(QStringLiteral("profile-account-menu-button"),
                         [&w] { return w.run().canClick(QStringLiteral("profile-account-sign-out")); },
                         QStringLiteral("the account menu")) &&
                   w.tap(QStringLiteral("profile-account-sign-out"),
                         // On top: a sign-out the disk refused leaves the profile there, over a
                         // root page that may still hold the login screen it came from.
                         [&w] { return w.run().onPage(QStringLiteral("login_screen")); }, QStringLiteral("the login screen"));
  // The notes change only once the login screen is on top. After a refused sign-out `signedIn`
  // stays as it was, and expectKept goes on expecting the session.
  if (out) {
    w.shown.signedOut = true;
    w.shown.signedIn = false;
  }
  return out;
}

bool pickServer(Program& run, const QString& name) {
  // The key goes to the sheet's header, and the list is then waited for, since it need not be
  // there at once.
  if (!run.user().pressKey(QStringLiteral("vpn-home-sheet-header-content"), Qt::Key_Up)) return false;
  auto* list = run.waitFor<QListView>(QStringLiteral("vpn-home-server-list"));
  if (list == nullptr) return false;
  // The name must match in full and one hit is enough, so of two rows with the same name the first
  // is taken.
  const QModelIndexList rows =
      list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
  if (rows.isEmpty()) {
    ADD_FAILURE() << "no row for " << name.toStdString();
    return false;
  }
  // Scrolling comes before the rectangle is read: visualRect is in the viewport's coordinates, and
  // the centre of a row out of view would lie outside the area clicked. True means the click was
  // made, not that the server has changed; the caller waits for that.
  list->scrollTo(rows.front());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(rows.front()).center());
  return true;
}

bool connectedAtHome(Program& run) {
  VpnHomeScreen* home = homeScreen(run);
  // The VPN's state and the button are both checked, because the button may follow the state a
  // moment later.
  return home != nullptr && run.vpn().state() == model::VpnState::connected &&
         home->view().buttonMode == VpnHomeButtonMode::connected;
}

std::function<bool()> pluginReportsUp(Program& run, std::size_t startsBefore) {
  // Shared, because std::function copies its target: every copy then sees the same time of the
  // last report. The returned function also holds `run` by reference and must not outlive it.
  auto reported = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [&run, startsBefore, reported] {
    // With `startsBefore` at 1, nothing is reported until the plug-in has had its second start.
    if (run.plugin().callsOf(op::kStart) <= startsBefore) return false;
    if (run.vpn().state() == model::VpnState::connected) return true;
    // The plug-in's own "connecting" can overtake the report: while the program shows the start
    // connecting, the report goes again now and then.
    const auto now = std::chrono::steady_clock::now();
    // The first poll that finds the program connecting reports at once, as no time is stored yet;
    // the next report waits until more than 300 ms have passed. Polling therefore has an effect,
    // and the answer stays false until a later poll finds the program connected.
    if (run.vpn().state() == model::VpnState::connecting && (!*reported || now - **reported > kReportAgain)) {
      run.plugin().setState(testsupport::FakePluginHost::State::connected);
      *reported = now;
    }
    return false;
  };
}

bool connectFromHome(Walk& w) {
  const auto ready = [&w] {
    VpnHomeScreen* home = homeScreen(w.run());
    return home != nullptr && home->view().mainActionEnabled && !home->view().buttonPending;
  };
  Program& run = w.run();
  const std::size_t starts = run.plugin().callsOf(op::kStart);
  return w.see(QStringLiteral("home ready to connect"), ready) &&
         w.tap(QStringLiteral("vpn-home-primary-button"),
               [&run, up = pluginReportsUp(run, starts)] { return up() && connectedAtHome(run); },
               QStringLiteral("connected"));
}

bool signedInBefore(World& world) {
  Walk w(world);
  const bool home = toHomeWithServers(w);
  // The program is ended whether or not home was reached, so the road's own start finds the
  // computer free.
  world.endProgram();
  return home;
}

namespace {

// One of the diagnostics service's files as the disk holds it; none when missing or damaged.
std::optional<Json> diagnosticsFile(const QString& folder, const char* name) {
  QFile file(folder + u'/' + QString::fromLatin1(DiagnosticJournalStore::kFolderName) + u'/' +
             QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::optional<Json> read = json::tryParse(file.readAll().toStdString());
  // Valid JSON that is no object, such as a bare list, counts as damaged too, so callers can ask
  // for keys straight away.
  if (!read || !read->is_object()) return std::nullopt;
  return read;
}

AppSwitch* bypassSwitch(Program& run) {
  return run.user().find<AppSwitch>(QStringLiteral("vpn-settings-russia-bypass-toggle-switch"));
}

}  // namespace

QStringList journalOnDisk(const QString& folder) {
  QStringList out;
  const std::optional<Json> journal = diagnosticsFile(folder, DiagnosticJournalStore::kJournalFile);
  if (!journal || !journal->contains("events")) return out;
  for (const Json& event : (*journal)["events"]) {
    // One entry reads like "api_request/failed". A field that is missing leaves its side empty, as
    // in "api_request/".
    out << QString::fromStdString(event.value("name", std::string())) + u'/' +
               QString::fromStdString(event.value("outcome", std::string()));
  }
  return out;
}

bool reportQueuedOnDisk(const QString& folder) {
  const std::optional<Json> queue = diagnosticsFile(folder, DiagnosticJournalStore::kQueueFile);
  return queue && queue->contains("entries") && !(*queue)["entries"].empty();
}

QString reportNumber(Program& run) { return run.textOf(QStringLiteral("diagnostics-report-number")); }

void expectKept(Walk& w) {
  World& world = w.world;
  const Shown& shown = w.shown;
  // The watch and the program end before the disk is read, so what is checked is what outlives the
  // program.
  world.watch.end();
  world.endProgram();
  const QStringList journal = journalOnDisk(world.computer.folder());
  for (const QString& event : shown.journaled) {
    // Compared by prefix: "diagnostic_check/" accepts any outcome of that event, while
    // "api_request/failed" asks for that outcome.
    EXPECT_TRUE(std::any_of(journal.begin(), journal.end(), [&](const QString& kept) { return kept.startsWith(event); }))
        << "the journal lost its " << event.toStdString() << " event; it holds "
        << journal.join(QStringLiteral(", ")).toStdString();
  }
  if (shown.reportKept) {
    EXPECT_TRUE(reportQueuedOnDisk(world.computer.folder())) << "the report kept for later was lost";
  }
  // The checks of the disk above hold for each walk; a second start is worth its time only when an
  // account or the road has something to look for.
  if (!shown.signedIn && !shown.signedOut && !world.road.atNextStart) return;
  Service& service = world.service;
  // Taken before the second start, so that a greater count further down can only come from
  // requests made after this point.
  const std::size_t accessAsked = service.count("GET", "/me/access");
  // The next start runs without the sweep's faults, and the tunnel's plug-in of its own.
  ProgramOptions options = world.options();
  options.realPlugin = nullptr;
  options.watch = nullptr;
  Program again(world.computer, options);
  again.start();
  // Any of the three first pages ends the wait, so a wrong one is reported by its own check below
  // and not as a timeout. The ASSERT macros return from the function, which therefore has to stay
  // void.
  ASSERT_TRUE(again.waitUntil([&] {
    return again.sees(QStringLiteral("vpn-home-screen")) || again.sees(QStringLiteral("login_screen")) ||
           again.sees(QStringLiteral("force-update"));
  }));
  if (shown.signedOut) {
    EXPECT_TRUE(again.sees(QStringLiteral("login_screen"))) << "the account signed out of came back";
    EXPECT_EQ(testsupport::waitTask(again.services().tokenStorage().readAccountId()), std::nullopt)
        << "the account signed out of left its data";
    EXPECT_EQ(testsupport::waitTask(again.services().tokenStorage().readAccessCacheJson()), std::nullopt)
        << "the account signed out of left its cached access";
  } else if (shown.signedIn) {
    ASSERT_TRUE(again.sees(QStringLiteral("vpn-home-screen"))) << "the signed-in session was lost";
  }
  if (shown.rememberedServer) {
    // Home restores it at its start; the smart resolution may then show another as its hint, so
    // the store is what says it was kept.
    EXPECT_EQ(again.services().preferences().getInt(QString::fromLatin1(VpnHomeController::kSmartServerKey)),
              shown.rememberedServer)
        << "the remembered server was lost";
  }
  // This tests whether a setting was noted, not its value: a bypass saved as off is checked as
  // well.
  if (shown.bypass) {
    ASSERT_TRUE(again.click(QStringLiteral("vpn-home-settings-button")));
    EXPECT_TRUE(again.waitUntil([&] {
      AppSwitch* toggle = bypassSwitch(again);
      return toggle != nullptr && toggle->isEnabled() && toggle->isChecked() == *shown.bypass;
    })) << "the setting the screen showed as saved was lost";
    // Back to home, because the checks that follow begin with home's profile button.
    ASSERT_TRUE(again.click(QStringLiteral("vpn-settings-screen-back")));
    ASSERT_TRUE(again.waitUntil([&] { return again.onPage(QStringLiteral("vpn-home-screen")); }));
  }
  if (shown.purchased) {
    // The access is the service's: where the disk kept the one before, the start asks for it, and
    // the profile shows the record home holds when it opens.
    ASSERT_TRUE(again.waitUntil([&] { return service.count("GET", "/me/access") > accessAsked && service.quiet(); }));
    ASSERT_TRUE(again.click(QStringLiteral("vpn-home-profile-button")));
    EXPECT_TRUE(again.waitUntil(
        [&] { return again.textOf(QStringLiteral("profile-access-title")) == profileTexts(again).subscription; },
        kStepLimit, QStringLiteral("the access bought")))
        << "the access bought was lost";
    ASSERT_TRUE(again.click(QStringLiteral("profile-back")));
    ASSERT_TRUE(again.waitUntil([&] { return again.onPage(QStringLiteral("vpn-home-screen")); }));
  }
  // Stands last of the screen checks, as it leaves the support screen open and does not return to
  // home.
  if (shown.reportNumber) {
    ASSERT_TRUE(again.click(QStringLiteral("vpn-home-profile-button")));
    ASSERT_TRUE(again.click(QStringLiteral("profile-support-tile")));
    EXPECT_TRUE(again.waitUntil([&] { return reportNumber(again) == *shown.reportNumber; }))
        << "the number of the report sent was lost";
  }
  // A failed ASSERT above has already returned; this also covers a fatal failure recorded earlier
  // in the same test, after which the road's own check would tell nothing new.
  if (world.road.atNextStart && !::testing::Test::HasFatalFailure()) world.road.atNextStart(w, again);
}

}  // namespace tovrin::roads
