#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "common/l10n/app_localizations.h"

namespace tovrin {

// The application's current language, handed down to screens by reference. Screens read
// `localizations()` when they refresh and listen to `localeChanged` to refresh again.
class LocalizationScope : public QObject {
  Q_OBJECT

 public:
  // Resolves from the given preferred locales (the operating system's, in production).
  explicit LocalizationScope(const std::vector<AppLocale>& preferred, QObject* parent = nullptr);
  // Follows the operating system's preferred languages and their changes.
  static std::unique_ptr<LocalizationScope> fromSystem(QObject* parent = nullptr);

  const AppLocalizations& localizations() const { return *localizations_; }
  const AppLocale& locale() const { return locale_; }

  // Re-resolves; a new table is loaded and `localeChanged` sent only when the locale changed.
  void setPreferredLocales(const std::vector<AppLocale>& preferred);

 signals:
  void localeChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppLocale locale_;
  std::unique_ptr<AppLocalizations> localizations_;
};

}  // namespace tovrin
