#pragma once

#include <QString>

#include <optional>

#include "common/async/broadcast.h"

namespace tovrin {

class CheckoutFlowGuard;

// Hands checkout tokens that came back by link to the profile: a broadcast without replay plus
// the last token no profile has taken yet. One per process.
//
// A token comes from a link anyone can open, and it ends up in a request path and a preference
// key, so only the plain token form is accepted.
class CheckoutDeepLinkService {
 public:
  static constexpr qsizetype kMaxTokenLength = 128;

  // `guard` must outlive the service.
  explicit CheckoutDeepLinkService(CheckoutFlowGuard& guard) : guard_(guard) {}

  // Letters, digits, "-" and "_", 1 to kMaxTokenLength characters.
  static bool isValidCheckoutToken(const QString& token);

  // Ignores a known or malformed token; otherwise makes it pending and broadcasts it.
  void emitToken(const QString& token);
  Broadcast<QString>& stream() { return stream_; }

  const std::optional<QString>& pending() const { return pending_; }
  std::optional<QString> takePending() { return std::exchange(pending_, std::nullopt); }
  // Clears the pending token when it is `token`.
  void clearPendingIf(const QString& token);

 private:
  CheckoutFlowGuard& guard_;
  Broadcast<QString> stream_;
  std::optional<QString> pending_;
};

}  // namespace tovrin
