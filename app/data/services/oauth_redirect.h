#pragma once

#include <QString>
#include <QUrl>

namespace tovrin {

// The tokens an implicit-grant redirect carries in its fragment, trimmed; empty when absent.
struct OAuthRedirectTokens {
  QString accessToken;
  QString idToken;
  bool hasAny() const { return !accessToken.isEmpty() || !idToken.isEmpty(); }
};

// Reads "access_token" and "id_token" from the fragment of `landed`.
OAuthRedirectTokens oauthRedirectTokens(const QUrl& landed);

// True when `url` is the redirect address: the same scheme, host, port and path (query and
// fragment aside). An address with user info never is: it is a way to dress another host up.
bool isOAuthRedirect(const QUrl& url, const QUrl& redirectUrl);

// What the sign-in window does with a navigation.
enum class OAuthNavigation {
  Load,     // an https page (or a frame's blank document)
  Capture,  // the redirect in the top frame: read it, never load it
  Refuse,   // anything else
};

OAuthNavigation decideOAuthNavigation(const QUrl& url, const QUrl& redirectUrl, bool isMainFrame);

}  // namespace tovrin
