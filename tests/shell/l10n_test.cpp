/*
 * Checks how the language is chosen and what the English and Russian texts say. Preferred locales
 * are resolved to one of the two languages, a table is looked up for it, and messages with counts
 * pick their plural form from the number. Resolution falls back to Russian, but the direct lookup
 * throws for other languages, so a locale has to be resolved before it is looked up. Later tests
 * follow a scope object through locale changes and compare feature texts word for word.
 */
#include <gtest/gtest.h>

#include "common/l10n/app_localizations.h"
#include "common/l10n/localization_scope.h"
#include "common/l10n/localized_texts.h"
#include "feature/app/tray/tray_menu.h"
#include "feature/reviewer/reviewer_texts.h"
#include "feature/support/support_diagnostics_texts.h"
#include "feature/tv/tv_texts.h"
#include "feature/vpn_home/vpn_home_texts.h"
#include "support/shell_qt_printers.h"

using namespace tovrin;

namespace {

// Shared, constant tables for both languages, so message tests can call them directly without
// resolving a locale.
const AppLocalizationsEn kEn;
const AppLocalizationsRu kRu;

// Keeps the order of the tags, which matters because the first supported language wins.
std::vector<AppLocale> tags(std::initializer_list<const char*> list) {
  std::vector<AppLocale> out;
  for (const char* t : list) out.push_back(AppLocale::fromTag(QString::fromUtf8(t)));
  return out;
}

}  // namespace

TEST(LocalizationTest, ResolvesPreferredLanguages) {
  struct Case {
    std::vector<AppLocale> preferred;
    const char* expected;
  };
  // Entries are tried in order and unsupported ones are passed over: German then British English
  // gives English. With no match, or an empty list, the result is Russian. The underscore form
  // with an encoding suffix is accepted as well.
  const Case cases[] = {
      {tags({"en-US"}), "en"},          {tags({"ru-RU"}), "ru"},
      {tags({"uk-UA"}), "ru"},          {tags({"de-DE", "en-GB"}), "en"},
      {{}, "ru"},                       {tags({"en_US.UTF-8"}), "en"},
      {tags({"ru", "en"}), "ru"},       {tags({"fr", "de"}), "ru"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Localization::resolveLocaleList(&c.preferred).toLanguageTag(), c.expected);
  }
  // The list is passed by pointer, so a missing list is a separate case from an empty one, with
  // the same result.
  EXPECT_EQ(Localization::resolveLocaleList(nullptr).languageCode, "ru");
  EXPECT_EQ(Localization::resolveLocale(std::nullopt).languageCode, "ru");
  EXPECT_EQ(Localization::resolveLocale(AppLocale::fromTag("en-AU")).languageCode, "en");
  // The old Hebrew code iw is turned into he, and the letter case of script and region is put in
  // standard form.
  EXPECT_EQ(AppLocale::fromTag("iw-IL").languageCode, "he");
  EXPECT_EQ(AppLocale::fromTag("zh-hant-tw").toLanguageTag(), "zh-Hant-TW");
}

TEST(LocalizationTest, LookupByLanguageOnly) {
  EXPECT_EQ(lookupAppLocalizations(AppLocale::fromTag("en-GB"))->localeName(), "en");
  EXPECT_EQ(lookupAppLocalizations(AppLocale::fromTag("ru-Cyrl-RU"))->localeName(), "ru");
  // Caught by hand rather than with a throw macro, because the message must also name the full
  // rejected tag.
  try {
    lookupAppLocalizations(AppLocale::fromTag("de-DE"));
    FAIL() << "expected an error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("de-DE"), std::string::npos);
  }
  EXPECT_TRUE(AppLocalizationsDelegate::isSupported(AppLocale::fromTag("en-US")));
  // Ukrainian resolves to Russian above, but it is not itself a supported locale.
  EXPECT_FALSE(AppLocalizationsDelegate::isSupported(AppLocale::fromTag("uk")));
}

TEST(LocalizationTest, PluralCategories) {
  struct Case {
    qint64 n;
    PluralCategory ru;
    PluralCategory en;
  };
  using P = PluralCategory;
  // Russian looks at the last digit and the last two digits: 1 is one, 2 to 4 are few, the rest
  // many, and 11 to 14 are many despite their last digit. Negative numbers use a remainder that is
  // never negative: -9 gives 1 and 91, so one; -8 gives 2 and 92, so few; -1 gives 9, so many. The
  // smallest 64-bit value ends in 08, which gives 2 and 92, so few, and it has no positive
  // counterpart to convert to. English uses one for exactly 1.
  const Case cases[] = {
      {0, P::many, P::other},  {1, P::one, P::one},      {2, P::few, P::other},    {4, P::few, P::other},
      {5, P::many, P::other},  {11, P::many, P::other},  {12, P::many, P::other},  {14, P::many, P::other},
      {21, P::one, P::other},  {22, P::few, P::other},   {111, P::many, P::other}, {112, P::many, P::other},
      {101, P::one, P::other}, {-1, P::many, P::other},  {-9, P::one, P::other},   {-8, P::few, P::other},
      {-11, P::many, P::other}, {std::numeric_limits<qint64>::min(), P::few, P::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pluralCategory(u"ru", c.n), c.ru) << c.n;
    EXPECT_EQ(pluralCategory(u"en", c.n), c.en) << c.n;
  }
}

TEST(LocalizationTest, ParameterisedMessages) {
  struct Case {
    QString actual;
    QString expected;
  };
  // Some messages drop the number at 1, such as "per year", while others keep it. A friends count
  // of 0 has its own sentence. Where two numbers appear, each picks its form separately: (2, 14)
  // needs the few form for friends and the many form for days. In Russian the verb follows the
  // count too, so 21 days takes the same verb form as 1. Negative counts keep their sign: -3
  // leaves 7, so many, and -8 leaves 2, so few.
  const Case cases[] = {
      {kEn.profileDaysLeft(0), "0 days left"},
      {kRu.profileDaysLeft(0), "Осталось 0 дней"},
      {kEn.profileDaysLeft(1), "1 day left"},
      {kRu.profileDaysLeft(1), "Остался 1 день"},
      {kRu.profileDaysLeft(11), "Осталось 11 дней"},
      {kRu.profileDaysLeft(21), "Остался 21 день"},
      {kRu.profileDaysLeft(22), "Осталось 22 дня"},
      {kRu.profileDaysLeft(-3), "Осталось -3 дней"}, {kRu.profileDaysLeft(-8), "Осталось -8 дня"},
      {kRu.profilePeriodPerYear(2), "на 2 года"},
      {kRu.profilePeriodPerYear(1), "на год"},
      {kRu.profilePeriodPerYear(5), "на 5 лет"},
      {kEn.profilePeriodPerYear(21), "per 21 years"},
      {kEn.profilePeriodPerYear(1), "per year"},
      {kRu.profilePeriodPerMonth(3), "на 3 месяца"},
      {kRu.profilePeriodPerWeek(2), "на 2 недели"},
      {kRu.profilePeriodPerDay(1), "в день"},
      {kRu.profilePlanDurationYears(2), "2 года"},
      {kRu.profilePlanDurationWeeks(1), "Неделя"},
      {kEn.profilePlanDurationMonths(13), "13 Months"},
      {kEn.referralJoinedStatsLabel(0), "No friends joined yet"},
      {kRu.referralJoinedStatsLabel(0), "Пока никто не присоединился"},
      {kEn.referralJoinedStatsLabel(1), "1 friend joined"},
      {kRu.referralJoinedStatsLabel(3), "3 друга присоединились"},
      {kRu.referralJoinedStatsLabel(5), "5 друзей присоединились"},
      {kEn.referralStatsLabel(0, 5), "No friends joined yet · +5 days earned"},
      {kRu.referralStatsLabel(2, 14), "2 друга присоединились · получено +14 дней"},
      {kRu.referralStatsLabel(1, 1), "1 друг присоединился · получено +1 день"},
      {kEn.trialPromoBaseWithReferralBonus(7, 3), "Trial period: 7 days. Invite bonus: +3 days."},
      {kRu.trialPromoBaseWithReferralBonus(7, 3), "Пробный период: 7 дней. Бонус по приглашению: +3 дня."},
      {kEn.trialPromoBaseDays(1), "Trial period: 1 day."},
      {kRu.trialPromoBaseDays(0), "Пробный период: 0 дней."},
      {kEn.referralAppliedDays(1), "Referral code applied! +1 free day added."},
      {kEn.referralAppliedDays(0), "Referral code applied! +0 free days added."},
      {kEn.referralAppliedDays(14), "Referral code applied! +14 free days added."},
      {kRu.referralAppliedDays(1), "Реферальный код применён! +1 день добавлен."},
      {kRu.referralAppliedDays(3), "Реферальный код применён! +3 дня добавлено."},
      {kRu.referralAppliedDays(5), "Реферальный код применён! +5 дней добавлено."},
      {kRu.referralAppliedDays(21), "Реферальный код применён! +21 день добавлен."},
      {kEn.promoAppliedDays(1), "Promo applied! +1 day of access added."},
      {kEn.promoAppliedDays(30), "Promo applied! +30 days of access added."},
      {kRu.promoAppliedDays(1), "Промокод применён! +1 день доступа добавлен."},
      {kRu.promoAppliedDays(2), "Промокод применён! +2 дня доступа добавлено."},
      {kRu.promoAppliedDays(11), "Промокод применён! +11 дней доступа добавлено."},
      {kEn.referralAppliedDaysFrom(1, "Bob"), "Referral applied! +1 day from Bob."},
      {kRu.referralAppliedDaysFrom(4, "Bob"), "Реферал применён! +4 дня от Bob."},
      {kRu.referralAppliedDaysFrom(7, "Bob"), "Реферал применён! +7 дней от Bob."},
      {kEn.referralPlanLabel(7, 1),
       "You get 7 days of access for every friend. Your friend also gets 1 day when they install the app from "
       "your link or enter your promo code."},
      {kRu.referralPlanLabel(7, 3),
       "За каждого друга вы получите 7 дней доступа. Друг тоже получит 3 дня, если установит приложение по вашей "
       "ссылке или введёт ваш промокод."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual, c.expected);
  }
}

// A count other than 1 in the "one" category keeps its number.
TEST(LocalizationTest, RussianOneCategoryWritesTheCount) {
  struct Case {
    QString actual;
    QString expected;
  };
  // Only an exact 1 may use the short form without a number. 21, 31 and 101 share its category but
  // would lose their meaning without the figure. The -9 row lands there as well, because its
  // remainder by 10 is 1.
  const Case cases[] = {
      {kRu.profilePeriodPerYear(21), "на 21 год"},   {kRu.profilePeriodPerMonth(21), "на 21 месяц"},
      {kRu.profilePeriodPerWeek(31), "на 31 неделю"}, {kRu.profilePeriodPerDay(101), "в 101 день"},
      {kRu.profilePlanDurationYears(21), "21 год"},  {kRu.profilePlanDurationMonths(21), "21 месяц"},
      {kRu.profilePlanDurationWeeks(21), "21 неделя"}, {kRu.profilePlanDuration(-9), "-9 день"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(LocalizationTest, MessageKeys) {
  // Spaces around the key are ignored when it is looked up.
  EXPECT_EQ(resolveLocalizedMessageKey(kEn, " homeActionFailed "),
            "Action failed. Check server settings and try again.");
  EXPECT_EQ(resolveLocalizedMessageKey(kRu, "homeActionFailed"),
            "Не удалось выполнить действие. Проверьте настройки VPN и попробуйте снова.");
  EXPECT_EQ(resolveLocalizedMessageKey(kRu, "homeConnectFailedAllServers"),
            "Не удалось подключиться ни к одному серверу. Попробуйте ещё раз.");
  EXPECT_EQ(resolveLocalizedMessageKey(kEn, "homeConnectFailedSelectedAndFallback"),
            "Failed to connect to the selected server and fallback servers. Please try again.");
  // Text that is no known key comes back unchanged, including its trailing space, so ready-made
  // messages can go through the same call.
  EXPECT_EQ(resolveLocalizedMessageKey(kEn, "Other text "), "Other text ");
  // Keys are case-sensitive, so this one is treated as ordinary text.
  EXPECT_EQ(resolveLocalizedMessageKey(kEn, "HomeActionFailed"), "HomeActionFailed");
}

TEST(LocalizationTest, ScopeReloadsOnlyOnChange) {
  LocalizationScope scope(tags({"en-US"}));
  int changes = 0;
  QObject::connect(&scope, &LocalizationScope::localeChanged, [&] { ++changes; });
  EXPECT_EQ(scope.localizations().localeName(), "en");
  // A different region that resolves to the same language is no change, so no signal is sent.
  scope.setPreferredLocales(tags({"en-GB"}));
  EXPECT_EQ(changes, 0);
  // German is passed over and Russian is chosen, which is a real change and sends one signal.
  scope.setPreferredLocales(tags({"de", "ru-RU"}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(scope.localizations().profilePlanDuration(1), "День");
}

TEST(LocalizationTest, FeatureTablesFollowTheLanguage) {
  struct Texts {
    QString title;
  };
  // Feature texts hold one struct per language, and the localizations object passed in selects
  // which one is returned.
  const LocalizedTexts<Texts> table{.en = {.title = "Servers"}, .ru = {.title = "Серверы"}};
  EXPECT_EQ(table.of(kEn).title, "Servers");
  EXPECT_EQ(table.of(kRu).title, "Серверы");
}

// "Connect" is written plainly wherever the Russian texts say "Подключить" or "Автовыбор"; stored
// names (folders, keys) keep the service's own word and are no text a user reads here.
TEST(EnglishTexts, ConnectIsWrittenPlainly) {
  // Finds the tray item by its action rather than its position, so reordering the menu does not
  // matter. If there is no such item, the first row below fails.
  const QString tray = [] {
    for (const auto& item : tovrin::buildTrayMenu(tovrin::model::VpnState::disconnected, std::nullopt, false, true).items) {
      if (item.action == tovrin::TrayMenuItem::Action::connect) return item.text;
    }
    return QString();
  }();
  const struct {
    QString shown;
    QString expected;
  } rows[] = {
      {tray, QStringLiteral("Connect")},
      {tovrin::kVpnHomeTexts.en.smartConnect, QStringLiteral("Smart Connect")},
      {tovrin::kReviewerTexts.en.connect, QStringLiteral("Connect")},
      {tovrin::kTvTexts.en.connect, QStringLiteral("Connect")},
      {tovrin::kTvTexts.en.pairTitle, QStringLiteral("Connect this TV")},
      {tovrin::kSupportDiagnosticsTexts.en.serversPartial.advice,
       QStringLiteral("Pick another server or turn on Smart Connect.")},
  };
  // An expectation, so every row is compared even after one of them fails.
  for (const auto& row : rows) EXPECT_EQ(row.shown, row.expected);
}
