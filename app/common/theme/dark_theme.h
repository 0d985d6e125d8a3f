#pragma once

#include "common/theme/theme_data.h"

#include <QLinearGradient>
#include <QRectF>
#include <QStringView>

namespace tovrin {

// The one look the client has: the light base theme with the brand's dark overrides.
class DarkTheme {
 public:
  static ThemeData data();

  // Brand palette.
  static QColor primary();
  static QColor primaryHover();
  static QColor primaryPressed();
  static QColor surface();
  static QColor background();

  // Top-left to bottom-right over rect: primaryPressed then primary.
  static QLinearGradient linearGradient(const QRectF& rect);
  // A filled button on the brand gradient, white content, corner radius 12.
  static const ButtonStyle& gradientButtonStyle();

  // Reads "#RRGGBB", "#AARRGGBB", "0xAARRGGBB" or bare hex (then alpha comes from the
  // digits, so six digits are transparent); anything unreadable gives the fallback.
  static QColor brandColor(QStringView text, QColor fallback);
};

}  // namespace tovrin
