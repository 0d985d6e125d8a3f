/*
 * Checks the list of API endpoints that requests may use: how URLs are brought to one form, which
 * are taken in, in what order they are tried and which certificates count for pinned IP origins. A
 * pool starts with a built-in set. updateRemote puts a new remote set in front of it, replacing
 * the previous remote set, and prefer moves one known endpoint to the very front. permits and
 * acceptsCertificate answer from that same state, so an update changes their answers too.
 */
#include "kelvo/compiled_endpoints.h"
#include "kelvo/transport/api_endpoint_pool.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tovrin::kelvo;

namespace {

// A block of one repeated character stands for a certificate, so different fill characters make
// different certificates. The default of 300 bytes is long enough for the pool to accept; a test
// below uses 99, which is not.
QByteArray certificate(char fill, int size = 300) { return QByteArray(size, fill); }

PinnedApiOrigin pinned(const QString& url, const QString& host = QStringLiteral("api.test"),
                       QByteArray cert = certificate('c')) {
  return {url, host, std::move(cert)};
}

// Three host URLs and one pinned origin make four built-in endpoints, and the counts and orders in
// the tests below build on that.
ApiEndpointPool makePool() {
  return ApiEndpointPool({"https://a.test/api/v1", "https://b.test/api/v1", "https://c.test/api/v1"},
                         {pinned("https://192.0.2.1/api/v1", "a.test", certificate('x'))});
}

std::vector<QString> list(std::initializer_list<const char*> items) {
  std::vector<QString> result;
  for (const char* item : items) result.emplace_back(QString::fromLatin1(item));
  return result;
}

}  // namespace

TEST(ApiEndpointPool, NormalizeCanonicalisesAndRefusesEverythingButPlainHttps) {
  // Surrounding spaces, upper case in the host, the default port 443 and all trailing slashes
  // disappear, so different spellings of one endpoint compare equal. The next line shows that
  // another port is kept.
  EXPECT_EQ(ApiEndpointPool::normalize(" https://API.Example.TEST:443/api/v1/// "), "https://api.example.test/api/v1");
  EXPECT_EQ(ApiEndpointPool::normalize("https://h.test:8443/api/v1"), "https://h.test:8443/api/v1");
  // A bare ? or # is refused although nothing follows it, so checking for a non-empty query or
  // fragment would not be enough. The last entry has no host.
  for (const char* bad : {"http://h.test/api/v1", "https://user@h.test/api/v1", "https://h.test/api/v1?",
                          "https://h.test/api/v1?x=1", "https://h.test/api/v1#", "https://h.test/api/v1#top",
                          "https:///api/v1"}) {
    EXPECT_THROW(ApiEndpointPool::normalize(QString::fromLatin1(bad)), std::invalid_argument) << bad;
  }
  // The loop above already shows that this URL throws; here it is the text that matters.
  try {
    ApiEndpointPool::normalize("http://h.test/api/v1");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Only explicit HTTPS API base URLs are allowed");
  }
}

TEST(ApiEndpointPool, CompiledConfigurationGivesSixHostsThenThreeIpOrigins) {
  ApiEndpointPool pool(compiledBaseUrls(), compiledPinnedOrigins());
  const auto ordered = pool.ordered();
  // Six host URLs plus three pinned origins, without duplicates. Two entries that normalise to the
  // same URL would make the total smaller.
  ASSERT_EQ(ordered.size(), 9u);
  EXPECT_EQ(ordered[0], ApiEndpointPool::normalize(compiledBaseUrls()[0]));
  EXPECT_EQ(ordered[2], productionBaseUrl());
  // The pinned origins fill places 6 to 8, so place 6 is origin 0. They are compared without
  // normalising, so the compiled URLs have to be in canonical form already.
  for (std::size_t i = 6; i < 9; ++i) EXPECT_EQ(ordered[i], compiledPinnedOrigins()[i - 6].url);
  EXPECT_TRUE(pool.hasPinned());
  for (const auto& origin : compiledPinnedOrigins()) EXPECT_EQ(origin.certificate.size(), 865);
}

TEST(ApiEndpointPool, ConstructionFailsWithoutEndpoints) {
  try {
    ApiEndpointPool pool({}, {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "API endpoints are required");
  }
  // An invalid built-in URL makes construction fail, while invalid remote entries are skipped.
  EXPECT_THROW(ApiEndpointPool({"http://a.test"}, {}), std::invalid_argument);
}

TEST(ApiEndpointPool, RemoteUrlsComeFirstCappedAtEightAndDeduplicated) {
  ApiEndpointPool pool = makePool();
  std::vector<QString> remote;
  for (int i = 0; i < 10; ++i) remote.push_back(QStringLiteral("https://r%1.test/api/v1").arg(i));
  // This insertion at place 3 comes before the one at place 1, so the final input is r0, ftp, r1,
  // r2, r0 with a slash, then r3 to r9. The ftp entry and the repeat use up no room, so r0 to r7
  // are kept and r8 and r9 are dropped.
  remote.insert(remote.begin() + 3, QStringLiteral("https://r0.test/api/v1/"));  // duplicate, not counted
  remote.insert(remote.begin() + 1, QStringLiteral("ftp://bad.test"));          // skipped
  pool.updateRemote(remote, {});
  const auto all = pool.all();
  // Eight remote URLs, then the four built-in endpoints.
  ASSERT_EQ(all.size(), 8u + 4u);
  EXPECT_EQ(all[0], "https://r0.test/api/v1");
  EXPECT_EQ(all[7], "https://r7.test/api/v1");
  EXPECT_EQ(all[8], "https://a.test/api/v1");

  // A second update replaces the first one entirely. b.test is also built in; it keeps its remote
  // place and is not listed again, which leaves five endpoints.
  pool.updateRemote({"https://b.test/api/v1", "https://r.test/api/v1"}, {});
  EXPECT_EQ(pool.all(), list({"https://b.test/api/v1", "https://r.test/api/v1", "https://a.test/api/v1",
                              "https://c.test/api/v1", "https://192.0.2.1/api/v1"}));
}

TEST(ApiEndpointPool, RemotePinnedOriginsAreFiltered) {
  ApiEndpointPool pool = makePool();
  // The rows without a remark fail because of a 99 byte certificate and an empty host, except the
  // IPv6 literal, which is valid. An origin that fails is left out by itself and the others still
  // count.
  std::vector<PinnedApiOrigin> origins = {
      pinned("https://dns.test/api/v1"),                        // not an IP
      pinned("https://192.0.2.10:8443/api/v1"),                 // other port
      pinned("https://192.0.2.11:443/api/v1"),                  // explicit 443 is fine
      pinned("https://192.0.2.12/api/v1", "api.test", certificate('c', 99)),
      pinned("https://192.0.2.13/api/v1", ""),
      pinned("https://192.0.2.14/api/v1"),                      // already an API URL
      pinned("https://[2001:db8::1]/api/v1"),
  };
  // Six more valid origins, to go past the cap. Together with .11 and the IPv6 one there are eight
  // candidates, of which six are kept: .20 to .23 still fit, .24 and .25 do not.
  for (int i = 20; i < 26; ++i) origins.push_back(pinned(QStringLiteral("https://192.0.2.%1/api/v1").arg(i)));
  pool.updateRemote({"https://192.0.2.14/api/v1"}, origins);

  const auto remote = pool.remoteEndpoints();
  // Plain URLs come before pinned origins, and the explicit :443 has gone from .11.
  EXPECT_EQ(remote, list({"https://192.0.2.14/api/v1", "https://192.0.2.11/api/v1", "https://[2001:db8::1]/api/v1",
                          "https://192.0.2.20/api/v1", "https://192.0.2.21/api/v1", "https://192.0.2.22/api/v1",
                          "https://192.0.2.23/api/v1"}));
  EXPECT_TRUE(pool.pinnedFor("https://192.0.2.11/api/v1"));
  // This address is in the list, but as an ordinary URL. The URL came first, so no pinned
  // certificate is attached to it.
  EXPECT_FALSE(pool.pinnedFor("https://192.0.2.14/api/v1"));
  EXPECT_FALSE(pool.pinnedFor("https://192.0.2.24/api/v1"));
  // The built-in pinned origin remains available after a remote update.
  EXPECT_EQ(pool.pinnedFor("https://192.0.2.1/api/v1")->host, "a.test");
}

TEST(ApiEndpointPool, PinnedHostMustBeAPlainHostValue) {
  // A host value may be a name, an IPv4 address or a bracketed IPv6 address, each with an optional
  // port. Upper case and underscores are allowed.
  for (const char* good : {"api.test", "API.test", "api.test:8443", "192.0.2.1", "[2001:db8::1]", "[2001:db8::1]:443",
                           "a-b.c_d.test"}) {
    EXPECT_TRUE(ApiEndpointPool::isValidHostValue(QString::fromLatin1(good))) << good;
  }
  // Ports must lie between 1 and 65535, so 0 and 65536 mark both edges. IPv6 without brackets is
  // refused because its last group could be read as a port. A line break would end the Host header
  // and start another one.
  for (const char* bad : {"", "api.test/x", "user@api.test", "api.test:1:2", "api.test:0", "api.test:65536",
                          "api.test\r\nX-Injected: 1", "api .test", "-api.test", "[not-v6]", "2001:db8::1",
                          "api.test:", ".api.test"}) {
    EXPECT_FALSE(ApiEndpointPool::isValidHostValue(QString::fromLatin1(bad))) << bad;
  }

  ApiEndpointPool pool = makePool();
  // updateRemote applies the same check. The two bad hosts drop their own origins, and the third
  // origin keeps its host together with the port.
  pool.updateRemote({}, {pinned("https://192.0.2.30/api/v1", "evil.test\r\nX-Injected: 1"),
                         pinned("https://192.0.2.31/api/v1", "user@api.test"),
                         pinned("https://192.0.2.32/api/v1", "api.test:8443")});
  EXPECT_FALSE(pool.pinnedFor("https://192.0.2.30/api/v1"));
  EXPECT_FALSE(pool.pinnedFor("https://192.0.2.31/api/v1"));
  EXPECT_EQ(pool.pinnedFor("https://192.0.2.32/api/v1")->host, "api.test:8443");
  EXPECT_EQ(pool.remoteEndpoints(), list({"https://192.0.2.32/api/v1"}));
}

TEST(ApiEndpointPool, PreferredEndpointLeadsUntilDroppedOrNetworkChanges) {
  ApiEndpointPool pool = makePool();
  pool.updateRemote({"https://r.test/api/v1"}, {});
  // Taken before anything is preferred, to compare with the order after the preference is cleared.
  const auto plain = pool.ordered();
  pool.prefer("https://c.test/api/v1");
  // Only c.test moves; the others keep their relative order.
  EXPECT_EQ(pool.ordered(), list({"https://c.test/api/v1", "https://r.test/api/v1", "https://a.test/api/v1",
                                  "https://b.test/api/v1", "https://192.0.2.1/api/v1"}));
  // An endpoint the pool does not hold is ignored, and the earlier preference stays.
  pool.prefer("https://unknown.test/api/v1");
  EXPECT_EQ(pool.ordered().front(), "https://c.test/api/v1");
  // Forgets the preference but keeps the remote endpoints, so the order is the earlier one, with
  // r.test still in front.
  pool.networkChanged();
  EXPECT_EQ(pool.ordered(), plain);

  pool.prefer("https://r.test/api/v1");
  // The preferred endpoint was remote and leaves with this update. Its preference has to go too,
  // or the order would begin with an endpoint no longer in the pool.
  pool.updateRemote({}, {});
  EXPECT_FALSE(pool.preferred());
  EXPECT_EQ(pool.ordered().front(), "https://a.test/api/v1");
}

TEST(ApiEndpointPool, PermitsOnlyPathsUnderAnEndpointOfTheSameOrigin) {
  ApiEndpointPool pool = makePool();
  struct Case {
    const char* url;
    bool permitted;
  };
  // The path must match at a segment boundary: /api/v1x begins with /api/v1 but is a different
  // path. An explicit :443 equals the default port, while any other port is another origin.
  const Case cases[] = {
      {"https://a.test/api/v1", true},
      {"https://a.test/api/v1/me/devices?x=1", true},
      {"https://a.test:443/api/v1/me", true},
      {"https://a.test/api/v1x", false},
      {"https://a.test/api/v2/me", false},
      {"https://a.test:8443/api/v1/me", false},
      {"http://a.test/api/v1/me", false},
      {"https://evil.test/api/v1/me", false},
      {"https://192.0.2.1/api/v1/me", true},
  };
  for (const auto& c : cases) EXPECT_EQ(pool.permits(QUrl(QString::fromLatin1(c.url))), c.permitted) << c.url;
}

TEST(ApiEndpointPool, AcceptsOnlyTheExactCertificateOnTheExactIpAndPort) {
  ApiEndpointPool pool = makePool();
  const QByteArray good = certificate('x');
  QByteArray oneByteOff = good;
  // Writing through the index detaches this copy, so good keeps its bytes. The length is the same
  // and one byte differs, which a comparison of sizes would miss.
  oneByteOff[17] = 'y';
  EXPECT_TRUE(pool.acceptsCertificate("192.0.2.1", 443, good));
  EXPECT_FALSE(pool.acceptsCertificate("192.0.2.1", 8443, good));
  EXPECT_FALSE(pool.acceptsCertificate("192.0.2.1", 443, oneByteOff));
  // The first 299 of 300 bytes: a matching prefix is not enough.
  EXPECT_FALSE(pool.acceptsCertificate("192.0.2.1", 443, good.left(299)));
  EXPECT_FALSE(pool.acceptsCertificate("a.test", 443, good));  // the Host header's name is not the origin

  pool.updateRemote({}, {pinned("https://192.0.2.50/api/v1", "a.test", certificate('r'))});
  // Origins delivered by an update are accepted in the same way as the built-in one.
  EXPECT_TRUE(pool.acceptsCertificate("192.0.2.50", 443, certificate('r')));
}
