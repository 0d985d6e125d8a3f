#pragma once

// The first page as the user sees it: the first paint of a visible widget, stamped once it has
// been handled (in the program, of the first real page the route decision opens: login, home or
// the forced update; in another program, of any widget, or the first exposure of a window that
// draws without widgets). Written as lines to the descriptor $TOVRIN_START_PROBE_FD names:
//   page <name> <CLOCK_MONOTONIC ns>
//   rss <kB>
//   cpu <ns of this (the GUI) thread> <ns of the whole process>
// then the watcher leaves the event loop alone.

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace tovrin::start_probe {

inline constexpr char kReportFdVariable[] = "TOVRIN_START_PROBE_FD";
// Set (to any value) in a program other than ours: its first window counts, not a page of ours.
inline constexpr char kAnyWindowVariable[] = "TOVRIN_START_PROBE_ANY";

inline long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

inline long long cpuNanoseconds(clockid_t clock) {
  timespec used{};
  clock_gettime(clock, &used);
  return static_cast<long long>(used.tv_sec) * 1'000'000'000LL + used.tv_nsec;
}

inline long residentKilobytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

// The report descriptor, kept from the program's own children; -1 without one.
inline int takeReportDescriptor() {
  const char* value = std::getenv(kReportFdVariable);
  if (value == nullptr) return -1;
  const int fd = std::atoi(value);
  if (fd < 3 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
  return fd;
}

class FirstPageReporter final : public QObject {
 public:
  // `anyWindow`: the first paint of any visible widget counts, or the first exposure of a window
  // without widgets (a program drawn by Qt Quick), reported as `anyName`.
  FirstPageReporter(int fd, bool anyWindow, QString anyName, QObject* parent)
      : QObject(parent), fd_(fd), anyWindow_(anyWindow), anyName_(std::move(anyName)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (reported_) return false;
    const QString page = pageOf(watched, event);
    if (page.isEmpty()) return false;
    reported_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, page] {
          const std::string lines = "page " + page.toStdString() + ' ' + std::to_string(monotonicNanoseconds()) +
                                    "\nrss " + std::to_string(residentKilobytes()) + "\ncpu " +
                                    std::to_string(cpuNanoseconds(CLOCK_THREAD_CPUTIME_ID)) + ' ' +
                                    std::to_string(cpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID)) + '\n';
          (void)!::write(fd_, lines.data(), lines.size());
          QCoreApplication::instance()->removeEventFilter(this);
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  // The page the route decision opened that `widget` belongs to, or none.
  static QString realPage(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
      const QString name = w->objectName();
      if (name == QLatin1String("root-login") || name == QLatin1String("root-home") ||
          name == QLatin1String("force-update")) {
        return name;
      }
    }
    return QString();
  }

  QString pageOf(QObject* watched, QEvent* event) const {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (!widget->isVisible()) return QString();
      return anyWindow_ ? anyName_ : realPage(widget);
    }
    // A widget's window is exposed before its widgets paint; only a window without widgets counts.
    if (anyWindow_ && event->type() == QEvent::Expose && watched->isWindowType() &&
        qstrcmp(watched->metaObject()->className(), "QWidgetWindow") != 0 &&
        static_cast<QWindow*>(watched)->isExposed()) {
      return anyName_;
    }
    return QString();
  }

  int fd_;
  bool anyWindow_;
  QString anyName_;
  bool reported_ = false;
};

}  // namespace tovrin::start_probe
