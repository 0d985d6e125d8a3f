/*
 * Checks three decisions about the addresses a browser sign-in meets: whether an address is the
 * expected redirect, which tokens its fragment carries, and whether a navigation is loaded,
 * captured or refused. Each test walks a table of literal addresses and prints the address on a
 * mismatch, so one failing row does not hide the rows after it. The redirect match and the
 * navigation decision share one expected redirect, while token reading takes just the landed
 * address.
 */
#include <QUrl>

#include <gtest/gtest.h>

#include "data/services/oauth_redirect.h"

namespace {

using tovrin::OAuthNavigation;

// Written without a port, so the row that names :443 checks that the https default counts as
// equal.
const QUrl kRedirect(QStringLiteral("https://auth.example.com/__/auth/handler"));

// Scheme and host compare without regard to case and %68 decodes to "h", so those rows match,
// while the path keeps its case and "Handler" does not. A query or fragment makes no difference,
// but user info before the host does.
TEST(OAuthRedirectTest, MatchesOnlyTheExactSchemeHostPortAndPath) {
  struct Case {
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://auth.example.com/__/auth/handler", true},
      {"https://auth.example.com/__/auth/handler#id_token=a&access_token=b", true},
      {"https://auth.example.com/__/auth/handler?state=1#id_token=a", true},
      {"HTTPS://Auth.Example.COM/__/auth/handler", true},
      {"https://auth.example.com:443/__/auth/handler", true},
      {"https://auth.example.com/__/auth/%68andler", true},
      {"http://auth.example.com/__/auth/handler", false},
      {"https://auth.example.com:8443/__/auth/handler", false},
      {"https://auth.example.com/__/auth/handler/", false},
      {"https://auth.example.com/__/auth/Handler", false},
      {"https://auth.example.com/__/auth/handler2", false},
      {"https://auth.example.com/__/auth", false},
      {"https://evil.auth.example.com/__/auth/handler", false},
      {"https://auth.example.com.evil.test/__/auth/handler", false},
      {"https://auth.example.com@evil.test/__/auth/handler", false},
      {"https://user@auth.example.com/__/auth/handler", false},
      {"https://evil.test/__/auth/handler?next=https://auth.example.com/__/auth/handler", false},
      {"/__/auth/handler", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tovrin::isOAuthRedirect(QUrl(QString::fromLatin1(c.url)), kRedirect), c.matches) << c.url;
  }
  // An empty path and "/" are the same address.
  EXPECT_TRUE(tovrin::isOAuthRedirect(QUrl(QStringLiteral("https://a.test/")), QUrl(QStringLiteral("https://a.test"))));
  // An empty expected redirect does not match a real address, so a redirect left unset captures
  // nothing here.
  EXPECT_FALSE(tovrin::isOAuthRedirect(QUrl(QStringLiteral("https://a.test/x")), QUrl()));
}

// "%20ya29%2Bx%20" decodes to " ya29+x " and is trimmed to "ya29+x"; the decoded plus must not
// turn into a space. A value of just "%20" trims to nothing and counts as absent.
TEST(OAuthRedirectTest, ReadsTrimmedDecodedTokensFromTheFragmentOnly) {
  struct Case {
    const char* url;
    const char* access;
    const char* id;
  };
  const Case cases[] = {
      {"https://h.test/cb#access_token=ya29.x&id_token=eyJ.p.s&token_type=Bearer", "ya29.x", "eyJ.p.s"},
      {"https://h.test/cb#id_token=eyJ.p.s", "", "eyJ.p.s"},
      {"https://h.test/cb#access_token=%20ya29%2Bx%20", "ya29+x", ""},
      {"https://h.test/cb?access_token=q&id_token=q#state=1", "", ""},
      {"https://h.test/cb#error=access_denied", "", ""},
      {"https://h.test/cb#access_token=&id_token=%20", "", ""},
      {"https://h.test/cb", "", ""},
  };
  for (const auto& c : cases) {
    const auto tokens = tovrin::oauthRedirectTokens(QUrl(QString::fromLatin1(c.url)));
    EXPECT_EQ(tokens.accessToken, QString::fromLatin1(c.access)) << c.url;
    EXPECT_EQ(tokens.idToken, QString::fromLatin1(c.id)) << c.url;
    // One token is enough: the row with just an id_token must give true.
    EXPECT_EQ(tokens.hasAny(), *c.access != '\0' || *c.id != '\0') << c.url;
  }
}

// The frame changes the answer for the same address: the redirect is captured on top and refused
// in a subframe, while about:blank is refused on top and loaded in a subframe.
TEST(OAuthRedirectTest, LoadsOnlyHttpsPagesAndCapturesTheRedirectInTheTopFrame) {
  struct Case {
    const char* url;
    bool mainFrame;
    OAuthNavigation expected;
  };
  const Case cases[] = {
      {"https://accounts.example.com/o/oauth2/v2/auth?client_id=1", true, OAuthNavigation::Load},
      {"https://auth.example.com/__/auth/handler#id_token=a", true, OAuthNavigation::Capture},
      {"https://auth.example.com/__/auth/handler#id_token=a", false, OAuthNavigation::Refuse},
      {"http://accounts.example.com/o/oauth2/v2/auth", true, OAuthNavigation::Refuse},
      {"http://auth.example.com/__/auth/handler#id_token=a", true, OAuthNavigation::Refuse},
      {"file:///etc/passwd", true, OAuthNavigation::Refuse},
      {"data:text/html,<p>x</p>", true, OAuthNavigation::Refuse},
      {"javascript:alert(1)", true, OAuthNavigation::Refuse},
      {"tovrin://auth?x=1", true, OAuthNavigation::Refuse},
      {"https://user:pw@accounts.example.com/", true, OAuthNavigation::Refuse},
      {"about:blank", true, OAuthNavigation::Refuse},
      {"about:blank", false, OAuthNavigation::Load},
      {"about:srcdoc", false, OAuthNavigation::Load},
      {"https://frames.example.com/iframe", false, OAuthNavigation::Load},
      {"http://frames.example.com/iframe", false, OAuthNavigation::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tovrin::decideOAuthNavigation(QUrl(QString::fromLatin1(c.url)), kRedirect, c.mainFrame), c.expected)
        << c.url << " main frame " << c.mainFrame;
  }
}

}  // namespace
