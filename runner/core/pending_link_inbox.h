#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace tovrin::runner {

// The one deep link kept for the application until it asks for it. Callers answer the
// channel after these calls return, never under the lock: a channel that delivers
// synchronously would otherwise re-enter a non-recursive lock.
class PendingLinkInbox {
 public:
  // The start-up link, or none; the application is not told.
  void setPending(std::optional<std::string> link);
  // A link from a later start: replaces the pending one. The caller then sends it as
  // "deepLinkReceived"; it stays pending.
  void receive(const std::string& link);
  // Takes and clears the pending link.
  std::optional<std::string> consume();

 private:
  std::mutex mutex_;
  std::optional<std::string> pending_;
};

}  // namespace tovrin::runner
