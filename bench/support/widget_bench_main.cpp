// Entry of the benchmarks that draw widgets: an application on the offscreen platform (unless
// one is chosen) with the client's faces loaded, so text is measured as the client draws it.
#include "common/theme/app_fonts.h"

#include <QApplication>
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tovrin::app_fonts::load(tovrin::app_fonts::defaultDirs());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
