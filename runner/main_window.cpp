#include "main_window.h"

#include <QDebug>

namespace {

constexpr QSize kWindowSize{390, 780};
constexpr const char* kTitle = "Tovrin";

}  // namespace

MainWindow::MainWindow(engine::EngineProject project) : host_(std::move(project)) {
  setWindowTitle(QString::fromLatin1(kTitle));
  setFixedSize(kWindowSize);
  setCentralWidget(host_.view());
  connect(&host_, &engine::EngineHost::firstFrame, this, &QWidget::show);
}

MainWindow::~MainWindow() {
  // The application and plug-ins go before the window's widgets.
  host_.shutdown();
}

bool MainWindow::start() {
  if (host_.launch()) return true;
  qCritical().noquote() << host_.errorString();
  return false;
}
