#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deep_link_pipe.h"

// Start-up up to the single-instance decision. Free of Qt, so a later start that only forwards
// its link never loads the UI libraries.
namespace tovrin::runner {

inline constexpr int kForwardAttempts = 20;
inline constexpr std::chrono::milliseconds kForwardRetryPause{100};

// An argument that is not valid UTF-8 becomes empty text (it can then match no prefix).
std::string utf8Argument(const char* argument);
// The arguments after the program path, decoded as above.
std::vector<std::string> getCommandLineArguments(int argc, char** argv);
// The whole first argument that begins with one of the deep-link prefixes (case-sensitive).
std::optional<std::string> pendingStartupLink(const std::vector<std::string>& arguments);

// A second instance hands its link to the first: a failed open pauses before the next
// attempt, a failed or short write retries at once; all share the same attempt budget.
bool forwardDeepLink(const std::function<platform::DeepLinkSendResult()>& attempt,
                     const std::function<void(std::chrono::milliseconds)>& pause);

// A later start: forwards the link (if any) and asks the first instance to come forward, at the
// socket folder `serverFolder` gives (asked again for every attempt: the first instance may not
// have published it yet).
void runSecondInstance(const std::function<std::optional<std::filesystem::path>()>& serverFolder,
                       const std::optional<std::string>& link);

// What the first instance starts from.
struct FirstInstanceStart {
  char* programPath = nullptr;
  std::vector<std::string> arguments;
  std::optional<std::string> pendingLink;
  // Where later starts reach this one; none when this run serves no socket.
  std::optional<std::filesystem::path> runtimeFolder;
};

// Runs the window until it is closed; the exit code.
using FirstInstanceRoad = int (*)(const FirstInstanceStart& start);

// The whole program: decodes the arguments, picks the start-up link, and either hands it to the
// running first instance of the same data folder (exit 0) or, holding that folder's instance
// lock, takes `road`.
int runProgram(int argc, char** argv, FirstInstanceRoad road);

}  // namespace tovrin::runner
