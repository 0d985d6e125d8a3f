#pragma once

#include <QWidget>
#include <functional>

namespace tovrin {

// What the watch does when the widget's window is not shown yet.
enum class WhileHidden {
  runSoon,      // no paint would come: run on the next turn of the event loop
  waitForShow,  // the window is about to be shown: wait for its first paint all the same
};

// Runs `then` once, after the first paint of `widget` has been handled (the frame is out). Nothing
// runs when the widget goes first.
void afterFirstPaint(QWidget* widget, std::function<void()> then, WhileHidden hidden = WhileHidden::runSoon);

}  // namespace tovrin
