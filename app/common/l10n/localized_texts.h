#pragma once

#include "common/l10n/app_localizations.h"

namespace tovrin {

// How a feature adds its own fixed texts: one struct of QString fields, filled once per
// language, picked by the current table's language.
//
//   struct HomeTexts { QString connect; QString disconnect; };
//   inline const LocalizedTexts<HomeTexts> kHomeTexts{
//       .en = {.connect = QStringLiteral("Connect"), .disconnect = QStringLiteral("Disconnect")},
//       .ru = {.connect = QStringLiteral("Подключить"), .disconnect = QStringLiteral("Отключить")}};
//   label->setText(kHomeTexts.of(l10n).connect);
//
// Counted texts use `PluralForms` with `selectPlural(l10n.localeName(), n, forms)`.
template <class Texts>
struct LocalizedTexts {
  Texts en;
  Texts ru;
  const Texts& of(const AppLocalizations& l10n) const { return l10n.isRussian() ? ru : en; }
};

}  // namespace tovrin
