// Preloaded into the program by bench/desktop_start.sh (LD_PRELOAD): reports its first real page
// (first_page_report.h). Nothing here is part of the program.
#include "first_page_report.h"

namespace {

void watchTheFirstPage() {
  const int fd = tovrin::start_probe::takeReportDescriptor();
  if (fd < 0 || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  qApp->installEventFilter(new tovrin::start_probe::FirstPageReporter(fd, false, qApp));
}
Q_COREAPP_STARTUP_FUNCTION(watchTheFirstPage)

}  // namespace
