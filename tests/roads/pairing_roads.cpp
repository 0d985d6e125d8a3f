// Pairing as the mounted client meets it: sign-in with QR from the login screen approved by a
// phone that holds the account, a pairing link opened on a signed-out computer, an approval link
// opened on a signed-in one, and two computers of this program, one adding the other by its code.
// The phone speaks to the development backend's routes directly.
#include "road_table.h"
#include "steps.h"

#include "data/repository/token_storage.h"
#include "data/services/access_update_service.h"
#include "di/repository_factory.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "support/wait_task.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

#include <QLabel>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

// The six digits the QR page shows ("Code: 123456" in the system's language); empty while it
// shows none.
QString shownCode(Program& run) {
  if (!run.sees(QStringLiteral("qr-short-code-text"))) return {};
  const QString digits = run.textOf(QStringLiteral("qr-short-code-text")).right(6);
  return digits.size() == 6 && digits.toUInt() > 0 ? digits : QString();
}

// What asks for a QR code: the page's own retry where it could not make one (the road taken
// again), else the login screen's QR button.
QString qrCodeButton(Program& run) {
  return run.sees(QStringLiteral("qr-retry")) ? QStringLiteral("qr-retry") : QStringLiteral("login_qr_button");
}

// The phone approves the code the page shows, each pairing once.
bool phoneApproves(Walk& w, const QString& code) {
  QStringList approved = w.memo.value(QStringLiteral("approved")).toStringList();
  if (approved.contains(code)) return true;
  Phone phone(w.service());
  if (!phone.approveCode(code)) return false;
  approved << code;
  w.memo[QStringLiteral("approved")] = approved;
  return true;
}

bool qrSignIn(Walk& w) {
  Program& run = w.run();
  if (!w.start(QStringLiteral("login_screen")) ||
      !w.tap(QStringLiteral("login_qr_button"),
             [&run] { return run.sees(QStringLiteral("qr-image")) && !shownCode(run).isEmpty(); },
             QStringLiteral("the QR code and its short code")) ||
      // Home's list is part of the step: what home says about it comes as home does, and a step
      // begun after it would wait for a word already said.
      !w.step(
          QStringLiteral("home with its servers once the phone approved the code"),
          [&w, &run] { return phoneApproves(w, shownCode(run)); }, [&run] { return homeListsServers(run); })) {
    return false;
  }
  w.shown.signedIn = true;
  ROAD_CHECK(w) EXPECT_TRUE(run.waitGone(QStringLiteral("device-pairing-qr-screen")));
  ROAD_CHECK(w) EXPECT_EQ(w.memo.value(QStringLiteral("approved")).toStringList().size(), 1);
  return true;
}

// Tried again: a new code where the page offers one (or the login screen's QR button again).
// Home that could not fetch its list said so; its connect fetches the list first, as a user
// told to try again would press it. Signed in on an account whose access the login screen
// found nothing for, the screen stays, and the next start, finding the session, checks again.
bool qrSignInAgain(Walk& w) {
  Program& run = w.run();
  const auto home = [&run] { return run.sees(QStringLiteral("vpn-home-screen")); };
  const auto codeOrHome = [&run, home] { return home() || !shownCode(run).isEmpty(); };
  if (home()) return homeListsServers(run) || connectFromHome(w);
  if (shownCode(run).isEmpty()) {
    if (!w.tap(qrCodeButton(run), codeOrHome, QStringLiteral("a new code"))) return false;
  }
  if (home()) return true;
  const auto backAtLogin = [&run] { return atLogin(run) && !run.sees(QStringLiteral("device-pairing-qr-screen")); };
  const bool stepped = w.step(
      QStringLiteral("home once the phone approved the code"), [&w, &run] { return phoneApproves(w, shownCode(run)); },
      [home, backAtLogin] { return home() || backAtLogin(); });
  if (stepped && !home()) {
    const std::optional<QString> token = testsupport::waitTask(run.services().tokenStorage().readToken());
    w.shown.nextStart = token && !token->isEmpty();
  }
  w.shown.signedIn = home();
  return home();
}

// Two programs share one screen here: what only one of them shows is looked up in its own window.
QString textIn(Program& run, const QString& name) {
  auto* label = run.window().findChild<QLabel*>(name);
  return label != nullptr ? label->text() : QString();
}

// A signed-in computer adds another by the code the other shows, and both share the account.
bool twoComputers(Walk& w) {
  Program& first = w.run();
  Program& second = w.world.otherProgram();
  // The other computer asks to sign in with a QR code and shows its short code.
  if (!w.step(
          QStringLiteral("the other computer's login screen"), [&second] {
            second.start();
            return true;
          },
          [&second] { return second.window().findChild<QWidget*>(QStringLiteral("login_screen")) != nullptr; }) ||
      !w.step(
          QStringLiteral("the other computer's code"),
          // Taken again over a QR page that could not make a code: its own retry.
          [&second] { return second.click(qrCodeButton(second)); },
          [&second] { return textIn(second, QStringLiteral("qr-short-code-text")).size() >= 6; })) {
    return false;
  }
  const QString code = textIn(second, QStringLiteral("qr-short-code-text")).right(6);
  const std::size_t approvals = w.service().count("POST", "/me/devices/pairings/approve-by-code");
  // On the first computer: profile, devices, add a device, enter the code.
  if (!openProfile(w) ||
      !w.see(QStringLiteral("the profile's devices"), [&first] { return first.canClick(QStringLiteral("profile-devices-tile")); }) ||
      !w.tap(QStringLiteral("profile-devices-tile"), [&first] { return first.canClick(QStringLiteral("profile-devices-add")); },
             QStringLiteral("the devices sheet")) ||
      !w.tap(QStringLiteral("profile-devices-add"), [&first] { return first.canClick(QStringLiteral("device-add-scan")); },
             QStringLiteral("adding a device")) ||
      !w.tap(QStringLiteral("device-add-scan"), [&first] { return first.sees(QStringLiteral("device-pairing-code-field")); },
             QStringLiteral("the code's field")) ||
      !w.step(
          QStringLiteral("the code approved"),
          [&w, &first, code] {
            return w.reachable(QStringLiteral("device-pairing-code-field")) &&
                   first.type(QStringLiteral("device-pairing-code-field"), code);
          },
          [&w, &first, approvals] {
            return !first.sees(QStringLiteral("device-pairing-scan-screen")) &&
                   w.service().count("POST", "/me/devices/pairings/approve-by-code") > approvals;
          })) {
    return false;
  }
  ROAD_CHECK(w) EXPECT_EQ(w.service().count("POST", "/me/devices/pairings/approve-by-code"), 1u);
  // The other computer's next poll brings it home, into the same account.
  if (!w.see(QStringLiteral("the other computer at home"), [&second] { return second.onPage(QStringLiteral("vpn-home-screen")); }) ||
      !w.step(
          QStringLiteral("the other computer's profile"),
          [&second] { return second.click(QStringLiteral("vpn-home-profile-button")); },
          [&second] { return textIn(second, QStringLiteral("profile-display-name")) == QStringLiteral("Ada"); })) {
    return false;
  }
  ROAD_CHECK(w) EXPECT_EQ(w.service().count("POST", "/auth/device/login"), 1u) << "the other computer made no account of its own";
  return true;
}

// The login screen's wait for the QR page ends while the client goes (the sanitizer watches).
bool clientClosedWithTheQrPageOpen(Walk& w) {
  return w.start(QStringLiteral("login_screen")) &&
         w.step(
             QStringLiteral("the QR code"),
             [&w] {
               const QString button = qrCodeButton(w.run());
               return w.reachable(button) && w.run().click(button);
             },
             [&w] { return w.run().sees(QStringLiteral("qr-image")); });
}

// A pairing the phone made; its link, as the computer would get it.
QString pairingLink(Walk& w) {
  if (!w.memo.contains(QStringLiteral("link"))) {
    Phone phone(w.service());
    const Json created = phone.call("POST", "/me/devices/pairings", Json::object());
    w.memo[QStringLiteral("link")] = QString::fromStdString(created.at("data").at("link_url").get<std::string>());
  }
  return w.memo.value(QStringLiteral("link")).toString();
}

// Whether the program has a session stored.
bool sessionStored(Program& run) {
  const std::optional<QString> token = testsupport::waitTask(run.services().tokenStorage().readToken());
  return token && !token->isEmpty();
}

// A pairing link signs a signed-out computer in only after its yes: declined, nothing changes.
bool pairingLinkSignsInOnlyAfterItsYes(Walk& w) {
  Program& run = w.run();
  if (!w.start(QStringLiteral("login_screen"))) return false;
  const auto confirmShown = [&run] { return run.canClick(QStringLiteral("link-confirm-cancel")); };
  const auto confirmGone = [&run] {
    return !run.sees(QStringLiteral("link-confirm-cancel")) && !run.sees(QStringLiteral("link-confirm-accept"));
  };
  if (!w.step(
          QStringLiteral("the link's question"), [&w, &run] {
            run.openLink(pairingLink(w));
            return true;
          },
          confirmShown) ||
      !w.tap(QStringLiteral("link-confirm-cancel"), confirmGone, QStringLiteral("the question gone"))) {
    return false;
  }
  // Declined: nothing changes once what the answer might have started has landed. A start-up
  // request a sweep holds stays on the service's side; the program gave up on it and shows the
  // login screen meanwhile.
  if (!w.see(QStringLiteral("the login screen, the service settled"), [&w, &run, confirmGone] {
        return run.onPage(QStringLiteral("login_screen")) && confirmGone() && w.service().quietButTheHeld();
      })) {
    return false;
  }
  ROAD_CHECK(w) {
    EXPECT_TRUE(run.sees(QStringLiteral("login_screen")));
    EXPECT_FALSE(sessionStored(run));
  }
  // The paired account's access reaches whoever shows access.
  int accessUpdates = 0;
  auto listening = run.root().repositories()->accessUpdates().stream().listen(
      [&accessUpdates](const MobileAccess&) { ++accessUpdates; }, [](std::exception_ptr) {});
  if (!w.step(
          QStringLiteral("the link's question again"), [&w, &run] {
            run.openLink(pairingLink(w));
            return true;
          },
          [&run] { return run.canClick(QStringLiteral("link-confirm-accept")); }) ||
      !w.tap(QStringLiteral("link-confirm-accept"), [&run] { return run.sees(QStringLiteral("vpn-home-screen")); },
             QStringLiteral("home"))) {
    return false;
  }
  w.shown.signedIn = true;
  ROAD_CHECK(w) EXPECT_TRUE(run.waitUntil([&] { return accessUpdates == 1; }));
  // The account's catalog arrives, and with it the work the sign-in started ends.
  return w.see(QStringLiteral("home with its servers"), [&run] { return homeListsServers(run); });
}

// Another, signed-out device shows its pairing; its link reaches this signed-in computer, which
// lets the other device in.
bool approvalLinkLetsTheOtherDeviceIn(Walk& w) {
  Program& run = w.run();
  Service& service = w.service();
  if (!w.memo.contains(QStringLiteral("token"))) {
    devbackend::HttpRequest create;
    create.method = "POST";
    create.path = std::string(devbackend::DevBackend::kApiPrefix) + "/auth/device/pairings";
    create.body = Json{{"uid", "tablet-1"}, {"platform", "android"}, {"model", "Tablet"}}.dump();
    const Json created = json::parse(service.routes().handle(create).body);
    w.memo[QStringLiteral("token")] = QString::fromStdString(created.at("data").at("token").get<std::string>());
    w.memo[QStringLiteral("link")] = QString::fromStdString(created.at("data").at("link_url").get<std::string>());
  }
  const std::string token = w.memo.value(QStringLiteral("token")).toString().toStdString();
  const auto approved = [&service, token] {
    devbackend::HttpRequest status;
    status.method = "GET";
    status.path = std::string(devbackend::DevBackend::kApiPrefix) + "/auth/device/pairings/status";
    status.headers.push_back({"X-Pairing-Token", token});
    const Json answer = json::parse(service.routes().handle(status).body);
    return answer.at("data").value("status", "") == "approved";
  };
  // This computer says so once its request has its answer.
  const auto saidSo = [&run] {
    CustomSnackBar* bar = run.navigator().messenger().current();
    return bar != nullptr && bar->kind() == AppSnackKind::success;
  };
  return w.step(
             QStringLiteral("the link's question"), [&w, &run] {
               run.openLink(w.memo.value(QStringLiteral("link")).toString());
               return true;
             },
             [&run] { return run.canClick(QStringLiteral("link-confirm-accept")); }) &&
         w.tap(QStringLiteral("link-confirm-accept"), [approved, saidSo] { return approved() && saidSo(); },
               QStringLiteral("the other device approved, and a word saying so"));
}

// A link's question closes with the yes, before its request goes: after a failed request the
// user opens the link again to be asked again, unless what the link was for is done already.
bool linkAskedAgain(Walk& w, bool done) {
  if (done) return true;
  Program& run = w.run();
  const auto asked = [&run] { return run.canClick(QStringLiteral("link-confirm-accept")); };
  return w.step(
      QStringLiteral("the link's question again"),
      [&w, &run, asked] {
        if (!asked()) run.openLink(w.memo.value(QStringLiteral("link")).toString());
        return true;
      },
      asked);
}

bool pairingLinkAgain(Walk& w) { return linkAskedAgain(w, sessionStored(w.run())); }

bool approvalLinkAgain(Walk& w) { return linkAskedAgain(w, false); }

}  // namespace

void addPairingRoads(std::vector<Road>& table) {
  table.push_back({.name = "QrSignIn", .walk = qrSignIn, .again = qrSignInAgain});
  table.push_back({.name = "ClientClosedWithTheQrPageOpen", .walk = clientClosedWithTheQrPageOpen});
  table.push_back(
      {.name = "PairingLinkSignsInOnlyAfterItsYes", .walk = pairingLinkSignsInOnlyAfterItsYes, .again = pairingLinkAgain});
  const Road approval{.name = "ApprovalLinkLetsTheOtherDeviceIn",
                      .setUp = toHome,
                      .walk = approvalLinkLetsTheOtherDeviceIn,
                      .again = approvalLinkAgain};
  table.push_back(approval);
  table.push_back(whileConnected(approval));
  // Two programs on one service: their clocks follow real time.
  table.push_back({.name = "ASignedInComputerAddsAnother", .virtualTime = false, .setUp = toHome, .walk = twoComputers});
}

}  // namespace tovrin::roads
