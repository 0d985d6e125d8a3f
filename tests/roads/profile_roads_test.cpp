// The profile over the assembled program: opened from home, signing out to the login screen.
#include "road.h"

#include "feature/profile/profile_referral.h"
#include "feature/profile/profile_screen.h"
#include "widgets/navigator.h"

namespace tovrin::roads {
namespace {

TEST(ProfileRoads, GuestOpensTheProfileFromHomeAndSignsOutToTheLoginScreen) {
  Service service;
  Computer computer(service);
  Program run(computer);
  run.start();
  run.signInAsGuest(QStringLiteral("Ada Lovelace"));
  ASSERT_TRUE(run.waitFor(QStringLiteral("vpn-home-screen")));

  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-profile-button")));
  auto* profile = run.waitFor<ProfileScreen>(QStringLiteral("profile-screen"));
  ASSERT_NE(profile, nullptr);
  ASSERT_TRUE(run.waitUntil([&] { return profile->controller().state().profileLoaded; }));
  EXPECT_EQ(run.textOf(QStringLiteral("profile-display-name")), "Ada Lovelace");
  EXPECT_FALSE(run.sees(QStringLiteral("profile-refresh-error")));
  ASSERT_TRUE(run.waitUntil([&] { return !profile->referralCard()->isLoading(); }));

  ASSERT_TRUE(run.click(QStringLiteral("profile-account-menu-button")));
  ASSERT_TRUE(run.click(QStringLiteral("profile-account-sign-out")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("login_screen")));
  EXPECT_TRUE(run.waitUntil([&] { return run.navigator().depth() == 1; }));
  EXPECT_TRUE(run.waitGone(QStringLiteral("profile-screen")));
}

}  // namespace
}  // namespace tovrin::roads
