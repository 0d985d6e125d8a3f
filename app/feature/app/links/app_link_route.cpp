/*
 * Decides what a link means without acting on it. Text from outside first passes
 * parseIncomingLink; resolveAppLink then checks that the link belongs to the application, splits
 * it into segments and tries the routes in order. A link that fails a check falls back to the
 * default route, which is "ignored". Codes and tokens are checked here because the handler passes
 * them on as they are or merely trimmed.
 */
#include "feature/app/links/app_link_route.h"

#include "feature/app/links/app_config.h"

#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/services/checkout_deep_link_service.h"
#include "data/services/pending_referral_code_storage.h"

#include <QUrlQuery>

namespace tovrin {
namespace {

bool isWebScheme(const QString& scheme) { return scheme == QLatin1String("http") || scheme == QLatin1String("https"); }

// An own scheme is accepted with any host, since the host is then part of the route. A web link
// needs an exact host match, so a subdomain counts only if it is listed.
bool isInternal(const QUrl& uri) {
  const QString scheme = uri.scheme().toLower();
  if (AppConfig::internalDeepLinkSchemes().contains(scheme)) return true;
  return isWebScheme(scheme) && AppConfig::internalAppLinkHosts().contains(uri.host().toLower());
}

// Split while still encoded, then decode each segment: an escaped "/" is data inside its segment,
// never a separator that moves a code or token into another route.
QStringList routeSegments(const QUrl& uri) {
  QStringList segments;
  const QString scheme = uri.scheme().toLower();
  // In an own-scheme link the first word sits where the host goes. Scheme "tovrin" with host "ref"
  // and path "/AB12" gives "ref", "AB12", the same list as a web link with path "/ref/AB12".
  if (!isWebScheme(scheme) && !uri.host().isEmpty()) segments << uri.host().toLower();
  for (const QString& encoded : uri.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    // For example, "/ref/a%2Fb" gives "ref" and "a/b", not three segments.
    segments << QUrl::fromPercentEncoding(encoded.toLatin1());
  }
  return segments;
}

}  // namespace

std::optional<QUrl> parseIncomingLink(const QString& text) {
  // The length is taken before trimming, so surrounding blanks count: 2048 characters pass, 2049
  // do not.
  if (text.isEmpty() || text.size() > kMaxAppLinkLength) return std::nullopt;
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.scheme().isEmpty()) return std::nullopt;
  return url;
}

AppLinkRoute resolveAppLink(const QUrl& uri) {
  if (!isInternal(uri)) return {};
  const QStringList segments = routeSegments(uri);
  const QUrlQuery query(uri);
  if (uri.host().toLower() == QLatin1String("telegram-auth") ||
      uri.path(QUrl::FullyEncoded).contains(QLatin1String("telegram-auth"))) {
    return {AppLinkRoute::Kind::telegramAuth, {}};
  }
  // Exactly one segment is required here, whereas the routes below tolerate extra ones at the end.
  if (segments.size() == 1 && segments[0] == QLatin1String("profile")) return {AppLinkRoute::Kind::profile, {}};
  if (segments.size() >= 2 && segments[0] == QLatin1String("checkout") && segments[1] == QLatin1String("payment")) {
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (token.isEmpty()) return {};
    // The token goes into a request path and a preference key.
    if (!CheckoutDeepLinkService::isValidCheckoutToken(token)) {
      AppLogger::warning("Checkout link ignored: malformed token");
      return {};
    }
    return {AppLinkRoute::Kind::checkout, token};
  }
  if (!segments.isEmpty() && segments[0] == QLatin1String("device-pair")) {
    QString token;
    // A token in the query wins over one in the path even when it is empty: "token=" with nothing
    // after it makes the link ignored, and the path is not tried.
    if (query.hasQueryItem(QStringLiteral("token"))) {
      token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    } else if (segments.size() >= 2) {
      token = segments[1];
    }
    token = token.trimmed();
    if (token.isEmpty()) return {};
    // Only the exact word "approve" selects approval; a missing or different action means pairing
    // this device.
    const bool approve = query.queryItemValue(QStringLiteral("action"), QUrl::FullyDecoded) == QLatin1String("approve");
    return {approve ? AppLinkRoute::Kind::approvePairing : AppLinkRoute::Kind::devicePair, token};
  }
  if (segments.size() >= 2 && segments[0] == QLatin1String("ref")) {
    if (segments[1].isEmpty()) return {};
    // Stored as the pending code and sent to the service later.
    if (!PendingReferralCodeStorage::isValidCode(text::trim(segments[1]))) {
      AppLogger::warning("Referral link ignored: malformed code");
      return {};
    }
    return {AppLinkRoute::Kind::referral, segments[1]};
  }
  return {};
}

QString linkForLog(const QUrl& uri) { return uri.scheme().toLower() + QStringLiteral("://") + uri.host().toLower(); }

}  // namespace tovrin
