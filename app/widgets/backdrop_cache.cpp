#include "widgets/backdrop_cache.h"

#include "common/async/boundary.h"

#include <QPainter>
#include <QThreadPool>
#include <QWidget>

#include <condition_variable>
#include <mutex>

namespace tovrin {

// The pooled paint's result; shared, so that a cache destroyed first leaves the job nothing dangling.
struct BackdropCache::Prepared {
  QSize size;
  qreal dpr = 1;
  std::mutex mutex;
  std::condition_variable painted;
  // Not started when the first paint comes (the pool busy with lookups, say): the paint paints
  // its own and the job does nothing.
  bool started = false;
  bool abandoned = false;
  bool done = false;
  QImage image;

  // The cache lets go of it: not started yet, it never starts.
  void letGo() {
    const std::lock_guard lock(mutex);
    abandoned = !started;
  }
};

BackdropCache::~BackdropCache() { abandon(); }

void BackdropCache::abandon() {
  if (const std::shared_ptr<Prepared> prepared = std::exchange(prepared_, nullptr)) prepared->letGo();
}

void BackdropCache::prepare(QSize size, qreal dpr) {
  abandon();
  if (size.isEmpty()) return;
  auto prepared = std::make_shared<Prepared>();
  prepared->size = size;
  prepared->dpr = dpr;
  prepared_ = prepared;
  QThreadPool::globalInstance()->start([prepared, paint = paint_] {
    {
      const std::lock_guard lock(prepared->mutex);
      if (prepared->abandoned) return;
      prepared->started = true;
    }
    QImage image;
    // A paint that failed leaves a null image: the first paint then paints its own.
    (void)guardedCall("backdrop painted ahead", [&] {
      // The pixmap's own opaque format: taking the image over is then no conversion.
      image = QImage(prepared->size * prepared->dpr, QImage::Format_RGB32);
      image.setDevicePixelRatio(prepared->dpr);
      image.fill(Qt::black);
      QPainter p(&image);
      paint(p, prepared->size);
    });
    const std::lock_guard lock(prepared->mutex);
    prepared->image = std::move(image);
    prepared->done = true;
    prepared->painted.notify_all();
  });
}

const QPixmap& BackdropCache::pixmapFor(const QWidget& owner) {
  const qreal dpr = owner.devicePixelRatioF();
  const QSize size = owner.size();
  if (pixmap_.isNull() || pixmap_.devicePixelRatio() != dpr || pixmap_.deviceIndependentSize() != QSizeF(size)) {
    // A paint ahead not started yet never starts: this paint is sooner. One under way at this size
    // is waited for.
    if (const std::shared_ptr<Prepared> prepared = std::exchange(prepared_, nullptr)) {
      prepared->letGo();
      if (prepared->size == size && prepared->dpr == dpr) {
        std::unique_lock lock(prepared->mutex);
        prepared->painted.wait(lock, [&] { return prepared->done || prepared->abandoned; });
        if (prepared->done && !prepared->image.isNull()) {
          pixmap_ = QPixmap::fromImage(std::move(prepared->image));
          ++renders_;
          return pixmap_;
        }
      }
    }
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
