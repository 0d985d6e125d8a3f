#pragma once

#include <QColor>
#include <QIcon>

namespace tovrin {

// An icon drawn from one glyph of the shipped Material icon font, for buttons that take a
// QIcon. Code points are the font's (e.g. 0xE8B8 settings).
QIcon glyphIcon(char32_t codepoint, const QColor& color, int size = 24);

}  // namespace tovrin
