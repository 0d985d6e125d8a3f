/*
 * Lets sign-in links through only while the count of active waiting scopes is above zero. An
 * admitted link goes both into the pending queue and onto the broadcast, so a page can pull it
 * with consumePending or hear it live and then call markHandled to take the queued copy away. When
 * the last scope is released, the queue is emptied.
 */
#include "data/services/telegram_auth_deep_link_service.h"

#include <algorithm>

#include "common/logging/app_logger.h"
#include "common/utils/safe_url_summary.h"

namespace tovrin {

// Nulling service_ first makes a second call, or the destructor after an explicit release, do
// nothing, so one scope lowers the count once.
void TelegramAuthDeepLinkService::WaitingScope::release() {
  auto* service = std::exchange(service_, nullptr);
  if (!service) return;
  if (--service->waiting_ == 0) {
    // Nobody is left to take them; a later sign-in must not act on links meant for this one.
    service->pending_.clear();
  }
}

bool TelegramAuthDeepLinkService::emitLink(const QUrl& link) {
  const Json context{{"url", safeUrlSummary(link.toString())}};
  if (!isWaiting()) {
    AppLogger::info("Telegram auth link ignored: no sign-in waits for one", context);
    return false;
  }
  if (link.host() != QLatin1String(kHost)) {
    AppLogger::warning("Telegram auth link ignored: unexpected host", context);
    return false;
  }
  // With eight links waiting, a ninth pushes out the first and the size stays at eight.
  if (pending_.size() >= kMaxPendingLinks) {
    pending_.pop_front();
    AppLogger::warning("Telegram auth link queue full; the oldest link was dropped", context);
  }
  // Queued before the broadcast, so a listener that runs during add already finds the link to mark
  // as handled.
  pending_.push_back(link);
  stream_.add(link);
  return true;
}

std::optional<QUrl> TelegramAuthDeepLinkService::consumePending() {
  if (pending_.empty()) return std::nullopt;
  QUrl link = std::move(pending_.front());
  pending_.pop_front();
  return link;
}

// Removes one copy only: a link emitted twice is still pending once afterwards. A link that is no
// longer queued is ignored.
void TelegramAuthDeepLinkService::markHandled(const QUrl& link) {
  const auto found = std::find(pending_.begin(), pending_.end(), link);
  if (found != pending_.end()) pending_.erase(found);
}

}  // namespace tovrin
