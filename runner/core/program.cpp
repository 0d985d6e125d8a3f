#include "core/program.h"

#include "core/launch.h"
#include "main_window.h"
#include "platform/instance_lock.h"
#include "platform/runtime_folder.h"

#include <QApplication>
#include <QStringList>

#include <thread>

namespace runner {
namespace {

constexpr const char* kWindowTitle = "vpn";
constexpr QPoint kWindowOrigin{10, 10};
constexpr QSize kWindowSize{390, 780};

QStringList toQStringList(const std::vector<std::string>& texts) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(texts.size()));
  for (const auto& text : texts) list.append(QString::fromStdString(text));
  return list;
}

}  // namespace

void runSecondInstance(const std::filesystem::path& runtimeFolder, const std::optional<std::string>& link) {
  // After the last attempt the link is dropped without a message: a second start has no window.
  if (link)
    forwardDeepLink([&] { return platform::sendDeepLink(runtimeFolder, *link); },
                    [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  platform::requestActivation(runtimeFolder);
}

int runProgram(int argc, char** argv, const ProgramSetup& setup) {
  std::vector<std::string> arguments = getCommandLineArguments(argc, argv);
  std::optional<std::string> pendingLink = pendingStartupLink(arguments);

  const auto runtimeFolder = platform::ensurePrivateRuntimeFolder(platform::defaultRuntimeFolder());
  // Without a usable folder no lock can be taken and this start carries on as the first instance.
  const platform::InstanceLock instanceLock(runtimeFolder.value_or(std::filesystem::path()));
  if (instanceLock.anotherInstanceRuns()) {
    runSecondInstance(*runtimeFolder, pendingLink);
    return 0;
  }

  // The command line belongs to the application, so Qt sees only the program path.
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  engine::EngineProject project = setup.dataFolder.isEmpty()
                                      ? engine::EngineProject::besideProgram(toQStringList(arguments))
                                      : engine::EngineProject{setup.dataFolder, QStringLiteral("app.so"),
                                                              toQStringList(arguments)};
  // Only the lock holder serves the socket: serving without it could replace a live first
  // instance's socket.
  EngineWindow window(std::move(project),
                      instanceLock.held() ? runtimeFolder : std::optional<std::filesystem::path>());
  window.setPendingDeepLink(std::move(pendingLink));
  if (!window.create(QString::fromLatin1(kWindowTitle), kWindowOrigin, kWindowSize)) return 1;
  return application.exec();
}

}  // namespace runner
