// Starts like the program does and prints the monotonic time of the first frame on screen:
//   first_frame_probe --empty    an empty 390x780 widget window
//   first_frame_probe --engine   the program's window hosting data/app.so (the placeholder)

#include "main_window.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Reports the first paint of a visible widget, once it has been handled.
class FirstPaintWatcher : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!reported_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isVisible()) {
      reported_ = true;
      QMetaObject::invokeMethod(
          qApp,
          [] {
            std::printf("frame %lld\n", monotonicNanoseconds());
            std::fflush(stdout);
            QCoreApplication::exit(0);
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  FirstPaintWatcher watcher;
  application.installEventFilter(&watcher);
  const bool engine = application.arguments().contains(QStringLiteral("--engine"));
  std::unique_ptr<QWidget> window;
  if (engine) {
    auto main = std::make_unique<MainWindow>(engine::EngineProject::besideProgram({}));
    if (!main->start()) return 1;
    window = std::move(main);
  } else {
    window = std::make_unique<QWidget>();
    window->setFixedSize(390, 780);
    window->show();
  }
  return application.exec();
}
