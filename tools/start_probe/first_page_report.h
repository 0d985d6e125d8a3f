#pragma once

// The first page as the user sees it: the first paint of a visible widget, stamped once it has
// been handled (in the program, of the first real page the route decision opens: login, home or
// the forced update). Written as lines to the descriptor $TOVRIN_START_PROBE_FD names:
//   page <name> <CLOCK_MONOTONIC ns>
//   rss <kB>
// then the watcher leaves the event loop alone.

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace tovrin::start_probe {

inline constexpr char kReportFdVariable[] = "TOVRIN_START_PROBE_FD";

inline long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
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
  // `anyWidget`: the first paint of any visible widget counts (the empty window).
  FirstPageReporter(int fd, bool anyWidget, QObject* parent) : QObject(parent), fd_(fd), anyWidget_(anyWidget) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (reported_ || event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isVisible()) return false;
    const QString page = anyWidget_ ? QStringLiteral("empty") : realPage(widget);
    if (page.isEmpty()) return false;
    reported_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, page] {
          const std::string lines = "page " + page.toStdString() + ' ' + std::to_string(monotonicNanoseconds()) +
                                    "\nrss " + std::to_string(residentKilobytes()) + '\n';
          (void)!::write(fd_, lines.data(), lines.size());
          qApp->removeEventFilter(this);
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

  int fd_;
  bool anyWidget_;
  bool reported_ = false;
};

}  // namespace tovrin::start_probe
