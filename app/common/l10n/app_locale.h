#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tovrin {

// A locale as language, script and country codes (each may be empty).
struct AppLocale {
  QString languageCode;
  QString scriptCode;
  QString countryCode;

  // Reads a BCP 47 or POSIX-style tag ("en-US", "ru_RU", "zh-Hant-TW"). The language
  // code is lower-cased and a deprecated subtag is replaced by its current one.
  static AppLocale fromTag(const QString& tag);
  // "en", "en-US", "zh-Hant-TW".
  QString toLanguageTag() const;

  friend bool operator==(const AppLocale&, const AppLocale&) = default;
};

// Current replacement of a deprecated language subtag ("iw" -> "he"), or the code itself.
QString canonicalLanguageCode(const QString& code);

class Localization {
 public:
  // Language only, in this order.
  static const std::vector<AppLocale>& supportedLocales();
  static const AppLocale& fallbackLocale();

  // The first preferred locale with a supported language wins; Russian otherwise.
  static AppLocale resolveLocaleList(const std::vector<AppLocale>* preferred,
                                     const std::vector<AppLocale>& supported = supportedLocales());
  static AppLocale resolveLocale(const std::optional<AppLocale>& preferred,
                                 const std::vector<AppLocale>& supported = supportedLocales());
  // The operating system's preferred languages, in order.
  static std::vector<AppLocale> systemPreferredLocales();

 private:
  static std::optional<AppLocale> findSupportedLocale(const AppLocale& locale,
                                                      const std::vector<AppLocale>& supported);
};

}  // namespace tovrin
