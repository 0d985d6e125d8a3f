/*
 * Draws one glyph of an icon font as centred text in a square widget. The static paint does the
 * drawing for both the widget and code that has its own painter, and the shared textScaleFactor
 * scales the box and the glyph alike.
 */
#include "widgets/custom_icon.h"

#include "common/theme/state_colors.h"

#include <QFont>
#include <QPainter>

namespace tovrin {

namespace {
const QColor kMediumIconColor = argb(0xFF333E4C);
constexpr int kMediumSize = 24;
}  // namespace

CustomIcon::CustomIcon(AppIcon icon, QColor color, int size, QWidget* parent)
    : QWidget(parent), icon_(icon), color_(color), size_(size) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Fixes the box with the scale factor of this moment, so the factor should be set before icons
  // are made. Size 24 at 1.5 gives 36.
  setFixedSize(sizeHint());
}

CustomIcon* CustomIcon::medium(AppIcon icon, QWidget* parent) {
  return new CustomIcon(icon, kMediumIconColor, kMediumSize, parent);
}

void CustomIcon::setColor(QColor color) {
  color_ = color;
  update();
}

QSize CustomIcon::sizeHint() const {
  const int s = qRound(size_ * textScaleFactor);
  return {s, s};
}

void CustomIcon::paint(QPainter& painter, const QRectF& rect, AppIcon icon, const QColor& color, int size) {
  const IconGlyph g = app_icons::glyph(icon);
  QFont font(g.family);
  font.setPixelSize(qRound(size * textScaleFactor));
  // The painter may belong to a caller, so its font and pen are put back afterwards.
  painter.save();
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(rect, Qt::AlignCenter, g.text());
  painter.restore();
}

void CustomIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  paint(p, rect(), icon_, color_, size_);
}

}  // namespace tovrin
