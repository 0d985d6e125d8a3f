#include "common/animation/animation_controller.h"
#include "common/async/lifetime_scope.h"
#include "common/l10n/localization_scope.h"
#include "common/theme/app_fonts.h"
#include "widgets/app_switch.h"
#include "widgets/markup_label.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/transform_effect.h"
#include "uikit_fixture.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;

namespace tovrin {
namespace {

QWidget* page(const char* name) { return testPage(name); }

class PageTransitionTest : public NavigatorTest {
 protected:
  static PageRoute* routeOf(QWidget* w) { return qobject_cast<PageRoute*>(w->parentWidget()); }
  static TransformEffect* effectOf(QWidget* w) { return qobject_cast<TransformEffect*>(routeOf(w)->graphicsEffect()); }
};

TEST_F(PageTransitionTest, PushedPageComesInOverTheVisiblePageBelowThenCoversIt) {
  EXPECT_EQ(routeOf(root)->progress(), 1.0);  // the root appears without a transition
  QWidget* a = page("a");
  std::optional<std::optional<int>> result;
  auto waiter = captureInto(nav->push<int>(a), &result);
  EXPECT_TRUE(nav->isTopRoute(a));
  clock.advance(150ms);
  EXPECT_TRUE(root->isVisible());
  EXPECT_TRUE(a->isVisible());
  const double half = routeOf(a)->progress();
  EXPECT_GT(half, 0.0);
  EXPECT_LT(half, 1.0);
  EXPECT_NEAR(effectOf(a)->opacity(), half, 1e-9);
  EXPECT_LT(effectOf(a)->scale(), 1.0);

  clock.advance(200ms);
  EXPECT_FALSE(root->isVisible());
  EXPECT_EQ(routeOf(a)->graphicsEffect(), nullptr);  // in place, drawn directly
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // Popping gives the result at once and uncovers the root; the page leaves, then goes.
  QPointer<PageRoute> leaving = routeOf(a);
  nav->pop(5);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::optional<int>(5));
  EXPECT_TRUE(root->isVisible());
  EXPECT_TRUE(nav->isTopRoute(root));
  clock.advance(150ms);
  ASSERT_TRUE(leaving);
  EXPECT_LT(leaving->progress(), 1.0);
  clock.advance(200ms);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(leaving);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PageTransitionTest, SlideEntersFromTheRightAndReplaceDropsTheOldPageWhenIn) {
  QWidget* a = page("a");
  auto first = nav->push<int>(a);
  clock.advance(400ms);
  QPointer<PageRoute> old = routeOf(a);
  QWidget* b = page("b");
  auto second = nav->replace<int>(b, PageTransition::slide);
  clock.advance(100ms);
  EXPECT_GT(effectOf(b)->shiftXFraction(), 0.0);
  EXPECT_EQ(effectOf(b)->opacity(), 1.0);
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->isVisible());  // still under the incoming page
  clock.advance(300ms);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(old);
  EXPECT_EQ(routeOf(b)->progress(), 1.0);
  EXPECT_EQ(nav->depth(), 2);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A new root while the replacing page is still coming in: the replaced page (with whatever it
// was still doing) goes too, instead of staying alive under the new root.
TEST_F(PageTransitionTest, NewRootDuringAReplacementTakesTheReplacedPageAlong) {
  QPointer<PageRoute> old = routeOf(root);
  auto replaced = nav->replace<int>(page("b"));
  clock.advance(100ms);
  nav->setRoot(page("c"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(old);
  EXPECT_EQ(nav->depth(), 1);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A page still open when the navigator goes was not closed by the user: its waiter ends as a
// cancellation, so nothing that follows a closed page runs (a refresh sent as the program ends).
QCoro::Task<void> reactToClose(Navigator& nav, bool& reacted, bool& cancelled) {
  try {
    (void)co_await nav.push<bool>(page("opened"));
    reacted = true;
  } catch (const OwnerGone&) {
    cancelled = true;
  }
}

TEST_F(NavigatorTest, APageOpenWhenTheNavigatorGoesEndsItsWaiterAsACancellation) {
  bool reacted = false;
  bool cancelled = false;
  QCoro::Task<void> waiter = reactToClose(*nav, reacted, cancelled);
  nav.reset();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(reacted);
}

TEST_F(PageTransitionTest, ReduceMotionPushesAndPopsAtOnce) {
  motion.setReduceMotion(true);
  QWidget* a = page("a");
  auto waiter = nav->push<int>(a);
  EXPECT_FALSE(root->isVisible());
  EXPECT_EQ(routeOf(a)->progress(), 1.0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  QPointer<PageRoute> leaving = routeOf(a);
  nav->pop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(leaving);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The shell's markup parser and message keys reach snack bars through the context.
// A window closed into the tray must not keep the event loop ticking for what nobody sees.
TEST_F(UiKitTest, AnimationsOfAHiddenWidgetEndOrPauseAndRepeatsResumeWhenShown) {
  QWidget host;
  host.resize(100, 100);
  host.show();
  auto* fade = new AnimationController(clock, clock, motion, &host);
  auto* pulse = new AnimationController(clock, clock, motion, &host);
  int finished = 0;
  QObject::connect(fade, &AnimationController::finished, [&] { ++finished; });
  fade->animateTo(1.0, 700ms);
  pulse->repeat(1s);
  clock.advance(100ms);
  ASSERT_TRUE(fade->isAnimating());
  ASSERT_LT(fade->value(), 1.0);

  host.hide();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(fade->isAnimating());
  EXPECT_EQ(fade->value(), 1.0);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(pulse->isAnimating());
  EXPECT_EQ(clock.pendingTimers(), 0u);

  host.show();
  EXPECT_TRUE(pulse->isAnimating());
  EXPECT_FALSE(fade->isAnimating());
  clock.advance(1s);
  EXPECT_EQ(finished, 1);

  // An end posted on hide gives way to a new start; a hide in the owner's destructor calls nobody.
  fade->setValue(0);
  fade->animateTo(1.0, 700ms);
  host.hide();
  fade->animateTo(0.5, 700ms);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(finished, 1);
  EXPECT_LT(fade->value(), 0.5);
  host.show();
  {
    auto* doomed = new QWidget;
    doomed->show();
    auto* slide = new AnimationController(clock, clock, motion, doomed);
    QObject::connect(slide, &AnimationController::finished, [&] { ADD_FAILURE() << "finished after its owner died"; });
    slide->animateTo(1.0, 700ms);
    delete doomed;
    QCoreApplication::sendPostedEvents();
  }

  // Stopped while hidden, a repeat stays stopped when shown again.
  host.hide();
  pulse->stop();
  host.show();
  EXPECT_FALSE(pulse->isAnimating());
}

TEST_F(UiKitTest, SnackTextsAreLocalisedAndMarkedUpThroughTheContext) {
  tovrin::LocalizationScope scope({tovrin::AppLocale::fromTag(QStringLiteral("ru-RU"))});
  attachLocalization(ui, scope);
  Navigator nav(ui);
  nav.resize(390, 780);
  nav.setRoot(new QWidget);
  nav.show();

  nav.messenger().showErrorSnackBar(QStringLiteral(" homeActionFailed "));
  auto* label = nav.messenger().current()->findChild<MarkupLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("Не удалось выполнить действие")));
  auto* close = nav.messenger().current()->findChild<QWidget*>(QStringLiteral("app-snack-close"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->toolTip(), QStringLiteral("Закрыть"));

  scope.setPreferredLocales({tovrin::AppLocale::fromTag(QStringLiteral("en"))});
  nav.messenger().showInfoSnackBar(QStringLiteral("Connected to <b>Oslo</b> & <i>more</i>"));
  label = nav.messenger().current()->findChild<MarkupLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Connected to <span style=\"font-weight:600\">Oslo</span> &amp; &lt;i&gt;more&lt;/i&gt;"));
  close = nav.messenger().current()->findChild<QWidget*>(QStringLiteral("app-snack-close"));
  EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));
}

QColor pixel(QWidget& w, QPoint at) { return w.grab().toImage().pixelColor(at); }

TEST_F(UiKitTest, SwitchTogglesWithAnimationAndPaintsThemeColours) {
  AppSwitch sw(ui, false);
  sw.show();
  // Off: the track's outline at the left edge, the pale track inside.
  EXPECT_EQ(pixel(sw, {1, 16}), argb(0xFF333E4C));
  EXPECT_EQ(pixel(sw, {30, 16}), argb(0xFFE6EAEF));

  std::vector<bool> toggled;
  QObject::connect(&sw, &QAbstractButton::toggled, [&](bool on) { toggled.push_back(on); });
  QTest::mouseClick(&sw, Qt::LeftButton);
  EXPECT_TRUE(sw.isChecked());
  clock.advance(100ms);
  EXPECT_GT(sw.thumbPosition(), 0.0);
  EXPECT_LT(sw.thumbPosition(), 1.0);
  clock.advance(150ms);
  EXPECT_EQ(sw.thumbPosition(), 1.0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  // On: green track with no outline, white thumb at the right end.
  EXPECT_EQ(pixel(sw, {1, 16}), argb(0xFF10B981));
  EXPECT_EQ(pixel(sw, {36, 16}), argb(0xFFFFFFFF));
  EXPECT_EQ(pixel(sw, {12, 16}), argb(0xFF10B981));

  motion.setReduceMotion(true);
  QTest::keyClick(&sw, Qt::Key_Space);
  EXPECT_FALSE(sw.isChecked());
  EXPECT_EQ(sw.thumbPosition(), 0.0);
  EXPECT_EQ(toggled, (std::vector<bool>{true, false}));

  sw.setEnabled(false);
  QTest::mouseClick(&sw, Qt::LeftButton);
  EXPECT_FALSE(sw.isChecked());
}

TEST(AppFonts, ProgramLoadsItsFacesFromBesideIt) {
  const QStringList families = app_fonts::load(app_fonts::defaultDirs());
  for (const char* family : {"Roboto", "Material Icons", "Space Grotesk", "Roboto Mono"}) {
    EXPECT_TRUE(families.contains(QString::fromLatin1(family))) << family << " in " << families.join(", ").toStdString();
  }
}

TEST(AppFonts, BackgroundLoadHasEveryFaceInWhenWaitReturns) {
  QFontDatabase::removeAllApplicationFonts();
  ASSERT_FALSE(QFontDatabase::families().contains(QStringLiteral("Space Grotesk")));
  {
    app_fonts::BackgroundLoad load(app_fonts::defaultDirs());
    load.wait();
    load.wait();  // a second wait returns at once
    for (const char* family : {"Roboto", "Material Icons", "Space Grotesk", "Roboto Mono"}) {
      EXPECT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(family))) << family;
    }
    // The theme's name for the face, set up on this thread.
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("SpaceGrotesk"))).family(), QStringLiteral("Space Grotesk"));
  }
  // A load nobody waited for is waited out when it goes.
  QFontDatabase::removeAllApplicationFonts();
  { app_fonts::BackgroundLoad unwaited(app_fonts::defaultDirs()); }
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Roboto")));
}

}  // namespace
}  // namespace tovrin
