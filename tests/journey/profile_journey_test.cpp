// The profile as the composition root mounts it, over the development backend.
#include "client_run.h"

#include "feature/profile/profile_referral.h"
#include "feature/profile/profile_screen.h"
#include "feature/vpn_home/vpn_home_screen.h"

#include <QLabel>

namespace tovrin::journey {
namespace {

TEST(ProfileJourney, GuestOpensTheProfileFromHomeAndSignsOutToTheLoginScreen) {
  Machine machine;
  ClientRun run(machine);
  run.start();
  run.signInAsGuest(QStringLiteral("Ada Lovelace"));
  ASSERT_NE(run.driver().waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen")), nullptr);

  ASSERT_TRUE(run.driver().click(QStringLiteral("vpn-home-profile-button")));
  auto* profile = run.driver().waitFor<ProfileScreen>(QStringLiteral("profile-screen"));
  ASSERT_NE(profile, nullptr);
  // The screen can be found before its data has loaded, so the name and the missing refresh error
  // are checked only after this wait.
  ASSERT_TRUE(run.driver().waitUntil([&] { return profile->controller().state().profileLoaded; }));
  EXPECT_EQ(run.driver().textOf(QStringLiteral("profile-display-name")), "Ada Lovelace");
  EXPECT_EQ(run.driver().find(QStringLiteral("profile-refresh-error")), nullptr);
  // The referral card has a loading state of its own, apart from profileLoaded; waiting for it
  // keeps its load from overlapping the sign-out.
  ASSERT_TRUE(run.driver().waitUntil([&] { return !profile->referralCard()->isLoading(); }));

  ASSERT_TRUE(run.driver().click(QStringLiteral("profile-account-menu-button")));
  ASSERT_TRUE(run.driver().click(QStringLiteral("profile-account-sign-out")));
  ASSERT_NE(run.driver().waitFor(QStringLiteral("login_screen")), nullptr);
  // Signing out starts from depth 2, home with the profile above it. Depth 1 with the login screen
  // shown means neither is left to go back to.
  EXPECT_TRUE(run.driver().waitUntil([&] { return run.navigator().depth() == 1; }));
  EXPECT_TRUE(run.driver().waitUntil([&] { return run.driver().find(QStringLiteral("profile-screen")) == nullptr; }));
}

}  // namespace
}  // namespace tovrin::journey
