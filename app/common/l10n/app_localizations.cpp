/*
 * Chooses the message table for a language and turns message keys into its texts.
 * lookupAppLocalizations hands the caller a new table, while appLocalizationsFor returns shared
 * ones that live until exit and must not be deleted.
 */
#include "common/l10n/app_localizations.h"

#include <stdexcept>

#include "common/text/text.h"

namespace tovrin {

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale) {
  if (locale.languageCode == u"en") {
    return std::make_unique<AppLocalizationsEn>();
  }
  if (locale.languageCode == u"ru") {
    return std::make_unique<AppLocalizationsRu>();
  }
  throw std::invalid_argument("AppLocalizations has no table for locale \"" + locale.toLanguageTag().toStdString() +
                              "\"; supported languages are en and ru");
}

const AppLocalizations& appLocalizationsFor(bool russian) {
  static const AppLocalizationsEn en;
  static const AppLocalizationsRu ru;
  if (russian) return ru;
  return en;
}

// Must accept the same codes as lookupAppLocalizations, or load would throw for a locale reported
// as supported.
bool AppLocalizationsDelegate::isSupported(const AppLocale& locale) {
  return locale.languageCode == u"en" || locale.languageCode == u"ru";
}

QString resolveLocalizedMessageKey(const AppLocalizations& l10n, const QString& message) {
  const QString key = text::trim(message);
  if (key == u"homeActionFailed") {
    return l10n.homeActionFailed();
  }
  if (key == u"homeConnectFailedAllServers") {
    return l10n.homeConnectFailedAllServers();
  }
  if (key == u"homeConnectFailedSelectedAndFallback") {
    return l10n.homeConnectFailedSelectedAndFallback();
  }
  // Returns the original, not the trimmed key, so ordinary text keeps its outer spaces.
  return message;
}

}  // namespace tovrin
