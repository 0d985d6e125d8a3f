/*
 * Keeps a resolved locale and the text table loaded for it in step. Preferred locales arrive from
 * the constructor, a direct call or the event filter on a system language change. They are
 * resolved to one locale, and only a different result replaces the table and signals.
 */
#include "common/l10n/localization_scope.h"

#include <QCoreApplication>
#include <QEvent>

namespace tovrin {

// locale_ is declared before localizations_, so it is already resolved when the table is loaded
// from it.
LocalizationScope::LocalizationScope(const std::vector<AppLocale>& preferred, QObject* parent)
    : QObject(parent),
      locale_(Localization::resolveLocaleList(&preferred)),
      localizations_(AppLocalizationsDelegate::load(locale_)) {}

std::unique_ptr<LocalizationScope> LocalizationScope::fromSystem(QObject* parent) {
  auto scope = std::make_unique<LocalizationScope>(Localization::systemPreferredLocales(), parent);
  if (QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(scope.get());
  }
  return scope;
}

void LocalizationScope::setPreferredLocales(const std::vector<AppLocale>& preferred) {
  AppLocale resolved = Localization::resolveLocaleList(&preferred);
  if (resolved == locale_) {
    return;
  }
  locale_ = std::move(resolved);
  // Destroys the old table, so references taken from localizations() earlier end here. The signal
  // follows, when both members are new.
  localizations_ = AppLocalizationsDelegate::load(locale_);
  emit localeChanged();
}

bool LocalizationScope::eventFilter(QObject* watched, QEvent* event) {
  // The system reports a change of its languages to the application object.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange) {
    setPreferredLocales(Localization::systemPreferredLocales());
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tovrin
