#pragma once

#include "common/theme/dark_theme.h"
#include "common/widgets/ui_context.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>
#include <optional>
#include <qcoro/qcorotask.h>

// Virtual time, the dark theme and a haptics counter for widget tests.
struct CountingHaptics : AppHaptics {
  int taps = 0;
  int copies = 0;
  void tap() override { ++taps; }
  void copied() override { ++copies; }
};

class UiKitTest : public ::testing::Test {
 protected:
  tovrin::testing::ManualClock clock;
  MotionSettings motion;
  ThemeData theme = DarkTheme::data();
  CountingHaptics haptics;
  UiContext ui{clock, clock, motion, theme, haptics};
};

// Runs a result task to completion in the background and keeps what it gave.
template <class T>
QCoro::Task<void> captureInto(QCoro::Task<T> task, std::optional<T>* out) {
  *out = co_await std::move(task);
}
