#include "common/animation/animation_controller.h"

#include "common/animation/motion.h"

namespace tovrin {

AnimationController::AnimationController(tovrin::Clock& clock, tovrin::Timers& timers, MotionSettings& motion,
                                         QObject* parent)
    : QObject(parent), motion_(motion), ticker_(clock, timers, [this](auto elapsed) { onTick(elapsed); }) {}

void AnimationController::setValue(double value) {
  ticker_.stop();
  repeating_ = false;
  if (value == value_) return;
  value_ = value;
  emit valueChanged(value_);
}

void AnimationController::animateTo(double target, std::chrono::microseconds duration, curves::Curve curve) {
  ticker_.stop();
  repeating_ = false;
  if (motion_.reduceMotion() || duration <= std::chrono::microseconds::zero() || target == value_) {
    const bool moved = target != value_;
    value_ = target;
    if (moved) emit valueChanged(value_);
    emit finished();
    return;
  }
  from_ = value_;
  to_ = target;
  duration_ = duration;
  curve_ = curve;
  ticker_.start();
}

void AnimationController::repeat(std::chrono::microseconds period) {
  ticker_.stop();
  repeating_ = true;
  from_ = 0;
  to_ = 1;
  duration_ = period;
  curve_ = curves::linear;
  if (motion_.reduceMotion() || period <= std::chrono::microseconds::zero()) {
    repeating_ = false;
    return;
  }
  ticker_.start();
}

void AnimationController::stop() {
  ticker_.stop();
  repeating_ = false;
}

void AnimationController::onTick(std::chrono::microseconds elapsed) {
  QPointer<AnimationController> self(this);
  if (repeating_) {
    const double lap = static_cast<double>(elapsed.count() % duration_.count()) / duration_.count();
    value_ = lap;
    emit valueChanged(value_);
    return;
  }
  const double t = std::min(1.0, static_cast<double>(elapsed.count()) / duration_.count());
  value_ = from_ + (to_ - from_) * curve_(t);
  if (t >= 1.0) {
    value_ = to_;
    ticker_.stop();
    emit valueChanged(value_);
    if (self) emit finished();
    return;
  }
  emit valueChanged(value_);
}

}  // namespace tovrin
