#pragma once

#include <QPixmap>
#include <QRegion>
#include <functional>
#include <memory>

class QPainter;
class QWidget;

namespace tovrin {

// Paints what lies behind a widget, in the widget's coordinates, inside a region.
using BackdropPainter = std::function<void(QPainter& painter, const QRegion& exposed)>;

// What a screen paints behind all its content (gradients, soft bubbles), kept as one pixmap per
// size and device pixel ratio. A child that animates then repaints its own rectangle by copying
// that part of the pixmap instead of working out the gradients under it again.
class BackdropCache {
 public:
  using Paint = std::function<void(QPainter& painter, QSize size)>;

  explicit BackdropCache(Paint paint) : paint_(std::move(paint)) {}
  ~BackdropCache();
  BackdropCache(const BackdropCache&) = delete;
  BackdropCache& operator=(const BackdropCache&) = delete;

  // Starts painting the backdrop for `size` at `dpr` on a pooled thread, so that a first paint at
  // that size only copies it; one at another size paints its own. `paint` must then touch nothing
  // but its painter.
  void prepare(QSize size, qreal dpr);

  // Paints the part of `widget`'s backdrop inside `exposed` (widget coordinates), one rectangle at
  // a time: each is then a plain copy, where a region of several would go through Qt's span
  // filler, which hands large fills to a thread pool.
  void draw(QPainter& painter, const QWidget& widget, const QRegion& exposed);
  // Paints into `child`'s painter the part of `owner`'s backdrop behind `child`, inside `exposed`
  // (child coordinates). A child that animates over the backdrop and paints it itself can be
  // opaque, so that its frames repaint it alone and not every widget under it.
  void drawBehind(QPainter& painter, const QWidget& owner, const QWidget& child, const QRegion& exposed);
  // How often the backdrop was painted into the pixmap: once per size and ratio.
  int renders() const { return renders_; }

 private:
  const QPixmap& pixmapFor(const QWidget& owner);
  // Lets go of the paint ahead; one not started yet never starts.
  void abandon();

  struct Prepared;

  Paint paint_;
  QPixmap pixmap_;
  std::shared_ptr<Prepared> prepared_;
  int renders_ = 0;
};

}  // namespace tovrin
