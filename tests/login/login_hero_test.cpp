#include "feature/login/login_screen.h"

#include "common/animation/animation_controller.h"
#include "common/animation/motion.h"
#include "common/theme/dark_theme.h"
#include "support/manual_clock.h"
#include "widgets/app_haptics.h"
#include "widgets/ui_context.h"

#include <QEvent>
#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The logo pulses for as long as the page shows: at the soft frame rate, painting only frames that
// look different, from a bounded set of pixmaps; a hidden page runs nothing.
TEST(LoginHero, PulsesAtTheSoftRateFromABoundedSetOfPixmaps) {
  testing::ManualClock clock;
  MotionSettings motion;
  const ThemeData theme = DarkTheme::data();
  AppHaptics haptics;
  const UiContext ui{clock, clock, motion, theme, haptics};
  LoginHero hero(ui);
  hero.show();
  EXPECT_EQ(hero.driver().frameInterval(), motion::kSoftFrameInterval);
  clock.advance(2s);
  PaintCounter counter;
  hero.installEventFilter(&counter);
  clock.advance(20s);  // ten laps, each 2 s out and back
  const int ticks = static_cast<int>(20s / motion::kSoftFrameInterval);
  EXPECT_GT(counter.paints, ticks / 3);
  EXPECT_LT(counter.paints, ticks);  // frames near the turns that look the same are not drawn
  // 25 sizes of the logo (0.94 to 1.06 in steps of 0.005) and the glow.
  EXPECT_LE(hero.pixmapRenders(), 26);
  EXPECT_GE(hero.pulse(), 0.94);
  EXPECT_LE(hero.pulse(), 1.06);

  hero.hide();
  EXPECT_EQ(clock.pendingTimers(), 0u);
  hero.show();
  EXPECT_TRUE(hero.driver().isAnimating());
}

}  // namespace
}  // namespace tovrin
