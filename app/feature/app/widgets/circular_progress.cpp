/*
 * Draws a three-quarter ring that turns while the widget is shown: a timer advances the angle and
 * asks for a repaint, and the show and hide events start and stop it.
 */
#include "feature/app/widgets/circular_progress.h"

#include <QPainter>

namespace tovrin {
namespace {

constexpr std::chrono::milliseconds kFrame{16};
// At 6 degrees per 16 ms frame a full turn takes 60 frames, about 960 ms.
constexpr int kStepDegrees = 6;
constexpr int kArcDegrees = 270;
constexpr double kStrokeRatio = 0.1;

}  // namespace

CircularProgress::CircularProgress(QColor color, int diameter, QWidget* parent) : QWidget(parent), color_(color) {
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TranslucentBackground);
  tick_.setInterval(kFrame);
  connect(&tick_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + kStepDegrees) % 360;
    update();
  });
}

void CircularProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double stroke = width() * kStrokeRatio;
  QPen pen(color_, stroke);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // The pen is centred on the arc, so the box is inset to keep the stroke inside: a diameter of 36
  // gives a stroke of 3.6 and a box 28.8 wide.
  const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
  // Qt measures arcs in sixteenths of a degree, counter-clockwise; the negated start makes the
  // ring turn clockwise.
  painter.drawArc(box, -angle_ * 16, kArcDegrees * 16);
}

void CircularProgress::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tick_.start();
}

void CircularProgress::hideEvent(QHideEvent* event) {
  tick_.stop();
  QWidget::hideEvent(event);
}

}  // namespace tovrin
