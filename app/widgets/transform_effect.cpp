#include "widgets/transform_effect.h"

#include "widgets/strip_painting.h"

#include <QPainter>

namespace tovrin {

void TransformEffect::setOpacity(double opacity) {
  if (opacity == opacity_) return;
  opacity_ = opacity;
  changed();
}

void TransformEffect::setScale(double scale) {
  if (scale == scale_) return;
  scale_ = scale;
  changed();
}

void TransformEffect::setShiftFraction(double fraction) {
  if (fraction == shift_) return;
  shift_ = fraction;
  changed();
}

void TransformEffect::setShiftXFraction(double fraction) {
  if (fraction == shiftX_) return;
  shiftX_ = fraction;
  changed();
}

void TransformEffect::changed() {
  // At rest the effect steps aside: Qt then paints the widget as if it had none, and a child's
  // repaint does not go through the effect's machinery.
  setEnabled(!atRest());
  update();
}

void TransformEffect::draw(QPainter* painter) {
  if (atRest()) {
    drawSource(painter);
    return;
  }
  if (opacity_ <= 0.0) return;
  QPoint offset;
  const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
  if (pixmap.isNull()) return;
  const QRectF box = boundingRect();
  painter->save();
  painter->setWorldTransform(QTransform());
  painter->setOpacity(painter->opacity() * opacity_);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF size = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
  const QPointF centre = QPointF(offset) + QPointF(size.width() / 2, size.height() / 2);
  QTransform transform;
  transform.translate(centre.x() + box.width() * shiftX_, centre.y() + box.height() * shift_);
  transform.scale(scale_, scale_);
  // A whole page, scaled: drawn in strips, so the frame is not handed to Qt's thread pool.
  const QRectF source(-size.width() / 2, -size.height() / 2, size.width(), size.height());
  paintInStrips(*painter, transform.mapRect(source).toAlignedRect(), kPaintStripRows, [&] {
    painter->setWorldTransform(transform);
    painter->drawPixmap(source.topLeft(), pixmap);
  });
  painter->restore();
}

}  // namespace tovrin
