// What the profile shows for a state: names, badges, the access card, tone and menu layout.
#include "feature/profile/profile_cards.h"
#include "feature/profile/profile_sheets.h"
#include "feature/profile/profile_texts.h"

#include <gtest/gtest.h>

using namespace tovrin;

namespace {

// The expected strings below are the English wording itself, so a change to this table shows up
// here as a failed comparison.
const ProfileTexts& t = kProfileTexts.en;
// Each date in these tests is an offset from this fixed instant, so no result depends on the day
// of the run. The parse result is dereferenced unchecked: the literal must stay a valid instant.
const Instant kNow = *Instant::parseIso8601(QStringLiteral("2025-06-01T12:00:00Z"));

std::chrono::hours days(int n) { return std::chrono::hours(24 * n); }

// Sets just these five fields and leaves the rest at their defaults. Without durationDays the
// record is judged by its dates alone, as in the trial case.
MobileAccess record(const char* status, std::optional<QString> source, std::optional<Instant> start,
                    std::optional<Instant> end, std::optional<std::int64_t> durationDays = std::nullopt) {
  MobileAccess a;
  a.status = QString::fromLatin1(status);
  a.source = std::move(source);
  a.startsAt = start;
  a.endsAt = end;
  a.durationDays = durationDays;
  return a;
}

}  // namespace

// Initials come from the first two words, so three words give DK and not DS. The shown name loses
// its outer blanks but keeps the inner runs, and a blank name counts as a missing one.
TEST(ProfileRulesTest, NamesInitialsAndVersion) {
  struct Case {
    std::optional<QString> name;
    const char* initials;
    const char* shown;
  };
  for (const Case& c : {Case{QStringLiteral("  dana   katherine  scully "), "DK", "dana   katherine  scully"},
                        Case{QStringLiteral("fox"), "F", "fox"}, Case{QStringLiteral("   "), "?", "User"},
                        Case{std::nullopt, "?", "User"}}) {
    EXPECT_EQ(profile::initials(c.name), QString::fromLatin1(c.initials));
    EXPECT_EQ(profile::shownName(c.name, t.defaultName), QString::fromLatin1(c.shown));
  }
  EXPECT_EQ(profile::formatAppVersion(QStringLiteral("1.4.2"), QStringLiteral("57")), "1.4.2 (57)");
  // A blank build number drops the brackets altogether instead of leaving empty ones.
  EXPECT_EQ(profile::formatAppVersion(QStringLiteral("2.0.1"), QStringLiteral(" ")), "2.0.1");
}

TEST(ProfileRulesTest, DeviceBadgeSummaryAndAddRule) {
  EXPECT_EQ(profile::deviceCountBadge(2, 5), std::optional<QString>(QStringLiteral("2/5")));
  // An unknown count still gives a badge, with a dash in its place, while a zero or missing limit
  // gives none.
  EXPECT_EQ(profile::deviceCountBadge(std::nullopt, 5), std::optional<QString>(QStringLiteral("\u2014/5")));
  EXPECT_FALSE(profile::deviceCountBadge(3, 0));
  EXPECT_FALSE(profile::deviceCountBadge(3, std::nullopt));

  ProfileState s;
  // deviceCount is unset here, so the count has to come from the length of the list.
  s.devices.resize(3);
  EXPECT_EQ(profile::deviceSummary(s), "3");  // no limit anywhere: the count alone
  EXPECT_FALSE(profile::canAddDevice(s));
  s.access = MobileAccess{};
  s.access->deviceLimit = 5;  // the access record's limit stands in for the profile's
  EXPECT_EQ(profile::deviceSummary(s), "3/5");
  EXPECT_TRUE(profile::canAddDevice(s));
  // An explicit count wins over the list: 5 against three listed devices. At 5 of 5 the limit is
  // reached and adding is refused.
  s.deviceCount = 5;
  EXPECT_EQ(profile::deviceSummary(s), "5/5");
  EXPECT_FALSE(profile::canAddDevice(s));
}

// One device gains better sources step by step, so the order of the assignments matters: marketing
// name, then a model that isn't blank, then the platform's label, and last the raw platform
// string.
TEST(ProfileRulesTest, DeviceTitlesMetaAndIcons) {
  AuthDevice d;
  d.platform = QStringLiteral("ios");
  EXPECT_EQ(profile::deviceTitle(d), "iPhone / iPad");
  d.platform = QStringLiteral("plan9");
  EXPECT_EQ(profile::deviceTitle(d), "plan9");
  d.model = QStringLiteral("  ");
  EXPECT_EQ(profile::deviceTitle(d), "plan9");
  d.model = QStringLiteral("ThinkPad");
  EXPECT_EQ(profile::deviceTitle(d), "ThinkPad");
  d.marketingName = QStringLiteral("Office");
  EXPECT_EQ(profile::deviceTitle(d), "Office");

  EXPECT_EQ(profile::deviceMeta(d, t, false), "no data");
  d.platform = QStringLiteral("windows");
  d.appVersion = QStringLiteral("1.2.3");
  // Just the ending is compared, so whatever stands before the bullet is left open here.
  EXPECT_TRUE(profile::deviceMeta(d, t, false).endsWith(QStringLiteral("  \u2022  Tovrin WINDOWS v1.2.3")));

  struct IconCase {
    const char* formFactor;
    const char* platform;
    const char* glyph;
  };
  // The two desktop rows show that the form factor alone doesn't settle the glyph: linux gives
  // computer, while an unknown platform falls to devices_other.
  for (const IconCase& c : {IconCase{"tv", "android", "tv"}, IconCase{"tablet", "ios", "tablet"},
                            IconCase{"phone", "android", "phone_android"}, IconCase{"desktop", "linux", "computer"},
                            IconCase{"desktop", "beos", "devices_other"}}) {
    AuthDevice x;
    x.formFactor = QString::fromLatin1(c.formFactor);
    x.platform = QString::fromLatin1(c.platform);
    EXPECT_EQ(deviceIconGlyph(x), QString::fromLatin1(c.glyph)) << c.formFactor << " " << c.platform;
  }
}

TEST(ProfileRulesTest, AccessCardFollowsTheRecord) {
  using B = AccessCardModel::Button;
  // The bar flag says whether the model must carry a share, which needs a start date as well as an
  // end.
  struct Case {
    const char* name;
    MobileAccess access;
    const char* title;
    B button;
    bool bar;
  };
  // The first row ended yesterday and must still be active, because a duration of 36500 days
  // outranks the end date; 36499 falls back to the dates. The checks after the loop pick rows 0
  // and 3 by index, so keep the order.
  const std::vector<Case> cases = {
      {"lifetime purchase", record("active", QStringLiteral("purchase"), kNow - days(1), kNow - days(1), 36500),
       "Subscription", B::none, false},
      {"lifetime promo", record("active", QStringLiteral("promo"), kNow - days(1), std::nullopt, 40000), "Subscription",
       B::rateApp, false},
      {"36499 days is ordinary", record("active", QStringLiteral("promo"), kNow - days(1), kNow + days(5), 36499),
       "Subscription", B::getAccess, true},
      {"trial", record("active", QStringLiteral("trial"), kNow - days(1), kNow + days(2)), "Trial access", B::getAccess,
       true},
      {"active purchase", record("active", QStringLiteral("purchase"), std::nullopt, kNow + days(2)), "Subscription",
       B::renew, false},
  };
  for (const Case& c : cases) {
    const AccessCardModel m = accessCardModel(c.access, std::nullopt, kNow, t);
    EXPECT_EQ(m.title, QString::fromLatin1(c.title)) << c.name;
    EXPECT_EQ(m.button, c.button) << c.name;
    EXPECT_EQ(m.share.has_value(), c.bar) << c.name;
    EXPECT_TRUE(m.active) << c.name;
  }
  EXPECT_EQ(accessCardModel(cases[0].access, std::nullopt, kNow, t).dateLine, "Lifetime");
  EXPECT_EQ(accessCardModel(cases[3].access, std::nullopt, kNow, t).buttonLabel, "Get access");

  // Later of the access end and the latest paid end from history.
  const auto shortAccess = record("active", QStringLiteral("promo"), kNow - days(27), kNow + days(3));
  // The access itself ends on 4 June, so a date line in September can come just from this value.
  // Noon UTC on the 1st is in September in any zone from UTC-12 to UTC+14.
  const Instant paidEnd = *Instant::parseIso8601(QStringLiteral("2025-09-01T12:00:00Z"));
  EXPECT_TRUE(accessCardModel(shortAccess, paidEnd, kNow, t).dateLine.endsWith(QStringLiteral("09.2025")));
  // 3 of 30 days left: a tenth, amber; 15 of 30: half, green.
  const AccessCardModel low = accessCardModel(shortAccess, std::nullopt, kNow, t);
  ASSERT_TRUE(low.share);
  // The share is the time left over the whole period: 27 days gone and 3 ahead make 30, and 3 / 30
  // = 0.1.
  EXPECT_NEAR(*low.share, 0.1, 1e-6);
  EXPECT_LT(*low.share, AccessCardModel::kLowShare);
  const AccessCardModel half =
      accessCardModel(record("active", QStringLiteral("promo"), kNow - days(15), kNow + days(15)), std::nullopt, kNow, t);
  EXPECT_NEAR(*half.share, 0.5, 1e-6);

  // A purchase that has lapsed, with no later paid end, offers Subscribe where the running one
  // offered renewal.
  const AccessCardModel inactive =
      accessCardModel(record("expired", QStringLiteral("purchase"), std::nullopt, kNow - days(1)), std::nullopt, kNow, t);
  EXPECT_EQ(inactive.dateLine, "INACTIVE");
  EXPECT_EQ(inactive.buttonLabel, "Subscribe");
}

// The state is carried from step to step, so each block builds on the fields set before it.
TEST(ProfileRulesTest, BodyToneAndMenuFollowTheState) {
  ProfileState s;
  s.loading = false;
  s.profileLoaded = true;
  // Having a record isn't enough for a card: with status "none" the hero stays neutral and can't
  // be tapped.
  s.access = record("none", std::nullopt, std::nullopt, std::nullopt);
  ProfileBodyModel b = buildProfileBody(s, false, kNow, t);
  EXPECT_FALSE(b.showAccessCard);
  EXPECT_EQ(b.tone, ProfileHeroTone::neutral);
  EXPECT_FALSE(b.heroTappable);

  s.access = record("active", QStringLiteral("trial"), kNow - days(1), kNow + days(2));
  b = buildProfileBody(s, false, kNow, t);
  EXPECT_TRUE(b.showAccessCard);
  EXPECT_EQ(b.tone, ProfileHeroTone::active);
  EXPECT_TRUE(b.showActiveBadge);
  EXPECT_TRUE(b.showLinkAdvice);  // a guest with access

  // Paid access ahead keeps the card for a lapsed record, in the active tone.
  s.access = record("expired", QStringLiteral("purchase"), std::nullopt, kNow - days(1));
  s.latestPaidAccessEndsAt = kNow + days(3);
  b = buildProfileBody(s, false, kNow, t);
  EXPECT_TRUE(b.showAccessCard);
  EXPECT_EQ(b.tone, ProfileHeroTone::active);

  // The state still holds the paid end three days ahead, so the changed second argument alone
  // removes the card, the promo entry and the referral.
  b = buildProfileBody(s, true, kNow, t);
  EXPECT_FALSE(b.showAccessCard);
  EXPECT_FALSE(b.showPromo);
  EXPECT_FALSE(b.showReferral);

  // Either a narrow width or large text is enough for one column: 800 is wide, yet a scale of 1.2
  // still forces it.
  EXPECT_TRUE(ProfileMenuCard::singleColumn(320, 1.0));
  EXPECT_FALSE(ProfileMenuCard::singleColumn(400, 1.0));
  EXPECT_TRUE(ProfileMenuCard::singleColumn(800, 1.2));
}

TEST(ProfileRulesTest, CodeSuccessTexts) {
  const AppLocalizationsEn en;
  const AppLocalizationsRu ru;
  // The long text needs both a positive number of days and a name that isn't blank; if either is
  // lacking, the plain text is used. One day takes the singular.
  EXPECT_EQ(profile::referralSuccess({7, QStringLiteral("Bob")}, en), "Referral applied! +7 days from Bob.");
  EXPECT_EQ(profile::referralSuccess({1, QStringLiteral("Bob")}, en), "Referral applied! +1 day from Bob.");
  EXPECT_EQ(profile::referralSuccess({7, QStringLiteral(" ")}, en), "Referral code applied!");
  EXPECT_EQ(profile::referralSuccess({0, QStringLiteral("Bob")}, en), "Referral code applied!");
  // Zero, a missing value and 1000 give the plain text, and 999 is the largest number still shown.
  // The loop variable hides the days() helper inside this loop.
  for (const auto days : {std::optional<std::int64_t>(0), std::optional<std::int64_t>(1000), std::optional<std::int64_t>()}) {
    EXPECT_EQ(profile::promoSuccess(days, en), "Promo applied");
  }
  EXPECT_EQ(profile::promoSuccess(999, en), "Promo applied! +999 days of access added.");
  EXPECT_EQ(profile::promoSuccess(1, en), "Promo applied! +1 day of access added.");
  // Comparing a QString with a narrow literal reads the literal as UTF-8, so this source has to
  // stay in that encoding.
  EXPECT_EQ(profile::promoSuccess(1, ru), "Промокод применён! +1 день доступа добавлен.");
}

TEST(ProfileRulesTest, PromoHistoryRows) {
  MobilePromoRedemption r;
  r.promoCode = QStringLiteral(" SPRING ");
  EXPECT_EQ(PromoHistorySheet::rowTitle(r, t), "Promo code: SPRING");
  r.subscriptionStatus = QStringLiteral("  ");
  // A blank status adds no second line, and a row without a date of use says so in words.
  EXPECT_EQ(PromoHistorySheet::rowSubtitle(r, t, kNow), "Applied at: Unknown date");
  r.subscriptionStatus = QStringLiteral("active");
  // An end about a thousand years ahead reads as lifetime. It stays set for the next check, where
  // the expired status must win over it.
  r.subscriptionEndsAt = kNow + std::chrono::hours(24LL * 366000);
  EXPECT_TRUE(PromoHistorySheet::rowSubtitle(r, t, kNow).endsWith(QStringLiteral("\nLifetime access")));
  r.subscriptionStatus = QStringLiteral("expired");
  EXPECT_TRUE(PromoHistorySheet::rowSubtitle(r, t, kNow).endsWith(QStringLiteral("\nInactive")));
}
