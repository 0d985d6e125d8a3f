// Pairing as the mounted client meets it: sign-in with QR from the login screen approved by a
// phone that holds the account, a pairing link opened on a signed-out computer, an approval link
// opened on a signed-in one, and two computers of this program, one adding the other by its code.
// The phone speaks to the development backend's routes directly.
#include "road.h"

#include "data/services/access_update_service.h"
#include "di/repository_factory.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "support/wait_task.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

#include <QLabel>

namespace tovrin::roads {
namespace {

TEST(PairingRoads, QrSignInFromTheLoginScreenIsApprovedByThePhonesCodeAndReachesHome) {
  Service service;
  Computer computer(service);
  Program run(computer);
  run.start();
  ASSERT_TRUE(run.click(QStringLiteral("login_qr_button")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("qr-image")));
  // "Code: 123456" in the system's language.
  const QString shown = run.textOf(QStringLiteral("qr-short-code-text"));
  const QString code = shown.right(6);
  ASSERT_EQ(code.size(), 6) << shown.toStdString();

  Phone phone(service);
  phone.call("POST", "/me/devices/pairings/approve-by-code", Json{{"short_code", code.toStdString()}});
  // The next poll brings the session; the login screen goes on to home.
  auto* home = run.waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(run.waitGone(QStringLiteral("device-pairing-qr-screen")));
  EXPECT_TRUE(run.waitUntil([&] { return home->view().hasServers; }));
}

// Two programs share one screen here: what only one of them shows is looked up in its own window.
QString textIn(Program& run, const QString& name) {
  auto* label = run.window().findChild<QLabel*>(name);
  return label != nullptr ? label->text() : QString();
}

TEST(PairingRoads, ASignedInComputerAddsAnotherByTheCodeItShowsAndBothShareTheAccount) {
  Service service;
  Computer mine(service);
  Computer other(service);
  Program first(mine);
  ASSERT_TRUE(first.startAtHomeAsGuest(QStringLiteral("Ada")));

  // The other computer asks to sign in with a QR code and shows its short code.
  Program second(other);
  second.start();
  ASSERT_TRUE(second.waitUntil([&] { return second.window().findChild<QWidget*>(QStringLiteral("login_screen")) != nullptr; }));
  ASSERT_TRUE(second.click(QStringLiteral("login_qr_button")));
  ASSERT_TRUE(second.waitUntil([&] { return textIn(second, QStringLiteral("qr-short-code-text")).size() >= 6; }));
  // "Code: 123456" in the system's language.
  const QString code = textIn(second, QStringLiteral("qr-short-code-text")).right(6);

  // On the first computer: profile, devices, add a device, enter the code.
  ASSERT_TRUE(first.click(QStringLiteral("vpn-home-profile-button")));
  ASSERT_TRUE(first.click(QStringLiteral("profile-devices-tile")));
  ASSERT_TRUE(first.click(QStringLiteral("profile-devices-add")));
  ASSERT_TRUE(first.click(QStringLiteral("device-add-scan")));
  ASSERT_TRUE(first.type(QStringLiteral("device-pairing-code-field"), code));
  ASSERT_TRUE(first.waitGone(QStringLiteral("device-pairing-scan-screen")));
  EXPECT_EQ(service.count("POST", "/me/devices/pairings/approve-by-code"), 1u);

  // The other computer's next poll brings it home, into the same account.
  ASSERT_TRUE(second.waitUntil([&] { return second.onPage(QStringLiteral("vpn-home-screen")); }));
  ASSERT_TRUE(second.click(QStringLiteral("vpn-home-profile-button")));
  ASSERT_TRUE(second.waitUntil([&] { return second.onPage(QStringLiteral("profile-screen")); }));
  EXPECT_TRUE(second.waitUntil([&] { return textIn(second, QStringLiteral("profile-display-name")) == QStringLiteral("Ada"); }))
      << textIn(second, QStringLiteral("profile-display-name")).toStdString();
  EXPECT_EQ(service.count("POST", "/auth/device/login"), 1u) << "the other computer made no account of its own";
}

TEST(PairingRoads, ClientClosedWithTheQrPageOpenEndsCleanly) {
  Service service;
  Computer computer(service);
  Program run(computer);
  run.start();
  ASSERT_TRUE(run.click(QStringLiteral("login_qr_button")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("qr-image")));
  // The login screen's wait for the QR page ends while the client goes (the sanitizer watches).
}

TEST(PairingRoads, PairingLinkSignsTheComputerInOnlyAfterItsYes) {
  Service service;
  Computer computer(service);
  Program run(computer);
  run.start();
  ASSERT_TRUE(run.waitFor(QStringLiteral("login_screen")));
  Phone phone(service);
  const Json created = phone.call("POST", "/me/devices/pairings", Json::object());
  const QUrl link(QString::fromStdString(created.at("data").at("link_url").get<std::string>()));

  // Declined: nothing changes.
  run.openLink(link.toString());
  ASSERT_TRUE(run.click(QStringLiteral("link-confirm-cancel")));
  QTest::qWait(300);
  EXPECT_TRUE(run.sees(QStringLiteral("login_screen")));
  EXPECT_FALSE(testsupport::waitTask(run.services().tokenStorage().readToken()));

  // The paired account's access reaches whoever shows access.
  int accessUpdates = 0;
  auto listening = run.root().repositories()->accessUpdates().stream().listen(
      [&accessUpdates](const MobileAccess&) { ++accessUpdates; }, [](std::exception_ptr) {});
  run.openLink(link.toString());
  ASSERT_TRUE(run.click(QStringLiteral("link-confirm-accept")));
  EXPECT_TRUE(run.waitUntil([&] { return accessUpdates == 1; }));
  auto* home = run.waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  // The account's catalog arrives, and with it the work the sign-in started ends.
  EXPECT_TRUE(run.waitUntil([&] { return home->view().hasServers; }));
}

TEST(PairingRoads, ApprovalLinkOnASignedInComputerLetsTheOtherDeviceIn) {
  Service service;
  Computer computer(service);
  Program run(computer);
  ASSERT_TRUE(run.startAtHomeAsGuest(QStringLiteral("Ada")));

  // Another, signed-out device shows its pairing; its link reaches this computer.
  devbackend::HttpRequest create;
  create.method = "POST";
  create.path = std::string(devbackend::DevBackend::kApiPrefix) + "/auth/device/pairings";
  create.body = Json{{"uid", "tablet-1"}, {"platform", "android"}, {"model", "Tablet"}}.dump();
  const Json created = json::parse(service.routes().handle(create).body);
  const std::string token = created.at("data").at("token").get<std::string>();
  const QUrl link(QString::fromStdString(created.at("data").at("link_url").get<std::string>()));

  run.openLink(link.toString());
  ASSERT_TRUE(run.click(QStringLiteral("link-confirm-accept")));
  devbackend::HttpRequest status;
  status.method = "GET";
  status.path = std::string(devbackend::DevBackend::kApiPrefix) + "/auth/device/pairings/status";
  status.headers.push_back({"X-Pairing-Token", token});
  EXPECT_TRUE(run.waitUntil([&] {
    const Json answer = json::parse(service.routes().handle(status).body);
    return answer.at("data").value("status", "") == "approved";
  }));
  // This computer says so once its request has its answer.
  EXPECT_TRUE(run.waitUntil([&] {
    CustomSnackBar* bar = run.navigator().messenger().current();
    return bar != nullptr && bar->kind() == AppSnackKind::success;
  }));
}

}  // namespace
}  // namespace tovrin::roads
