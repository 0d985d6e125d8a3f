/*
 * Moves a value towards a target by asking the curve for the eased share at each tick and emitting
 * the result. animateTo and repeat set up a run and start the ticker, onTick computes the value,
 * and the event filter ends or pauses the run when the parent widget is hidden. Starting, stopping
 * or setting a value raises generation_, which makes an end queued earlier drop itself.
 */
#include "common/animation/animation_controller.h"

#include "common/animation/motion.h"

#include <QEvent>

#include <algorithm>

namespace tovrin {

AnimationController::AnimationController(tovrin::Clock& clock, tovrin::Timers& timers, MotionSettings& motion,
                                         QObject* parent)
    : QObject(parent), motion_(motion), ticker_(clock, timers, [this](auto elapsed) { onTick(elapsed); }) {
  if (parent != nullptr && parent->isWidgetType()) parent->installEventFilter(this);
}

bool AnimationController::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parent()) return false;
  if (event->type() == QEvent::Hide && ticker_.isActive()) {
    ticker_.stop();
    if (repeating_) {
      // repeating_ stays true during the pause, so that the next show knows there is a run to
      // resume.
      repeatPaused_ = true;
    } else {
      // Ends as if its time had run, from the event loop: a hide can come from the owner's
      // destructor, when nobody may be called any more (this object then goes with it).
      const std::uint64_t generation = generation_;
      QMetaObject::invokeMethod(
          this,
          [this, generation] {
            if (generation != generation_) return;
            value_ = to_;
            // A slot of valueChanged may delete this controller, so finished is emitted only if it
            // is still there.
            QPointer<AnimationController> self(this);
            emit valueChanged(value_);
            if (self) emit finished();
          },
          Qt::QueuedConnection);
    }
  } else if (event->type() == QEvent::Show && repeatPaused_) {
    repeatPaused_ = false;
    // No elapsed time is passed, so the run resumes at the beginning of a lap.
    if (repeating_) ticker_.start(frameInterval_);
  }
  // The widget must still get its own show and hide events.
  return false;
}

void AnimationController::setValue(double value) {
  ++generation_;
  ticker_.stop();
  repeating_ = false;
  repeatPaused_ = false;
  if (value == value_) return;
  value_ = value;
  emit valueChanged(value_);
}

void AnimationController::animateTo(double target, std::chrono::microseconds duration, curves::Curve curve) {
  ++generation_;
  ticker_.stop();
  repeating_ = false;
  repeatPaused_ = false;
  // A zero duration must not reach onTick, which divides by it. finished is emitted even when the
  // value was already at the target.
  if (motion_.reduceMotion() || duration <= std::chrono::microseconds::zero() || target == value_) {
    const bool moved = target != value_;
    value_ = target;
    if (moved) emit valueChanged(value_);
    emit finished();
    return;
  }
  // Starting from the current value lets a new animation take over a running one without a jump.
  from_ = value_;
  to_ = target;
  duration_ = duration;
  curve_ = curve;
  ticker_.start(frameInterval_);
}

void AnimationController::animateToFromFirstFrame(double target, std::chrono::microseconds duration,
                                                  curves::Curve curve) {
  animateTo(target, duration, curve);
  if (!ticker_.isActive()) return;
  // Capped by the duration: a 16 ms frame in a 160 ms run starts at t = 0.1, while a 10 ms run
  // ends at once.
  const std::chrono::microseconds lead = std::min(frameInterval_, duration_);
  ticker_.start(frameInterval_, lead);
  onTick(lead);
}

void AnimationController::repeat(std::chrono::microseconds period) {
  ++generation_;
  ticker_.stop();
  repeating_ = true;
  repeatPaused_ = false;
  from_ = 0;
  to_ = 1;
  duration_ = period;
  curve_ = curves::linear;
  if (motion_.reduceMotion() || period <= std::chrono::microseconds::zero()) {
    repeating_ = false;
    return;
  }
  ticker_.start(frameInterval_);
}

void AnimationController::stop() {
  ++generation_;
  ticker_.stop();
  repeating_ = false;
  repeatPaused_ = false;
}

void AnimationController::onTick(std::chrono::microseconds elapsed) {
  QPointer<AnimationController> self(this);
  if (repeating_) {
    // With a period of 1400 ms, 3500 ms elapsed leaves 700 ms, so the lap stands at 0.5.
    const double lap = static_cast<double>(elapsed.count() % duration_.count()) / duration_.count();
    value_ = lap;
    emit valueChanged(value_);
    return;
  }
  const double t = std::min(1.0, static_cast<double>(elapsed.count()) / duration_.count());
  // From 0.2 to 1.0 with a linear curve, 150 ms of 300 ms gives t = 0.5 and the value 0.6.
  value_ = from_ + (to_ - from_) * curve_(t);
  if (t >= 1.0) {
    value_ = to_;
    // Stopped before the signals, so that a slot sees isAnimating() as false and a run it starts
    // is not cancelled here.
    ticker_.stop();
    emit valueChanged(value_);
    if (self) emit finished();
    return;
  }
  emit valueChanged(value_);
}

}  // namespace tovrin
