#pragma once

// What widget benchmarks share: the UI context on real time and a wait that runs the event loop.

#include "common/animation/motion.h"
#include "common/theme/dark_theme.h"
#include "widgets/app_haptics.h"
#include "widgets/ui_context.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace tovrin::bench {

struct Kit {
  MotionSettings motion;
  ThemeData theme = DarkTheme::data();
  AppHaptics haptics;
  UiContext ui{tovrin::systemClock(), tovrin::qtTimers(), motion, theme, haptics};
};

inline Kit& kit() {
  static Kit k;
  return k;
}

inline void waitReal(std::chrono::milliseconds d) {
  QEventLoop loop;
  QTimer::singleShot(d, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace tovrin::bench
