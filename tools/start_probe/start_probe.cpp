// Preloaded into the program by bench/desktop_start.sh (LD_PRELOAD): reports its first real page
// (first_page_report.h), or, in a peer program, its first window. Nothing here is part of the
// program.
#include "first_page_report.h"

#include <cstdlib>

namespace {

void watchTheFirstPage() {
  const int fd = tovrin::start_probe::takeReportDescriptor();
  if (fd < 0) return;
  QCoreApplication* application = QCoreApplication::instance();
  // A peer may draw with Qt Quick (no widgets); our program is a widget application.
  const bool anyWindow = std::getenv(tovrin::start_probe::kAnyWindowVariable) != nullptr;
  if (!anyWindow && qobject_cast<QApplication*>(application) == nullptr) return;
  application->installEventFilter(
      new tovrin::start_probe::FirstPageReporter(fd, anyWindow, QStringLiteral("peer"), application));
}
Q_COREAPP_STARTUP_FUNCTION(watchTheFirstPage)

}  // namespace
