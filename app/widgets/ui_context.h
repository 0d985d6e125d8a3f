#pragma once

#include "common/animation/motion.h"
#include "common/theme/theme_data.h"
#include "common/time/clock.h"
#include "widgets/app_haptics.h"
#include "widgets/markup_label.h"
#include "widgets/text_scale.h"

#include <QString>
#include <functional>
#include <memory>

namespace tovrin {

class LocalizationScope;

// What the kit's widgets need from the application, handed down by reference instead of
// reached through globals: time, the reduce-motion wish, the theme, haptics and the
// resolver of localised message keys.
struct UiContext {
  Clock& clock;
  Timers& timers;
  MotionSettings& motion;
  const ThemeData& theme;
  AppHaptics& haptics;
  // A text equal to a message key becomes the localised message; others pass unchanged.
  std::function<QString(const QString&)> resolveMessage = [](const QString& s) { return s; };
  // Splits a snack-bar text into plain and bold runs ("<b>" markup).
  std::function<std::vector<MarkupRun>(const QString&)> parseMarkup = parseMarkupRuns;
  // The toolkit's localised label of close buttons.
  std::function<QString()> closeLabel = [] { return QStringLiteral("Close"); };
  // The system's text scale; the root sets it, a test context keeps standard text.
  std::shared_ptr<TextScale> textScale = std::make_shared<TextScale>();
};

// Resolves message keys and the close label against the scope's current language, read
// at each use, so a change of language reaches texts shown afterwards. The scope must
// outlive the context.
void attachLocalization(UiContext& ui, const LocalizationScope& scope);

}  // namespace tovrin
