/*
 * Shows one line of text at the largest pixel size, up to the base font's, at which it fits the
 * label. fit() measures with the base font each time, so the type grows back when there is room,
 * and it applies the result through the style sheet. It runs on construction, on new text and on
 * each resize.
 */
#include "widgets/fit_width_label.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

#include "common/theme/theme_style_sheet.h"

namespace tovrin {

// The base font must be sized in pixels, as pixelSize() is -1 for one set in points, and be no
// smaller than kMinPixelSize, because std::clamp needs its bounds in order.
FitWidthLabel::FitWidthLabel(const QFont& base, QColor colour, QWidget* parent)
    : QLabel(parent), base_(base), colour_(colour), fitted_(base.pixelSize()) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  fit();
}

void FitWidthLabel::setFullText(const QString& text) {
  if (text == this->text()) return;
  setText(text);
  fit();
  updateGeometry();
}

// The height comes from the base font, so the row keeps its height while the type shrinks.
QSize FitWidthLabel::minimumSizeHint() const { return {0, QFontMetrics(base_).height()}; }

QSize FitWidthLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return {static_cast<int>(std::ceil(QFontMetricsF(base_).horizontalAdvance(text()))) + m.left() + m.right(),
          QFontMetrics(base_).height() + m.top() + m.bottom()};
}

void FitWidthLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

void FitWidthLabel::fit() {
  const int basePx = base_.pixelSize();
  const double available = contentsRect().width();
  int px = basePx;
  QFont font = base_;
  if (available > 0 && !text().isEmpty()) {
    const double needed = QFontMetricsF(base_).horizontalAdvance(text());
    if (needed > available) {
      // Type does not scale exactly with its size: step down from the estimate until it fits.
      px = std::clamp(static_cast<int>(std::floor(basePx * available / needed)), kMinPixelSize, basePx);
      font.setPixelSize(px);
      // A base of 20 that needs 250 in a width of 180 starts at floor(14.4) = 14 and goes down one
      // pixel at a time while still too wide, stopping at kMinPixelSize.
      while (px > kMinPixelSize && QFontMetricsF(font).horizontalAdvance(text()) > available) {
        font.setPixelSize(--px);
      }
    }
  }
  font.setPixelSize(px);
  // Setting a style sheet restyles the label, so an unchanged size is skipped. The empty-sheet
  // check lets the constructor's first call through, where fitted_ already equals the base size.
  if (px == fitted_ && !styleSheet().isEmpty()) return;
  fitted_ = px;
  // Through the sheet: the application's sheet would override a font set directly.
  setStyleSheet(theme_style_sheet::fontCss(font) +
                QStringLiteral(" color: %1; background: transparent;").arg(colour_.name(QColor::HexArgb)));
}

}  // namespace tovrin
