/*
 * Controls a top-level window it does not own: it filters the close event, sizes and places the
 * window at set-up, and brings it back on request. A close is refused and becomes either a hide or
 * the quitRequested() signal. Because quitting on the last closed window is switched off for the
 * whole application, a listener to that signal has to end the program.
 */
#include "feature/app/window_shell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

namespace tovrin {

WindowShell::Environment WindowShell::systemEnvironment() {
  return Environment{
      .trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
      .availableArea = []() -> QRect {
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        // The cursor can be outside every screen. With no primary screen either, the result is an
        // invalid rectangle, which placement() and setUp() treat as an unknown area.
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        return screen != nullptr ? screen->availableGeometry() : QRect();
      },
  };
}

WindowShell::WindowShell(QWidget* window, Environment environment, QIcon icon, QObject* parent)
    : QObject(parent), window_(window), environment_(std::move(environment)), icon_(std::move(icon)) {
  // The tray keeps the process; only its "Exit" (or a close with no tray) ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  if (window_) window_->installEventFilter(this);
}

WindowShell::~WindowShell() {
  if (window_) window_->removeEventFilter(this);
}

bool WindowShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close) {
    // Returning true only keeps the event from the window; it must also be ignored, or Qt would
    // take the close as accepted and close the window itself.
    event->ignore();
    // Hidden with no tray host, the window could never come back and the program never end.
    if (environment_.trayAvailable && environment_.trayAvailable()) {
      window_->hide();
    } else {
      emit quitRequested();
    }
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// Fits the frame and client together into the area, then returns the client alone. An area of 1366
// x 728 at (0, 0) with a 30-pixel title bar and no borders leaves 698 for the height, so the
// client is 390 x 698 at (488, 30).
QRect WindowShell::placement(const QRect& area, const QMargins& frame) {
  if (!area.isValid()) return QRect(QPoint(), kWindowSize);
  const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
  // The lower bound of 1 keeps the size positive when the frame is larger than the area.
  const QSize size(std::clamp(room.width(), 1, kWindowSize.width()), std::clamp(room.height(), 1, kWindowSize.height()));
  QRect outer(QPoint(), size.grownBy(frame));
  outer.moveCenter(area.center());
  // Never above or left of the free area: the title bar must stay reachable.
  outer.moveTop(std::max(outer.top(), area.top()));
  outer.moveLeft(std::max(outer.left(), area.left()));
  return QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size);
}

void WindowShell::setUp() {
  if (!window_) return;
  // Only these three states are cleared; other state bits stay as they are.
  window_->setWindowState(window_->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
  // With no function or no screen the area is invalid: the window then gets its full size and is
  // not moved.
  const QRect area = environment_.availableArea ? environment_.availableArea() : QRect();
  const QRect frameGeometry = window_->frameGeometry();
  const QRect geometry = window_->geometry();
  const QMargins frame(geometry.left() - frameGeometry.left(), geometry.top() - frameGeometry.top(),
                       frameGeometry.right() - geometry.right(), frameGeometry.bottom() - geometry.bottom());
  const QRect client = placement(area, frame);
  // The fixed size applies to the client without its frame and also keeps the user from resizing
  // the window.
  window_->setFixedSize(client.size());
  // move() places the frame's corner.
  if (area.isValid()) window_->move(client.topLeft() - QPoint(frame.left(), frame.top()));
  window_->setWindowTitle(QString::fromLatin1(kWindowTitle));
  if (!icon_.isNull()) window_->setWindowIcon(icon_);
  window_->show();
}

void WindowShell::showWindow() {
  if (!window_) return;
  // show() alone leaves a minimized window minimized, so that bit is cleared first. Raising then
  // changes the stacking order, and activating asks for the keyboard focus.
  window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace tovrin
