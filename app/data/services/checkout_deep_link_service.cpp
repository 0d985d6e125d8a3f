/*
 * Checks checkout tokens that arrive by link and passes on the ones not yet known.
 */
#include "data/services/checkout_deep_link_service.h"

#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/services/checkout_flow_guard.h"

namespace tovrin {

bool CheckoutDeepLinkService::isValidCheckoutToken(const QString& token) {
  return text::isPlainToken(token, kMaxTokenLength);
}

void CheckoutDeepLinkService::emitToken(const QString& token) {
  if (!isValidCheckoutToken(token)) {
    AppLogger::warning("Checkout token ignored: malformed", {{"length", token.size()}});
    return;
  }
  if (guard_.isKnown(token)) return;
  // Set before the broadcast, so a listener already finds the token pending when it is told.
  pending_ = token;
  stream_.add(token);
}

void CheckoutDeepLinkService::clearPendingIf(const QString& token) {
  if (pending_ == token) pending_.reset();
}

}  // namespace tovrin
