/*
 * Draws an arc whose start angle and length are both computed from elapsed time. The timer merely
 * asks for repaints, so a late or dropped tick makes the motion coarser but never slows it.
 * Showing the widget starts the timer and hiding it stops it.
 */
#include "widgets/web_view/circular_progress.h"

#include <QPainter>
#include <QPen>
#include <chrono>
#include <cmath>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

constexpr int kDiameter = 36;
constexpr qreal kStrokeWidth = 4.0;
constexpr auto kFrameInterval = 16ms;
// One full turn of the arc, and one grow-and-shrink of its length.
constexpr qreal kTurnMs = 1333.0;
constexpr qreal kBreathMs = 1600.0;
constexpr qreal kMinArcDegrees = 20.0;
constexpr qreal kMaxArcDegrees = 270.0;

}  // namespace

CircularProgress::CircularProgress(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TranslucentBackground);
  timer_.setInterval(kFrameInterval);
  connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QSize CircularProgress::sizeHint() const { return {kDiameter, kDiameter}; }

void CircularProgress::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The clock is started once and runs on while the widget is hidden, so a widget shown again
  // continues at the angle of the total time instead of starting over.
  if (!clock_.isValid()) clock_.start();
  timer_.start();
}

void CircularProgress::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

void CircularProgress::paintEvent(QPaintEvent*) {
  const qreal ms = clock_.isValid() ? static_cast<qreal>(clock_.elapsed()) : 0.0;
  const qreal start = std::fmod(ms / kTurnMs, 1.0) * 360.0;
  // The cosine gives a smooth 0 to 1 to 0 curve: at 0 ms the arc spans 20 degrees, at 800 ms 270,
  // and at 1,600 ms 20 again.
  const qreal breath = 0.5 - 0.5 * std::cos(std::fmod(ms / kBreathMs, 1.0) * 2.0 * M_PI);
  const qreal span = kMinArcDegrees + (kMaxArcDegrees - kMinArcDegrees) * breath;

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::Highlight), kStrokeWidth, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  // Half of the pen's width falls outside the path, so the box shrinks by 2 pixels for that and 1
  // more for the smoothed edge; otherwise the stroke would be cut off at the widget's border.
  const qreal inset = kStrokeWidth / 2.0 + 1.0;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // Qt measures arcs in 1/16 degree, counter-clockwise; the arc turns clockwise.
  painter.drawArc(box, static_cast<int>(-start * 16.0), static_cast<int>(span * 16.0));
}

}  // namespace tovrin
