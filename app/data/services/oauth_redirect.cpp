/*
 * Decides what happens to each navigation during sign-in and reads the tokens from the redirect.
 * decideOAuthNavigation() tests for the redirect first, then for https pages, then for blank frame
 * documents. oauthRedirectTokens() leaves the address test to isOAuthRedirect().
 */
#include "data/services/oauth_redirect.h"

#include <QUrlQuery>

namespace tovrin {
namespace {

QString trimmedValue(const QUrlQuery& query, const char* key) {
  return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).trimmed();
}

QString pathOf(const QUrl& url) {
  const QString path = url.path(QUrl::FullyEncoded);
  // An address without a path and one ending in "/" name the same page, so they must compare
  // equal.
  return path.isEmpty() ? QStringLiteral("/") : path;
}

bool isHttpsPage(const QUrl& url) {
  return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.userInfo().isEmpty();
}

}  // namespace

OAuthRedirectTokens oauthRedirectTokens(const QUrl& landed) {
  // The fragment stays encoded until it is split into pairs: "access_token=a%26b" gives "a&b",
  // where decoding first would end the value at "a".
  const QUrlQuery fragment(landed.fragment(QUrl::FullyEncoded));
  return {trimmedValue(fragment, "access_token"), trimmedValue(fragment, "id_token")};
}

bool isOAuthRedirect(const QUrl& url, const QUrl& redirectUrl) {
  if (!url.isValid() || !redirectUrl.isValid() || redirectUrl.host().isEmpty()) return false;
  if (!url.userInfo().isEmpty()) return false;
  // QUrl keeps scheme and host in lower case, so these compare as the browser resolves them.
  const int defaultPort = url.scheme() == u"https" ? 443 : 80;
  // A missing port equals the scheme's default, so an https address with ":443" matches one
  // without it.
  return url.scheme() == redirectUrl.scheme() && url.host() == redirectUrl.host() &&
         url.port(defaultPort) == redirectUrl.port(defaultPort) && pathOf(url) == pathOf(redirectUrl);
}

OAuthNavigation decideOAuthNavigation(const QUrl& url, const QUrl& redirectUrl, bool isMainFrame) {
  // Must come before the https test, because an https redirect would otherwise be loaded instead
  // of captured.
  if (isOAuthRedirect(url, redirectUrl)) return isMainFrame ? OAuthNavigation::Capture : OAuthNavigation::Refuse;
  if (isHttpsPage(url)) return OAuthNavigation::Load;
  // Provider pages build some frames from an empty document.
  if (!isMainFrame && (url == QUrl(QStringLiteral("about:blank")) || url == QUrl(QStringLiteral("about:srcdoc")))) {
    return OAuthNavigation::Load;
  }
  return OAuthNavigation::Refuse;
}

}  // namespace tovrin
