/*
 * Tests two ways of putting work off until it is needed: a callback that waits for a widget's
 * first paint, and an icon whose picture is made on first request. The paint cases register a
 * callback on a page inside a window, then show the window, leave it hidden or delete the page,
 * and let the event loop run. A paint counter tells whether the callback came after the paint. The
 * icon case counts draws in the same manner.
 */
#include "widgets/deferred_icon.h"
#include "widgets/first_paint.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using namespace tovrin;

namespace {

// Records whether it was painted when the watch ran.
class PaintedWidget : public QWidget {
 public:
  using QWidget::QWidget;
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

}  // namespace

TEST(AfterFirstPaint, RunsOnceAfterThePaintOrAtOnceWhenNothingWillPaint) {
  {
    QWidget window;
    auto* page = new PaintedWidget(&window);
    window.resize(100, 100);
    window.show();
    int runs = 0;
    // -1 means the callback has not run; a 0 would mean it ran before any paint.
    int paintsThen = -1;
    afterFirstPaint(page, [&] {
      ++runs;
      paintsThen = page->paints;
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }));
    EXPECT_GE(paintsThen, 1);
    // Later paints run nothing.
    page->repaint();
    QApplication::processEvents();
    EXPECT_EQ(runs, 1);
  }
  {
    // A hidden window never paints: the watch does not wait for it.
    QWidget window;
    auto* page = new PaintedWidget(&window);
    bool ran = false;
    afterFirstPaint(page, [&] { ran = true; });
    // Even with nothing to wait for, the callback comes from the event loop and not from inside
    // the call.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }));
    EXPECT_EQ(page->paints, 0);
  }
  {
    // A window about to show: the watch waits for its first paint all the same.
    QWidget window;
    auto* page = new PaintedWidget(&window);
    window.resize(100, 100);
    int paintsThen = -1;
    afterFirstPaint(page, [&] { paintsThen = page->paints; }, WhileHidden::waitForShow);
    QApplication::processEvents();
    EXPECT_EQ(paintsThen, -1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paintsThen >= 0; }));
    EXPECT_GE(paintsThen, 1);
  }
  {
    // The widget goes before its paint: nothing runs.
    QWidget window;
    QPointer<PaintedWidget> page = new PaintedWidget(&window);
    bool ran = false;
    afterFirstPaint(page, [&] { ran = true; });
    // Deleting the child also takes it out of the window, so the window does not delete it again.
    delete page.data();
    QApplication::processEvents();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    EXPECT_FALSE(ran);
  }
}

TEST(DeferredIcon, DrawsOnlyWhenAPictureIsAskedForAndOnceForAllCopies) {
  int draws = 0;
  QIcon icon = deferredIcon([&] {
    ++draws;
    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    return QIcon(picture);
  });
  // Copied before anything is drawn, so the single draw below must be shared between both icons.
  const QIcon copy = icon;
  EXPECT_FALSE(icon.isNull());
  EXPECT_EQ(draws, 0);
  const QImage drawn = copy.pixmap(QSize(16, 16)).toImage();
  EXPECT_EQ(draws, 1);
  ASSERT_FALSE(drawn.isNull());
  EXPECT_EQ(drawn.pixelColor(8, 8), QColor(Qt::red));
  EXPECT_FALSE(icon.pixmap(QSize(16, 16)).isNull());
  EXPECT_EQ(draws, 1);
}
