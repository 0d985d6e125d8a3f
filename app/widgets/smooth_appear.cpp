#include "widgets/smooth_appear.h"

#include "common/animation/animation_controller.h"
#include "common/async/connect_guarded.h"
#include "widgets/transform_effect.h"

#include <QVBoxLayout>

namespace tovrin {

namespace {
// At the start the child sits 1.2 % of its height lower and at 99 % of its size.
constexpr double kStartShift = 0.012;
constexpr double kStartScale = 0.99;
}  // namespace

SmoothAppear::SmoothAppear(const UiContext& ui, QWidget* child, std::chrono::milliseconds delay,
                           std::chrono::milliseconds duration, QWidget* parent)
    : QWidget(parent), ui_(ui), delay_(delay), duration_(duration) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  setChild(child);
  effect_ = new TransformEffect(this);
  setGraphicsEffect(effect_);
  progress_ = new AnimationController(ui.clock, ui.timers, ui.motion, this);
  connectGuarded(progress_, &AnimationController::valueChanged, this, "progress valueChanged",
                 [this](double p) { apply(p); });
  apply(0.0);
}

double SmoothAppear::progress() const { return progress_->value(); }

void SmoothAppear::setChild(QWidget* child) {
  if (child) layout()->addWidget(child);
}

void SmoothAppear::apply(double p) {
  effect_->setOpacity(p);
  effect_->setShiftFraction(kStartShift * (1.0 - p));
  effect_->setScale(kStartScale + (1.0 - kStartScale) * p);
}

void SmoothAppear::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  if (ui_.motion.reduceMotion()) {
    progress_->setValue(1.0);
    return;
  }
  // The delay comes first, then the whole duration eases in. The fade starts one frame in: at
  // progress 0 the child is invisible, and a page would first be seen a tick and a frame later.
  if (delay_.count() > 0) {
    delayTimer_ = ui_.timers.startTimer(
        delay_, [this] { progress_->animateToFromFirstFrame(1.0, duration_, curves::easeOutCubic); });
  } else {
    progress_->animateToFromFirstFrame(1.0, duration_, curves::easeOutCubic);
  }
}

}  // namespace tovrin
