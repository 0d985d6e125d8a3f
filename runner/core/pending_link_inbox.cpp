/*
 * Holds at most one link behind a mutex, with a newer one overwriting it.
 */
#include "core/pending_link_inbox.h"

#include <utility>

namespace tovrin::runner {

void PendingLinkInbox::setPending(std::optional<std::string> link) {
  std::lock_guard lock(mutex_);
  pending_ = std::move(link);
}

void PendingLinkInbox::receive(const std::string& link) {
  std::lock_guard lock(mutex_);
  pending_ = link;
}

std::optional<std::string> PendingLinkInbox::consume() {
  std::lock_guard lock(mutex_);
  // A plain move would leave the optional engaged with a moved-from string.
  return std::exchange(pending_, std::nullopt);
}

}  // namespace tovrin::runner
