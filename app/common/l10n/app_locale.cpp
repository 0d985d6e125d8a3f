/*
 * Turns locale tags into codes and picks the locale the app runs in. Tags from the operating
 * system pass through fromTag, which lower-cases and canonicalises the language; the resolve
 * functions then match the result against a supported list and return the matching entry, or
 * Russian when nothing matches. The two static tables are built on first use and live until exit,
 * so references to them stay valid.
 */
#include "common/l10n/app_locale.h"

#include <QLocale>
#include <QRegularExpression>

namespace tovrin {

// Compares the whole code case-sensitively, so callers must lower-case first, as fromTag does. No
// replacement is itself a deprecated entry, so one pass is enough and a second call changes
// nothing.
QString canonicalLanguageCode(const QString& code) {
  // The registry's deprecated language subtags that still turn up in system settings.
  static const std::pair<const char16_t*, const char16_t*> kReplaced[] = {
      {u"in", u"id"}, {u"iw", u"he"}, {u"ji", u"yi"}, {u"jw", u"jv"}, {u"mo", u"ro"},
      {u"aam", u"aas"}, {u"sh", u"sr"}, {u"tl", u"fil"}, {u"no", u"nb"},
  };
  for (const auto& [from, to] : kReplaced) {
    if (code == QStringView(from)) {
      return QString::fromUtf16(to);
    }
  }
  return code;
}

AppLocale AppLocale::fromTag(const QString& tag) {
  // "ru_RU.UTF-8@euro" is cut at the first dot to "ru_RU", then split into "ru" and "RU".
  QString cleaned = tag;
  // POSIX forms carry an encoding or modifier ("ru_RU.UTF-8@euro").
  const qsizetype cut = cleaned.indexOf(QRegularExpression(QStringLiteral("[.@]")));
  if (cut >= 0) {
    cleaned.truncate(cut);
  }
  const QStringList parts = cleaned.split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
  AppLocale locale;
  if (parts.isEmpty()) {
    // An empty tag, or one made of separators alone, gives a locale with three empty codes.
    return locale;
  }
  locale.languageCode = canonicalLanguageCode(parts.front().toLower());
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QString& part = parts[i];
    // Four characters count as a script only before a country is set: "zh-Hant-TW" gives Hant and
    // TW, while the 1996 in "de-DE-1996" is dropped.
    if (part.size() == 4 && locale.scriptCode.isEmpty() && locale.countryCode.isEmpty()) {
      locale.scriptCode = part.left(1).toUpper() + part.mid(1).toLower();
    } else if ((part.size() == 2 || (part.size() == 3 && part.at(0).isDigit())) && locale.countryCode.isEmpty()) {
      locale.countryCode = part.toUpper();
    }
  }
  return locale;
}

QString AppLocale::toLanguageTag() const {
  QString tag = languageCode;
  if (!scriptCode.isEmpty()) {
    tag += u'-' + scriptCode;
  }
  if (!countryCode.isEmpty()) {
    tag += u'-' + countryCode;
  }
  return tag;
}

const std::vector<AppLocale>& Localization::supportedLocales() {
  static const std::vector<AppLocale> kSupported = {{QStringLiteral("ru"), {}, {}}, {QStringLiteral("en"), {}, {}}};
  return kSupported;
}

const AppLocale& Localization::fallbackLocale() {
  static const AppLocale kRussian{QStringLiteral("ru"), {}, {}};
  return kRussian;
}

// The exact pass runs over the whole list before the language-only pass, so a regional entry beats
// a plain one listed earlier. With the default list "en-US" fails the first pass on its country
// and gets plain "en" from the second.
std::optional<AppLocale> Localization::findSupportedLocale(const AppLocale& locale,
                                                           const std::vector<AppLocale>& supported) {
  const QString language = canonicalLanguageCode(locale.languageCode);
  for (const AppLocale& candidate : supported) {
    if (canonicalLanguageCode(candidate.languageCode) == language && candidate.scriptCode == locale.scriptCode &&
        candidate.countryCode == locale.countryCode) {
      return candidate;
    }
  }
  for (const AppLocale& candidate : supported) {
    if (canonicalLanguageCode(candidate.languageCode) == language) {
      return candidate;
    }
  }
  return std::nullopt;
}

AppLocale Localization::resolveLocaleList(const std::vector<AppLocale>* preferred,
                                          const std::vector<AppLocale>& supported) {
  if (!preferred || preferred->empty()) {
    return fallbackLocale();
  }
  // Preference order decides: for de-DE, en-US, ru the German entry finds nothing, en-US yields
  // "en", and ru is not reached.
  for (const AppLocale& locale : *preferred) {
    if (auto found = findSupportedLocale(locale, supported)) {
      return *found;
    }
  }
  return fallbackLocale();
}

AppLocale Localization::resolveLocale(const std::optional<AppLocale>& preferred,
                                      const std::vector<AppLocale>& supported) {
  if (!preferred) {
    return fallbackLocale();
  }
  return findSupportedLocale(*preferred, supported).value_or(fallbackLocale());
}

std::vector<AppLocale> Localization::systemPreferredLocales() {
  std::vector<AppLocale> result;
  for (const QString& tag : QLocale::system().uiLanguages()) {
    AppLocale locale = AppLocale::fromTag(tag);
    // The "C" locale names no language and arrives here as "c" after lower-casing. Skipping it may
    // leave the list empty, which resolveLocaleList answers with the fallback.
    if (!locale.languageCode.isEmpty() && locale.languageCode != u"c") {
      result.push_back(std::move(locale));
    }
  }
  return result;
}

}  // namespace tovrin
