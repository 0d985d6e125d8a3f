#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deep_link_pipe.h"

namespace runner {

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

}  // namespace runner
