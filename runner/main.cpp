#include "main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  MainWindow window(engine::EngineProject::besideProgram(application.arguments().mid(1)));
  if (!window.start()) return 1;
  return application.exec();
}
