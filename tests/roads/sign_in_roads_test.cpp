// Sign-in over the assembled program: e-mail codes as the service mails them, signing out and in
// again, and sign-ins that the rest of the program interrupts (a newer configuration, a dismissed
// sheet).
#include "road.h"

#include "feature/login/login_screen.h"
#include "feature/profile/profile_screen.h"
#include "widgets/navigator.h"

#include <QAbstractButton>
#include <QPointer>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

constexpr char kAddress[] = "ann@mail.test";

TEST(SignInRoads, EmailCodeWrongThenResentThenRightSignsIn) {
  Service service;
  Computer computer(service);
  Program run(computer, {.virtualTime = true});
  run.start();
  ASSERT_TRUE(run.askForEmailCode(QString::fromLatin1(kAddress)));
  const QString first = service.emailCode(kAddress);
  // The mailed code fits the sheet's cells.
  ASSERT_EQ(first.size(), 4) << first.toStdString();

  const QString wrong = first == QStringLiteral("0000") ? QStringLiteral("1111") : QStringLiteral("0000");
  ASSERT_TRUE(run.type(QStringLiteral("email_auth_code_field"), wrong));
  ASSERT_TRUE(run.waitUntil([&] { return !run.textOf(QStringLiteral("email_auth_error")).isEmpty(); }));
  EXPECT_TRUE(run.sees(QStringLiteral("email_auth_code_field")));
  EXPECT_FALSE(run.sees(QStringLiteral("vpn-home-screen")));

  // A new code once the wait before a resend is over.
  ASSERT_TRUE(run.advanceUntil(
      [&] {
        auto* resend = run.user().find<QAbstractButton>(QStringLiteral("email_auth_resend"));
        return resend != nullptr && resend->isEnabled();
      },
      5min, 1s, QStringLiteral("the resend button")));
  ASSERT_TRUE(run.click(QStringLiteral("email_auth_resend")));
  ASSERT_TRUE(run.waitUntil([&] { return service.count("POST", "/auth/email/code") == 2; }));
  const QString second = service.emailCode(kAddress);
  ASSERT_EQ(second.size(), 4);

  ASSERT_TRUE(run.clear(QStringLiteral("email_auth_code_field")));
  ASSERT_TRUE(run.type(QStringLiteral("email_auth_code_field"), second));
  // A new account is asked for its name.
  ASSERT_TRUE(run.waitFor(QStringLiteral("email_auth_name_input")));
  ASSERT_TRUE(run.type(QStringLiteral("email_auth_name_input"), QStringLiteral("Ann")));
  ASSERT_TRUE(run.click(QStringLiteral("email_auth_primary")));
  ASSERT_TRUE(run.advanceUntil([&] { return run.sees(QStringLiteral("vpn-home-screen")); }, 10s, 100ms,
                               QStringLiteral("home")));
  EXPECT_EQ(service.count("POST", "/auth/email/verify"), 2u);
}

TEST(SignInRoads, SignOutLeadsToTheLoginScreenAndTheNextSignInIsANewGuest) {
  Service service;
  Computer computer(service);
  Program run(computer);
  ASSERT_TRUE(run.startAtHomeAsGuest(QStringLiteral("Ada")));
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-profile-button")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-screen")));
  ASSERT_TRUE(run.click(QStringLiteral("profile-account-menu-button")));
  ASSERT_TRUE(run.click(QStringLiteral("profile-account-sign-out")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("login_screen")));
  EXPECT_TRUE(run.waitGone(QStringLiteral("vpn-home-screen")));

  run.signInAsGuest(QStringLiteral("Bob"));
  ASSERT_TRUE(run.waitFor(QStringLiteral("vpn-home-screen")));
  EXPECT_EQ(run.navigator().depth(), 1);
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-profile-button")));
  auto* profile = run.waitFor<ProfileScreen>(QStringLiteral("profile-screen"));
  ASSERT_NE(profile, nullptr);
  ASSERT_TRUE(run.waitUntil([&] { return profile->controller().state().profileLoaded; }));
  EXPECT_EQ(run.textOf(QStringLiteral("profile-display-name")), "Bob");
  EXPECT_EQ(service.count("POST", "/auth/device/login"), 2u);
}

// The sheet is dismissed while the service checks the code; the service then accepts it. The
// account is signed in, and the login screen goes on to home instead of staying signed out.
TEST(SignInRoads, EmailSheetDismissedWhileTheCodeIsCheckedStillEndsAtHome) {
  Service service;
  Computer computer(service);
  Program run(computer);
  run.start();
  ASSERT_TRUE(run.askForEmailCode(QString::fromLatin1(kAddress)));

  service.backend().holdRoute("POST", "/auth/email/verify");
  ASSERT_TRUE(run.type(QStringLiteral("email_auth_code_field"), service.emailCode(kAddress)));
  ASSERT_TRUE(run.waitUntil([&] { return service.count("POST", "/auth/email/verify") == 1; }));
  ASSERT_TRUE(run.user().pressKey(QStringLiteral("email_auth_sheet"), Qt::Key_Escape));
  ASSERT_TRUE(run.waitGone(QStringLiteral("email_auth_sheet")));
  EXPECT_TRUE(run.sees(QStringLiteral("login_screen")));

  service.backend().restoreRoute("POST", "/auth/email/verify");
  ASSERT_TRUE(run.waitFor(QStringLiteral("vpn-home-screen")));
  EXPECT_TRUE(run.waitGone(QStringLiteral("login_screen")));
  EXPECT_EQ(service.count("POST", "/auth/email/verify"), 1u);
}

// Every release changes the configuration's latest version. The background refresh that brings
// it in the middle of a guest sign-in gives the login screen the new values: the same screen
// finishes the sign-in, and the update is not offered a second time.
TEST(SignInRoads, ConfigurationRefreshDuringAGuestSignInLeavesItToTheSameScreen) {
  devbackend::DevBackendOptions options;
  options.latestVersion = "2.0.0";
  Service service(options);
  Computer computer(service);
  {
    // The first start keeps the configuration; the next one starts from it.
    Program first(computer);
    first.start();
    ASSERT_TRUE(first.click(QStringLiteral("soft_update_update")));
    ASSERT_TRUE(first.waitFor(QStringLiteral("login_screen")));
    ASSERT_TRUE(first.waitGone(QStringLiteral("soft_update_dialog")));
  }
  const std::size_t configReads = service.count("GET", "/config");
  service.backend().holdRoute("GET", "/config");
  service.backend().rewriteRoute("GET", "/config", [](devbackend::HttpResponse& response) {
    auto body = nlohmann::ordered_json::parse(response.body);
    body["data"]["latest_version"] = "2.0.1";
    response.body = body.dump();
  });

  Program run(computer);
  run.start();
  ASSERT_TRUE(run.click(QStringLiteral("soft_update_update")));
  ASSERT_TRUE(run.waitGone(QStringLiteral("soft_update_dialog")));
  auto* shown = run.waitFor<LoginScreen>(QStringLiteral("login_screen"));
  ASSERT_NE(shown, nullptr);
  QPointer<LoginScreen> login(shown);
  ASSERT_TRUE(run.waitUntil([&] { return service.count("GET", "/config") == configReads + 1; }));

  service.backend().holdRoute("POST", "/auth/device/login");
  run.signInAsGuest(QStringLiteral("Ada"));
  ASSERT_TRUE(run.waitUntil([&] { return service.count("POST", "/auth/device/login") == 1; }));
  // The newer configuration lands while the sign-in is on the wire.
  service.backend().releaseRoute("GET", "/config");
  ASSERT_TRUE(run.waitUntil([&] {
    return login && login->controller().inputs().updateVersion == std::optional<QString>(QStringLiteral("2.0.1"));
  }, testing::WidgetDriver::kDefaultWait, QStringLiteral("the login screen with the newer version")));
  EXPECT_EQ(run.user().find<LoginScreen>(QStringLiteral("login_screen")), login.data());

  service.backend().releaseRoute("POST", "/auth/device/login");
  ASSERT_TRUE(run.waitFor(QStringLiteral("vpn-home-screen")));
  EXPECT_FALSE(run.sees(QStringLiteral("soft_update_dialog")));
  EXPECT_EQ(run.browser().launched.size(), 1);
  service.backend().restoreRoute("GET", "/config");
  service.backend().restoreRoute("POST", "/auth/device/login");
}

}  // namespace
}  // namespace tovrin::roads
