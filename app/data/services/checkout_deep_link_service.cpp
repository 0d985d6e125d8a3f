#include "data/services/checkout_deep_link_service.h"

#include <QUrlQuery>

#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/services/checkout_flow_guard.h"

namespace tovrin {

bool CheckoutDeepLinkService::isValidCheckoutToken(const QString& token) {
  return text::isPlainToken(token, kMaxTokenLength);
}

std::optional<QString> CheckoutDeepLinkService::checkoutTokenFromLink(const QUrl& link) {
  QStringList segments;
  for (const QString& s : link.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts)) segments << s;
  if (segments.size() < 2 || segments[0] != QLatin1String("checkout") || segments[1] != QLatin1String("payment")) {
    return std::nullopt;
  }
  const QString token = QUrlQuery(link).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
  if (token.isEmpty()) return std::nullopt;
  if (!isValidCheckoutToken(token)) {
    AppLogger::warning("Checkout link ignored: malformed token", {{"length", token.size()}});
    return std::nullopt;
  }
  return token;
}

void CheckoutDeepLinkService::emitToken(const QString& token) {
  if (!isValidCheckoutToken(token)) {
    AppLogger::warning("Checkout token ignored: malformed", {{"length", token.size()}});
    return;
  }
  if (guard_.isKnown(token)) return;
  pending_ = token;
  stream_.add(token);
}

void CheckoutDeepLinkService::clearPendingIf(const QString& token) {
  if (pending_ == token) pending_.reset();
}

}  // namespace tovrin
