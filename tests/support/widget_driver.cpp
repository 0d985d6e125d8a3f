/*
 * Finds widgets by name, sends them mouse and key events, and waits for conditions while the event
 * loop runs. Every lookup starts from a fresh list of windows, the driver's own root first, and
 * takes visible matches from it. Input goes through one gate, which repeats the lookup until the
 * widget can take a click and gives null when time runs out. All waits share one loop and differ
 * only in whether running out fails the test. A list common to all live drivers keeps their
 * windows apart.
 */
#include "support/widget_driver.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin::testing {

namespace {

constexpr int kSpinMs = 10;

// Every live driver: with two programs in one test process, one driver must not find and click
// widgets in the other's window.
std::vector<const WidgetDriver*>& liveDrivers() {
  static std::vector<const WidgetDriver*> drivers;
  return drivers;
}

}  // namespace

WidgetDriver::WidgetDriver(QWidget* root) : root_(root) { liveDrivers().push_back(this); }

WidgetDriver::~WidgetDriver() { std::erase(liveDrivers(), this); }

// Climbs from the window through its parents, so a dialog belongs to the nearest driver root above
// it. A window with no driver's root above it gives false and is seen by every driver.
bool WidgetDriver::underOtherDriver(const QWidget* window) const {
  for (const QWidget* at = window; at != nullptr; at = at->parentWidget()) {
    if (at == root_) return false;
    for (const WidgetDriver* other : liveDrivers()) {
      if (other != this && other->root_ == at) return true;
    }
  }
  return false;
}

bool WidgetDriver::usable(const QWidget* widget) {
  // The null test must come first: `reachable` dereferences its argument.
  return widget != nullptr && widget->isEnabled() && reachable(widget) && laidOut(widget);
}

bool WidgetDriver::laidOut(const QWidget* widget) {
  for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    if (at->width() <= 0 || at->height() <= 0) return false;
    // Sizes above the widget's own window don't matter: a dialog can be clicked whatever the size
    // of its parent.
    if (at->isWindow()) break;
  }
  return true;
}

bool WidgetDriver::reachable(const QWidget* widget) {
  for (const QWidget* at = widget->parentWidget(); at != nullptr; at = at->parentWidget()) {
    if (at->testAttribute(Qt::WA_TransparentForMouseEvents)) return false;
  }
  return true;
}

std::vector<QWidget*> WidgetDriver::roots() const {
  std::vector<QWidget*> result;
  // The root goes first, so its widgets win over equal names in other windows; once it is
  // destroyed the QPointer is null and only the others are searched.
  if (root_) result.push_back(root_);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != root_ && window->isVisible() && !underOtherDriver(window)) result.push_back(window);
  }
  return result;
}

std::vector<QWidget*> WidgetDriver::candidates(const QString& name) const {
  std::vector<QWidget*> result;
  for (QWidget* top : roots()) {
    if (top->objectName() == name && top->isVisible()) result.push_back(top);
    // The search also descends into child windows, so a visible dialog owned by the root can be
    // listed twice.
    for (QWidget* child : top->findChildren<QWidget*>(name)) {
      if (child->isVisible()) result.push_back(child);
    }
  }
  return result;
}

bool WidgetDriver::waitQuietly(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  QElapsedTimer real;
  real.start();
  const std::chrono::microseconds since = waitClock_ ? waitClock_() : std::chrono::microseconds::zero();
  const auto spent = [&] {
    if (!waitClock_) return real.elapsed() > limit.count();
    // With a wait clock, a 10000 ms limit ends after 10000 ms of that clock or 40000 ms of real
    // time, whichever comes first, so a stalled clock cannot hang the test.
    return waitClock_() - since > limit || real.elapsed() > limit.count() * kRealTimeBackstop;
  };
  // The condition is tested before the time, so one that already holds succeeds even with a zero
  // limit and without running the event loop.
  while (!condition()) {
    if (spent()) return false;
    QTest::qWait(kSpinMs);
    if (eachTurn_) eachTurn_();
  }
  return true;
}

bool WidgetDriver::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                             const QString& what) {
  if (waitQuietly(condition, limit)) return true;
  ADD_FAILURE() << "waited " << limit.count() << " ms"
                << (what.isEmpty() ? std::string() : " for '" + what.toStdString() + "'")
                << "; visible: " << visibleNames().join(QStringLiteral(", ")).toStdString();
  return false;
}

bool WidgetDriver::canClick(const QString& name) const {
  QWidget* widget = find(name);
  return usable(widget);
}

QWidget* WidgetDriver::enabledWidget(const QString& name, std::chrono::milliseconds limit) {
  QWidget* widget = nullptr;
  waitUntil(
      [&] {
        // Looked up anew each turn, since the event loop may have deleted or replaced the earlier
        // widget.
        widget = find(name);
        return usable(widget);
      },
      limit, name);
  // Tested again because after a time-out `widget` may still point to one that is disabled or
  // covered by a leaving page.
  return usable(widget) ? widget : nullptr;
}

bool WidgetDriver::click(const QString& name, std::chrono::milliseconds limit) {
  QWidget* widget = enabledWidget(name, limit);
  if (!widget) return false;
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
  return true;
}

bool WidgetDriver::type(const QString& name, const QString& text, std::chrono::milliseconds limit) {
  QWidget* widget = enabledWidget(name, limit);
  if (!widget) return false;
  widget->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(widget, text);
  return true;
}

bool WidgetDriver::pressKey(const QString& name, Qt::Key key, std::chrono::milliseconds limit) {
  QWidget* widget = enabledWidget(name, limit);
  if (!widget) return false;
  QTest::keyClick(widget, key);
  return true;
}

// Doesn't wait: a missing widget gives the same empty string as an empty label.
QString WidgetDriver::textOf(const QString& name) const {
  QWidget* widget = find(name);
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  return {};
}

QStringList WidgetDriver::visibleNames() const {
  QStringList names;
  for (QWidget* top : roots()) {
    if (!top->objectName().isEmpty()) names << top->objectName();
    for (QWidget* child : top->findChildren<QWidget*>()) {
      if (child->isVisible() && !child->objectName().isEmpty() && !child->objectName().startsWith(u"qt_")) {
        names << child->objectName();
      }
    }
  }
  names.removeDuplicates();
  return names;
}

}  // namespace tovrin::testing
