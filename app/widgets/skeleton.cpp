/*
 * Draws loading placeholders and the decorative surfaces around them. A ShimmerWrapper starts its
 * controller when shown and stops it when hidden; boxes built with that controller repaint on its
 * value changes and compute their gradient from the same value, so they move in step. They hold a
 * plain reference, so the controller must outlive them. The card and the background paint behind
 * one child, while the bubble blits a glow it has computed pixel by pixel.
 */
#include "widgets/skeleton.h"

#include "common/animation/animation_controller.h"
#include "common/theme/state_colors.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace tovrin {

namespace {
const QColor kShimmerDark = argb(0xFF162235);
const QColor kShimmerLight = argb(0xFF1F3450);
const QColor kCardFill = argb(0xFF111827);
const QColor kCardBorder = argb(0xFF1E293B);
const QColor kBackgroundTop = argb(0xFF020617);
const QColor kBackgroundBottom = argb(0xFF0F172A);
constexpr double kCardRadius = 20;
// The glow's spread beyond the circle, and the toolkit's blur-radius-to-sigma rule.
constexpr double kBubbleSpread = 40;
constexpr double kBlurSigmaScale = 0.57735;
constexpr double kBlurSigmaOffset = 0.5;
}  // namespace

ShimmerWrapper::ShimmerWrapper(const UiContext& ui, const std::function<QWidget*(AnimationController&)>& builder,
                               QWidget* parent)
    : QWidget(parent), ctrl_(new AnimationController(ui.clock, ui.timers, ui.motion, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The builder runs inside the constructor and may return null, which leaves the wrapper empty;
  // the layout reparents what it returns.
  if (QWidget* content = builder(*ctrl_)) layout->addWidget(content);
}

void ShimmerWrapper::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ctrl_->repeat(motion::kShimmerPeriod);
}

void ShimmerWrapper::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  ctrl_->stop();
}

SkeletonBox::SkeletonBox(AnimationController& animation, int width, int height, double radius, QWidget* parent)
    : QWidget(parent), animation_(animation), radius_(radius) {
  setFixedHeight(height);
  // Zero counts as a real fixed width; only a negative one lets the box stretch.
  if (width >= 0) {
    setFixedWidth(width);
  } else {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  connect(&animation_, &AnimationController::valueChanged, this, qOverload<>(&QWidget::update));
}

void SkeletonBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto [from, to] = bandEnds(animation_.value());
  const double w = width();
  // Maps -1..1 to 0..w. For a 100-pixel box, value 0 puts the band at -100..0, 0.5 at 0..100 and 1
  // at 100..200, so both ends of a lap show a plain dark box and the restart does not jump.
  QLinearGradient band((from + 1) / 2 * w, 0, (to + 1) / 2 * w, 0);
  band.setColorAt(0.0, kShimmerDark);
  band.setColorAt(0.5, kShimmerLight);
  band.setColorAt(1.0, kShimmerDark);
  band.setSpread(QGradient::PadSpread);
  p.setPen(Qt::NoPen);
  p.setBrush(band);
  p.drawRoundedRect(rect(), radius_, radius_);
}

SkeletonCard::SkeletonCard(QWidget* child, QMargins insets, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(insets);
  if (child) layout->addWidget(child);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SkeletonCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kCardBorder, 1));
  p.setBrush(kCardFill);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
}

AppGradientBackground::AppGradientBackground(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

void AppGradientBackground::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0.0, kBackgroundTop);
  g.setColorAt(1.0, kBackgroundBottom);
  p.fillRect(rect(), g);
}

AccentBubble::AccentBubble(int size, QColor color, double blurRadius, QWidget* parent)
    : QWidget(parent), size_(size), color_(color), blurRadius_(blurRadius) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Room for the glow on both sides: size 100 with blur 10 gives 100 + 2 * 59 = 218.
  const int m = glowMargin();
  setFixedSize(size_ + 2 * m, size_ + 2 * m);
}

int AccentBubble::glowMargin() const {
  // Must match the formula in renderGlow(), or the pixmap and the widget differ in size. Blur 10
  // gives sigma 6.27, and 40 + 18.8 rounds up to 59; three sigma out, the glow has all but faded.
  const double sigma = blurRadius_ * kBlurSigmaScale + kBlurSigmaOffset;
  return static_cast<int>(std::ceil(kBubbleSpread + 3 * sigma));
}

QImage AccentBubble::renderGlow(int size, QColor color, double blurRadius) {
  const double sigma = blurRadius * kBlurSigmaScale + kBlurSigmaOffset;
  const int margin = static_cast<int>(std::ceil(kBubbleSpread + 3 * sigma));
  const int side = size + 2 * margin;
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  const double radius = size / 2.0 + kBubbleSpread;
  const double c = side / 2.0;
  const double alpha = color.alphaF();
  for (int y = 0; y < side; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < side; ++x) {
      // Distance from the pixel's centre, hence the 0.5, to the middle of the image.
      const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
      // A blurred disc: the Gaussian's integral across its edge.
      const double coverage = 0.5 * std::erfc((d - radius) / (sigma * std::sqrt(2.0)));
      // Coverage is 0.5 right on the disc's edge, nears 1 well inside and 0 well outside.
      const int a = qRound(255 * alpha * coverage);
      // The image format expects premultiplied colour; plain values would make the faint rim too
      // bright.
      row[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), a));
    }
  }
  return image;
}

void AccentBubble::paintEvent(QPaintEvent*) {
  if (cache_.isNull()) cache_ = QPixmap::fromImage(renderGlow(size_, color_, blurRadius_));
  QPainter p(this);
  p.drawPixmap(0, 0, cache_);
}

}  // namespace tovrin
