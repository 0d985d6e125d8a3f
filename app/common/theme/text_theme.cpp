/*
 * Builds the type scale and turns a single text style into a QFont. TextTheme::base fills the
 * scale through style(), withColor copies a finished scale in another colour, and font() hands one
 * entry to Qt. Line height and colour stay behind in TextStyle, because a QFont holds neither.
 */
#include "common/theme/text_theme.h"

#include <array>

namespace tovrin {

namespace {

QFont::Weight toQtWeight(int weight) {
  // QFont::Weight values follow the CSS 100..900 scale.
  return static_cast<QFont::Weight>(weight);
}

// The family is not set here, so it keeps the TextStyle default. Spacing comes before height, and
// both are doubles, so a swapped pair would still compile.
TextStyle style(double size, int weight, double spacing, double height, QColor color) {
  TextStyle s;
  s.size = size;
  s.weight = weight;
  s.letterSpacing = spacing;
  s.height = height;
  s.color = color;
  return s;
}

}  // namespace

QFont TextStyle::font() const {
  QFont f(family);
  // Pixel sizes are whole numbers, so a size of 13.5 becomes 14.
  f.setPixelSize(qRound(size));
  f.setWeight(toQtWeight(weight));
  f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

TextTheme TextTheme::base(QColor c) {
  TextTheme t;
  t.displayLarge = style(57, 400, -0.25, 1.12, c);
  t.displayMedium = style(45, 400, 0, 1.15, c);
  t.displaySmall = style(36, 400, 0, 1.22, c);
  t.headlineLarge = style(32, 400, 0, 1.25, c);
  t.headlineMedium = style(28, 400, 0, 1.28, c);
  t.headlineSmall = style(24, 400, 0, 1.33, c);
  t.titleLarge = style(22, 400, 0, 1.27, c);
  t.titleMedium = style(16, 500, 0.15, 1.5, c);
  t.titleSmall = style(14, 500, 0.1, 1.42, c);
  t.bodyLarge = style(16, 400, 0.5, 1.5, c);
  t.bodyMedium = style(14, 400, 0.25, 1.42, c);
  t.bodySmall = style(12, 400, 0.4, 1.33, c);
  t.labelLarge = style(14, 500, 0.1, 1.42, c);
  t.labelMedium = style(12, 500, 0.5, 1.33, c);
  t.labelSmall = style(11, 500, 0.5, 1.45, c);
  return t;
}

TextTheme TextTheme::withColor(QColor c) const {
  TextTheme t = *this;
  // Each style is listed by hand; one missing from this list would keep its old colour.
  for (TextStyle* s : std::array{&t.displayLarge, &t.displayMedium, &t.displaySmall, &t.headlineLarge,
                                 &t.headlineMedium, &t.headlineSmall, &t.titleLarge, &t.titleMedium,
                                 &t.titleSmall, &t.bodyLarge, &t.bodyMedium, &t.bodySmall, &t.labelLarge,
                                 &t.labelMedium, &t.labelSmall}) {
    s->color = c;
  }
  return t;
}

}  // namespace tovrin
