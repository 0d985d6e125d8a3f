#pragma once

#include "common/theme/dark_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/navigator.h"
#include "widgets/ui_context.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tovrin {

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

inline QWidget* testPage(const char* name = "app-page") {
  auto* w = new QWidget;
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// A shown navigator of the window's size with one root page.
class NavigatorTest : public UiKitTest {
 protected:
  void SetUp() override {
    nav = std::make_unique<Navigator>(ui);
    nav->resize(390, 780);
    root = testPage();
    nav->setRoot(root);
    nav->show();
  }
  BottomSheetRoute* sheet() const { return nav->findChild<BottomSheetRoute*>(); }

  std::unique_ptr<Navigator> nav;
  QWidget* root = nullptr;
};

// Runs a result task to completion in the background and keeps what it gave.
template <class T>
QCoro::Task<void> captureInto(QCoro::Task<T> task, std::optional<T>* out) {
  *out = co_await std::move(task);
}

}  // namespace tovrin
