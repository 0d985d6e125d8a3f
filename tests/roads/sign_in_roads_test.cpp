// Sign-in over the assembled program: e-mail codes as the service mails them, and signing out
// and in again.
#include "road.h"

#include "feature/profile/profile_screen.h"
#include "widgets/navigator.h"

#include <QAbstractButton>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

constexpr char kAddress[] = "ann@mail.test";

TEST(SignInRoads, EmailCodeWrongThenResentThenRightSignsIn) {
  Service service;
  Computer computer(service);
  Program run(computer, {.virtualTime = true});
  run.start();
  ASSERT_TRUE(run.click(QStringLiteral("login_email_button")));
  run.consentIfAsked(QStringLiteral("email_auth_email_input"));
  ASSERT_TRUE(run.type(QStringLiteral("email_auth_email_input"), QString::fromLatin1(kAddress)));
  ASSERT_TRUE(run.click(QStringLiteral("email_auth_primary")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("email_auth_code_field")));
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
  run.start();
  run.signInAsGuest(QStringLiteral("Ada"));
  ASSERT_TRUE(run.waitFor(QStringLiteral("vpn-home-screen")));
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

}  // namespace
}  // namespace tovrin::roads
