// Sign-in over the assembled program: as a guest, with e-mail codes as the service mails them,
// with Telegram through the browser, signing out and in again, and sign-ins that the rest of the
// program interrupts (a newer configuration, a dismissed sheet).
#include "road_table.h"
#include "steps.h"

#include "data/repository/token_storage.h"
#include "feature/login/login_screen.h"
#include "feature/profile/profile_screen.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "support/wait_task.h"

#include <QAbstractButton>
#include <QPointer>

#include <cerrno>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

constexpr char kAddress[] = "ann@mail.test";
// Longer than the service makes an address wait between two codes.
constexpr auto kWaitBeforeAnotherCode = 1min;

bool homeShows(Walk& w) { return w.run().sees(QStringLiteral("vpn-home-screen")); }

// A guest from the first start: home replaces the login screen and lists the catalog synced
// after the sign-in.
bool guestSignIn(Walk& w) {
  if (!w.start(QStringLiteral("login_screen"))) return false;
  ROAD_CHECK(w) {
    EXPECT_FALSE(w.run().sees(QStringLiteral("placeholder-login")));
    // The route's configuration read goes out on the connection its pairing match left open; the
    // bootstrap refresh the read starts without waiting does not take it first.
    const std::vector<int> matches = w.service().clientPorts("POST", "/auth/device/pairings/match");
    const std::vector<int> reads = w.service().clientPorts("GET", "/config");
    EXPECT_FALSE(matches.empty());
    EXPECT_FALSE(reads.empty());
    if (!matches.empty() && !reads.empty()) {
      EXPECT_EQ(reads.front(), matches.front());
    }
  }
  if (!signInAsGuest(w, QStringLiteral("Ada"))) return false;
  w.shown.signedIn = true;
  Program& run = w.run();
  ROAD_CHECK(w) EXPECT_EQ(run.navigator().depth(), 1) << "home replaced the root page: nothing to go back to";
  if (!w.see(QStringLiteral("home with its servers"), [&run] { return homeListsServers(run); })) return false;
  ROAD_CHECK(w) {
    EXPECT_TRUE(run.waitGone(QStringLiteral("login_screen")));
    EXPECT_EQ(w.service().count("POST", "/auth/device/login"), 1u);
  }
  return true;
}

// Signed in: the next start goes straight home, with no new account. Stopped before home (the
// program said why): the sign-in left nothing behind, and the next start asks again.
void guestAtNextStart(Walk& w, Program& again) {
  if (!w.shown.signedIn) {
    EXPECT_TRUE(again.sees(QStringLiteral("login_screen"))) << "a sign-in the program said had failed came back";
    EXPECT_FALSE(testsupport::waitTask(again.services().tokenStorage().readAuthSession()).has_value())
        << "a sign-in the program said had failed kept its session";
    return;
  }
  auto* home = again.waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(again.sees(QStringLiteral("login_screen")));
  EXPECT_TRUE(again.waitUntil([&] { return home->view().hasServers; }));
  EXPECT_EQ(w.service().count("POST", "/auth/device/login"), 1u);
}

// The code the service mailed last, typed into the sheet's cells (a full field is checked at once).
bool typeMailedCode(Walk& w, const std::function<bool()>& done, const QString& what) {
  return w.step(
      what,
      [&w] {
        const QString code = w.service().emailCode(kAddress);
        return w.reachable(QStringLiteral("email_auth_code_field")) && w.run().clear(QStringLiteral("email_auth_code_field")) &&
               w.run().type(QStringLiteral("email_auth_code_field"), code);
      },
      done);
}

// A new account's name, then home.
bool nameTheAccount(Walk& w) {
  return w.enter(QStringLiteral("email_auth_name_input"), QStringLiteral("Ann")) &&
         w.tap(QStringLiteral("email_auth_primary"), [&w] { return homeShows(w); }, QStringLiteral("home"));
}

// From the login screen: the sheet, a code asked for and typed, the name; true at home.
bool signInByEmail(Walk& w) {
  return askForEmailCode(w, QString::fromLatin1(kAddress)) &&
         typeMailedCode(
             w, [&w] { return w.run().sees(QStringLiteral("email_auth_name_input")) || homeShows(w); },
             QStringLiteral("the name or home")) &&
         nameTheAccount(w);
}

bool emailSignIn(Walk& w) {
  const bool home = w.start(QStringLiteral("login_screen")) && signInByEmail(w);
  w.shown.signedIn = home;
  return home;
}

// A wrong code says so and keeps the sheet; a new code once the wait before a resend is over
// signs in.
bool emailCodeWrongThenResent(Walk& w) {
  if (!w.start(QStringLiteral("login_screen")) || !askForEmailCode(w, QString::fromLatin1(kAddress))) return false;
  Program& run = w.run();
  const QString first = w.service().emailCode(kAddress);
  // The mailed code fits the sheet's cells.
  ROAD_CHECK(w) EXPECT_EQ(first.size(), 4) << first.toStdString();
  const QString wrong = first == QStringLiteral("0000") ? QStringLiteral("1111") : QStringLiteral("0000");
  const auto error = [&run] { return !run.textOf(QStringLiteral("email_auth_error")).isEmpty(); };
  if (!w.step(
          QStringLiteral("a wrong code refused"),
          [&w, &run, wrong] {
            return w.reachable(QStringLiteral("email_auth_code_field")) && run.type(QStringLiteral("email_auth_code_field"), wrong);
          },
          error)) {
    return false;
  }
  ROAD_CHECK(w) {
    EXPECT_TRUE(run.sees(QStringLiteral("email_auth_code_field")));
    EXPECT_FALSE(run.sees(QStringLiteral("vpn-home-screen")));
  }
  const auto resendReady = [&run] {
    auto* resend = run.user().find<QAbstractButton>(QStringLiteral("email_auth_resend"));
    return resend != nullptr && resend->isEnabled();
  };
  if (!w.step(
          QStringLiteral("the resend button"),
          [&run, resendReady] { return run.advanceUntil(resendReady, 5min, 1s, QStringLiteral("the resend button")); },
          resendReady)) {
    return false;
  }
  const std::size_t mailed = w.service().count("POST", "/auth/email/code");
  if (!w.tap(QStringLiteral("email_auth_resend"), [&w, mailed] { return w.service().count("POST", "/auth/email/code") > mailed; },
             QStringLiteral("a new code mailed"))) {
    return false;
  }
  ROAD_CHECK(w) {
    EXPECT_EQ(w.service().count("POST", "/auth/email/code"), 2u);
    EXPECT_EQ(w.service().emailCode(kAddress).size(), 4);
  }
  // A new account is asked for its name.
  if (!typeMailedCode(w, [&run] { return run.sees(QStringLiteral("email_auth_name_input")); },
                      QStringLiteral("the name")) ||
      !nameTheAccount(w)) {
    return false;
  }
  w.shown.signedIn = true;
  ROAD_CHECK(w) EXPECT_EQ(w.service().count("POST", "/auth/email/verify"), 2u);
  return true;
}

// The sheet is dismissed while the service checks the code; the service then accepts it. The
// account is signed in, and the login screen goes on to home instead of staying signed out. A
// check that fails leaves the login screen as it was, its roads offered again.
bool emailSheetDismissedWhileTheCodeIsChecked(Walk& w) {
  if (!w.start(QStringLiteral("login_screen")) || !askForEmailCode(w, QString::fromLatin1(kAddress))) return false;
  Program& run = w.run();
  Service& service = w.service();
  const std::size_t checked = service.count("POST", "/auth/email/verify");
  if (!w.step(
          QStringLiteral("the code sent while the service holds it"),
          [&w, &run, &service] {
            service.backend().holdRoute("POST", "/auth/email/verify");
            return w.reachable(QStringLiteral("email_auth_code_field")) &&
                   run.type(QStringLiteral("email_auth_code_field"), service.emailCode(kAddress));
          },
          [&service, checked] { return service.count("POST", "/auth/email/verify") > checked; }) ||
      !w.step(
          QStringLiteral("the sheet dismissed"),
          [&run] { return run.user().pressKey(QStringLiteral("email_auth_sheet"), Qt::Key_Escape); },
          [&run] { return !run.sees(QStringLiteral("email_auth_sheet")); })) {
    return false;
  }
  ROAD_CHECK(w) EXPECT_TRUE(run.sees(QStringLiteral("login_screen")));
  // A check the service fails ends with the sheet gone and nothing said (what it would have said
  // went with the sheet): the login screen offers its roads again, and the user signs in anew.
  const auto signInsOffered = [&run] { return atLogin(run) && !run.sees(QStringLiteral("email_auth_sheet")); };
  if (!w.step(
          QStringLiteral("home once the service accepts the code, or the sign-ins offered again"),
          [&service] {
            service.backend().restoreRoute("POST", "/auth/email/verify");
            return true;
          },
          [&w, signInsOffered] { return homeShows(w) || signInsOffered(); })) {
    return false;
  }
  if (!homeShows(w) && !signInByEmail(w)) return false;
  w.shown.signedIn = true;
  ROAD_CHECK(w) {
    EXPECT_TRUE(run.waitGone(QStringLiteral("login_screen")));
    EXPECT_EQ(service.count("POST", "/auth/email/verify"), 1u);
  }
  return true;
}

// A sign-in the service failed during the refresh: the user sends the name again, and the walk
// goes on where the sign-in is let through.
bool configurationRefreshAgain(Walk& w) {
  w.memo[QStringLiteral("toldBeforeSignIn")] = w.told();
  return sendGuestName(w, QStringLiteral("Ada"));
}

// A new sheet asks the service for a new code, which it refuses for a while after the last one
// (the sheet says to wait): the user waits before the road asks again.
bool anotherCodeAgain(Walk& w) {
  return w.step(
      QStringLiteral("a minute's wait"),
      [&w] {
        w.run().advance(kWaitBeforeAnotherCode);
        return true;
      },
      [] { return true; });
}

// The first start takes the soft update's offer and keeps the configuration; the next one
// starts from it.
bool updateOfferedBefore(World& world) {
  Walk w(world);
  const bool kept = w.start() && w.tap(QStringLiteral("soft_update_update"), [&w] { return atLogin(w.run()); },
                                       QStringLiteral("the login screen")) &&
                    w.see(QStringLiteral("the update's dialog gone"),
                          [&w] { return !w.run().sees(QStringLiteral("soft_update_dialog")); });
  world.endProgram();
  return kept;
}

// Every release changes the configuration's latest version. The background refresh that brings
// it in the middle of a guest sign-in gives the login screen the new values: the same screen
// finishes the sign-in, and the update is not offered a second time.
bool configurationRefreshDuringAGuestSignIn(Walk& w) {
  Service& service = w.service();
  if (!w.step(
          QStringLiteral("the service holds a newer configuration"),
          [&w, &service] {
            w.memo[QStringLiteral("configReads")] = qulonglong(service.count("GET", "/config"));
            service.backend().holdRoute("GET", "/config");
            service.backend().rewriteRoute("GET", "/config", [](devbackend::HttpResponse& response) {
              auto body = nlohmann::ordered_json::parse(response.body);
              body["data"]["latest_version"] = "2.0.1";
              response.body = body.dump();
            });
            return true;
          },
          [] { return true; })) {
    return false;
  }
  const std::size_t configReads = w.memo.value(QStringLiteral("configReads")).toULongLong();
  if (!w.start() || !w.tap(QStringLiteral("soft_update_update"),
                           [&w] { return !w.run().sees(QStringLiteral("soft_update_dialog")); },
                           QStringLiteral("the update's dialog gone")) ||
      !w.see(QStringLiteral("login_screen"))) {
    return false;
  }
  Program& run = w.run();
  QPointer<LoginScreen> login(run.user().find<LoginScreen>(QStringLiteral("login_screen")));
  if (!w.see(QStringLiteral("the configuration asked for"),
             [&service, configReads] { return service.count("GET", "/config") == configReads + 1; }) ||
      !w.step(
          QStringLiteral("the service holds the sign-in"),
          [&w, &service] {
            service.backend().holdRoute("POST", "/auth/device/login");
            w.memo[QStringLiteral("toldBeforeSignIn")] = w.told();
            return true;
          },
          [] { return true; }) ||
      !sendGuestName(w, QStringLiteral("Ada"))) {
    return false;
  }
  // The newer configuration lands while the sign-in is on the wire. A refresh that failed changes
  // nothing and says nothing: the screen keeps the configuration it started from.
  if (!w.step(
          QStringLiteral("the login screen with the newer version"),
          [&service] {
            service.backend().releaseRoute("GET", "/config");
            return true;
          },
          [&w, &login] {
            const bool refreshFailed = w.world.watch.failedRequest(QStringLiteral("GET /config"));
            const QString version = QString::fromLatin1(refreshFailed ? "2.0.0" : "2.0.1");
            return login && login->controller().inputs().updateVersion == std::optional<QString>(version);
          })) {
    return false;
  }
  ROAD_CHECK(w) EXPECT_EQ(run.user().find<LoginScreen>(QStringLiteral("login_screen")), login.data());
  if (!w.step(
          QStringLiteral("home"),
          [&w, &service] {
            // A sign-in the service failed said so already, while the configuration landed.
            if (w.told() > w.memo.value(QStringLiteral("toldBeforeSignIn")).toInt()) return false;
            service.backend().releaseRoute("POST", "/auth/device/login");
            return true;
          },
          [&w] { return homeShows(w); })) {
    return false;
  }
  w.shown.signedIn = true;
  ROAD_CHECK(w) {
    EXPECT_FALSE(run.sees(QStringLiteral("soft_update_dialog")));
    EXPECT_EQ(run.browser().launched.size(), 1);
  }
  service.backend().restoreRoute("GET", "/config");
  service.backend().restoreRoute("POST", "/auth/device/login");
  return true;
}

// A new guest's sign-in the service failed: the user gives the name again.
bool newGuestAgain(Walk& w) { return guestNameAgain(w, QStringLiteral("Bob")); }

// Signing out leads to the login screen, and the next sign-in is a new guest.
bool signOutThenANewGuest(Walk& w) {
  Program& run = w.run();
  if (!openProfile(w) || !signOutFromProfile(w) ||
      !w.see(QStringLiteral("home gone"), [&run] { return !run.sees(QStringLiteral("vpn-home-screen")); }) ||
      !signInAsGuest(w, QStringLiteral("Bob"))) {
    return false;
  }
  w.shown.signedIn = true;
  w.shown.signedOut = false;
  ROAD_CHECK(w) EXPECT_EQ(run.navigator().depth(), 1);
  if (!openProfile(w)) return false;
  ROAD_CHECK(w) {
    EXPECT_EQ(run.textOf(QStringLiteral("profile-display-name")), "Bob");
    EXPECT_EQ(w.service().count("POST", "/auth/device/login"), 2u);
  }
  return true;
}

// The login screen's Telegram button, the consent if asked, and the service's Telegram page in
// the browser.
bool openTelegramPage(Walk& w) {
  Program& run = w.run();
  const QString pages = QStringLiteral("telegram pages");
  const auto pageOpened = [&w, &run, pages] {
    return run.sees(QStringLiteral("telegram_auth_screen")) &&
           run.browser().launched.size() > w.memo.value(pages).toLongLong();
  };
  // The page comes (or the sign-in fails) right after the consent: one step waits for both.
  return w.step(
             QStringLiteral("the consent or the Telegram page"),
             [&w, &run, pages] {
               w.memo[pages] = qlonglong(run.browser().launched.size());
               return w.reachable(QStringLiteral("login_telegram_button")) &&
                      run.click(QStringLiteral("login_telegram_button"));
             },
             [&run, pageOpened] { return run.sees(QStringLiteral("consent_privacy")) || pageOpened(); }) &&
         consent(w, pageOpened);
}

// A Telegram sign-in that failed offers no retry of its own: the user cancels it and presses the
// login screen's Telegram button again, which opens a new session's page.
bool telegramSignInAgain(Walk& w) {
  // A failure elsewhere (a login screen that could not read the configuration) is tried again as
  // the walk goes on.
  if (!w.run().sees(QStringLiteral("telegram_auth_screen"))) return true;
  return w.tap(QStringLiteral("telegram_auth_cancel"), [&w] { return atLogin(w.run()); }, QStringLiteral("the login screen")) &&
         openTelegramPage(w);
}

// The login screen's Telegram button opens the service's Telegram page in the browser; the
// user confirms there, and the program signs in.
bool telegramSignIn(Walk& w) {
  Program& run = w.run();
  if (!w.start(QStringLiteral("login_screen")) || !openTelegramPage(w)) return false;
  const QUrl page = run.browser().launched.back();
  ROAD_CHECK(w) EXPECT_TRUE(page.path().startsWith(QStringLiteral("/dev/telegram/"))) << page.toString().toStdString();
  if (!w.step(
          QStringLiteral("home once the user confirmed in Telegram"),
          [&w, page] { return confirmTelegramOn(w.service(), page); }, [&w] { return homeShows(w); })) {
    return false;
  }
  w.shown.signedIn = true;
  ROAD_CHECK(w) {
    EXPECT_TRUE(run.waitGone(QStringLiteral("telegram_auth_screen")));
    EXPECT_EQ(w.service().count("POST", "/auth/telegram/guest-sessions"), 1u);
  }
  // The account is the one Telegram named.
  if (!openProfile(w)) return false;
  ROAD_CHECK(w) EXPECT_EQ(run.textOf(QStringLiteral("profile-display-name")), QStringLiteral("Telegram tester"));
  return true;
}

// The disk already refuses writes (full: ENOSPC, read-only: EROFS) when the program starts: the
// login screen still comes, and "Continue as guest" says that the disk failed instead of ending
// without a word.
template <int kError>
bool guestSignInOnADiskThatRefuses(Walk& w) {
  if (!w.step(
          QStringLiteral("the disk refusing writes from the start"), [&w] { diskRefusesWrites(w, kError); return true; },
          [] { return true; }) ||
      !w.start(QStringLiteral("login_screen"))) {
    return false;
  }
  // The sign-in stops where the disk is needed, with its message.
  (void)signInAsGuest(w, QStringLiteral("Ada"));
  const bool told = w.see(QStringLiteral("a word that the disk failed"), [&w] { return toldOfTheDisk(w); });
  ROAD_CHECK(w) EXPECT_FALSE(w.run().sees(QStringLiteral("vpn-home-screen"))) << "signed in with nowhere to keep the account";
  w.world.disk.clearFaults();
  return told;
}

}  // namespace

void addSignInRoads(std::vector<Road>& table) {
  table.push_back(
      {.name = "GuestSignIn", .walk = guestSignIn, .atNextStart = guestAtNextStart, .again = guestSignInAgain});
  table.push_back({.name = "EmailSignIn", .walk = emailSignIn});
  table.push_back({.name = "EmailCodeWrongThenResent", .walk = emailCodeWrongThenResent});
  table.push_back({.name = "EmailSheetDismissedWhileTheCodeIsChecked",
                   .walk = emailSheetDismissedWhileTheCodeIsChecked,
                   .again = anotherCodeAgain});
  table.push_back({.name = "ConfigurationRefreshDuringAGuestSignIn",
                   .service = {.latestVersion = "2.0.0"},
                   .before = updateOfferedBefore,
                   .walk = configurationRefreshDuringAGuestSignIn,
                   .again = configurationRefreshAgain});
  table.push_back({.name = "SignOutThenANewGuest", .setUp = toHome, .walk = signOutThenANewGuest, .again = newGuestAgain});
  table.push_back({.name = "TelegramSignIn", .walk = telegramSignIn, .again = telegramSignInAgain});
  table.push_back({.name = "GuestSignInOnAFullDisk", .walk = guestSignInOnADiskThatRefuses<ENOSPC>});
  table.push_back({.name = "GuestSignInOnAReadOnlyDisk", .walk = guestSignInOnADiskThatRefuses<EROFS>});
}

}  // namespace tovrin::roads
