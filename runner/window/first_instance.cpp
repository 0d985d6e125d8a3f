#include "window/first_instance.h"

#include "main_window.h"
#include "window/heap_ahead.h"
#include "window/quit_signals.h"
#include "window/session_bus_ahead.h"

#include "engine/encodable_value.h"

#include <QApplication>
#include <QStringList>

namespace tovrin::runner {
namespace {

constexpr const char* kWindowTitle = "vpn";
constexpr QPoint kWindowOrigin{10, 10};
constexpr QSize kWindowSize{390, 780};

QStringList toQStringList(const std::vector<std::string>& texts) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(texts.size()));
  for (const auto& text : texts) list.append(engine::textFromUtf8(text));
  return list;
}

}  // namespace

int runFirstInstance(const FirstInstanceStart& start, const QString& dataFolder) {
  // The command line belongs to the application, so Qt sees only the program path.
  int qtArgc = 1;
  char* qtArgv[] = {start.programPath, nullptr};
  askForSessionBusEarly();
  // No GL attribute here: with one, Qt would create a global GL context and load the driver into
  // every start. The embedded browser runs in the sign-in window's own program, which sets it.
  QApplication application(qtArgc, qtArgv);
  // The installed desktop entry (tovrin.desktop): its icon and name for the window on Wayland.
  QGuiApplication::setDesktopFileName(QStringLiteral("tovrin"));
  engine::EngineProject project =
      dataFolder.isEmpty()
          ? engine::EngineProject::besideProgram(toQStringList(start.arguments))
          : engine::EngineProject{dataFolder, QStringLiteral("app.so"), toQStringList(start.arguments)};
  EngineWindow window(std::move(project), start.runtimeFolder);
  // Logout, shutdown and a terminal's interrupt end the program as closing the window does.
  const QuitOnSignals quitOnSignals([&window] {
    window.close();
    QCoreApplication::quit();
  });
  window.setPendingDeepLink(start.pendingLink);
  if (!window.create(QString::fromLatin1(kWindowTitle), kWindowOrigin, kWindowSize)) return 1;
  const HeapAhead heapAhead;
  return application.exec();
}

}  // namespace tovrin::runner

int tovrinRunFirstInstance(const tovrin::runner::FirstInstanceStart* start) {
  return start != nullptr ? tovrin::runner::runFirstInstance(*start) : 1;
}
