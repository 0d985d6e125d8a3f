#pragma once

#include "common/theme/theme_data.h"

#include <QLinearGradient>
#include <QRectF>

namespace tovrin {

// The one look the client has: the light base theme with the brand's dark overrides.
class DarkTheme {
 public:
  static ThemeData data();

  // Top-left to bottom-right over rect: primaryPressed then primary.
  static QLinearGradient linearGradient(const QRectF& rect);
  // A filled button on the brand gradient, white content, corner radius 12.
  static const ButtonStyle& gradientButtonStyle();
};

}  // namespace tovrin
