#include "core/launch.h"

#include <array>

namespace runner {
namespace {
constexpr std::array<std::string_view, 3> kDeepLinkPrefixes = {"tovrin://", "tovrinvpn://", "https://"};
}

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
    for (const auto prefix : kDeepLinkPrefixes)
      if (std::string_view(argument).starts_with(prefix)) return argument;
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

}  // namespace runner
