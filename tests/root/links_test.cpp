/*
 * Checks how the text of a link becomes a route in the app. `parseIncomingLink` turns the text
 * into a URL or refuses it, and `resolveAppLink` then reads a kind and a value from that URL. The
 * table runs each link through both, so it holds only links that parse; texts refused at the first
 * stage have their own test. The fixed schemes and hosts and the shortened form for the log are
 * checked beside them.
 */
#include "feature/app/links/app_config.h"
#include "feature/app/links/app_link_route.h"

#include <gtest/gtest.h>

using namespace tovrin;
using Kind = AppLinkRoute::Kind;

namespace {

TEST(AppConfig, SchemesAndHosts) {
  // The lists are compared whole, order included, while the hosts below need only contain the
  // site's own.
  EXPECT_EQ(AppConfig::internalDeepLinkSchemes(), (QStringList{QStringLiteral("tovrinvpn"), QStringLiteral("tovrin")}));
  EXPECT_TRUE(AppConfig::internalAppLinkHosts().contains(AppConfig::appSiteHost()));
  EXPECT_EQ(AppConfig::logoAssetPath(), QStringLiteral("rivu/tovrin/assets/images/logo.png"));
  // The host is matched without regard to case, and neither the port nor the path stands in the
  // way.
  EXPECT_TRUE(AppConfig::isLoopbackUrl(QStringLiteral("http://LOCALHOST:8080/x")));
  EXPECT_FALSE(AppConfig::isLoopbackUrl(QStringLiteral("https://tovrin-connect.example")));
}

TEST(AppLinks, RouteTable) {
  const QString site = QStringLiteral("https://") + AppConfig::appSiteHost();
  // An `expected` of `{}` is a route left at its defaults: the link parses but leads nowhere.
  struct Row {
    QString link;
    AppLinkRoute expected;
  };
  const std::vector<Row> rows = {
      {QStringLiteral("tovrinvpn://profile"), {Kind::profile, {}}},
      {QStringLiteral("TOVRINVPN://PROFILE"), {Kind::profile, {}}},
      {site + QStringLiteral("/profile"), {Kind::profile, {}}},
      {site + QStringLiteral("/Profile"), {}},
      {QStringLiteral("tovrinvpn://profile/extra"), {}},
      {QStringLiteral("https://evil.example/profile"), {}},  // foreign hosts are not followed
      {QStringLiteral("tovrin://checkout/payment?token=T1"), {Kind::checkout, QStringLiteral("T1")}},
      {site + QStringLiteral("/checkout/payment?token=T2"), {Kind::checkout, QStringLiteral("T2")}},
      {QStringLiteral("tovrin://checkout/payment"), {}},
      // Tokens and codes that are not plain are never stored or sent.
      {QStringLiteral("tovrin://checkout/payment?token=..%2F..%2Fme"), {}},
      {QStringLiteral("tovrin://checkout/payment?token=a%20b"), {}},
      {QStringLiteral("tovrin://checkout/payment?token=") + QString(129, QLatin1Char('t')), {}},
      {QStringLiteral("tovrinvpn://ref/a%3Fb"), {}},
      {QStringLiteral("tovrinvpn://ref/") + QString(65, QLatin1Char('r')), {}},
      {QStringLiteral("tovrinvpn://device-pair/P1"), {Kind::devicePair, QStringLiteral("P1")}},
      {QStringLiteral("tovrinvpn://device-pair?token=P2&action=approve"), {Kind::approvePairing, QStringLiteral("P2")}},
      {QStringLiteral("tovrinvpn://device-pair/P3?token="), {}},  // an empty query value does not fall back
      {QStringLiteral("tovrinvpn://ref/CODE"), {Kind::referral, QStringLiteral("CODE")}},
      {site + QStringLiteral("/ref/abc/extra"), {Kind::referral, QStringLiteral("abc")}},
      {QStringLiteral("tovrinvpn://ref"), {}},
      {QStringLiteral("tovrinvpn://telegram-auth?code=1"), {Kind::telegramAuth, {}}},
      {site + QStringLiteral("/auth/telegram-auth/done"), {Kind::telegramAuth, {}}},
      {QStringLiteral("ftp://profile"), {}},
      {QStringLiteral("tovrinvpn://unknown"), {}},
      // Segments split before they are decoded: an escaped "/" stays inside its segment.
      {QStringLiteral("tovrinvpn://ref/a%2Fb"), {}},
      {QStringLiteral("tovrinvpn://device-pair/a%2Fb"), {Kind::devicePair, QStringLiteral("a/b")}},
      {QStringLiteral("tovrinvpn://device-pair/%2F"), {Kind::devicePair, QStringLiteral("/")}},
      {site + QStringLiteral("/checkout%2Fpayment?token=T3"), {}},
      {site + QStringLiteral("/ref%2FCODE"), {}},
      {site + QStringLiteral("/profile%2F"), {}},
      {QStringLiteral("tovrinvpn://device-pair/%20P4%20"), {Kind::devicePair, QStringLiteral("P4")}},
      {QStringLiteral("tovrinvpn://ref/%43o%64E"), {Kind::referral, QStringLiteral("CodE")}},
      {QStringLiteral("tovrinvpn://ref/%D0%BA%D0%BE%D0%B4"), {}},
      // Empty segments are dropped wherever they are.
      {QStringLiteral("tovrinvpn://ref//CODE2"), {Kind::referral, QStringLiteral("CODE2")}},
      {site + QStringLiteral("//profile//"), {Kind::profile, {}}},
      {QStringLiteral("tovrinvpn:///ref/CODE3"), {Kind::referral, QStringLiteral("CODE3")}},
      // Scheme and host in any case, the path as sent; http on the site's host too.
      {QStringLiteral("http://") + AppConfig::appSiteHost().toUpper() + QStringLiteral("/ref/Mixed"),
       {Kind::referral, QStringLiteral("Mixed")}},
      {QStringLiteral("Tovrin://Device-Pair?token=P5"), {Kind::devicePair, QStringLiteral("P5")}},
      {QStringLiteral("tovrinvpn://checkout/Payment?token=T4"), {}},
  };
  for (const Row& row : rows) {
    const std::optional<QUrl> url = parseIncomingLink(row.link);
    // Stops the whole test, since the next line reads the URL and an empty optional has none; a
    // wrong route only fails its own row and the loop goes on.
    ASSERT_TRUE(url) << row.link.toStdString();
    EXPECT_EQ(resolveAppLink(*url), row.expected) << row.link.toStdString();
  }
}

TEST(AppLinks, HostileTextsAreRefusedUnread) {
  EXPECT_FALSE(parseIncomingLink(QString()));
  // The 16 characters before the filler put this text over the limit whatever the limit's value
  // is.
  EXPECT_FALSE(parseIncomingLink(QStringLiteral("tovrinvpn://ref/") + QString(kMaxAppLinkLength, QLatin1Char('a'))));
  EXPECT_FALSE(parseIncomingLink(QStringLiteral("not a link")));
  // "%zz" is no valid escape, and the text is refused whole instead of being repaired.
  EXPECT_FALSE(parseIncomingLink(QStringLiteral("tovrinvpn://ref/%zz")));
  // A "/" escaped into the host is no route of ours: such a host is not valid.
  EXPECT_FALSE(parseIncomingLink(QStringLiteral("tovrinvpn://checkout%2Fpayment?token=T")));
  // Same scheme and route as the refused links above, so those fail for their length or escape and
  // not for their form.
  EXPECT_TRUE(parseIncomingLink(QStringLiteral("tovrinvpn://ref/ok")));
}

TEST(AppLinks, LogFormCarriesNoToken) {
  // A token can travel in the path or in the query, so both carry one here, with a fragment added.
  // Only scheme and host remain, which for an app-scheme link still name the route.
  const QUrl link(QStringLiteral("tovrinvpn://device-pair/SECRET?token=SECRET2#frag"));
  EXPECT_EQ(linkForLog(link), QStringLiteral("tovrinvpn://device-pair"));
}

}  // namespace
