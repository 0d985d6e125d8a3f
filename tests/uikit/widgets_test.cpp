/*
 * Drives the kit's widgets with synthetic input and checks what they report, how they paint and
 * which timers they leave behind. Animated widgets run on the fixture's manual clock, so a test
 * moves time by exact steps and reads the state between them. Results of pages and sheets arrive
 * through coroutine tasks that captureInto writes into a local optional, which lets a test tell
 * "not finished yet" from "finished without a value". Painting is checked either by recording
 * paint regions with an event filter or by comparing pixels of images. Tests that wait for real
 * window exposure or pool threads use Qt's own waits beside the virtual clock.
 */
#include "common/animation/curves.h"
#include "common/animation/motion.h"
#include "widgets/backdrop_cache.h"
#include "widgets/banner_carousel.h"
#include "widgets/bottom_sheet.h"
#include "widgets/bouncy_tap.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/fit_width_label.h"
#include "widgets/markup_label.h"
#include "widgets/navigator.h"
#include "widgets/sheet_parts.h"
#include "widgets/smooth_appear.h"
#include "widgets/snack_bar.h"
#include "widgets/terminal_type_text.h"
#include "widgets/text_scale.h"
#include "widgets/strip_painting.h"
#include "uikit_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace std::chrono_literals;

namespace tovrin {
namespace {

// A new parentless widget comes from each call, so two pages pushed in one test are two different
// routes even though they share the default object name.
QWidget* page() { return testPage(); }

// The system factor is worked out from the font's size without opening the font; it must be what
// the font Qt resolves gives.
TEST(TextScaleTest, SystemFactorIsWhatTheResolvedSystemFontGives) {
  // The application font belongs to the whole process, so it is kept here and put back at the end;
  // otherwise later tests would measure their text with the last font set below. The checks are
  // EXPECTs, which carry on after a failure and so still reach the restore.
  const QFont before = QGuiApplication::font();
  for (const double points : {8.0, 10.0, 11.0, 13.5, 16.0, 24.0, 80.0}) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    QGuiApplication::setFont(font);
    // The base is 40/3 px, which is 10 pt at 96 dpi (10 * 96 / 72 = 13.33). At that density 24 pt
    // is 32 px and gives 2.4, 8 pt falls below 1 and is raised to 1, and 80 pt would give 8 and is
    // held at 4. The list of sizes thus covers both ends of the clamp.
    const double expected = std::clamp(QFontInfo(font).pixelSize() / (40.0 / 3.0), 1.0, 4.0);
    EXPECT_DOUBLE_EQ(TextScale::fromSystemFont(), expected) << points << " pt";
  }
  QFont pixels(QStringLiteral("DejaVu Sans"));
  // A font sized in pixels has no point size (Qt reports -1), so the factor has to come from the
  // pixels directly: 20 / (40/3) = 1.5.
  pixels.setPixelSize(20);
  QGuiApplication::setFont(pixels);
  EXPECT_DOUBLE_EQ(TextScale::fromSystemFont(), 1.5);
  QGuiApplication::setFont(before);
}

TEST_F(NavigatorTest, SheetGivesTheValueItIsPoppedWith) {
  auto* body = new QPushButton(QStringLiteral("Yes"));
  // The outer optional is filled when the wait ends, the inner one holds the value the sheet was
  // popped with. An empty outer means still open; an inner nullopt means closed without an answer.
  std::optional<std::optional<bool>> result;
  auto waiter = captureInto(nav->showCustomBottomSheet<bool>(body), &result);
  clock.advance(300ms);
  ASSERT_NE(sheet(), nullptr);
  EXPECT_FALSE(nav->isTopRoute(root));
  // isTopRoute is asked about the sheet's body, not the route around it, so a widget can find out
  // whether it is on top without knowing its route.
  EXPECT_TRUE(nav->isTopRoute(body));
  EXPECT_NE(sheet()->findChild<SheetDragHandle*>(), nullptr);
  QObject::connect(body, &QPushButton::clicked, nav.get(), [this, body] { nav->popFrom(body, true); });
  QTest::mouseClick(body, Qt::LeftButton);
  // The result is checked before the clock moves again: the waiter is resumed by the pop itself,
  // while the sheet is still on its way out.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::optional<bool>(true));
  EXPECT_TRUE(nav->isTopRoute(root));
  clock.advance(300ms);
  // Widgets given to deleteLater are destroyed only when their DeferredDelete event is delivered.
  // No event loop is running here, so the test sends those events itself before it looks for the
  // sheet.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(sheet(), nullptr);
}

TEST_F(NavigatorTest, ScrimTapDismissesOnlyADismissibleSheet) {
  for (const bool dismissible : {false, true}) {
    std::optional<std::optional<int>> result;
    // The three flags are drag, dismissible and drag handle, in that order. Only the middle one
    // changes between the two rounds, so a different outcome can come from nothing else.
    auto waiter = captureInto(nav->showCustomBottomSheet<int>(new QLabel(QStringLiteral("body")),
                                                              {true, dismissible, false}),
                              &result);
    clock.advance(300ms);
    BottomSheetRoute* route = qobject_cast<BottomSheetRoute*>(nav->topRoute());
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->findChild<SheetDragHandle*>(), nullptr);  // no handle asked for
    // The sheet sits at the bottom of a 780 px high window and its body is one line of text, so a
    // point 50 px from the top lies on the scrim and not on the panel.
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(100, 50));
    EXPECT_EQ(result.has_value(), dismissible) << dismissible;
    if (!dismissible) {
      // A sheet that ignored the tap is still open and has to be closed in code, so that its
      // waiter ends in this round and the next one starts from the root.
      nav->pop(7);
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, std::optional<int>(7));
    } else {
      EXPECT_EQ(*result, std::nullopt);
    }
    clock.advance(300ms);
  }
}

TEST_F(NavigatorTest, DragDownDismissesUnlessDragIsOff) {
  for (const bool drag : {false, true}) {
    std::optional<std::optional<int>> result;
    auto* body = new QWidget;
    // The fixed height gives the drag below a known scale: 200 px down is as far as the whole body
    // is tall.
    body->setFixedHeight(200);
    auto waiter = captureInto(nav->showCustomBottomSheet<int>(body, {drag, true, true}), &result);
    clock.advance(300ms);
    auto* route = qobject_cast<BottomSheetRoute*>(nav->topRoute());
    ASSERT_NE(route, nullptr);
    // The press goes to the route, so the panel's corner is taken in the route's coordinates; 50
    // px in and 5 px down lands just inside the panel's top edge.
    const QPoint start = route->panel()->geometry().topLeft() + QPoint(50, 5);
    QTest::mousePress(route, Qt::LeftButton, {}, start);
    // The move is built by hand so that it says the left button is held (buttons) while no button
    // changed (button). A move without a held button would be a hover and not a drag.
    QMouseEvent move(QEvent::MouseMove, start + QPoint(0, 200), route->mapToGlobal(start + QPoint(0, 200)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(route, &move);
    QTest::mouseRelease(route, Qt::LeftButton, {}, start + QPoint(0, 200));
    EXPECT_EQ(result.has_value(), drag) << drag;
    if (!drag) nav->pop();
    clock.advance(300ms);
  }
}

TEST_F(NavigatorTest, PushPopAndReplaceDeliverPageResults) {
  std::optional<std::optional<QString>> first, second;
  auto* a = page();
  auto w1 = captureInto(nav->push<QString>(a), &first);
  EXPECT_TRUE(nav->isTopRoute(a));
  // 400 ms is past the page transition, after which the covered root is hidden. The later check
  // that the root is visible again would prove nothing without this one.
  clock.advance(400ms);
  EXPECT_FALSE(root->isVisible());
  // Replacing ends the first waiter at once with no value, before the new page has a result of its
  // own. The two waits are separate, so the later pop with "done" reaches only the second.
  auto w2 = captureInto(nav->replace<QString>(page()), &second);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::nullopt);  // replaced without a result
  nav->pop(QStringLiteral("done"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, std::optional<QString>(QStringLiteral("done")));
  EXPECT_TRUE(root->isVisible());
  nav->pop(QStringLiteral("ignored"));  // the root stays
  EXPECT_EQ(nav->depth(), 1);
}

TEST_F(NavigatorTest, ARouteDestroyedByItsOwnerEndsItsWaitAndLeavesTheStack) {
  std::optional<std::optional<QString>> pageResult;
  std::optional<std::optional<bool>> sheetResult;
  auto pageWait = captureInto(nav->push<QString>(page()), &pageResult);
  auto sheetWait = captureInto(nav->showCustomBottomSheet<bool>(new QPushButton(QStringLiteral("Yes"))), &sheetResult);
  clock.advance(400ms);
  ASSERT_EQ(nav->depth(), 3);
  // The routes are deleted from the top down, behind the navigator's back and without a pop. Depth
  // 3 is root, page and sheet; losing the sheet must end the sheet's wait alone, and the page's
  // wait must stay open until its own route goes.
  delete nav->topRoute();
  ASSERT_TRUE(sheetResult.has_value());
  EXPECT_EQ(*sheetResult, std::nullopt);
  EXPECT_EQ(nav->depth(), 2);
  EXPECT_FALSE(pageResult.has_value());
  delete nav->topRoute();
  ASSERT_TRUE(pageResult.has_value());
  EXPECT_EQ(nav->depth(), 1);
  EXPECT_TRUE(nav->isTopRoute(root));
  EXPECT_TRUE(root->isVisible());
}

TEST_F(NavigatorTest, SnackBarsReplaceEachOtherAndTimeOutOnVirtualTime) {
  SnackBarHost& host = nav->messenger();
  std::vector<SnackBarClosedReason> closed;
  QObject::connect(&host, &SnackBarHost::closed, [&](SnackBarClosedReason r) { closed.push_back(r); });
  host.showErrorSnackBar(QStringLiteral("first"));
  QPointer<CustomSnackBar> first = host.current();
  host.showErrorSnackBar(QStringLiteral("second"));
  // The first bar is reported closed as soon as the second is shown, with no time passing, and its
  // reason is remove and not timeout.
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], SnackBarClosedReason::remove);
  // The replaced bar may be deleted already or only hidden until its deletion is delivered. The
  // QPointer turns null in the first case, so both are accepted.
  EXPECT_TRUE(!first || !first->isVisible());
  ASSERT_NE(host.current(), nullptr);
  EXPECT_EQ(host.current()->duration(), 7000ms);
  EXPECT_NE(host.current()->findChild<QWidget*>(QStringLiteral("app-snack-close")), nullptr);
  // The bar's duration is 7000 ms. At 6900 ms it must still be there; 400 ms more makes 7300 ms,
  // which covers the timeout and leaves 300 ms for the exit animation.
  clock.advance(6900ms);
  EXPECT_NE(host.current(), nullptr);
  clock.advance(400ms);
  EXPECT_EQ(host.current(), nullptr);
  EXPECT_EQ(closed.back(), SnackBarClosedReason::timeout);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(NavigatorTest, SnackActionHidesBeforeItsHandlerAndStillTimesOut) {
  SnackBarHost& host = nav->messenger();
  bool hiddenFirst = false;
  auto* label = new QLabel(QStringLiteral("Update"));
  host.showSnackBar(new CustomSnackBar(ui, label, AppSnackKind::info, SnackBarAction{QStringLiteral("Install"), [&] {
                                         // This runs inside the action's handler, so it records
                                         // the host's state at that moment: either the bar is no
                                         // longer current, or its timer is already stopped. A
                                         // handler that shows another bar therefore doesn't
                                         // compete with this one.
                                         hiddenFirst = host.current() == nullptr || !host.hasTimer();
                                       }}));
  auto* action = host.current()->findChild<QPushButton*>(QStringLiteral("app-snack-action"));
  ASSERT_NE(action, nullptr);
  QTest::mouseClick(action, Qt::LeftButton);
  EXPECT_TRUE(hiddenFirst);
  clock.advance(1s);
  EXPECT_EQ(host.current(), nullptr);

  host.showSnackBar(new CustomSnackBar(ui, new QLabel(QStringLiteral("x")), AppSnackKind::info,
                                       SnackBarAction{QStringLiteral("Go"), [] {}}));
  // Nobody clicks this second bar, so only its timer can close it: it is there at 3900 ms and gone
  // at 4200 ms.
  clock.advance(3900ms);
  EXPECT_NE(host.current(), nullptr);
  clock.advance(300ms);  // the 4 s default, action or not, then the exit
  EXPECT_EQ(host.current(), nullptr);
}

// A user clicks what they see under the card's text: the control there gets the click; the
// card keeps only its own buttons and the downward swipe.
TEST_F(NavigatorTest, SnackBarLetsClicksThroughToTheControlUnderIt) {
  auto* save = new QPushButton(QStringLiteral("Save"), root);
  // The button spans the 390 px window less 16 px on each side (390 - 32 = 358) and lies from 700
  // to 752 px, low enough for the snack bar to come up over it.
  save->setGeometry(16, 700, 358, 52);
  save->show();
  int saves = 0;
  QObject::connect(save, &QPushButton::clicked, [&] { ++saves; });
  nav->messenger().showErrorSnackBar(QStringLiteral("Line 3 is not a site"));
  clock.advance(300ms);
  CustomSnackBar* bar = nav->messenger().current();
  ASSERT_NE(bar, nullptr);
  const QPoint global = save->mapToGlobal(save->rect().center());
  // childAt finds the widget that would be hit at this point. The click is sent to that widget and
  // not to the button, since a direct click on the button would pass even if the card swallowed
  // it.
  QWidget* top = nav->childAt(nav->mapFromGlobal(global));
  ASSERT_TRUE(top == bar || bar->isAncestorOf(top)) << "the card covers the button";
  QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFromGlobal(global));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(nav->messenger().current(), bar);  // the card stays for its time

  // A swipe down is the card's own: it goes, and the button is not clicked.
  const QPoint start = bar->rect().center();
  QTest::mousePress(bar, Qt::LeftButton, {}, start);
  // The move goes 40 px down with the left button held, which tells a swipe from the click above.
  // That earlier click was passed on to the button; this gesture must close the card and leave the
  // count of saves at 1.
  QMouseEvent drag(QEvent::MouseMove, QPointF(start + QPoint(0, 40)), bar->mapToGlobal(QPointF(start + QPoint(0, 40))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &drag);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, start + QPoint(0, 40));
  clock.advance(400ms);
  EXPECT_EQ(nav->messenger().current(), nullptr);
  EXPECT_EQ(saves, 1);

  // Its close button is still its own.
  nav->messenger().showErrorSnackBar(QStringLiteral("again"));
  clock.advance(300ms);
  auto* close = nav->messenger().current()->findChild<QPushButton*>(QStringLiteral("app-snack-close"));
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  clock.advance(400ms);
  EXPECT_EQ(nav->messenger().current(), nullptr);
  EXPECT_EQ(saves, 1);
}

TEST_F(NavigatorTest, SnackFromInsideASheetShowsAboveIt) {
  // The hook is set on the shared context before the bar is shown, because the bar's text is
  // turned into runs through it. The check inside it proves that the message arrives with its tags
  // still in place.
  ui.parseMarkup = [](const QString& text) {
    // Stands in for the markup parser: the kit only has to draw the runs it gets.
    EXPECT_EQ(text, QStringLiteral("hello <b>world</b>"));
    return std::vector<MarkupRun>{{QStringLiteral("hello "), false}, {QStringLiteral("world"), true}};
  };
  std::optional<std::optional<int>> result;
  auto waiter = captureInto(nav->showCustomBottomSheet<int>(new QLabel(QStringLiteral("sheet"))), &result);
  nav->messenger().showInfoSnackBar(QStringLiteral("hello <b>world</b>"));
  clock.advance(300ms);
  CustomSnackBar* bar = nav->messenger().current();
  ASSERT_NE(bar, nullptr);
  // Qt keeps child widgets in stacking order, the topmost last, so a higher index means drawn
  // above. indexOf gives -1 for a widget that is not a direct child of the navigator, so the bar
  // has to be one for the check to pass.
  const QList<QWidget*> order = nav->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  EXPECT_GT(order.indexOf(bar), order.indexOf(sheet()));
  auto* text = bar->findChild<MarkupLabel*>();
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text().contains(QStringLiteral("font-weight:600\">world")));
  // Closing the sheet ends its waiter while the local result still exists; captureInto writes
  // through a plain pointer to it.
  nav->pop();
}

TEST(Markup, RunsAreEscapedAndOnlyBoldRunsAreBold) {
  // The text of a run is escaped before the bold span is put around it, so tags typed inside a run
  // show as characters while the span stays real markup. The second argument is the font weight
  // written into that span.
  const QString html = markupRunsToHtml({{QStringLiteral("<i>5 < 6</i> "), false}, {QStringLiteral("R&D"), true}}, 600);
  EXPECT_EQ(html, QStringLiteral("&lt;i&gt;5 &lt; 6&lt;/i&gt; <span style=\"font-weight:600\">R&amp;D</span>"));
}

TEST_F(UiKitTest, AlertDialogHeaderRowRules) {
  // A row appears when there is a title or a custom header. A subtitle counts only beside a title:
  // the second case has a subtitle alone and gets neither the row nor the subtitle label.
  struct Case {
    std::optional<QString> title, subtitle;
    bool header;
    bool hasRow, hasSubtitle;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false, false},
      {std::nullopt, QStringLiteral("sub"), false, false, false},
      {QStringLiteral("Title"), QStringLiteral("sub"), false, true, true},
      {std::nullopt, std::nullopt, true, true, false},
  };
  for (const Case& c : cases) {
    CustomAlertDialog::Params p;
    p.title = c.title;
    p.subtitle = c.subtitle;
    if (c.header) p.header = new QLabel(QStringLiteral("header"));
    p.content = new QLabel(QStringLiteral("content"));
    CustomAlertDialog dialog(ui, p);
    EXPECT_EQ(dialog.hasHeaderRow(), c.hasRow);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("custom-alert-dialog-subtitle")) != nullptr, c.hasSubtitle);
  }
}

TEST_F(UiKitTest, BouncyTapSpringsBackAndTapsOnlyOnCompletedPress) {
  int taps = 0;
  BouncyTap tap(ui, new QLabel(QStringLiteral("card")), [&] { ++taps; }, 0.97);
  tap.resize(200, 80);
  tap.show();
  QTest::mousePress(&tap, Qt::LeftButton, {}, QPoint(10, 10));
  clock.advance(100ms);
  // After 100 ms of holding, the scale has reached the pressed value given to the constructor,
  // 0.97, and the tap has not been counted.
  EXPECT_NEAR(tap.currentScale(), 0.97, 1e-9);
  // Dragged away: cancelled, no tap.
  QMouseEvent away(QEvent::MouseMove, QPointF(500, 10), QPointF(500, 10), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  // x = 500 is outside the 200 px wide widget. Leaving cancels the press, so the release that
  // follows neither taps nor gives haptic feedback; the single haptic counted below belongs to the
  // later complete click.
  QCoreApplication::sendEvent(&tap, &away);
  QTest::mouseRelease(&tap, Qt::LeftButton, {}, QPoint(500, 10));
  clock.advance(400ms);
  EXPECT_EQ(taps, 0);
  EXPECT_DOUBLE_EQ(tap.currentScale(), 1.0);
  QTest::mouseClick(&tap, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(haptics.taps, 1);
  clock.advance(400ms);
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // Without an action: just the child, whose own buttons still take their clicks.
  int childClicks = 0;
  auto* inner = new QPushButton(QStringLiteral("edit"));
  QObject::connect(inner, &QPushButton::clicked, [&] { ++childClicks; });
  QWidget window;
  window.resize(200, 80);
  auto* inert = new BouncyTap(ui, inner, nullptr, 0.97, &window);
  inert->setGeometry(0, 0, 200, 80);
  window.show();
  // childAt must find the inner button itself. If the inert wrapper took the hit instead, the
  // controls inside such a card could not be clicked.
  QWidget* hit = window.childAt(QPoint(100, 40));
  ASSERT_EQ(hit, inner);
  QTest::mouseClick(hit, Qt::LeftButton);
  EXPECT_EQ(childClicks, 1);
  EXPECT_EQ(inert->graphicsEffect(), nullptr);
  EXPECT_EQ(inert->focusPolicy(), Qt::NoFocus);
}

// With an action the component is a button for every input; without one it is just its child.
TEST_F(UiKitTest, BouncyTapIsAButtonForTheKeyboardAndAccessibility) {
  int taps = 0;
  auto* card = new QLabel(QStringLiteral("card"));
  card->setAccessibleName(QStringLiteral("Subscription"));
  BouncyTap tap(ui, card, [&] { ++taps; }, 0.97);
  tap.resize(200, 80);
  tap.show();
  // A widget reports focus only while its window is the active one, so the window is activated
  // before setFocus; the ASSERT stops the test if that did not work, as the key checks would mean
  // nothing.
  QApplication::setActiveWindow(&tap);
  tap.setFocus();
  ASSERT_TRUE(tap.hasFocus());

  // Space and Enter each tap once; a held key shrinks the card and taps once when let go.
  QTest::keyClick(&tap, Qt::Key_Space);
  QTest::keyClick(&tap, Qt::Key_Return);
  EXPECT_EQ(taps, 2);
  QTest::keyPress(&tap, Qt::Key_Enter);
  for (int i = 0; i < 5; ++i) {
    // The last argument marks the event as an auto-repeat, as a keyboard sends while a key is
    // held. The five repeats must not add taps; the single tap comes with the release.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(&tap, &repeat);
  }
  clock.advance(100ms);
  EXPECT_NEAR(tap.currentScale(), 0.97, 1e-9);
  EXPECT_EQ(taps, 2);
  QTest::keyRelease(&tap, Qt::Key_Enter);
  EXPECT_EQ(taps, 3);
  EXPECT_EQ(haptics.taps, 3);

  // Qt owns this interface and the test keeps using the same one after the action is removed. Its
  // role and action names therefore have to follow the widget's present state and not what it was
  // when the interface was made.
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&tap);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role(), QAccessible::Button);
  EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Subscription"));
  ASSERT_NE(node->actionInterface(), nullptr);
  node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(taps, 4);

  // The action taken away: no focus, no keys, no button.
  tap.setOnTap(nullptr);
  EXPECT_FALSE(tap.hasFocus());
  EXPECT_EQ(tap.focusPolicy(), Qt::NoFocus);
  QTest::keyClick(&tap, Qt::Key_Space);
  EXPECT_EQ(taps, 4);
  EXPECT_NE(node->role(), QAccessible::Button);
  EXPECT_TRUE(node->actionInterface()->actionNames().isEmpty());
  EXPECT_EQ(tap.graphicsEffect(), nullptr);
  clock.advance(500ms);
}

TEST_F(UiKitTest, SmoothAppearEasesInOnceOrJumpsWithReduceMotion) {
  SmoothAppear appear(ui, new QLabel(QStringLiteral("page")), 0ms, 700ms);
  appear.show();
  clock.advance(350ms);
  // Ease-out-cubic is 1 - (1 - t)^3, so halfway through the 700 ms it stands at 1 - 0.125 = 0.875.
  // A linear fade would be at 0.5 and fail here.
  EXPECT_GT(appear.progress(), 0.5);  // ease-out-cubic is well ahead at half time
  EXPECT_LT(appear.progress(), 1.0);
  clock.advance(400ms);
  EXPECT_DOUBLE_EQ(appear.progress(), 1.0);
  EXPECT_EQ(clock.pendingTimers(), 0u);

  motion.setReduceMotion(true);
  SmoothAppear still(ui, new QLabel(QStringLiteral("page")), 0ms, 700ms);
  still.show();
  // With reduced motion the end state is there as soon as the widget is shown; the clock is not
  // moved between show() and this check.
  EXPECT_DOUBLE_EQ(still.progress(), 1.0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// Keeps the regions a widget is asked to paint.
class PaintRecorder : public QObject {
 public:
  std::vector<QRegion> regions;
  // Returning false lets the event go on to the widget, so it paints as usual and recording its
  // regions changes nothing.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(e)->region());
    return false;
  }
};

// At progress 0 the child is invisible: the first frame drawn must already carry it, not wait
// for the clock's first tick. The fade itself still runs its whole course.
TEST_F(UiKitTest, SmoothAppearDrawsItsChildInTheFirstFrame) {
  for (const auto delay : {0ms, 200ms}) {
    auto* child = new QLabel(QStringLiteral("page"));
    SmoothAppear appear(ui, child, delay, 700ms);
    appear.resize(200, 100);
    PaintRecorder paints;
    // The filter is in place before show(), so the child's very first paint is caught.
    child->installEventFilter(&paints);
    appear.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&appear));
    clock.advance(delay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paints.regions.empty(); }, 5000)) << delay.count();
    // The first visible frame is drawn one frame into the fade and not at progress 0. With a 16 ms
    // frame that is 16 / 700 = 0.023 of the time, and ease-out-cubic turns it into about 0.067.
    // Waiting for the paint runs real events but leaves the virtual clock where it is, so the
    // value is exact.
    const double oneFrame = std::chrono::duration<double>(motion::kFrameInterval) / 700ms;
    EXPECT_DOUBLE_EQ(appear.progress(), curves::easeOutCubic(oneFrame)) << delay.count();
    clock.advance(700ms);
    EXPECT_DOUBLE_EQ(appear.progress(), 1.0);
    EXPECT_EQ(clock.pendingTimers(), 0u);
  }
}

// A picture taller than several strips, scaled, shifted and faded: drawn in strips it comes out as
// one draw of it does, with no row missed or blended twice where strips meet.
TEST(StripPainting, AScaledFadedDrawInStripsMatchesOneDraw) {
  QImage picture(150, 301, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      // Neighbouring rows differ in hue, so a row missed, repeated or shifted by one at a seam
      // changes the output. The white column gives smooth scaling a hard vertical edge to blend.
      picture.setPixelColor(x, y, x == 50 ? QColor(Qt::white) : QColor::fromHsv((y * 7) % 360, 200, 230));
    }
  }
  QTransform transform;
  // The fractional shift and the 0.99 scale keep picture rows off the pixel grid, where seams are
  // hardest to hide. The top edge lands at 154.1 - 148.995 = 5.105 and the bottom at 303.095, so
  // the aligned rectangle below covers rows 5 to 303.
  transform.translate(75, 150.5 + 3.6);
  transform.scale(0.99, 0.99);
  const QRectF source(-75, -150.5, 150, 301);
  const auto draw = [&](bool strips) {
    QImage out(160, 320, QImage::Format_ARGB32_Premultiplied);
    out.fill(QColor(0x02, 0x06, 0x17));
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // At part opacity a row blended twice shows: its coverage would be 1 - 0.4 * 0.4 = 0.84
    // instead of 0.6. With an opaque draw the mistake would leave no trace.
    p.setOpacity(0.6);
    if (!strips) {
      p.setWorldTransform(transform);
      p.drawImage(source.topLeft(), picture);
      return out;
    }
    // The rectangle is given in device pixels, mapped before the painter gets its transform. The
    // callback sets the transform itself and draws the whole picture; it is written to be run for
    // one strip after another.
    paintInStrips(p, transform.mapRect(source).toAlignedRect(), kPaintStripRows, [&] {
      p.setWorldTransform(transform);
      p.drawImage(source.topLeft(), picture);
    });
    return out;
  };
  const QImage whole = draw(false);
  const QImage strips = draw(true);
  // Two blank images would also match, so the centre is first checked to differ from the
  // background fill.
  ASSERT_NE(strips.pixelColor(75, 150), QColor(0x02, 0x06, 0x17));
  int rowsDiffering = 0;
  for (int y = 0; y < whole.height(); ++y) {
    // The rows are compared byte for byte with no tolerance. At 160 px and 4 bytes a pixel a row
    // has 640 bytes and no padding, so unset bytes cannot cause a difference.
    if (std::memcmp(whole.constScanLine(y), strips.constScanLine(y), whole.bytesPerLine()) != 0) ++rowsDiffering;
  }
  EXPECT_EQ(rowsDiffering, 0);
}

class TypingTest : public UiKitTest {
 protected:
  // The widget is shown before it is returned, so typing has been set going and a test only has to
  // move the clock. The second parameter is whether the caret keeps blinking after the text has
  // settled.
  std::unique_ptr<TerminalTypeText> make(const QString& text, bool persistent = false) {
    TerminalTypeText::Params p{text, QStringLiteral("support-status"), theme.textTheme.bodyMedium, 2, persistent, true};
    auto w = std::make_unique<TerminalTypeText>(ui, p);
    w->resize(300, 60);
    w->show();
    return w;
  }
  // Takes the parameters by value and changes only the text, so that setParams in a test sees a
  // new text and no other difference.
  static TerminalTypeText::Params with(TerminalTypeText::Params p, const QString& text) {
    p.text = text;
    return p;
  }
};

TEST_F(TypingTest, TypesInErasesToThePrefixAndSettles) {
  auto w = make(QStringLiteral("Connecting..."));
  EXPECT_EQ(w->typed(), QString());  // never flashes the text first
  EXPECT_TRUE(w->caretShown());
  EXPECT_NE(w->findChild<QWidget*>(QStringLiteral("support-status")), nullptr);
  clock.advance(1s);
  EXPECT_EQ(w->typed(), QStringLiteral("Connecting..."));
  // The old and new texts share "Connect", 7 characters. Erasing "Connecting..." (13) down to it
  // takes 6 steps of 14 ms, which is 84 ms, and the new letters come only after the 60 ms pause.
  // Setting the parameters alone changes nothing on screen, as the next check shows.
  w->setParams(with(w->params(), QStringLiteral("Connected")));
  EXPECT_EQ(w->typed(), QStringLiteral("Connecting..."));
  clock.advance(48ms);  // three 14 ms erase steps (ticks land on 16 ms frames)
  EXPECT_EQ(w->typed(), QStringLiteral("Connecting"));
  EXPECT_EQ(w->rest(), QString());
  clock.advance(112ms);  // past the erase (84 ms) and the pause (60 ms)
  // 48 + 112 = 160 ms have passed since the change, 16 ms more than the erase and the pause
  // together (144 ms). One letter is typed by then, and rest() holds the tail still to come.
  EXPECT_EQ(w->typed(), QStringLiteral("Connecte"));
  EXPECT_EQ(w->rest(), QStringLiteral("d"));
  clock.advance(100ms);
  EXPECT_EQ(w->typed(), QStringLiteral("Connected"));
  // The typing ticks stop once the text is complete. The caret goes on blinking, so ending the
  // ticks must not end the caret too.
  EXPECT_FALSE(w->isTicking());
  // The caret blinks five times and is gone 2650 ms after typing ended.
  EXPECT_TRUE(w->caretShown());
  clock.advance(2700ms);
  EXPECT_FALSE(w->caretShown());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(TypingTest, TooNarrowForTheEllipsisKeepsTheLinesThatFit) {
  // A shortened text that wraps again as long as before used to recurse without end.
  auto w = make(QStringLiteral("Report saved, it will be sent when the network is back"));
  // The widths start at 1 px, where not even the ellipsis has room, and go up one by one past each
  // point where the wrapping changes. The text is checked whole at the end, since shortening what
  // is drawn must not shorten what typed() reports.
  for (int width = 1; width <= 400; width += 1) w->resize(width, 60);
  clock.advance(3s);
  EXPECT_EQ(w->typed(), QStringLiteral("Report saved, it will be sent when the network is back"));
}

TEST_F(TypingTest, ChangeMidwayErasesFromWhatIsVisible) {
  auto w = make(QStringLiteral("Checking the connection"));
  clock.advance(200ms);
  const QString visible = w->typed();
  ASSERT_FALSE(visible.isEmpty());
  // The full text has 23 characters, so together with the check before it this makes sure the
  // change really comes in mid-typing. A settled or empty text would test another path.
  ASSERT_LT(visible.size(), 23);
  w->setParams(with(w->params(), QStringLiteral("Check failed")));
  EXPECT_EQ(w->typed(), visible);
  clock.advance(2s);
  EXPECT_EQ(w->typed(), QStringLiteral("Check failed"));
}

TEST_F(TypingTest, PersistentCaretKeepsBlinkingUntilTurnedOff) {
  auto w = make(QStringLiteral("Connecting"), true);
  clock.advance(10s);
  EXPECT_TRUE(w->hasCaretTimer());
  // Only the caret's flag changes and the text stays the same. Turning it off doesn't hide the
  // caret at once: it is still shown, then goes within the 2700 ms given to the last run of
  // blinks.
  auto p = w->params();
  p.persistentCaret = false;
  w->setParams(p);
  EXPECT_TRUE(w->caretShown());
  clock.advance(2700ms);
  EXPECT_FALSE(w->caretShown());
  EXPECT_FALSE(w->hasCaretTimer());
}

// A blink changes one cell: only that cell is repainted, twice a second.
TEST_F(TypingTest, BlinkRepaintsTheCaretCellOnly) {
  auto w = make(QStringLiteral("Connecting"), true);
  clock.advance(2s);
  QWidget* layer = nullptr;
  // The layer that draws the text and caret is recognised by having no object name, unlike the
  // child that carries the name given in the parameters. A new unnamed child of the widget could
  // be picked here instead.
  for (QWidget* child : w->findChildren<QWidget*>()) {
    if (child->objectName().isEmpty()) layer = child;
  }
  ASSERT_NE(layer, nullptr);
  PaintRecorder recorder;
  layer->installEventFilter(&recorder);
  // Two seconds have let the typing finish, so only blinks paint now. 1060 ms holds two changes of
  // the caret, 530 ms apart, hence exactly two regions.
  clock.advance(1060ms);
  ASSERT_EQ(recorder.regions.size(), 2u);
  // In a monospaced font one letter's advance is the width of a cell; 2 px are allowed on top for
  // rounding at the edges.
  const int cell = QFontMetrics(w->monoFont()).horizontalAdvance(QLatin1Char('M'));
  for (const QRegion& region : recorder.regions) EXPECT_LE(region.boundingRect().width(), cell + 2);
}

TEST_F(TypingTest, ReduceMotionSnapsWithoutACaret) {
  auto w = make(QStringLiteral("Connecting"));
  clock.advance(100ms);
  motion.setReduceMotion(true);
  // The switch takes effect in mid-typing without the clock moving: the text jumps to its end and
  // the caret goes. Later changes jump the same way and leave no timer.
  EXPECT_EQ(w->typed(), QStringLiteral("Connecting"));
  EXPECT_FALSE(w->caretShown());
  w->setParams(with(w->params(), QStringLiteral("Connected")));
  EXPECT_EQ(w->typed(), QStringLiteral("Connected"));
  EXPECT_FALSE(w->caretShown());
  EXPECT_EQ(clock.pendingTimers(), 0u);
  w->setParams(with(w->params(), QString()));
  EXPECT_EQ(w->heightForWidth(300), 0);
}

class CarouselTest : public NavigatorTest {
 protected:
  MobileAppBannerCarousel* make(const QStringList& keys, bool autoAdvance) {
    auto* carousel = new MobileAppBannerCarousel(ui, {true, autoAdvance, 5000ms, 600ms}, root);
    carousel->setGeometry(0, 0, 390, 100);
    // The keys identify the items and the callback builds the card for an index. The options are
    // the flag for keeping the space when empty, auto-advance, the interval between turns and the
    // length of a slide.
    carousel->setItems(keys, [](int i) { return new QLabel(QString::number(i)); }, {true, autoAdvance, 5000ms, 600ms});
    carousel->show();
    return carousel;
  }
};

TEST_F(CarouselTest, AdvancesEveryIntervalAndLoops) {
  auto* c = make({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, true);
  std::vector<int> pages;
  QObject::connect(c, &MobileAppBannerCarousel::pageChanged, [&](int i) { pages.push_back(i); });
  // The first turn starts at 5000 ms and slides for 600 ms. At 4900 ms nothing has moved; at 5700
  // ms the slide is over. Ten seconds more reach 15700 ms and take in the turns at 10 s and 15 s,
  // hence the pages 1, 2, 0.
  clock.advance(4900ms);
  EXPECT_EQ(c->currentIndex(), 0);
  clock.advance(800ms);
  EXPECT_EQ(c->currentIndex(), 1);
  clock.advance(10s);
  EXPECT_EQ(c->currentIndex(), 0);  // after the last comes the first
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 0}));
}

// A turn moves the cards and then the dot: each frame repaints the row that moved.
TEST_F(CarouselTest, TurnRepaintsTheCardRowThenTheDots) {
  auto* c = make({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, true);
  // This stops 10 ms before the first turn, so the recorder sees nothing but the slide. The next
  // step ends at 5550 ms, 50 ms short of the slide's end.
  clock.advance(4990ms);
  PaintRecorder recorder;
  c->installEventFilter(&recorder);
  clock.advance(560ms);  // mid-slide
  ASSERT_GT(recorder.regions.size(), 10u);
  const QRect cards(0, 12, c->width(), 76);
  // Taking the allowed area away from the region must leave nothing, so a repaint that strays
  // outside the card row by one pixel fails.
  for (const QRegion& region : recorder.regions) EXPECT_TRUE((region - cards).isEmpty());
  clock.advance(100ms);  // the slide settles
  // The frame that settles the slide may touch other parts, so the records are cleared before the
  // dot's own movement is watched.
  recorder.regions.clear();
  clock.advance(200ms);  // the dot moves
  ASSERT_FALSE(recorder.regions.empty());
  const QRect dots(0, 94, c->width(), 6);
  for (const QRegion& region : recorder.regions) EXPECT_TRUE((region - dots).isEmpty());
}

TEST_F(CarouselTest, PausesUnderASheetAndWhileTouched) {
  auto* c = make({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, true);
  std::optional<std::optional<int>> result;
  auto waiter = captureInto(nav->showCustomBottomSheet<int>(new QLabel(QStringLiteral("cover"))), &result);
  // The turns due at 5 s and 10 s fall while the sheet covers the carousel and must be skipped,
  // not saved up for when the sheet closes.
  clock.advance(11s);
  EXPECT_EQ(c->currentIndex(), 0);
  nav->pop();
  clock.advance(4700ms);  // the timer kept its phase: the next turn starts at 15 s
  EXPECT_EQ(c->currentIndex(), 1);

  // A plain tap (no drag) pauses only while pressed; the next turn comes a full interval later.
  QWidget* card = c->currentCard();
  ASSERT_NE(card, nullptr);
  clock.advance(3s);
  // The press comes at 18.7 s and the release at 28.7 s. The timer starts afresh on release, so
  // the next turn begins at 33.7 s: index 1 still holds at 33.6 s, and by 34.4 s the slide to
  // index 2 is over.
  QTest::mousePress(card, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(c->hasAdvanceTimer());
  clock.advance(10s);
  EXPECT_EQ(c->currentIndex(), 1);
  QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(c->hasAdvanceTimer());
  clock.advance(4900ms);
  EXPECT_EQ(c->currentIndex(), 1);
  clock.advance(800ms);
  EXPECT_EQ(c->currentIndex(), 2);
}

TEST_F(CarouselTest, IndexSurvivesOnlyBehindTheSameFirstItem) {
  auto* c = make({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, true);
  clock.advance(5700ms);
  ASSERT_EQ(c->currentIndex(), 1);
  const auto build = [](int i) { return new QLabel(QString::number(i)); };
  MobileAppBannerCarousel::Options o{true, true, 5000ms, 600ms};
  c->setItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}, build, o);
  EXPECT_EQ(c->currentIndex(), 1);  // appended behind the same first item
  EXPECT_EQ(c->signature(), QStringLiteral("a|b|c|d"));
  // The key "b" is still at index 1, but the first item is another one, so the list counts as new
  // and starts from its beginning.
  c->setItems({QStringLiteral("z"), QStringLiteral("b")}, build, o);
  EXPECT_EQ(c->currentIndex(), 0);
  clock.advance(1s);
  c->setItems({}, build, o);
  EXPECT_EQ(c->currentIndex(), 0);
  EXPECT_EQ(c->targetHeight(), 100);  // keeps its space when asked
  EXPECT_NE(c->findChild<QWidget*>(QStringLiteral("empty-mobile-app-banners")), nullptr);
  // With the first flag off an empty carousel gives its space back. The height shrinks over time,
  // so the clock moves before it is read.
  c->setItems({}, build, {false, false, 5000ms, 600ms});
  clock.advance(300ms);
  EXPECT_EQ(c->height(), 0);  // collapsed, animated
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(CarouselTest, SingleItemNeverMovesAndHoldsNoTimer) {
  auto* c = make({QStringLiteral("only")}, false);
  clock.advance(1s);
  EXPECT_FALSE(c->hasAdvanceTimer());
  EXPECT_FALSE(c->isAnimating());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A screen's backdrop is painted once per size; the repaints of an animated child copy from it.
class BackdropScreen : public QWidget {
 public:
  int paintEvents = 0;
  QRegion lastRegion;
  BackdropCache backdrop{[](QPainter& p, QSize size) {
    p.fillRect(QRect(QPoint(), size), QColor(0x0B, 0x12, 0x20));
    // The rectangle starts at half the width but has the full size, so it runs past the right edge
    // and is cut off there. The left and right halves get different colours, which lets the pixel
    // checks below tell where a copied part came from.
    p.fillRect(QRect(QPoint(size.width() / 2, 0), size), QColor(0x02, 0x06, 0x17));
  }};

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++paintEvents;
    lastRegion = event->region();
    QPainter p(this);
    // Only the region asked for is drawn, so a small child's repaint costs a small copy and not a
    // full one.
    backdrop.draw(p, *this, event->region());
  }
};

// A long value shrinks to its line and stays whole; given room again it is back at its size; and
// markup in it is only characters.
TEST(FitWidthLabel, ShrinksToItsLineAndNeverGrowsPastItsSize) {
  QFont base(QStringLiteral("Roboto"));
  base.setPixelSize(20);
  base.setBold(true);
  FitWidthLabel label(base, Qt::white);
  const QString number = QStringLiteral("01HZY3V7K9Q8R2M4N6P8T0W2X4");
  label.setFullText(number);
  label.show();  // a hidden widget is told of its new size only when shown
  struct Row {
    int width;
    bool shrunk;
  };
  // The wide row between two narrow ones shows that the size grows back, and the last that it
  // shrinks again afterwards. A fit that only ever started from the current size would stay small
  // at 800 px.
  for (const Row row : {Row{180, true}, Row{800, false}, Row{240, true}}) {
    label.resize(row.width, 30);
    const int px = label.fittedPixelSize();
    EXPECT_EQ(px < 20, row.shrunk) << row.width;
    QFont fitted = base;
    fitted.setPixelSize(px);
    // The width is measured here anew with the fitted size, apart from the label's own sums, so
    // the number must really fit its line and not merely have a smaller size.
    EXPECT_LE(QFontMetricsF(fitted).horizontalAdvance(number), label.contentsRect().width()) << row.width;
    EXPECT_EQ(label.text(), number);
  }
  label.setFullText(QStringLiteral("<b>1</b><img src=\"x\">"));
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

TEST(Backdrop, IsPaintedOncePerSizeAndCopiedUnderRepaintingChildren) {
  BackdropScreen screen;
  screen.resize(200, 300);
  auto* child = new QWidget(&screen);
  child->setGeometry(20, 20, 40, 40);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  // Pending paints from showing the window are worked off first, so the count taken below rises
  // only through the child's repaints. repaint() paints at once, which makes five calls exactly
  // five paint events.
  QApplication::processEvents();
  EXPECT_EQ(screen.backdrop.renders(), 1);
  const int before = screen.paintEvents;
  for (int i = 0; i < 5; ++i) child->repaint();
  // A transparent child's repaint asks the screen for what is under the child, and no more.
  EXPECT_EQ(screen.paintEvents, before + 5);
  EXPECT_TRUE((screen.lastRegion - QRegion(child->geometry())).isEmpty());
  EXPECT_EQ(screen.backdrop.renders(), 1);
  const QImage shot = screen.grab().toImage();
  // The left point lies inside the child, which has no background of its own, so the backdrop must
  // show through it. The screen is 200 px wide and its colours meet at x = 100, so x = 150 is in
  // the other half.
  EXPECT_EQ(shot.pixelColor(30, 30), QColor(0x0B, 0x12, 0x20));
  EXPECT_EQ(shot.pixelColor(150, 30), QColor(0x02, 0x06, 0x17));
  screen.resize(250, 300);
  screen.repaint();
  EXPECT_EQ(screen.backdrop.renders(), 2);
}

// A child that paints the backdrop behind itself copies the part of the screen's pixmap under it.
TEST(Backdrop, ChildDrawsThePartBehindItself) {
  BackdropScreen screen;
  screen.resize(200, 300);
  QWidget child(&screen);
  child.setGeometry(90, 10, 20, 20);  // across the screen's two halves
  QImage image(child.size(), QImage::Format_ARGB32_Premultiplied);
  // Red is in neither half of the backdrop, so a pixel left undrawn would show. The child starts
  // at x = 90: its x = 5 is the screen's 95, left of the middle, and its x = 15 is 105, right of
  // it.
  image.fill(Qt::red);
  {
    QPainter p(&image);
    screen.backdrop.drawBehind(p, screen, child, QRegion(child.rect()));
  }
  EXPECT_EQ(image.pixelColor(5, 5), QColor(0x0B, 0x12, 0x20));
  EXPECT_EQ(image.pixelColor(15, 5), QColor(0x02, 0x06, 0x17));
  EXPECT_EQ(screen.backdrop.renders(), 1);
}

// A backdrop painted ahead on a pooled thread is what the first paint at that size shows; one
// painted ahead for another size, or still queued behind a busy pool, is not waited for: the
// first paint paints its own, and a job not started by then never starts.
TEST(Backdrop, PaintedAheadIsTakenOnlyAtItsSizeAndNeverWaitedForInAQueue) {
  // The last field is how many times the backdrop is expected to be painted on the GUI thread: 0
  // only when the picture painted ahead has the screen's size and the pool was free to make it.
  struct Case {
    QSize ahead;
    bool poolBusy;
    int onGuiThread;
  };
  QThreadPool& pool = *QThreadPool::globalInstance();
  for (const Case c : {Case{QSize(200, 300), false, 0}, Case{QSize(120, 300), false, 1}, Case{QSize(200, 300), true, 1},
                       Case{QSize(120, 300), true, 1}}) {
    std::atomic<int> onGui{0};
    std::atomic<int> pooled{0};
    std::atomic<int> blocking{0};
    std::atomic<bool> release{false};
    if (c.poolBusy) {
      // One blocked job for each pool thread leaves no thread free. The wait below makes sure they
      // have all started, so the job from prepare() can only stand in the queue.
      for (int i = 0; i < pool.maxThreadCount(); ++i) {
        pool.start([&] {
          ++blocking;
          while (!release) QThread::msleep(1);
        });
      }
      while (blocking < pool.maxThreadCount()) QThread::msleep(1);
    }
    {
      BackdropCache cache([&onGui, &pooled](QPainter& p, QSize size) {
        // The painter counts on which thread it runs. The counters are atomic because it may be
        // called from a pool thread, and they are declared outside the inner block so that they
        // outlive the cache.
        ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? onGui : pooled);
        p.fillRect(QRect(QPoint(), size), QColor(0x0B, 0x12, 0x20));
        p.fillRect(QRect(QPoint(size.width() / 2, 0), size), QColor(0x02, 0x06, 0x17));
      });
      QWidget screen;
      screen.resize(200, 300);
      cache.prepare(c.ahead, screen.devicePixelRatioF());
      // A free pool has the job under way long before a page's first paint.
      if (!c.poolBusy) pool.waitForDone();
      QImage image(screen.size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::red);
      {
        QPainter p(&image);
        cache.draw(p, screen, QRegion(screen.rect()));
      }
      EXPECT_EQ(image.pixelColor(30, 30), QColor(0x0B, 0x12, 0x20)) << c.ahead.width() << c.poolBusy;
      EXPECT_EQ(image.pixelColor(150, 30), QColor(0x02, 0x06, 0x17)) << c.ahead.width() << c.poolBusy;
      // One render is counted in the mismatched case too, where the painter ran twice, once on
      // each thread. A picture painted ahead but not used is thus left out of renders(), and the
      // atomics are needed to see it.
      EXPECT_EQ(cache.renders(), 1);
      EXPECT_EQ(onGui, c.onGuiThread) << c.ahead.width() << c.poolBusy;
    }
    // The blocked threads are let go only after the cache is destroyed, so a job still queued gets
    // its chance to run with the cache gone. The counts are then checked again: with a busy pool
    // the pooled count must still be 0.
    release = true;
    // A dropped job outlives its cache; it must finish before what it paints with goes.
    pool.waitForDone();
    EXPECT_EQ(onGui, c.onGuiThread) << c.ahead.width() << c.poolBusy;
    EXPECT_EQ(pooled, c.poolBusy ? 0 : 1) << c.ahead.width() << (c.poolBusy ? ": the abandoned job painted after all" : "");
  }
}

// An idle screen of kit widgets holds no timer once its animations have settled.
TEST_F(NavigatorTest, IdleScreenUsesNoTimer) {
  // One item and no auto-advance: nothing is left for the carousel to do, so it must not hold a
  // timer for a turn that can't come.
  auto* c = new MobileAppBannerCarousel(ui, {true, false, 5000ms, 600ms}, root);
  c->setItems({QStringLiteral("only")}, [](int) { return new QLabel(QStringLiteral("card")); }, {true, false, 5000ms, 600ms});
  auto* appear = new SmoothAppear(ui, new QLabel(QStringLiteral("home")), 0ms, 700ms, root);
  TerminalTypeText::Params p{QStringLiteral("Connected"), QStringLiteral("vpn-home-sheet-header-subtitle"),
                             theme.textTheme.bodyMedium, 2, false, true};
  auto* typing = new TerminalTypeText(ui, p, root);
  auto* tap = new BouncyTap(ui, new QLabel(QStringLiteral("tap")), [] {}, 0.985, root);
  root->show();
  appear->show();
  typing->show();
  tap->show();
  nav->messenger().showInfoSnackBar(QStringLiteral("Saved"));
  std::optional<std::optional<int>> result;
  auto waiter = captureInto(nav->showCustomBottomSheet<int>(new QLabel(QStringLiteral("sheet"))), &result);
  // The sheet is popped before any time has passed, so its entry is broken off and the way out
  // starts from there. A timer left over from the interrupted entry would show in the count below.
  nav->pop();
  // Ten seconds outlast the 700 ms fade, the typing of nine letters, the 2650 ms of caret blinks
  // after it and the snack bar, so a timer still pending then belongs to a widget at rest.
  clock.advance(10s);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace tovrin
