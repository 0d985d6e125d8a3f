#pragma once

#include "common/theme/theme_data.h"

#include <QString>

class QApplication;
class QObject;
class QStyle;

namespace tovrin {


// Turns theme data into the look of Qt's own controls, so that a screen built from stock
// widgets gets the theme without naming a colour. Variants are chosen with the dynamic
// property "variant" on a QPushButton: "filled" (default), "elevated", "text",
// "outlined", "gradient", "error", "accent", "textError", "textAccent", "textPrimary",
// "filledIcon", "icon"; an input shows its error look with the property "error" = true.
namespace theme_style_sheet {

QString build(const ThemeData& theme);

// Style-sheet fragments: "rgba(...)" and the font properties of a text style.
QString cssColor(const QColor& color);
QString fontCss(const TextStyle& style);
// The same for a font: the application's sheet gives every widget the body face and size, so a
// widget drawn in another face or size says so in its own sheet; setFont alone loses to it.
QString fontCss(const QFont& font);
// The icon font at `pixelSize`, for a widget whose text is an icon glyph.
QString iconFontCss(int pixelSize);

// What a control shows in a state: the overlay laid over the background.
QColor effectiveBackground(const ButtonStyle& style, WidgetStates states);

// The application's style: Fusion with the theme's checkbox and radio marks and a focus ring in
// the accent shown after the keyboard moved the focus. The caller owns it.
QStyle* createStyle(const ThemeData& theme);

// Style sheets have no focus-visible: a button that took the focus from the keyboard carries the
// dynamic property "keyboardFocus" = true while it has it, which the sheet's ring rule matches.
// Follows the application's focus from now on; the connection ends with `context`.
void followKeyboardFocus(QApplication& app, QObject* context);

// Installs palette, font, the checkbox/radio painter and the style sheet, and follows the
// keyboard's focus for the ring.
void apply(QApplication& app, const ThemeData& theme);

}  // namespace theme_style_sheet

}  // namespace tovrin
