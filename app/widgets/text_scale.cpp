#include "widgets/text_scale.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace tovrin {
namespace {

// The general font at the standard text size: Windows' message font is 9 pt (12 px at 96 dpi),
// the Linux desktops' default is 10 pt (13⅓ px at 96 dpi).
#ifdef Q_OS_WIN
constexpr double kStandardFontPixels = 12.0;
#else
constexpr double kStandardFontPixels = 40.0 / 3.0;
#endif
// Points are 1/72 inch; a screen Qt knows nothing of is taken at the common 96 dpi.
constexpr double kPointsPerInch = 72.0;
constexpr double kFallbackDpi = 96.0;
// Far beyond what any system offers: a broken font report cannot blow the layout apart.
constexpr double kMaxFactor = 4.0;

}  // namespace

TextScale::TextScale(double factor, QObject* parent) : QObject(parent), factor_(std::clamp(factor, 1.0, kMaxFactor)) {}

void TextScale::setFactor(double factor) {
  if (!std::isfinite(factor)) return;
  factor = std::clamp(factor, 1.0, kMaxFactor);
  if (factor == factor_) return;
  factor_ = factor;
  emit changed(factor_);
}

double TextScale::fromSystemFont() {
  // Sized as Qt sizes a font from its points, at the screen's logical resolution: asking the font
  // itself (QFontInfo) would open a font engine for a face the application never draws with.
  const QFont font = QGuiApplication::font();
  double pixels = font.pixelSize();
  if (pixels <= 0) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? std::round(screen->logicalDotsPerInchY()) : kFallbackDpi;
    pixels = std::round(font.pointSizeF() * dpi / kPointsPerInch);
  }
  if (!(pixels > 0)) return 1.0;
  return std::clamp(pixels / kStandardFontPixels, 1.0, kMaxFactor);
}

}  // namespace tovrin
