#pragma once

#include <QString>

namespace tovrin {

// Every icon the client draws, and which glyph of which font stands for it. Icons the
// design names from its own icon font ("IconFont") or from the toolkit's outline set are
// mapped here, and only here, to the look-alike glyphs of the fonts we ship.
enum class AppIcon {
  back,
  close,
  info,
  success,
  error,
  copy,
  check,
  settings,
  person,
};

struct IconGlyph {
  QString family;
  char32_t codepoint = 0;
  QString text() const { return QString::fromUcs4(&codepoint, 1); }
};

namespace app_icons {

inline const QString kIconFontFamily = QStringLiteral("Material Icons");

IconGlyph glyph(AppIcon icon);
// A glyph of the design's icon font (0xE802 back, 0xE80D close); an unknown one gives an
// empty glyph (code point 0).
IconGlyph fromIconFont(char32_t designCodepoint);

}  // namespace app_icons

}  // namespace tovrin
