// The keyboard in the navigator's routes: a sheet holds it while it is open, and every button
// answers Enter as it answers Space.
#include "common/theme/theme_style_sheet.h"
#include "widgets/bottom_sheet.h"
#include "widgets/navigator.h"
#include "widgets/sheet_parts.h"
#include "uikit_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace tovrin {
namespace {

class SheetKeyboardTest : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    auto* layout = new QVBoxLayout(root);
    for (const char* name : {"behind-a", "behind-b"}) {
      auto* b = new QPushButton(QString::fromLatin1(name), root);
      b->setObjectName(QString::fromLatin1(name));
      layout->addWidget(b);
    }
    nav->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(nav.get()));
    behind("behind-b")->setFocus(Qt::MouseFocusReason);
  }

  QWidget* behind(const char* name) const { return root->findChild<QWidget*>(QString::fromLatin1(name)); }
  static QWidget* focused() { return QApplication::focusWidget(); }
  static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(focused(), static_cast<Qt::Key>(key), modifiers);
  }

  // A sheet body of three controls: a button, a field and a round tool button.
  static QWidget* threeControls() {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    for (const char* name : {"one", "two", "three"}) {
      QWidget* w = nullptr;
      if (QLatin1String(name) == QLatin1String("two")) {
        w = new QLineEdit(body);
      } else {
        w = new QPushButton(QString::fromLatin1(name), body);
      }
      w->setObjectName(QString::fromLatin1(name));
      column->addWidget(w);
    }
    return body;
  }
};

// Tab and Shift+Tab cycle through the sheet's controls, never to the page behind the scrim;
// Escape closes it and the focus goes back to where it was.
TEST_F(SheetKeyboardTest, FocusCyclesInsideTheSheetAndEscapeClosesIt) {
  std::optional<std::optional<bool>> result;
  auto waiter = captureInto(nav->showCustomBottomSheet<bool>(threeControls()), &result);
  ASSERT_NE(focused(), nullptr);
  EXPECT_EQ(focused()->objectName(), QStringLiteral("one")) << "the sheet takes the focus as it opens";
  QStringList forward;
  for (int i = 0; i < 4; ++i) {
    press(Qt::Key_Tab);
    forward << focused()->objectName();
  }
  EXPECT_EQ(forward, (QStringList{"two", "three", "one", "two"}));
  QStringList backward;
  for (int i = 0; i < 3; ++i) {
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    backward << focused()->objectName();
  }
  EXPECT_EQ(backward, (QStringList{"one", "three", "two"}));

  press(Qt::Key_Escape);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(focused(), behind("behind-b"));
  // The page is the top route again: Tab moves on its own controls.
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), behind("behind-a"));
}

TEST_F(SheetKeyboardTest, EscapeLeavesASheetThatMustBeAnsweredOpen) {
  std::optional<std::optional<bool>> result;
  auto waiter = captureInto(nav->showCustomBottomSheet<bool>(threeControls(), {false, false, false}), &result);
  press(Qt::Key_Escape);
  EXPECT_FALSE(result.has_value());
  EXPECT_NE(qobject_cast<BottomSheetRoute*>(nav->topRoute()), nullptr);
  // A sheet without a control holds the focus itself, so Escape still reaches it.
  nav->pop();
  auto waiter2 = captureInto(nav->showCustomBottomSheet<bool>(new QLabel(QStringLiteral("text"))), &result);
  EXPECT_EQ(focused(), nav->topRoute());
  press(Qt::Key_Escape);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
}

// A field behind the sheet's focus proxy gets the keys typed the moment it opens.
TEST_F(SheetKeyboardTest, FocusProxyGetsTheFirstKeysTyped) {
  auto* body = new QWidget;
  auto* close = new SheetCloseButton(QStringLiteral("Close"), body);
  auto* field = new QLineEdit(body);
  auto* column = new QVBoxLayout(body);
  column->addWidget(close);
  column->addWidget(field);
  body->setFocusProxy(field);
  std::optional<std::optional<bool>> result;
  auto waiter = captureInto(nav->showCustomBottomSheet<bool>(body), &result);
  QTest::keyClicks(focused(), QStringLiteral("PROMO"));
  EXPECT_EQ(field->text(), QStringLiteral("PROMO"));
  nav.reset();  // the open sheet's waiter ends while its result is here
}

// Enter presses a focused button, whatever kind, before the sheet around it can take the key for
// its own action; on a check box only Space acts.
TEST_F(SheetKeyboardTest, EnterPressesAFocusedButtonAsSpaceDoes) {
  class FrameWithOwnEnter : public QWidget {
   public:
    int primary = 0;

   protected:
    void keyPressEvent(QKeyEvent* event) override {
      if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ++primary;
        return;
      }
      QWidget::keyPressEvent(event);
    }
  };
  auto* frame = new FrameWithOwnEnter;
  auto* column = new QVBoxLayout(frame);
  auto* push = new QPushButton(QStringLiteral("push"), frame);
  auto* round = new QToolButton(frame);
  round->setFocusPolicy(Qt::StrongFocus);
  auto* close = new SheetCloseButton(QStringLiteral("Close"), frame);
  auto* box = new QCheckBox(frame);
  for (QWidget* w : std::initializer_list<QWidget*>{push, round, close, box}) column->addWidget(w);
  std::optional<std::optional<bool>> result;
  auto waiter = captureInto(nav->showCustomBottomSheet<bool>(frame), &result);
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{push, round, close}) {
    int clicks = 0;
    const auto connection = QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    button->setFocus(Qt::TabFocusReason);
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) press(key);
    EXPECT_EQ(clicks, 3) << button->metaObject()->className();
    QObject::disconnect(connection);
  }
  EXPECT_EQ(frame->primary, 0);
  box->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Return);
  EXPECT_FALSE(box->isChecked());
  press(Qt::Key_Space);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(frame->primary, 1) << "Enter on a check box is the form's";
  nav.reset();
}

// After the keyboard moved the focus, every control of a sheet shows where it is: the picture of
// a focused control differs from the same control without the focus.
TEST_F(SheetKeyboardTest, EveryKeyboardFocusedControlShowsItsRing) {
  std::unique_ptr<QStyle> style(theme_style_sheet::createStyle(theme));
  nav->setStyleSheet(theme_style_sheet::build(theme));
  QObject following;
  theme_style_sheet::followKeyboardFocus(*qApp, &following);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  auto* box = new QCheckBox(body);
  box->setObjectName(QStringLiteral("check-box"));
  auto* text = new QPushButton(QStringLiteral("Cancel"), body);
  text->setObjectName(QStringLiteral("text-button"));
  text->setProperty("variant", QStringLiteral("text"));
  auto* filled = new QPushButton(QStringLiteral("Continue"), body);
  filled->setObjectName(QStringLiteral("filled-button"));
  auto* close = new SheetCloseButton(QStringLiteral("Close"), body);
  close->setObjectName(QStringLiteral("close-button"));
  for (QWidget* w : std::initializer_list<QWidget*>{box, text, filled, close}) {
    w->setStyle(style.get());
    column->addWidget(w);
  }
  std::optional<std::optional<bool>> result;
  auto waiter = captureInto(nav->showCustomBottomSheet<bool>(body), &result);
  clock.advance(300ms);
  // The keyboard walks the sheet: each control as Tab reaches it, then once Tab has moved on.
  const QList<QWidget*> controls{box, text, filled, close};
  QHash<QWidget*, QImage> withFocus;
  QHash<QWidget*, QImage> without;
  for (int step = 0; step <= controls.size(); ++step) {
    press(Qt::Key_Tab);
    for (QWidget* control : controls) {
      (control->hasFocus() ? withFocus : without)[control] = control->grab().toImage();
    }
  }
  for (QWidget* control : controls) {
    ASSERT_TRUE(withFocus.contains(control) && without.contains(control)) << control->objectName().toStdString();
    EXPECT_NE(withFocus[control], without[control]) << control->objectName().toStdString();
  }
  nav.reset();
}

}  // namespace
}  // namespace tovrin
