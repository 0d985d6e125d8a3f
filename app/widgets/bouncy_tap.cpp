#include "widgets/bouncy_tap.h"

#include "common/animation/animation_controller.h"
#include "widgets/transform_effect.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace tovrin {

BouncyTap::BouncyTap(const UiContext& ui, QWidget* child, std::function<void()> onTap, double pressedScale,
                     QWidget* parent)
    : QWidget(parent), ui_(ui), onTap_(std::move(onTap)), pressedScale_(pressedScale) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
  if (!onTap_) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    return;
  }
  setAccessibleName(child ? child->accessibleName() : QString());
  setCursor(Qt::PointingHandCursor);
  effect_ = new TransformEffect(this);
  setGraphicsEffect(effect_);
  scale_ = new AnimationController(ui.clock, ui.timers, ui.motion, this);
  scale_->setValue(1.0);
  connect(scale_, &AnimationController::valueChanged, this, [this](double v) { effect_->setScale(v); });
}

double BouncyTap::currentScale() const { return scale_ ? scale_->value() : 1.0; }

void BouncyTap::setPressed(bool pressed) {
  if (pressed == pressed_) return;
  pressed_ = pressed;
  if (pressed) {
    scale_->animateTo(pressedScale_, motion::kBouncyPress, curves::easeOut);
  } else {
    scale_->animateTo(1.0, motion::kBouncyRelease, curves::elasticOut);
  }
}

void BouncyTap::mousePressEvent(QMouseEvent* event) {
  if (!onTap_ || event->button() != Qt::LeftButton) return;
  setPressed(true);
}

void BouncyTap::mouseMoveEvent(QMouseEvent* event) {
  // Dragged away: the gesture is cancelled and springs back.
  if (pressed_ && !rect().contains(event->position().toPoint())) setPressed(false);
}

void BouncyTap::mouseReleaseEvent(QMouseEvent* event) {
  if (!onTap_ || event->button() != Qt::LeftButton) return;
  const bool completed = pressed_ && rect().contains(event->position().toPoint());
  setPressed(false);
  if (!completed) return;
  ui_.haptics.tap();
  onTap_();
}

}  // namespace tovrin
