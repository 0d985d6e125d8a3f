#pragma once

#include <QWidget>
#include <functional>

namespace tovrin {

// Runs `then` once, after the first paint of `widget` has been handled (the frame is out), or on
// the next turn of the event loop when the widget's window is not shown, since no paint would
// come then. Nothing runs when the widget goes first.
void afterFirstPaint(QWidget* widget, std::function<void()> then);

}  // namespace tovrin
