#pragma once

#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace tovrin {

// Qt's raster engine hands a draw of more than about 96 spans (rows, or pieces of rows under a
// clip that is not one rectangle) to a thread pool and waits for it; at this window's size the
// wake-ups cost more than the draw. A large scaled or rotated draw goes in strips this high and
// stays on the GUI thread.
inline constexpr int kPaintStripRows = 64;

// Calls `draw` once per strip of `area` (the painter's coordinates, its world transform the
// identity when called), `rows` device pixels high, with the painter clipped to the strip. The
// painter's state is as before after each strip.
template <class Draw>
void paintInStrips(QPainter& p, const QRect& area, int rows, Draw&& draw) {
  // On a scaled screen a logical row is several device rows.
  const qreal ratio = p.device() != nullptr ? p.device()->devicePixelRatio() : 1.0;
  rows = std::max(1, static_cast<int>(rows / std::ceil(ratio)));
  for (int top = area.top(); top <= area.bottom(); top += rows) {
    p.save();
    p.setClipRect(QRect(area.left(), top, area.width(), std::min(rows, area.bottom() + 1 - top)), Qt::IntersectClip);
    draw();
    p.restore();
  }
}

}  // namespace tovrin
