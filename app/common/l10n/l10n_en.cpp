/*
 * Supplies the English texts of the message table. A counted message passes its number and a set
 * of forms to the base class's plural(), which selects a form by the locale name "en" set in the
 * constructor; sentences with two counts join separately chosen pieces. Form sets are
 * function-local statics, built on the first call and reused. Wording changes here usually need
 * the same change in the Russian table, since both implement one interface.
 */
#include "common/l10n/app_localizations.h"

namespace tovrin {

namespace {

// Shared by the messages that embed a day count inside a longer sentence, so it holds the noun
// phrase without punctuation.
const PluralForms& daysEn() {
  static const PluralForms forms{.one = QStringLiteral("{n} day"), .other = QStringLiteral("{n} days")};
  return forms;
}

const PluralForms& friendsEn() {
  // The zero text has no {n} because it replaces the whole phrase instead of showing "0 friends
  // joined".
  static const PluralForms forms{.zero = QStringLiteral("No friends joined yet"),
                                 .one = QStringLiteral("{n} friend joined"),
                                 .other = QStringLiteral("{n} friends joined")};
  return forms;
}

// Returns by value, so callers store the result in a static to avoid rebuilding the strings on
// each call.
PluralForms oneOther(const QString& one, const QString& other) { return PluralForms{.one = one, .other = other}; }

}  // namespace

QString AppLocalizationsEn::profileDaysLeft(qint64 n) const {
  static const PluralForms forms = oneOther(QStringLiteral("{n} day left"), QStringLiteral("{n} days left"));
  return plural(n, forms);
}

QString AppLocalizationsEn::trialPromoBaseDays(qint64 n) const {
  return QStringLiteral("Trial period: ") + plural(n, daysEn()) + QStringLiteral(".");
}

QString AppLocalizationsEn::trialPromoBaseWithReferralBonus(qint64 n, qint64 m) const {
  // The two counts choose their forms independently: n = 3 and m = 1 give "Trial period: 3 days.
  // Invite bonus: +1 day."
  return QStringLiteral("Trial period: ") + plural(n, daysEn()) + QStringLiteral(". Invite bonus: +") +
         plural(m, daysEn()) + QStringLiteral(".");
}

QString AppLocalizationsEn::trialPromoLimitBody(qint64 n) const {
  static const PluralForms forms =
      oneOther(QStringLiteral("After that — just {n} minute of VPN per day."),
               QStringLiteral("After that — just {n} minutes of VPN per day."));
  return plural(n, forms);
}

QString AppLocalizationsEn::profilePeriodPerYear(qint64 n) const {
  // The singular leaves out {n} so that a price reads "per year" and not "per 1 year"; two years
  // read "per 2 years". The month, week and day variants follow the same pattern.
  static const PluralForms forms = oneOther(QStringLiteral("per year"), QStringLiteral("per {n} years"));
  return plural(n, forms);
}

QString AppLocalizationsEn::profilePeriodPerMonth(qint64 n) const {
  static const PluralForms forms = oneOther(QStringLiteral("per month"), QStringLiteral("per {n} months"));
  return plural(n, forms);
}

QString AppLocalizationsEn::profilePeriodPerWeek(qint64 n) const {
  static const PluralForms forms = oneOther(QStringLiteral("per week"), QStringLiteral("per {n} weeks"));
  return plural(n, forms);
}

QString AppLocalizationsEn::profilePeriodPerDay(qint64 n) const {
  static const PluralForms forms = oneOther(QStringLiteral("per day"), QStringLiteral("per {n} days"));
  return plural(n, forms);
}

QString AppLocalizationsEn::profilePlanDurationYears(qint64 n) const {
  // A title-like label, so it is capitalised and has no "per"; it can't share forms with the
  // period texts above. One year is "Year", three are "3 Years".
  static const PluralForms forms = oneOther(QStringLiteral("Year"), QStringLiteral("{n} Years"));
  return plural(n, forms);
}

QString AppLocalizationsEn::profilePlanDurationMonths(qint64 n) const {
  static const PluralForms forms = oneOther(QStringLiteral("Month"), QStringLiteral("{n} Months"));
  return plural(n, forms);
}

QString AppLocalizationsEn::profilePlanDurationWeeks(qint64 n) const {
  static const PluralForms forms = oneOther(QStringLiteral("Week"), QStringLiteral("{n} Weeks"));
  return plural(n, forms);
}

QString AppLocalizationsEn::profilePlanDuration(qint64 n) const {
  static const PluralForms forms = oneOther(QStringLiteral("Day"), QStringLiteral("{n} Days"));
  return plural(n, forms);
}

QString AppLocalizationsEn::referralStatsLabel(qint64 n, qint64 m) const {
  // The escape is a middle dot between the two statistics: n = 2 and m = 6 give "2 friends joined
  // · +6 days earned".
  return plural(n, friendsEn()) + QStringLiteral(" \u00B7 +") + plural(m, daysEn()) + QStringLiteral(" earned");
}

QString AppLocalizationsEn::referralJoinedStatsLabel(qint64 n) const { return plural(n, friendsEn()); }

QString AppLocalizationsEn::referralPlanLabel(qint64 n, qint64 m) const {
  // n is the reward of the user who invites and m that of the invited friend; swapping them would
  // still compile and read well, but promise the wrong amounts.
  return QStringLiteral("You get ") + plural(n, daysEn()) +
         QStringLiteral(" of access for every friend. Your friend also gets ") + plural(m, daysEn()) +
         QStringLiteral(" when they install the app from your link or enter your promo code.");
}

QString AppLocalizationsEn::referralAppliedDays(qint64 n) const {
  // The count sits inside the sentence, so both forms repeat the full text; edit them together.
  static const PluralForms forms = oneOther(QStringLiteral("Referral code applied! +{n} free day added."),
                                            QStringLiteral("Referral code applied! +{n} free days added."));
  return plural(n, forms);
}

QString AppLocalizationsEn::referralAppliedDaysFrom(qint64 n, const QString& name) const {
  // The name is joined on after plural() has returned, so a literal "{n}" inside a name is shown
  // as it is and not replaced by the count.
  return QStringLiteral("Referral applied! +") + plural(n, daysEn()) + QStringLiteral(" from ") + name +
         QStringLiteral(".");
}

QString AppLocalizationsEn::promoAppliedDays(qint64 n) const {
  static const PluralForms forms = oneOther(QStringLiteral("Promo applied! +{n} day of access added."),
                                            QStringLiteral("Promo applied! +{n} days of access added."));
  return plural(n, forms);
}

// Fixed text for a half-year plan, with no count to pass. It matches what
// profilePlanDurationMonths gives for 6, whereas the Russian table has a separate word here.
QString AppLocalizationsEn::profilePlanDurationHalfYear() const { return QStringLiteral("6 Months"); }
QString AppLocalizationsEn::profilePeriodPerHalfYear() const { return QStringLiteral("per 6 months"); }
QString AppLocalizationsEn::profilePeriodUnknown() const { return QStringLiteral("period"); }

// This text and the two below are what resolveLocalizedMessageKey returns for the keys of the same
// names, so renaming a method does not change the key that callers send.
QString AppLocalizationsEn::homeActionFailed() const {
  return QStringLiteral("Action failed. Check server settings and try again.");
}
QString AppLocalizationsEn::homeConnectFailedAllServers() const {
  return QStringLiteral("Failed to connect to any server. Please try again.");
}
QString AppLocalizationsEn::homeConnectFailedSelectedAndFallback() const {
  return QStringLiteral("Failed to connect to the selected server and fallback servers. Please try again.");
}

}  // namespace tovrin
