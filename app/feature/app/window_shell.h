#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace tovrin {

// The application's hold on the program's window: closing hides it (the process lives on in the
// tray), and the one-time set-up fixes its size, place and title.
class WindowShell final : public QObject {
  Q_OBJECT
 public:
  static constexpr QSize kWindowSize{390, 780};
  static constexpr char kWindowTitle[] = "Tovrin VPN";

  // `window` is the top-level window that holds the application's root container.
  explicit WindowShell(QWidget* window, QObject* parent = nullptr);
  ~WindowShell() override;

  // Normal state, fixed 390 x 780 centred on the display under the mouse cursor, the title, shown.
  void setUp();
  // Shows the window and gives it the focus.
  void showWindow();
  QWidget* window() const { return window_; }

 signals:
  void closeRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace tovrin
