#pragma once

#include <QColor>
#include <QStringView>

namespace tovrin {

// The brand's own colours, which the dark theme and the custom colour set both build on.
class BrandPalette {
 public:
  static QColor primary();
  static QColor primaryHover();
  static QColor primaryPressed();
  static QColor surface();
  static QColor background();

  // Reads "#RRGGBB", "#AARRGGBB", "0xAARRGGBB" or bare hex (then alpha comes from the
  // digits, so six digits are transparent); anything unreadable gives the fallback.
  static QColor brandColor(QStringView text, QColor fallback);
};

}  // namespace tovrin
