#include "feature/app/window_shell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace tovrin {

WindowShell::WindowShell(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
  // The tray keeps the process; only its "Exit" ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  if (window_) window_->installEventFilter(this);
}

WindowShell::~WindowShell() {
  if (window_) window_->removeEventFilter(this);
}

bool WindowShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close) {
    event->ignore();
    window_->hide();
    emit closeRequested();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void WindowShell::setUp() {
  if (!window_) return;
  window_->setWindowState(window_->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  window_->setFixedSize(kWindowSize);
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    QRect frame(QPoint(), kWindowSize);
    frame.moveCenter(area.center());
    window_->move(frame.topLeft());
  }
  window_->setWindowTitle(QString::fromLatin1(kWindowTitle));
  window_->show();
}

void WindowShell::showWindow() {
  if (!window_) return;
  window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace tovrin
