#pragma once

#include "common/animation/curves.h"
#include "common/animation/motion.h"
#include "common/animation/ticker.h"

#include <QObject>
#include <QPointer>

#include <cstdint>

namespace tovrin {

class MotionSettings;

// A value moving between 0 and 1 (or any two numbers) over a duration along a curve,
// driven by a Ticker: the kit's one way to animate. While "reduce motion" is on, every
// animation jumps to its end at once; a repeating one holds still.
// Owned by a widget, it follows that widget's visibility: hidden (the window closed into the
// tray, a page covered), an animation jumps to its end and a repeating one pauses until shown
// again, so nothing ticks that nobody sees.
class AnimationController : public QObject {
  Q_OBJECT
 public:
  AnimationController(tovrin::Clock& clock, tovrin::Timers& timers, MotionSettings& motion,
                      QObject* parent = nullptr);

  double value() const { return value_; }
  // Jumps without animating.
  void setValue(double value);
  // Animates from the current value to `target`.
  void animateTo(double target, std::chrono::microseconds duration, curves::Curve curve = curves::linear);
  // The same, starting one frame in: the value of the first tick is set at once, so the next
  // frame drawn already shows the motion instead of its unchanged start.
  void animateToFromFirstFrame(double target, std::chrono::microseconds duration,
                               curves::Curve curve = curves::linear);
  // 0 -> 1 again and again, each lap `period` long, linear.
  void repeat(std::chrono::microseconds period);
  void stop();
  bool isAnimating() const { return ticker_.isActive(); }
  // How often a running animation wakes (every frame unless its motion is slow and soft).
  void setFrameInterval(std::chrono::microseconds interval) {
    frameInterval_ = interval;
    ticker_.setFrameInterval(interval);
  }
  std::chrono::microseconds frameInterval() const { return frameInterval_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void valueChanged(double value);
  // An animateTo reached its target (not emitted for stop() or repeat laps).
  void finished();

 private:
  void onTick(std::chrono::microseconds elapsed);

  MotionSettings& motion_;
  Ticker ticker_;
  double value_ = 0;
  double from_ = 0;
  double to_ = 0;
  std::chrono::microseconds duration_{0};
  curves::Curve curve_ = curves::linear;
  std::chrono::microseconds frameInterval_ = motion::kFrameInterval;
  bool repeating_ = false;
  bool repeatPaused_ = false;
  // Counts every start and stop, so that an end posted on hide can tell it was overtaken.
  std::uint64_t generation_ = 0;
};

}  // namespace tovrin
