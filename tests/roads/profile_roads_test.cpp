// The profile over the assembled program: opened from home and by link, signing out to the login
// screen.
#include "road.h"

#include "feature/profile/profile_referral.h"
#include "common/l10n/localization_scope.h"
#include "feature/profile/profile_screen.h"
#include "feature/profile/profile_texts.h"
#include "widgets/navigator.h"

namespace tovrin::roads {
namespace {

// What a guest on the service's trial finds on a loaded profile: the trial's access card, the
// devices of the account, and no offer to sign in elsewhere by QR (that is for accounts without
// access).
void expectTrialProfile(Program& run, ProfileScreen* profile) {
  ASSERT_NE(profile, nullptr);
  ASSERT_TRUE(run.waitUntil([&] { return profile->controller().state().profileLoaded; }));
  const ProfileTexts& texts = kProfileTexts.of(run.root().localization().localizations());
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-access-card")));
  EXPECT_EQ(run.textOf(QStringLiteral("profile-access-title")), texts.trialAccess);
  EXPECT_TRUE(run.textOf(QStringLiteral("profile-access-action")).contains(texts.getAccess));
  EXPECT_TRUE(run.sees(QStringLiteral("profile-devices-tile")));
  EXPECT_FALSE(run.sees(QStringLiteral("profile-show-device-qr-button")));
}

TEST(ProfileRoads, TrialGuestFindsTheTrialAndTheDevicesOnTheProfileFromHomeAndByLink) {
  Service service;
  Computer computer(service);
  Program run(computer);
  ASSERT_TRUE(run.startAtHomeAsGuest(QStringLiteral("Ada Lovelace")));

  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-profile-button")));
  expectTrialProfile(run, run.waitFor<ProfileScreen>(QStringLiteral("profile-screen")));
  // The tile opens the account's devices, not a pairing QR.
  ASSERT_TRUE(run.click(QStringLiteral("profile-devices-tile")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-devices-sheet")));
  EXPECT_FALSE(run.sees(QStringLiteral("qr-image")));
  ASSERT_TRUE(run.user().pressKey(QStringLiteral("profile-devices-sheet"), Qt::Key_Escape));
  ASSERT_TRUE(run.waitGone(QStringLiteral("profile-devices-sheet")));
  ASSERT_TRUE(run.click(QStringLiteral("profile-back")));
  ASSERT_TRUE(run.waitGone(QStringLiteral("profile-screen")));

  // A link carries no record: the profile starts from the one the account was last seen with.
  run.openLink(QStringLiteral("tovrinvpn://profile"));
  expectTrialProfile(run, run.waitFor<ProfileScreen>(QStringLiteral("profile-screen")));
}

TEST(ProfileRoads, GuestOpensTheProfileFromHomeAndSignsOutToTheLoginScreen) {
  Service service;
  Computer computer(service);
  Program run(computer);
  ASSERT_TRUE(run.startAtHomeAsGuest(QStringLiteral("Ada Lovelace")));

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
