#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>

namespace tovrin {

// The application's hold on the program's window: closing hides it while a tray can bring it
// back (the process lives on there) and ends the program when there is none; the one-time
// set-up fixes its size, place, title and icon.
class WindowShell final : public QObject {
  Q_OBJECT
 public:
  static constexpr QSize kWindowSize{390, 780};
  static constexpr char kWindowTitle[] = "Tovrin VPN";

  struct Environment {
    // Whether the tray can bring a hidden window back now, asked at each close. The composition
    // root asks the tray icon; the system's environment, whether a tray host is there.
    std::function<bool()> trayAvailable;
    // The visible area of the display under the mouse cursor (the primary display when none is).
    std::function<QRect()> availableArea;
  };
  // The real desktop: the system tray's presence and the screens' available geometry.
  static Environment systemEnvironment();

  // `window` is the top-level window that holds the application's root container.
  WindowShell(QWidget* window, Environment environment, QIcon icon = {}, QObject* parent = nullptr);
  ~WindowShell() override;

  // Normal state, 390 x 780 (the available height where the display is shorter) centred on the
  // display under the mouse cursor, the title, the icon, shown.
  void setUp();
  // Shows the window and gives it the focus.
  void showWindow();
  QWidget* window() const { return window_; }

  // The window's client size and top-left corner for a display whose free area is `area`; the
  // frame adds `frame` around the client (title bar and borders, zero before the first show).
  static QRect placement(const QRect& area, const QMargins& frame);

 signals:
  // A close without a tray host: the program ends as the tray's "Exit" ends it.
  void quitRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  Environment environment_;
  QIcon icon_;
};

}  // namespace tovrin
