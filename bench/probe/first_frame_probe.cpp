// Starts like the program does and prints the monotonic time of the first frame on screen:
//   first_frame_probe --empty    an empty 390x780 widget window
//   first_frame_probe --engine   the program's own start-up road hosting data/app.so
//   first_frame_probe --page     the same road, up to the first real page (login, home or forced
//                                update) painted; then the resident set size ("rss <kB>")
//   first_frame_probe --idle     the same, then the window closed into the tray and, after 20 s
//                                to settle, the event loop's wake-ups counted over 10 s
//                                ("wakeups <n>"; who was woken goes to stderr)
// Run it with a private XDG_RUNTIME_DIR and XDG_DATA_HOME: in --engine mode it takes the instance
// lock of its data folder.

#include "core/launch.h"
#include "window/first_instance.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMap>
#include <QTimer>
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

enum class Mode { firstFrame, page, idle };
Mode gMode = Mode::firstFrame;

constexpr int kIdleWindowMs = 10000;
// Long enough for the start's own requests to end, against a backend that does not answer too
// (each waits out its connect and answer time-outs, then the next endpoint's).
constexpr int kIdleSettleMs = 20000;

// The pages the route decision ends on.
bool isRealPage(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QString name = w->objectName();
    if (name == QLatin1String("root-login") || name == QLatin1String("root-home") ||
        name == QLatin1String("force-update")) {
      return true;
    }
  }
  return false;
}

long residentKilobytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

// Who is woken while idle: timer and socket events by receiver, printed to stderr so that a
// wake-up budget that is missed says where to look.
class WakeupCensus : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type == QEvent::Timer || type == QEvent::SockAct || type == QEvent::MetaCall) {
      QString who = QString::fromLatin1(watched->metaObject()->className());
      if (!watched->objectName().isEmpty()) who += QLatin1Char('/') + watched->objectName();
      if (auto* timer = qobject_cast<QTimer*>(watched)) who += QStringLiteral(" every %1 ms").arg(timer->interval());
      for (QObject* p = watched->parent(); p != nullptr; p = p->parent()) {
        who += QStringLiteral(" in ") + QString::fromLatin1(p->metaObject()->className());
      }
      ++counts_[QStringLiteral("%1 %2").arg(int(type)).arg(who)];
    }
    return false;
  }
  void print() const {
    for (auto it = counts_.cbegin(); it != counts_.cend(); ++it) {
      std::fprintf(stderr, "census %5d  event %s\n", it.value(), qPrintable(it.key()));
    }
  }

 private:
  QMap<QString, int> counts_;
};

void countIdleWakeups(QWidget* window) {
  window->close();  // the application keeps running in the tray
  // What the hide itself sets off (an animation's end, a journal flush) and the start's requests
  // still in flight settle first; the count is of the quiet that follows.
  QTimer::singleShot(kIdleSettleMs, qApp, [] {
    auto* count = new int(0);
    auto* census = new WakeupCensus;
    qApp->installEventFilter(census);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, qApp,
                     [count] { ++*count; });
    QTimer::singleShot(kIdleWindowMs, qApp, [count, census] {
      census->print();
      std::printf("wakeups %d\n", *count - 1);  // less the wake-up of this timer
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
  });
}

// Reports the first paint of a visible widget (of the first real page in the page modes), once it
// has been handled.
class FirstPaintWatcher : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!reported_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isVisible() &&
        (gMode == Mode::firstFrame || isRealPage(static_cast<QWidget*>(watched)))) {
      reported_ = true;
      QWidget* window = static_cast<QWidget*>(watched)->window();
      QMetaObject::invokeMethod(
          qApp,
          [window] {
            std::printf("frame %lld\n", monotonicNanoseconds());
            if (gMode != Mode::firstFrame) std::printf("rss %ld\n", residentKilobytes());
            std::fflush(stdout);
            if (gMode == Mode::idle) {
              countIdleWakeups(window);
            } else {
              QCoreApplication::exit(0);
            }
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
  if (argc > 1 && std::strcmp(argv[1], "--page") == 0) gMode = Mode::page;
  if (argc > 1 && std::strcmp(argv[1], "--idle") == 0) gMode = Mode::idle;
  if (argc > 1 && (std::strcmp(argv[1], "--engine") == 0 || gMode != Mode::firstFrame)) {
    // The program's road reads its own arguments: only the program path goes on.
    return tovrin::runner::runProgram(1, argv, &runFirstInstance);
  }
  QApplication application(argc, argv);
  QWidget window;
  window.setFixedSize(390, 780);
  window.show();
  return application.exec();
}
