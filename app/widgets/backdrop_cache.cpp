#include "widgets/backdrop_cache.h"

#include <QPainter>
#include <QWidget>

namespace tovrin {

const QPixmap& BackdropCache::pixmapFor(const QWidget& owner) {
  const qreal dpr = owner.devicePixelRatioF();
  const QSize size = owner.size();
  if (pixmap_.isNull() || pixmap_.devicePixelRatio() != dpr || pixmap_.deviceIndependentSize() != QSizeF(size)) {
    // Opaque: a copy of it is a plain copy of rows.
    pixmap_ = QPixmap(size * dpr);
    pixmap_.setDevicePixelRatio(dpr);
    pixmap_.fill(Qt::black);
    QPainter p(&pixmap_);
    paint_(p, size);
    ++renders_;
  }
  return pixmap_;
}

void BackdropCache::draw(QPainter& painter, const QWidget& widget, const QRegion& exposed) {
  drawBehind(painter, widget, widget, exposed);
}

void BackdropCache::drawBehind(QPainter& painter, const QWidget& owner, const QWidget& child,
                               const QRegion& exposed) {
  if (owner.size().isEmpty()) return;
  const QPixmap& pixmap = pixmapFor(owner);
  const qreal dpr = pixmap.devicePixelRatio();
  const QPoint offset = &child == &owner ? QPoint() : child.mapTo(&owner, QPoint());
  const QRect inOwner(QPoint(), owner.size());
  painter.save();
  for (const QRect& rect : exposed) {
    const QRect area = rect.translated(offset) & inOwner;
    if (area.isEmpty()) continue;
    const QRect target = area.translated(-offset);
    painter.setClipRect(target);
    painter.drawPixmap(target, pixmap, QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr));
  }
  painter.restore();
}

}  // namespace tovrin
