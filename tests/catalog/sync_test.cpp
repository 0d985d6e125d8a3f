/*
 * Tests how the server catalog is filled and kept: from the API, from the mirror when the API is
 * down, and through host name aliases. Most tests build a fresh CatalogFixture, script the backend
 * or the mirror, run one repository call and compare the stored rows. The refresher is tested by
 * itself with a manual clock and a gate that holds each run open. Further tests cover the cache of
 * the optimal server, the mirror's own store and the choice of reachability nodes.
 */
#include "catalog_fixture.h"

#include "common/crypto/aes_gcm.h"
#include "data/remote/mobile_api_exception.h"
#include "support/mirror_signer.h"
#include "data/services/catalog/tunnel_catalog_refresher.h"

#include <gtest/gtest.h>

namespace tovrin::catalog_test {
namespace {

using namespace std::chrono_literals;
using tovrin::testsupport::waitTask;
using tovrin::Instant;
using tovrin::MirrorCatalog;
using tovrin::testing::FakeBackend;

// Shared by the tests that seal mirror credentials and those that store the key under "paid", so
// the two sides match.
const QByteArray kPaidKey(32, 'p');

QString keyText(const QByteArray& key) { return QString::fromLatin1(key.toBase64()); }

// A mirror entry carries no plain login, so the two fields are erased and a sealed credentials
// text may take their place. Without credentials the entry has no login of its own, and the reader
// must find one elsewhere or drop the server.
Json mirrorServer(const std::string& id, const std::string& address, std::optional<QString> credentials,
                  std::optional<std::string> scope = {}) {
  Json s = serverJson(id, address);
  s.erase("username");
  s.erase("password");
  if (credentials) s["credentials"] = credentials->toStdString();
  if (scope) s["credentials_scope"] = *scope;
  return s;
}

// Stores a mirror document with an empty configuration and revision 1. The mirror test at the end
// of this group checks that revision.
void remember(CatalogFixture& f, Instant issuedAt, Json servers) {
  waitTask(f.mirror().remember(Json::object(), issuedAt, std::move(servers), 1));
}

TEST(CatalogSync, ApiSyncWritesTheCatalogKeysAndSyncTime) {
  CatalogFixture f;
  // Of the three servers, "b" has no address and the last has no id, so one row is left to write.
  f.answerServers(Json::array({serverJson("a", "10.0.0.1"), serverJson("b", ""), serverJson("", "10.0.0.3")}),
                  Json{{"paid", keyText(kPaidKey).toStdString()}});
  waitTask(f.repository().syncFromApi());
  const auto list = f.all();
  ASSERT_EQ(list.size(), 1);  // servers without id or address are not written
  EXPECT_EQ(list.front().username, QStringLiteral("u-a"));
  EXPECT_EQ(waitTask(f.mirror().keys()), (std::map<QString, QString>{{QStringLiteral("paid"), keyText(kPaidKey)}}));
  // The manual clock has not moved since the sync, so the times can be compared exactly.
  EXPECT_EQ(f.mirror().lastApiSync(), f.clock().now());
  // A successful API sync is what sets the background refresher going; the mirror fallback below
  // leaves it stopped.
  EXPECT_TRUE(f.repository().tunnelRefresher().isRunning());
}

// Each case starts with server "a" in the store, a known last sync time, the "paid" key and a
// mirror document. The backend then refuses, and the status and the mirror's age decide the
// outcome.
TEST(CatalogSync, RefusalsPassOnWhileOutagesFallBackToANewerMirror) {
  struct Case {
    const char* name;
    int status;
    bool mirrorNewer;
    bool succeeds;
  };
  const Case cases[] = {
      {"401 is passed on; the mirror is not consulted", 401, true, false},
      {"503 with a newer mirror", 503, true, true},
      {"503 with a mirror issued at the last sync", 503, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    f.apply({server("a", "10.0.0.1")});
    const Instant lastSync = f.clock().now();
    f.mirror().noteApiSync(lastSync);
    waitTask(f.mirror().rememberKeys({{QStringLiteral("paid"), keyText(kPaidKey)}}));
    // The mirror must be strictly newer than the last API sync. One second later is enough, while
    // an equal time is not and lets the 503 through.
    remember(f, c.mirrorNewer ? lastSync + 1s : lastSync,
             Json::array({mirrorServer("m", "10.0.0.9", tovrin::testsupport::sealMirrorCredentials(kPaidKey, "mu", "mp")),
                          // Not openable: falls back to the stored login of the same id.
                          mirrorServer("a", "10.0.0.1", QStringLiteral("AAAA"), "free")}));
    f.backend().on("GET", "/api/v1/servers", FakeBackend::Answer::json(R"({"code":"X","message":"no"})", c.status));
    if (c.succeeds) {
      waitTask(f.repository().syncFromApi());
      const auto list = f.all();
      ASSERT_EQ(list.size(), 2);
      // The mirror's order is kept: "m" comes first with the login unsealed by the paid key, then
      // "a" with the login that apply stored, as its own credentials could not be opened.
      EXPECT_EQ(list[0].remoteId, QStringLiteral("m"));
      EXPECT_EQ(list[0].username, QStringLiteral("mu"));
      EXPECT_EQ(list[0].password, QStringLiteral("mp"));
      EXPECT_EQ(list[1].username, QStringLiteral("u-a"));
      EXPECT_EQ(list[1].password, QStringLiteral("p-a"));
      std::vector<Json> events;
      // The sink also collects other events, so only the diagnostic checks are kept for the count.
      for (auto& e : f.diagnostics().takePending()) {
        if (e["name"] == "diagnostic_check") events.push_back(e);
      }
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0]["operation"], "mirror_catalog");
      // The count is the number of servers taken from the mirror, here "m" and "a".
      EXPECT_EQ(events[0]["count"], 2);
      EXPECT_FALSE(f.repository().tunnelRefresher().isRunning());
    } else {
      try {
        waitTask(f.repository().syncFromApi());
        // Without this line a sync that wrongly succeeded would skip the catch block and pass
        // unnoticed.
        ADD_FAILURE() << "the sync did not fail";
      } catch (const tovrin::MobileApiException& e) {
        EXPECT_EQ(e.statusCode(), c.status);
      }
      // A failed sync leaves the catalog as it was, with just the server applied at the start.
      EXPECT_EQ(f.all().size(), 1);
    }
  }
}

TEST(CatalogSync, AliasesRewriteManagedHostNamesOnly) {
  CatalogFixture f;
  // The spaces and capitals show that the host still matches the lower-case alias key
  // "vpn.example.com".
  f.apply({server("a", "10.0.0.1", {{"hostname", " VPN.Example.com "}})});
  const std::int64_t own = f.addOwn(QStringLiteral("mine"), QStringLiteral("10.9.9.9"));
  // The user's own server gets the very host name that the alias covers, so the managed flag is
  // the one thing that can keep it from being rewritten.
  tovrin::testsupport::waitTask(f.database().run<void>([own](tovrin::db::SqlConnection& c) {
    c.execute(QStringLiteral("UPDATE servers SET domain = 'vpn.example.com' WHERE id = ?"), {own});
  }));
  const std::map<QString, QString> aliases{{QStringLiteral("vpn.example.com"), QStringLiteral("edge.example.net")}};
  // The result is the number of rows changed. The first call rewrites one; the second finds the
  // new name already in place and an empty map has nothing to apply, so both give 0.
  EXPECT_EQ(waitTask(f.repository().applyHostnameAliases(aliases)), 1);
  EXPECT_EQ(waitTask(f.repository().applyHostnameAliases(aliases)), 0);
  EXPECT_EQ(waitTask(f.repository().applyHostnameAliases({})), 0);
  for (const auto& s : f.all()) {
    EXPECT_EQ(s.domain, s.managed ? QStringLiteral("edge.example.net") : QStringLiteral("vpn.example.com"));
  }
}

// The catalog carries the backend's host names; the bootstrap's aliases must survive every sync,
// or the tunnel's TLS name returns to the blocked one.
TEST(CatalogSync, EverySyncKeepsTheBootstrapAliases) {
  CatalogFixture f(std::map<QString, QString>{{QStringLiteral("vpn.example.com"), QStringLiteral("edge.example.net")}});
  f.answerServers(Json::array({serverJson("a", "10.0.0.1"), serverJson("b", "10.0.0.2", "other.example.com")}));
  // The second round matters because the backend sends the old name again, over a row that already
  // holds the alias.
  for (int sync = 0; sync < 2; ++sync) {
    SCOPED_TRACE(sync);
    waitTask(f.repository().syncFromApi());
    const auto list = f.all();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].domain, QStringLiteral("edge.example.net"));
    // A host without an alias passes through unchanged.
    EXPECT_EQ(list[1].domain, QStringLiteral("other.example.com"));
  }
}

// Counts the run before it suspends, so the test sees a started run at once. The gate is taken by
// value, so the coroutine keeps its own copy even after the test replaces the completer.
QCoro::Task<void> awaitGate(tovrin::Future<void> gate, int* runs) {
  ++*runs;
  co_await gate;
}

// The numbers follow one clock from start to end, so each step depends on the time that the
// earlier ones used up.
TEST(TunnelCatalogRefresher, SyncsOnlyWhileTheTunnelIsUpAndOneAtATime) {
  tovrin::testing::ManualClock clock;
  bool tunnelUp = false;
  int runs = 0;
  std::optional<tovrin::Completer<void>> gate;
  tovrin::TunnelCatalogRefresher refresher(
      [&] {
        // Each run needs a new completer, as one that has completed cannot hold a second run open.
        gate.emplace();
        return awaitGate(gate->future(), &runs);
      },
      [&] { return tunnelUp; }, clock, clock);
  clock.advance(std::chrono::hours(1));
  EXPECT_FALSE(refresher.isRunning());  // idle until the first sync notes itself

  refresher.noteRefreshed();
  clock.advance(std::chrono::hours(3));
  EXPECT_EQ(runs, 0);  // tunnel down: nothing in the background, however long ago the sync was

  tunnelUp = true;
  clock.advance(120s);
  EXPECT_EQ(runs, 1);
  clock.advance(std::chrono::minutes(30));
  EXPECT_EQ(runs, 1);  // ticks while the sync runs start no second one
  // The wait is counted from this failure and not from the start of the run, which lies 30 minutes
  // back. After 480 s it is still too early; another 120 s makes 600 s and the second run starts.
  gate->completeError(std::runtime_error("offline"));  // a failure still counts as the refresh
  clock.advance(480s);
  EXPECT_EQ(runs, 1);
  clock.advance(120s);
  EXPECT_EQ(runs, 2);
  // Ends the second run so that its coroutine is not left suspended.
  gate->complete();
}

TEST(CatalogSync, OptimalServerCacheExpiresAfterSixtySeconds) {
  CatalogFixture f;
  f.backend().on("GET", "/api/v1/servers/optimal",
                 FakeBackend::Answer::json(R"({"data":{"server_id":"s9","selection_source":"load"}})"));
  // Reading the cache does not fetch anything: it stays empty until a refresh is asked for.
  EXPECT_EQ(waitTask(f.repository().getCachedOptimalServer()), std::nullopt);
  waitTask(f.repository().refreshOptimalServerCache());
  EXPECT_EQ(f.backend().requests().size(), 1u);
  EXPECT_EQ(waitTask(f.repository().getCachedOptimalServer())->serverId, QStringLiteral("s9"));

  struct Step {
    std::chrono::seconds advance;
    std::size_t requestsAfter;
  };
  // The steps add up. At 59 s the cached answer still holds and no request is sent; at 59 + 2 = 61
  // s it has expired and the second request goes out, which also renews the cache time.
  for (const Step step : {Step{59s, 1}, Step{2s, 2}}) {
    f.clock().advance(step.advance);
    waitTask(f.repository().refreshOptimalServerCache());
    EXPECT_EQ(f.backend().requests().size(), step.requestsAfter);
  }
  // A cache time in the future counts as expired.
  f.clock().setNow(f.clock().now() - std::chrono::hours(1));
  waitTask(f.repository().refreshOptimalServerCache());
  EXPECT_EQ(f.backend().requests().size(), 3u);

  // The older stored form, the summary itself, has no time and is refreshed by a fresh repository.
  CatalogFixture g;
  // Written straight into the preferences, before the repository has read them.
  g.preferences().setString(QStringLiteral("managed_optimal_server_cache"), QStringLiteral(R"({"server_id":"old"})"));
  g.backend().on("GET", "/api/v1/servers/optimal", FakeBackend::Answer::json(R"({"data":{"server_id":"new"}})"));
  // The entry without a time can still be read, so a caller has an answer until the refresh
  // replaces it.
  EXPECT_EQ(waitTask(g.repository().getCachedOptimalServer())->serverId, QStringLiteral("old"));
  waitTask(g.repository().refreshOptimalServerCache());
  EXPECT_EQ(waitTask(g.repository().getCachedOptimalServer())->serverId, QStringLiteral("new"));
}

TEST(MirrorCatalogStore, ServersKeysAndConfiguration) {
  CatalogFixture f;
  auto& mirror = f.mirror();
  // Keys an older installation kept in the plain file are moved to the encrypted store.
  f.preferences().setString(MirrorCatalog::kKeysKey, QStringLiteral(R"({"paid":"%1","n":5})").arg(keyText(kPaidKey)));
  // The stored object has two entries, but "n" holds a number and is dropped, so one key is left.
  // Reading the keys is also what triggers the move that the next two lines check.
  EXPECT_EQ(waitTask(mirror.keys()).size(), 1u);
  EXPECT_FALSE(f.preferences().contains(MirrorCatalog::kKeysKey));
  EXPECT_TRUE(f.secure().entries.contains(MirrorCatalog::kKeysKey));

  // Stands for a device with no stored logins, so an entry survives only if its own credentials
  // can be opened.
  const auto noLookup = [](const QString&) { return std::optional<MirrorCatalog::Login>(); };
  EXPECT_EQ(waitTask(mirror.servers(noLookup)), std::nullopt);
  remember(f, Instant::fromSeconds(100), Json::array());
  // A remembered document with an empty list gives the same result as no document at all.
  EXPECT_EQ(waitTask(mirror.servers(noLookup)), std::nullopt);

  const QString sealed = tovrin::testsupport::sealMirrorCredentials(kPaidKey, "u", "p");
  Json noHost = mirrorServer("h", "10.0.0.2", sealed);
  noHost["hostname"] = "";
  // Four entries go in and one comes out: "x" is complete, "h" has an empty host name, "y" has no
  // credentials and finds no stored login, and 7 is not an object.
  remember(f, *Instant::parseIso8601(u"2026-03-01T12:00:00+03:00"),
           Json::array({mirrorServer("x", "10.0.0.1", sealed), noHost, mirrorServer("y", "10.0.0.3", std::nullopt), 7}));
  const auto servers = waitTask(mirror.servers(noLookup));
  ASSERT_TRUE(servers);
  ASSERT_EQ(servers->size(), 1u);
  EXPECT_EQ(servers->front().username, QStringLiteral("u"));
  // The offset is taken into account: 12:00 at +03:00 is the same instant as 09:00 UTC.
  EXPECT_EQ(waitTask(mirror.issuedAt()), Instant::parseIso8601(u"2026-03-01T09:00:00Z"));
  EXPECT_EQ(mirror.revision(), 1);

  // The plain preferences file cannot steer the mirror's servers.
  f.preferences().setString(MirrorCatalog::kExtrasKey,
                            QStringLiteral(R"({"version":9,"issued_at":"2030-01-01T00:00:00Z","servers":[]})"));
  // The planted document has a higher version, a later date and an empty list. Had it been read,
  // the result would be empty and not the one server from before.
  EXPECT_EQ(waitTask(mirror.servers(noLookup))->size(), 1u);

  // The issue time is far earlier than that of the document it replaces, and it is still stored:
  // remember itself does not compare dates.
  waitTask(f.mirror().remember(Json{{"android", {{"a", 1}}}}, Instant::fromSeconds(5), Json::array(), 2));
  const auto config = waitTask(mirror.config(QStringLiteral("windows")));
  ASSERT_TRUE(config);
  // Asked for "windows", a configuration that has only an "android" section gives the content of
  // that section.
  EXPECT_EQ(config->config, (Json{{"a", 1}}));
  EXPECT_EQ(config->issuedAt, Instant::fromSeconds(5));
}

}  // namespace
}  // namespace tovrin::catalog_test

namespace tovrin::catalog_test {
namespace {

// Six servers are stored, of which four are managed and available, so the limit of three is what
// cuts the list.
TEST(CatalogSync, ReachabilityNodesAreThreeAvailableManagedServers) {
  CatalogFixture f;
  // Both profiles share one address, but only "p2" names a TLS host. That name must come out as
  // the alternative one, next to the server's own host name.
  const Json alt{{"connection_profiles",
                  Json::array({Json{{"id", "p1"}, {"protocol", "http2"}, {"address", "10.0.0.9:443"}},
                               Json{{"id", "p2"}, {"protocol", "http2"}, {"address", "10.0.0.9:443"}, {"tls_name", "alt.example.com"}}})}};
  f.apply({server("a", "10.0.0.1", alt), server("b", "10.0.0.2", alt), server("c", "10.0.0.3", alt),
           server("d", "10.0.0.4", alt), server("off", "10.0.0.5", {{"is_available", false}})});
  f.addOwn(QStringLiteral("mine"), QStringLiteral("10.9.9.9"));
  const auto nodes = tovrin::testsupport::waitTask(f.repository().reachabilityNodes());
  ASSERT_EQ(nodes.size(), 3u);
  // Which three of the four are chosen is left open. The set proves that they differ, and the last
  // two checks rule out the unavailable server and the user's own.
  QSet<QString> addresses;
  for (const auto& node : nodes) {
    addresses.insert(node.address);
    EXPECT_EQ(node.tlsName, QStringLiteral("vpn.example.com"));
    EXPECT_EQ(node.altTlsName, QStringLiteral("alt.example.com"));
  }
  EXPECT_EQ(addresses.size(), 3);
  EXPECT_FALSE(addresses.contains(QStringLiteral("10.0.0.5")));
  EXPECT_FALSE(addresses.contains(QStringLiteral("10.9.9.9")));
}

}  // namespace
}  // namespace tovrin::catalog_test
