/*
 * Supplies the Russian texts of the message table, through the same plural() path as the English
 * one but with more forms. Russian nouns change with the last digits of a count: 1 and 21 take
 * "one", 2 to 4 and 22 take "few", 5 to 20 and 25 take "many", with 11 to 14 among them. Verbs and
 * participles must agree as well, so several messages store whole sentences per form instead of
 * joining a shared day count. Those that can be joined use the day and friend tables at the top.
 */
#include "common/l10n/app_localizations.h"

namespace tovrin {

namespace {

// Days, "other" written as "дней".
const PluralForms& daysRuA() {
  // Used by the trial period texts. It differs from the next table in the "other" form alone;
  // under the Russian plural rules that form is meant for fractions, while whole numbers take one,
  // few or many.
  static const PluralForms forms{.one = QStringLiteral("{n} день"),
                                 .few = QStringLiteral("{n} дня"),
                                 .many = QStringLiteral("{n} дней"),
                                 .other = QStringLiteral("{n} дней")};
  return forms;
}

// Days, "other" written as "дня".
const PluralForms& daysRuB() {
  // Used by the referral texts. Keep the one, few and many forms equal to those of the table
  // above, or the same count would read differently on different screens.
  static const PluralForms forms{.one = QStringLiteral("{n} день"),
                                 .few = QStringLiteral("{n} дня"),
                                 .many = QStringLiteral("{n} дней"),
                                 .other = QStringLiteral("{n} дня")};
  return forms;
}

const PluralForms& friendsRu() {
  // The verb is part of the form because it changes with the count: "1 друг присоединился" but "2
  // друга присоединились". The zero text carries no number at all.
  static const PluralForms forms{.zero = QStringLiteral("Пока никто не присоединился"),
                                 .one = QStringLiteral("{n} друг присоединился"),
                                 .few = QStringLiteral("{n} друга присоединились"),
                                 .many = QStringLiteral("{n} друзей присоединились"),
                                 .other = QStringLiteral("{n} друга присоединились")};
  return forms;
}

}  // namespace

QString AppLocalizationsRu::trialPromoLimitBody(qint64 n) const {
  // The feminine "минута" needs its own endings: 1 минута, 3 минуты, 10 минут, and also 21 минута.
  static const PluralForms forms{.one = QStringLiteral("Потом только {n} минута в день."),
                                 .few = QStringLiteral("Потом только {n} минуты в день."),
                                 .many = QStringLiteral("Потом только {n} минут в день."),
                                 .other = QStringLiteral("Потом только {n} минут в день.")};
  return plural(n, forms);
}

QString AppLocalizationsRu::profileDaysLeft(qint64 n) const {
  // The verb changes too, "Остался 1 день" against "Осталось 5 дней", so the day tables above
  // can't be used here.
  static const PluralForms forms{.one = QStringLiteral("Остался {n} день"),
                                 .few = QStringLiteral("Осталось {n} дня"),
                                 .many = QStringLiteral("Осталось {n} дней"),
                                 .other = QStringLiteral("Осталось {n} дня")};
  return plural(n, forms);
}

QString AppLocalizationsRu::trialPromoBaseDays(qint64 n) const {
  return QStringLiteral("Пробный период: ") + plural(n, daysRuA()) + QStringLiteral(".");
}

QString AppLocalizationsRu::trialPromoBaseWithReferralBonus(qint64 n, qint64 m) const {
  // Each count picks its own form: n = 3 and m = 5 give "Пробный период: 3 дня. Бонус по
  // приглашению: +5 дней."
  return QStringLiteral("Пробный период: ") + plural(n, daysRuA()) + QStringLiteral(". Бонус по приглашению: +") +
         plural(m, daysRuA()) + QStringLiteral(".");
}

QString AppLocalizationsRu::profilePeriodPerYear(qint64 n) const {
  // The "one" text has no number and suits a count of exactly 1. Counts such as 21 share its
  // grammar but must show the number, which is what oneCounted is for: "на 21 год". The "two" text
  // has its 2 written in, so it fits no other count; 22 needs the "few" text, "на 22 года".
  // Designated initialisers must follow the order in which PluralForms declares its members, so
  // keep this sequence when adding a form.
  static const PluralForms forms{.one = QStringLiteral("на год"),
                                 .two = QStringLiteral("на 2 года"),
                                 .few = QStringLiteral("на {n} года"),
                                 .many = QStringLiteral("на {n} лет"),
                                 .other = QStringLiteral("на {n} лет"),
                                 .oneCounted = QStringLiteral("на {n} год")};
  return plural(n, forms);
}

QString AppLocalizationsRu::profilePeriodPerMonth(qint64 n) const {
  // Same scheme as the year: "на месяц" for 1, "на 3 месяца" for 3, "на 12 месяцев" for 12 and "на
  // 21 месяц" for 21.
  static const PluralForms forms{.one = QStringLiteral("на месяц"),
                                 .two = QStringLiteral("на 2 месяца"),
                                 .few = QStringLiteral("на {n} месяца"),
                                 .many = QStringLiteral("на {n} месяцев"),
                                 .other = QStringLiteral("на {n} месяцев"),
                                 .oneCounted = QStringLiteral("на {n} месяц")};
  return plural(n, forms);
}

QString AppLocalizationsRu::profilePeriodPerWeek(qint64 n) const {
  // The preposition calls for the accusative, "неделю", which differs from the "Неделя" of the
  // plan label, so the two sets can't be merged by adding a prefix. No "two" text is given; the
  // "few" text already reads "на 2 недели" for that count.
  static const PluralForms forms{.one = QStringLiteral("на неделю"),
                                 .few = QStringLiteral("на {n} недели"),
                                 .many = QStringLiteral("на {n} недель"),
                                 .other = QStringLiteral("на {n} недель"),
                                 .oneCounted = QStringLiteral("на {n} неделю")};
  return plural(n, forms);
}

QString AppLocalizationsRu::profilePeriodPerDay(qint64 n) const {
  // Uses "в" where the longer periods use "на", so a daily price reads "в день".
  static const PluralForms forms{.one = QStringLiteral("в день"),
                                 .few = QStringLiteral("в {n} дня"),
                                 .many = QStringLiteral("в {n} дней"),
                                 .other = QStringLiteral("в {n} дней"),
                                 .oneCounted = QStringLiteral("в {n} день")};
  return plural(n, forms);
}

QString AppLocalizationsRu::profilePlanDurationYears(qint64 n) const {
  // A label that stands alone, so the numberless form is capitalised and the preposition is gone.
  // From 5 on the noun itself changes, not just its ending: "4 года" but "5 лет".
  static const PluralForms forms{.one = QStringLiteral("Год"),
                                 .two = QStringLiteral("2 года"),
                                 .few = QStringLiteral("{n} года"),
                                 .many = QStringLiteral("{n} лет"),
                                 .other = QStringLiteral("{n} лет"),
                                 .oneCounted = QStringLiteral("{n} год")};
  return plural(n, forms);
}

QString AppLocalizationsRu::profilePlanDurationMonths(qint64 n) const {
  // For 6 this gives "6 месяцев"; the wording "Полгода" comes from profilePlanDurationHalfYear, so
  // the caller has to choose between them.
  static const PluralForms forms{.one = QStringLiteral("Месяц"),
                                 .two = QStringLiteral("2 месяца"),
                                 .few = QStringLiteral("{n} месяца"),
                                 .many = QStringLiteral("{n} месяцев"),
                                 .other = QStringLiteral("{n} месяцев"),
                                 .oneCounted = QStringLiteral("{n} месяц")};
  return plural(n, forms);
}

QString AppLocalizationsRu::profilePlanDurationWeeks(qint64 n) const {
  // Nominative, unlike the period text: "Неделя" for 1, "2 недели", "5 недель", and "21 неделя"
  // through oneCounted.
  static const PluralForms forms{.one = QStringLiteral("Неделя"),
                                 .few = QStringLiteral("{n} недели"),
                                 .many = QStringLiteral("{n} недель"),
                                 .other = QStringLiteral("{n} недель"),
                                 .oneCounted = QStringLiteral("{n} неделя")};
  return plural(n, forms);
}

QString AppLocalizationsRu::profilePlanDuration(qint64 n) const {
  // Spells out its own set instead of reusing a shared day table, because those print "1 день"
  // where this label shows "День" alone.
  static const PluralForms forms{.one = QStringLiteral("День"),
                                 .few = QStringLiteral("{n} дня"),
                                 .many = QStringLiteral("{n} дней"),
                                 .other = QStringLiteral("{n} дней"),
                                 .oneCounted = QStringLiteral("{n} день")};
  return plural(n, forms);
}

QString AppLocalizationsRu::referralStatsLabel(qint64 n, qint64 m) const {
  // The earned days follow a fixed "получено", so only the noun varies: n = 1 and m = 3 give "1
  // друг присоединился · получено +3 дня".
  return plural(n, friendsRu()) + QStringLiteral(" \u00B7 получено +") + plural(m, daysRuB());
}

QString AppLocalizationsRu::referralJoinedStatsLabel(qint64 n) const { return plural(n, friendsRu()); }

QString AppLocalizationsRu::referralPlanLabel(qint64 n, qint64 m) const {
  // The day counts are objects of a verb here, but "день" has the same form in the nominative and
  // accusative, so the shared table fits. A feminine noun such as "неделя" could not be reused
  // this way. n belongs to the inviting user and m to the friend: 3 and 7 give "3 дня" and "7
  // дней".
  return QStringLiteral("За каждого друга вы получите ") + plural(n, daysRuB()) +
         QStringLiteral(" доступа. Друг тоже получит ") + plural(m, daysRuB()) +
         QStringLiteral(", если установит приложение по вашей ссылке или введёт ваш промокод.");
}

QString AppLocalizationsRu::referralAppliedDays(qint64 n) const {
  // The participle agrees with the count, "+1 день добавлен" but "+5 дней добавлено", so the full
  // sentence is repeated in each form.
  static const PluralForms forms{.one = QStringLiteral("Реферальный код применён! +{n} день добавлен."),
                                 .few = QStringLiteral("Реферальный код применён! +{n} дня добавлено."),
                                 .many = QStringLiteral("Реферальный код применён! +{n} дней добавлено."),
                                 .other = QStringLiteral("Реферальный код применён! +{n} дня добавлено.")};
  return plural(n, forms);
}

QString AppLocalizationsRu::referralAppliedDaysFrom(qint64 n, const QString& name) const {
  // No participle follows the count here, so the shared day table is enough. The name is appended
  // after the count has been filled in and is not searched for placeholders.
  return QStringLiteral("Реферал применён! +") + plural(n, daysRuB()) + QStringLiteral(" от ") + name +
         QStringLiteral(".");
}

QString AppLocalizationsRu::promoAppliedDays(qint64 n) const {
  // Same agreement as in the referral message, with "доступа" between noun and participle; change
  // the wording in all four forms together.
  static const PluralForms forms{.one = QStringLiteral("Промокод применён! +{n} день доступа добавлен."),
                                 .few = QStringLiteral("Промокод применён! +{n} дня доступа добавлено."),
                                 .many = QStringLiteral("Промокод применён! +{n} дней доступа добавлено."),
                                 .other = QStringLiteral("Промокод применён! +{n} дня доступа добавлено.")};
  return plural(n, forms);
}

// One word with no number, which the counted month forms can't produce; the period text below adds
// "на" to the same word.
QString AppLocalizationsRu::profilePlanDurationHalfYear() const { return QStringLiteral("Полгода"); }
QString AppLocalizationsRu::profilePeriodPerHalfYear() const { return QStringLiteral("на полгода"); }
QString AppLocalizationsRu::profilePeriodUnknown() const { return QStringLiteral("период"); }

// The three texts from here on answer the same message keys as their English counterparts. They
// take no count and skip plural(), so braces in them would be shown literally.
QString AppLocalizationsRu::homeActionFailed() const {
  return QStringLiteral("Не удалось выполнить действие. Проверьте настройки VPN и попробуйте снова.");
}
QString AppLocalizationsRu::homeConnectFailedAllServers() const {
  return QStringLiteral("Не удалось подключиться ни к одному серверу. Попробуйте ещё раз.");
}
QString AppLocalizationsRu::homeConnectFailedSelectedAndFallback() const {
  return QStringLiteral("Не удалось подключиться к выбранному и резервным серверам. Попробуйте ещё раз.");
}

}  // namespace tovrin
