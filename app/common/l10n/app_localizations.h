#pragma once

#include <QString>
#include <memory>

#include "common/l10n/app_locale.h"
#include "common/l10n/plural.h"

namespace tovrin {

// The message table of the shell's shared texts: the parameterised messages and the
// texts that the shared utilities and message keys need. Each feature keeps its own
// fixed texts in a `LocalizedTexts` table beside its code (localized_texts.h), picked by
// the same `localeName`.
class AppLocalizations {
 public:
  virtual ~AppLocalizations() = default;

  // "en" or "ru": the locale whose plural rules the messages use.
  QString localeName() const { return localeName_; }
  bool isRussian() const { return localeName_ == u"ru"; }

  virtual QString profileDaysLeft(qint64 n) const = 0;
  virtual QString trialPromoBaseDays(qint64 n) const = 0;
  virtual QString trialPromoBaseWithReferralBonus(qint64 n, qint64 m) const = 0;
  virtual QString trialPromoLimitBody(qint64 n) const = 0;
  virtual QString profilePeriodPerYear(qint64 n) const = 0;
  virtual QString profilePeriodPerMonth(qint64 n) const = 0;
  virtual QString profilePeriodPerWeek(qint64 n) const = 0;
  virtual QString profilePeriodPerDay(qint64 n) const = 0;
  virtual QString profilePlanDurationYears(qint64 n) const = 0;
  virtual QString profilePlanDurationMonths(qint64 n) const = 0;
  virtual QString profilePlanDurationWeeks(qint64 n) const = 0;
  virtual QString profilePlanDuration(qint64 n) const = 0;
  virtual QString referralStatsLabel(qint64 n, qint64 m) const = 0;
  virtual QString referralJoinedStatsLabel(qint64 n) const = 0;
  virtual QString referralPlanLabel(qint64 n, qint64 m) const = 0;
  // Snack bars of a granted reward: "Referral code applied! +1 free day added."
  virtual QString referralAppliedDays(qint64 n) const = 0;
  // "Referral applied! +3 days from Anna."
  virtual QString referralAppliedDaysFrom(qint64 n, const QString& name) const = 0;
  // "Promo applied! +7 days of access added."
  virtual QString promoAppliedDays(qint64 n) const = 0;

  // Fixed texts of the period labels.
  virtual QString profilePlanDurationHalfYear() const = 0;
  virtual QString profilePeriodPerHalfYear() const = 0;
  virtual QString profilePeriodUnknown() const = 0;

  // Texts behind the message keys.
  virtual QString homeActionFailed() const = 0;
  virtual QString homeConnectFailedAllServers() const = 0;
  virtual QString homeConnectFailedSelectedAndFallback() const = 0;

 protected:
  explicit AppLocalizations(QString localeName) : localeName_(std::move(localeName)) {}
  QString plural(qint64 n, const PluralForms& forms) const { return selectPlural(localeName_, n, forms); }

 private:
  QString localeName_;
};

class AppLocalizationsEn final : public AppLocalizations {
 public:
  AppLocalizationsEn() : AppLocalizations(QStringLiteral("en")) {}
  QString profileDaysLeft(qint64 n) const override;
  QString trialPromoBaseDays(qint64 n) const override;
  QString trialPromoBaseWithReferralBonus(qint64 n, qint64 m) const override;
  QString trialPromoLimitBody(qint64 n) const override;
  QString profilePeriodPerYear(qint64 n) const override;
  QString profilePeriodPerMonth(qint64 n) const override;
  QString profilePeriodPerWeek(qint64 n) const override;
  QString profilePeriodPerDay(qint64 n) const override;
  QString profilePlanDurationYears(qint64 n) const override;
  QString profilePlanDurationMonths(qint64 n) const override;
  QString profilePlanDurationWeeks(qint64 n) const override;
  QString profilePlanDuration(qint64 n) const override;
  QString referralStatsLabel(qint64 n, qint64 m) const override;
  QString referralJoinedStatsLabel(qint64 n) const override;
  QString referralPlanLabel(qint64 n, qint64 m) const override;
  QString referralAppliedDays(qint64 n) const override;
  QString referralAppliedDaysFrom(qint64 n, const QString& name) const override;
  QString promoAppliedDays(qint64 n) const override;
  QString profilePlanDurationHalfYear() const override;
  QString profilePeriodPerHalfYear() const override;
  QString profilePeriodUnknown() const override;
  QString homeActionFailed() const override;
  QString homeConnectFailedAllServers() const override;
  QString homeConnectFailedSelectedAndFallback() const override;
};

class AppLocalizationsRu final : public AppLocalizations {
 public:
  AppLocalizationsRu() : AppLocalizations(QStringLiteral("ru")) {}
  QString profileDaysLeft(qint64 n) const override;
  QString trialPromoBaseDays(qint64 n) const override;
  QString trialPromoBaseWithReferralBonus(qint64 n, qint64 m) const override;
  QString trialPromoLimitBody(qint64 n) const override;
  QString profilePeriodPerYear(qint64 n) const override;
  QString profilePeriodPerMonth(qint64 n) const override;
  QString profilePeriodPerWeek(qint64 n) const override;
  QString profilePeriodPerDay(qint64 n) const override;
  QString profilePlanDurationYears(qint64 n) const override;
  QString profilePlanDurationMonths(qint64 n) const override;
  QString profilePlanDurationWeeks(qint64 n) const override;
  QString profilePlanDuration(qint64 n) const override;
  QString referralStatsLabel(qint64 n, qint64 m) const override;
  QString referralJoinedStatsLabel(qint64 n) const override;
  QString referralPlanLabel(qint64 n, qint64 m) const override;
  QString referralAppliedDays(qint64 n) const override;
  QString referralAppliedDaysFrom(qint64 n, const QString& name) const override;
  QString promoAppliedDays(qint64 n) const override;
  QString profilePlanDurationHalfYear() const override;
  QString profilePeriodPerHalfYear() const override;
  QString profilePeriodUnknown() const override;
  QString homeActionFailed() const override;
  QString homeConnectFailedAllServers() const override;
  QString homeConnectFailedSelectedAndFallback() const override;
};

// A new table for "en" or "ru" (country and script ignored); throws std::invalid_argument
// naming the locale for any other language.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale);

// The table of one of the two languages, for code that is handed the language alone.
const AppLocalizations& appLocalizationsFor(bool russian);

// Loader the application's localisation scope uses.
class AppLocalizationsDelegate {
 public:
  static bool isSupported(const AppLocale& locale);
  static std::unique_ptr<AppLocalizations> load(const AppLocale& locale) { return lookupAppLocalizations(locale); }
};

// The localised text for one of the three message keys (trimmed, exact case), or the
// text unchanged.
QString resolveLocalizedMessageKey(const AppLocalizations& l10n, const QString& text);

}  // namespace tovrin
