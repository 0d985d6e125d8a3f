/*
 * Replaces a context's default message and close-label callbacks with ones that ask the
 * localization scope on every call, through a captured pointer to it.
 */
#include "widgets/ui_context.h"

#include "common/l10n/localization_scope.h"

namespace tovrin {

void attachLocalization(UiContext& ui, const tovrin::LocalizationScope& scope) {
  const tovrin::LocalizationScope* s = &scope;
  ui.resolveMessage = [s](const QString& text) { return tovrin::resolveLocalizedMessageKey(s->localizations(), text); };
  ui.closeLabel = [s] { return s->localizations().isRussian() ? QStringLiteral("Закрыть") : QStringLiteral("Close"); };
}

}  // namespace tovrin
