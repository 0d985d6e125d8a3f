#pragma once

#include <QObject>
#include <chrono>

namespace tovrin {

// Durations of the kit's animations, beside the curves they run with (curves.h).
namespace motion {
using namespace std::chrono_literals;

// One frame of a running animation; the ticker wakes this often and no more. Fast motion
// (slides, waves, presses) gets every frame.
inline constexpr auto kFrameInterval = 16ms;
// Slow, soft motion (a pulse, breathing, a turning gradient) moves a pixel or less a frame at this
// rate and looks the same as at 60 Hz for well under half the work: every frame wakes the whole
// event loop and the window system, whatever it draws.
inline constexpr auto kSoftFrameInterval = 40ms;

// Press effect: shrink quickly (ease-out), spring back slowly (elastic-out).
inline constexpr auto kBouncyPress = 90ms;
inline constexpr auto kBouncyRelease = 380ms;

// Skeleton shimmer sweep, repeating (linear).
inline constexpr auto kShimmerPeriod = 1400ms;

// Page fade-in (ease-out-cubic).
inline constexpr auto kSmoothAppear = 700ms;

// Bottom sheet and page routes entering and leaving (fast-out-slow-in).
inline constexpr auto kSheetEnter = 250ms;
inline constexpr auto kSheetExit = 200ms;
inline constexpr auto kPageTransition = 300ms;

// Switch thumb moving between off and on (ease-in-out cubic).
inline constexpr auto kSwitchToggle = 200ms;

// Snack bar sliding in and out (fast-out-slow-in).
inline constexpr auto kSnackEnter = 250ms;
inline constexpr auto kSnackExit = 150ms;

// Carousel: strip height (ease-out-cubic), content cross-fade (ease-out-cubic in,
// ease-in-cubic out), one page turn (fast-out-slow-in), indicator worm (ease-in-out).
inline constexpr auto kCarouselStripResize = 260ms;
inline constexpr auto kCarouselSwitch = 260ms;
inline constexpr auto kCarouselSlide = 600ms;
inline constexpr auto kIndicatorMove = 300ms;
// A released drag settles on the nearest page (fast-out-slow-in).
inline constexpr auto kCarouselSettle = 300ms;

}  // namespace motion

// The platform's "reduce motion" wish. Off unless the owner turns it on; widgets that
// animate read it and jump to their end state while it is on.
class MotionSettings : public QObject {
  Q_OBJECT
 public:
  explicit MotionSettings(QObject* parent = nullptr) : QObject(parent) {}

  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool on) {
    if (on == reduceMotion_) return;
    reduceMotion_ = on;
    emit reduceMotionChanged(on);
  }

 signals:
  void reduceMotionChanged(bool on);

 private:
  bool reduceMotion_ = false;
};

}  // namespace tovrin
