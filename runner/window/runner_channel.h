#pragma once

#include "core/pending_link_inbox.h"
#include "engine/method_channel.h"

#include <string>

namespace tovrin::runner {

inline constexpr const char* kRunnerChannelName = "tovrin/windows";

// The runner's side of "tovrin/windows": answers "consumePendingDeepLink" from the inbox and
// announces links from later starts as "deepLinkReceived".
class RunnerChannel {
 public:
  // Handlers run on `context`'s thread (the platform thread in the program).
  RunnerChannel(engine::BinaryMessenger& messenger, QObject* context, PendingLinkInbox& inbox);
  RunnerChannel(const RunnerChannel&) = delete;
  RunnerChannel& operator=(const RunnerChannel&) = delete;

  // A link forwarded by a later start: it becomes the pending link and the application is told.
  void handleIncomingDeepLink(const std::string& link);

 private:
  void handleWindowsChannelCall(const engine::MethodCall& call, const engine::MethodResult& result);

  engine::MethodChannel channel_;
  PendingLinkInbox& inbox_;
};

}  // namespace tovrin::runner
