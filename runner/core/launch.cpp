#include "core/launch.h"

#include "platform/instance_lock.h"
#include "platform/runtime_folder.h"

#include <thread>

namespace tovrin::runner {

std::string utf8Argument(const char* argument) {
  if (argument == nullptr) return {};
  std::string text(argument);
  return platform::isValidUtf8(text) ? text : std::string();
}

std::vector<std::string> getCommandLineArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(utf8Argument(argv[i]));
  return arguments;
}

std::optional<std::string> pendingStartupLink(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments)
    if (platform::hasDeepLinkPrefix(argument)) return argument;
  return std::nullopt;
}

bool forwardDeepLink(const std::function<platform::DeepLinkSendResult()>& attempt,
                     const std::function<void(std::chrono::milliseconds)>& pause) {
  for (int i = 0; i < kForwardAttempts; ++i) {
    switch (attempt()) {
      case platform::DeepLinkSendResult::Sent:
        return true;
      case platform::DeepLinkSendResult::OpenFailed:
        pause(kForwardRetryPause);
        break;
      case platform::DeepLinkSendResult::WriteFailed:
        break;
    }
  }
  return false;
}

void runSecondInstance(const std::function<std::optional<std::filesystem::path>()>& serverFolder,
                       const std::optional<std::string>& link) {
  // After the last attempt the link is dropped without a message: a second start has no window.
  if (link)
    forwardDeepLink(
        [&] {
          const auto folder = serverFolder();
          return folder ? platform::sendDeepLink(*folder, *link) : platform::DeepLinkSendResult::OpenFailed;
        },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  if (const auto folder = serverFolder()) platform::requestActivation(*folder);
}

int runProgram(int argc, char** argv, FirstInstanceRoad road) {
  FirstInstanceStart start;
  start.programPath = argc > 0 ? argv[0] : nullptr;
  start.arguments = getCommandLineArguments(argc, argv);
  start.pendingLink = pendingStartupLink(start.arguments);

  // The lock lives in the data folder it protects: every start on that folder meets it.
  const std::filesystem::path dataFolder = platform::appSupportFolder();
  // Without a usable folder no lock can be taken and this start carries on as the first instance.
  const platform::InstanceLock instanceLock(dataFolder);
  if (instanceLock.anotherInstanceRuns()) {
    runSecondInstance([&] { return instanceLock.serverFolder(); }, start.pendingLink);
    return 0;
  }
  // Only the lock holder serves the sockets: serving without it could replace a live first
  // instance's sockets.
  if (instanceLock.held()) {
    const auto serverFolder = platform::privateServerFolder(dataFolder);
    if (serverFolder && instanceLock.publishServerFolder(*serverFolder)) start.runtimeFolder = serverFolder;
  }
  // The lock stays held until the window road has ended.
  return road(start);
}

}  // namespace tovrin::runner
