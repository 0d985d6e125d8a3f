#include "core/launch.h"
#include "core/pending_link_inbox.h"
#include "core/runner_channel.h"
#include "corvel/corvel_plugin.h"
#include "main_window.h"
#include "platform/deep_link_pipe.h"
#include "platform/instance_lock.h"
#include "platform/runtime_folder.h"

#include <QApplication>
#include <QDebug>

#include <thread>

namespace {

constexpr const char* kCorvelPluginName = "Corvel";

QStringList toQStringList(const std::vector<std::string>& texts) {
  QStringList list;
  for (const auto& text : texts) list.append(QString::fromStdString(text));
  return list;
}

// The other engine plug-ins of the original program (app links, connectivity, secure storage,
// tray, URL launching, window management and so on) are Qt facilities used directly by the
// application here, so only the VPN plug-in is registered.
void registerPlugins(engine::EngineHost& host) {
  host.runOnPlatformThread(
      [&host] { CorvelRegisterWithRegistrar(&host.registrarForPlugin(QString::fromLatin1(kCorvelPluginName))); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = runner::commandLineArguments(argc, argv);
  std::optional<std::string> pendingLink = runner::pendingStartupLink(arguments);

  const std::filesystem::path runtimeFolder = platform::defaultRuntimeFolder();
  const platform::InstanceLock instanceLock(runtimeFolder);
  const std::filesystem::path socketPath = runtimeFolder / std::string(platform::kDeepLinkPipeName);

  if (instanceLock.anotherInstanceRuns()) {
    // Dropped without a message after the last attempt, as a second start has no window.
    if (pendingLink)
      runner::forwardDeepLink([&] { return platform::sendDeepLink(socketPath, *pendingLink); },
                              [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    return 0;
  }

  QApplication application(argc, argv);
  MainWindow window(engine::EngineProject::besideProgram(toQStringList(arguments)));
  engine::EngineHost& host = window.host();

  runner::PendingLinkInbox inbox;
  inbox.setPending(std::move(pendingLink));
  registerPlugins(host);
  runner::RunnerChannel channel(host.platformMessenger(),
                                host.registrarForPlugin(QString::fromLatin1(kCorvelPluginName)).platformContext(),
                                inbox);

  platform::DeepLinkPipeServer pipeServer(socketPath, [&application, &channel](std::string link) {
    QMetaObject::invokeMethod(&application, [&channel, link = std::move(link)] { channel.deliver(link); },
                              Qt::QueuedConnection);
  });
  if (!pipeServer.start()) qWarning() << "deep-link socket could not be opened; later starts cannot forward links";

  if (!window.start()) return 1;
  const int code = application.exec();
  // The server goes before the engine it delivers to.
  pipeServer.stop();
  return code;
}
