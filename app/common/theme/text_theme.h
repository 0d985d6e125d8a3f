#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace tovrin {

// One text style: family, size in logical pixels, weight (100..900), letter spacing in
// pixels, line height as a multiple of the size, colour.
struct TextStyle {
  QString family = QStringLiteral("Roboto");
  double size = 14;
  int weight = 400;
  double letterSpacing = 0;
  double height = 1.0;
  QColor color;

  TextStyle withColor(QColor c) const {
    TextStyle s = *this;
    s.color = c;
    return s;
  }
  TextStyle withWeight(int w) const {
    TextStyle s = *this;
    s.weight = w;
    return s;
  }
  TextStyle withFamily(QString f) const {
    TextStyle s = *this;
    s.family = std::move(f);
    return s;
  }
  double lineHeight() const { return size * height; }
  QFont font() const;
  bool operator==(const TextStyle&) const = default;
};

// The type scale every screen writes with.
struct TextTheme {
  TextStyle displayLarge, displayMedium, displaySmall;
  TextStyle headlineLarge, headlineMedium, headlineSmall;
  TextStyle titleLarge, titleMedium, titleSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall;
  TextStyle labelLarge, labelMedium, labelSmall;

  static TextTheme base(QColor color);
  TextTheme withColor(QColor color) const;
  bool operator==(const TextTheme&) const = default;
};

}  // namespace tovrin
