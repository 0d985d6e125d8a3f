// Starts like the program does and prints the monotonic time of the first frame on screen:
//   first_frame_probe --empty    an empty 390x780 widget window
//   first_frame_probe --engine   the program's own start-up road hosting data/app.so
// Run it with a private XDG_RUNTIME_DIR: in --engine mode it takes the instance lock.

#include "core/launch.h"
#include "window/first_instance.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <ctime>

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

// Runs as soon as any QApplication exists, so the program's road is watched without changes.
void installWatcher() { qApp->installEventFilter(new FirstPaintWatcher); }
Q_COREAPP_STARTUP_FUNCTION(installWatcher)

int runFirstInstance(const tovrin::runner::FirstInstanceStart& start) { return tovrinRunFirstInstance(&start); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--engine") == 0) return tovrin::runner::runProgram(argc, argv, &runFirstInstance);
  QApplication application(argc, argv);
  QWidget window;
  window.setFixedSize(390, 780);
  window.show();
  return application.exec();
}
