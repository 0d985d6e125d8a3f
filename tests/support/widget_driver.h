#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

namespace tovrin::testing {

// Drives a running client as a user would, for end-to-end tests: finds widgets by objectName
// under a root window (and in the other visible top-level windows: dialogs, sheets, menus, but
// never another driver's window), clicks and types with real input events, and waits by
// spinning the event loop until what a user would see is there. A wait that runs out fails the
// test and names what was visible.
class WidgetDriver {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  explicit WidgetDriver(QWidget* root);
  ~WidgetDriver();
  WidgetDriver(const WidgetDriver&) = delete;
  WidgetDriver& operator=(const WidgetDriver&) = delete;

  // Runs at each turn of a wait, after the event loop ran (a program on virtual time fires its
  // timers that are due there).
  void setEachTurn(std::function<void()> work) { eachTurn_ = std::move(work); }
  // Counts the waits' limits in the program's own time instead of real time. A program on virtual
  // time that moves a bounded step a turn runs slower on a loaded machine; its waits then stretch
  // alike. A wait still ends after kRealTimeBackstop times its limit in real time.
  void setWaitClock(std::function<std::chrono::microseconds()> now) { waitClock_ = std::move(now); }
  static constexpr int kRealTimeBackstop = 4;

  // The first visible widget named `name` of type T, or null. One a click can reach comes before
  // one under a page or sheet that is on its way out.
  template <class T = QWidget>
  T* find(const QString& name) const {
    T* leaving = nullptr;
    for (QWidget* widget : candidates(name)) {
      auto* typed = qobject_cast<T*>(widget);
      if (typed == nullptr) continue;
      if (reachable(widget)) return typed;
      if (leaving == nullptr) leaving = typed;
    }
    return leaving;
  }

  // Whether a click would reach a visible, enabled widget named `name` now: one on a page or sheet
  // on its way out does not count, nor one shown a moment ago that no layout pass has sized yet.
  bool canClick(const QString& name) const;

  // Waits until `find` gives a widget; null (and a test failure) when it does not within `limit`.
  template <class T = QWidget>
  T* waitFor(const QString& name, std::chrono::milliseconds limit = kDefaultWait) {
    T* found = nullptr;
    waitUntil([&] { return (found = find<T>(name)) != nullptr; }, limit, name);
    return found;
  }

  // Spins the event loop until `condition` holds; false (and a test failure) after `limit`.
  bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDefaultWait,
                 const QString& what = {});
  // The same, where running out is an answer and no failure.
  bool waitQuietly(const std::function<bool()>& condition, std::chrono::milliseconds limit);

  // Waits for the widget to be visible and enabled, then clicks its centre with the left button.
  bool click(const QString& name, std::chrono::milliseconds limit = kDefaultWait);
  // Waits for the widget, focuses it and types `text` key by key.
  bool type(const QString& name, const QString& text, std::chrono::milliseconds limit = kDefaultWait);
  bool pressKey(const QString& name, Qt::Key key, std::chrono::milliseconds limit = kDefaultWait);

  // What a user reads on the widget: a label's, button's or line edit's text; empty otherwise.
  QString textOf(const QString& name) const;
  // The names of the visible named widgets, for failure messages.
  QStringList visibleNames() const;

 private:
  // False when a container above the widget lets mouse events through (a leaving sheet or page).
  static bool reachable(const QWidget* widget);
  // False while the widget or a container above it has no area: shown again after being hidden,
  // it keeps its old geometry until the next layout pass, and a click there lands elsewhere.
  static bool laidOut(const QWidget* widget);
  // Enabled, reachable and laid out: a click lands on it.
  static bool usable(const QWidget* widget);
  bool underOtherDriver(const QWidget* window) const;
  std::vector<QWidget*> roots() const;
  std::vector<QWidget*> candidates(const QString& name) const;
  QWidget* enabledWidget(const QString& name, std::chrono::milliseconds limit);

  QPointer<QWidget> root_;
  std::function<void()> eachTurn_;
  std::function<std::chrono::microseconds()> waitClock_;
};

}  // namespace tovrin::testing
