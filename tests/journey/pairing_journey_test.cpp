// Pairing as the mounted client meets it: sign-in with QR from the login screen approved by a
// phone that holds the account, a pairing link opened on a signed-out computer, and an approval
// link opened on a signed-in one. The phone speaks to the development backend's routes directly.
#include "client_run.h"

#include "common/async/guarded.h"
#include "common/json/json.h"
#include "feature/app/links/app_link_handler.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "widgets/snack_bar.h"

namespace tovrin::journey {
namespace {

// A signed-in phone of its own account.
class Phone {
 public:
  explicit Phone(Machine& machine) : routes_(machine.backend()->routes()) {
    const Json answer = call("POST", "/auth/device/login",
                             Json{{"uid", "phone-1"}, {"platform", "android"}, {"model", "Phone"}});
    token_ = answer.at("data").at("token").get<std::string>();
  }

  // The answer's JSON; a failed call fails the test.
  Json call(const std::string& method, const std::string& path, const Json& body, const std::string& pairing = {}) {
    devbackend::HttpRequest request;
    request.method = method;
    request.path = std::string(devbackend::DevBackend::kApiPrefix) + path;
    request.body = body.dump();
    request.headers.push_back({"Content-Type", "application/json"});
    if (!token_.empty()) request.headers.push_back({"Authorization", "Bearer " + token_});
    if (!pairing.empty()) request.headers.push_back({"X-Pairing-Token", pairing});
    const devbackend::HttpResponse response = routes_.handle(request);
    EXPECT_LT(response.status, 300) << path << " " << response.body;
    return json::parse(response.body.empty() ? "{}" : response.body);
  }

 private:
  devbackend::DevBackend& routes_;
  std::string token_;
};

TEST(PairingJourney, QrSignInFromTheLoginScreenIsApprovedByThePhonesCodeAndReachesHome) {
  Machine machine;
  ClientRun run(machine);
  run.start();
  ASSERT_TRUE(run.driver().click(QStringLiteral("login_qr_button")));
  ASSERT_NE(run.driver().waitFor(QStringLiteral("qr-image")), nullptr);
  // "Code: 123456" in the system's language.
  const QString shown = run.driver().textOf(QStringLiteral("qr-short-code-text"));
  const QString code = shown.right(6);
  ASSERT_EQ(code.size(), 6) << shown.toStdString();

  Phone phone(machine);
  phone.call("POST", "/me/devices/pairings/approve-by-code", Json{{"short_code", code.toStdString()}});
  // The next poll brings the session; the login screen goes on to home.
  auto* home = run.driver().waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(run.driver().waitUntil(
      [&] { return run.driver().find(QStringLiteral("device-pairing-qr-screen")) == nullptr; }));
  EXPECT_TRUE(run.driver().waitUntil([&] { return home->view().hasServers; }));
}

TEST(PairingJourney, ClientClosedWithTheQrPageOpenEndsCleanly) {
  Machine machine;
  ClientRun run(machine);
  run.start();
  ASSERT_TRUE(run.driver().click(QStringLiteral("login_qr_button")));
  ASSERT_NE(run.driver().waitFor(QStringLiteral("qr-image")), nullptr);
  // The login screen's wait for the QR page ends while the client goes (the sanitizer watches).
}

TEST(PairingJourney, PairingLinkSignsTheComputerInOnlyAfterItsYes) {
  Machine machine;
  ClientRun run(machine);
  run.start();
  ASSERT_NE(run.driver().waitFor(QStringLiteral("login_screen")), nullptr);
  Phone phone(machine);
  const Json created = phone.call("POST", "/me/devices/pairings", Json::object());
  const QUrl link(QString::fromStdString(created.at("data").at("link_url").get<std::string>()));

  // Declined: nothing changes.
  spawnGuarded(run.root().app()->linkHandler().handleUri(link));
  ASSERT_TRUE(run.driver().click(QStringLiteral("link-confirm-cancel")));
  QTest::qWait(300);
  EXPECT_NE(run.driver().find(QStringLiteral("login_screen")), nullptr);
  EXPECT_FALSE(testsupport::waitTask(run.root().services().tokenStorage().readToken()));

  spawnGuarded(run.root().app()->linkHandler().handleUri(link));
  ASSERT_TRUE(run.driver().click(QStringLiteral("link-confirm-accept")));
  auto* home = run.driver().waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  // The account's catalog arrives, and with it the work the sign-in started ends.
  EXPECT_TRUE(run.driver().waitUntil([&] { return home->view().hasServers; }));
}

TEST(PairingJourney, ApprovalLinkOnASignedInComputerLetsTheOtherDeviceIn) {
  Machine machine;
  ClientRun run(machine);
  run.start();
  run.signInAsGuest(QStringLiteral("Ada"));
  ASSERT_NE(run.driver().waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen")), nullptr);

  // Another, signed-out device shows its pairing; its link reaches this computer.
  devbackend::HttpRequest create;
  create.method = "POST";
  create.path = std::string(devbackend::DevBackend::kApiPrefix) + "/auth/device/pairings";
  create.body = Json{{"uid", "tablet-1"}, {"platform", "android"}, {"model", "Tablet"}}.dump();
  const Json created = json::parse(machine.backend()->routes().handle(create).body);
  const std::string token = created.at("data").at("token").get<std::string>();
  const QUrl link(QString::fromStdString(created.at("data").at("link_url").get<std::string>()));

  spawnGuarded(run.root().app()->linkHandler().handleUri(link));
  ASSERT_TRUE(run.driver().click(QStringLiteral("link-confirm-accept")));
  devbackend::HttpRequest status;
  status.method = "GET";
  status.path = std::string(devbackend::DevBackend::kApiPrefix) + "/auth/device/pairings/status";
  status.headers.push_back({"X-Pairing-Token", token});
  EXPECT_TRUE(run.driver().waitUntil([&] {
    const Json answer = json::parse(machine.backend()->routes().handle(status).body);
    return answer.at("data").value("status", "") == "approved";
  }));
  // This computer says so once its request has its answer.
  EXPECT_TRUE(run.driver().waitUntil([&] {
    CustomSnackBar* bar = run.navigator().messenger().current();
    return bar != nullptr && bar->kind() == AppSnackKind::success;
  }));
}

}  // namespace
}  // namespace tovrin::journey
