/*
 * Checks how a server list from the catalog is written into the database: the column values, the
 * unique labels, the matching of new entries to existing rows, and the treatment of servers the
 * user added. The tests apply one list after another through the fixture and then read back the
 * rows, the selection and the routing profiles. Row ids are the link between two applies, since
 * the selection refers to them.
 */
#include "catalog_fixture.h"

#include "data/services/catalog/managed_catalog_writer.h"

#include <gtest/gtest.h>

namespace tovrin::catalog_test {
namespace {

using tovrin::ManagedCatalogWriter;
using tovrin::model::Server;

// The pointer leads into the list passed in, so that list must stay alive and unchanged while it
// is used. The result is null when no row has the id.
const Server* byRemote(const QList<Server>& list, const QString& id) {
  for (const auto& s : list) {
    if (s.remoteId == id) return &s;
  }
  return nullptr;
}

TEST(ApplyServers, WritesEveryColumnWithItsOwnRoutingProfile) {
  CatalogFixture f;
  // Most values carry blanks, repeats or empty entries on purpose, so that the checks below show
  // what is cleaned up: protocol, names and rules are trimmed, repeated DNS servers and rules
  // collapse, and an empty rule disappears.
  Json extra{{"upstream_protocol", " QUIC "},
             {"dns_servers", {"1.1.1.1", "1.1.1.1", "9.9.9.9"}},
             {"routing_default_mode", "bypass"},
             {"bypass_rules", {" a.com ", "a.com", ""}},
             {"vpn_rules", {"b.com"}},
             {"is_available", false},
             {"load_score", 0.5},
             {"country", {{"code", "de"}, {"name", " Germany "}, {"flag", "🇩🇪"}, {"city", "  "}}},
             {"connection_profiles", {{{"id", "p1"}, {"protocol", "http2"}, {"address", "10.0.0.9:443"}, {"tls_name", "t.example.com"}}}}};
  f.apply({server("s1", " 10.0.0.1 ", extra)});
  const auto list = f.all();
  ASSERT_EQ(list.size(), 1);
  const Server& s = list.front();
  // The label joins the flag and the trimmed country name.
  EXPECT_EQ(s.name, QStringLiteral("🇩🇪 Germany"));
  EXPECT_EQ(s.countryCode, QStringLiteral("DE"));
  // A city made of blanks counts as missing.
  EXPECT_EQ(s.city, std::nullopt);
  // Unlike the texts around it, the address is stored exactly as received.
  EXPECT_EQ(s.ipAddress, QStringLiteral(" 10.0.0.1 "));
  EXPECT_EQ(s.vpnProtocol, tovrin::model::VpnProtocol::quic);
  EXPECT_EQ(s.dnsServers, (QStringList{QStringLiteral("1.1.1.1"), QStringLiteral("9.9.9.9")}));
  EXPECT_EQ(s.password, QStringLiteral("p-s1"));
  EXPECT_FALSE(s.available);
  EXPECT_TRUE(s.managed);
  EXPECT_EQ(s.loadScore, 0.5);
  EXPECT_FALSE(s.excludedRoutes.isEmpty());  // the default private networks
  EXPECT_EQ(s.connectionProfiles.size(), 1);
  EXPECT_EQ(s.routingProfile.name, QStringLiteral("__managed_server__s1"));
  EXPECT_EQ(s.routingProfile.defaultMode, tovrin::model::RoutingMode::bypass);
  EXPECT_EQ(s.routingProfile.bypassRules, QStringList{QStringLiteral("a.com")});
  EXPECT_EQ(s.routingProfile.vpnRules, QStringList{QStringLiteral("b.com")});
}

TEST(ApplyServers, LabelsAreMadeUnique) {
  const Json de{{"country", {{"name", "Germany"}, {"flag", "🇩🇪"}}}};
  const auto labels = ManagedCatalogWriter::uniqueLabels(
      {server("a", "1", de), server("b", "2", de), server("c", "3", de), server("d", "4", {{"name", "  "}}),
       server("e", "5", {{"country", {{"name", "Chile"}}}})});
  // The first holder of a label keeps it plain and numbering starts at 2 for the next. A blank
  // name with no country falls back to the general label, and a country without a flag gets no
  // leading blank.
  EXPECT_EQ(labels, (QStringList{QStringLiteral("🇩🇪 Germany"), QStringLiteral("🇩🇪 Germany №2"),
                                 QStringLiteral("🇩🇪 Germany №3"), QStringLiteral("Managed server"),
                                 QStringLiteral("Chile")}));
}

TEST(ApplyServers, RowsKeepTheirIdsAndTheSelectionFollows) {
  CatalogFixture f;
  f.apply({server("a", "10.0.0.1"), server("b", "10.0.0.2"), server("c", "10.0.0.3")});
  const auto before = f.all();
  // These are the ids of the rows, kept to compare against after the next apply; they are separate
  // from the catalog's own ids.
  const std::int64_t idA = byRemote(before, QStringLiteral("a"))->id;
  const std::int64_t idB = byRemote(before, QStringLiteral("b"))->id;
  f.select(idB);

  // "a" comes back under a new id at the same address; "c" is gone; "b" moves in the list.
  f.apply({server("b", "10.0.0.2"), server("a2", "10.0.0.1")});
  const auto after = f.all();
  ASSERT_EQ(after.size(), 2);
  // No row has the id "a2", so the entry takes over the row with its address, 10.0.0.1. "b" is
  // found by its id, whatever its place in the list.
  EXPECT_EQ(byRemote(after, QStringLiteral("a2"))->id, idA);
  EXPECT_EQ(byRemote(after, QStringLiteral("b"))->id, idB);
  EXPECT_EQ(f.selectedId(), idB);
  // The row was kept but its profile goes by the remote id, so nothing may remain under the old
  // name.
  EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM routing_profiles WHERE name = '__managed_server__a'")), 0);
  EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM routing_profiles WHERE name = '__managed_server__c'")), 0);

  // The selected managed server becomes unavailable: nothing is selected.
  f.apply({server("b", "10.0.0.2", {{"is_available", false}}), server("a2", "10.0.0.1")});
  EXPECT_EQ(f.selectedId(), std::nullopt);
}

TEST(ApplyServers, OwnServersStayAndKeepTheirSelection) {
  CatalogFixture f;
  const std::int64_t own = f.addOwn(QStringLiteral("mine"), QStringLiteral("10.9.9.9"));
  // A profile of the user's whose name only looks like a catalog one under LIKE.
  f.count(QStringLiteral("SELECT 1"));
  tovrin::testsupport::waitTask(f.database().run<void>([](tovrin::db::SqlConnection& c) {
    // In a LIKE pattern an underscore stands for one arbitrary character. An unescaped
    // "__managed_server__" prefix would therefore match the "xx" here, if case is ignored, and the
    // leading "-" in the next name, and the user's profiles would be deleted with the catalog's.
    c.execute(QStringLiteral("INSERT INTO routing_profiles (name, default_mode) VALUES ('__MANAGED_SERVERxx', 2)"));
    c.execute(QStringLiteral("INSERT INTO routing_profiles (name, default_mode) VALUES ('-_managed_server__x', 2)"));
  }));
  f.apply({server("a", "10.0.0.1")});
  f.select(own);
  // An empty catalog removes the managed rows and leaves the user's server and its selection.
  f.apply({});
  const auto list = f.all();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list.front().id, own);
  EXPECT_EQ(f.selectedId(), own);
  // Just the two profiles inserted above are left; the one for "a" went with its server.
  EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM routing_profiles WHERE name LIKE '%managed%'")), 2);
  EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM dns_servers")), 0);
}

TEST(ApplyServers, HostileCatalogsNeverBreakTheStore) {
  struct Case {
    const char* name;
    std::vector<ManagedServer> list;
    int rows;
  };
  std::vector<ManagedServer> thousand;
  // With 250 addresses per block, the last part stays below 250 and no two entries share an
  // address: number 999 becomes 10.1.3.249.
  for (int i = 0; i < 1000; ++i) thousand.push_back(server("id" + std::to_string(i), "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)));
  const Case cases[] = {
      {"duplicate ids: the first wins", {server("x", "10.0.0.1"), server("x", "10.0.0.2")}, 1},
      {"duplicate addresses: one row each", {server("x", "10.0.0.1"), server("y", "10.0.0.1")}, 2},
      {"duplicate DNS entries", {server("x", "10.0.0.1", {{"dns_servers", {"8.8.8.8", "8.8.8.8"}}})}, 1},
      {"a server claiming another's row by address",
       {server("b", "10.0.0.1"), server("a", "10.0.0.2")}, 2},
      {"1000 servers", thousand, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    f.apply({server("a", "10.0.0.1"), server("b", "10.0.0.2")});
    const auto before = f.all();
    f.apply(c.list);
    const auto after = f.all();
    EXPECT_EQ(after.size(), c.rows);
    QSet<QString> remoteIds;
    for (const auto& s : after) remoteIds.insert(*s.remoteId);
    EXPECT_EQ(remoteIds.size(), c.rows);
    // The underscores are escaped so that they match literally. There must be one profile per row,
    // with none left over from the first catalog.
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM routing_profiles WHERE name LIKE '\\_\\_managed%' ESCAPE '\\'")),
              c.rows);
  }
  // The first of two same-id entries is the one written.
  CatalogFixture f;
  f.apply({server("x", "10.0.0.1"), server("x", "10.0.0.2")});
  EXPECT_EQ(f.all().front().ipAddress, QStringLiteral("10.0.0.1"));
}

TEST(ApplyServers, AFailedWriteLeavesThePreviousCatalog) {
  CatalogFixture f;
  f.apply({server("a", "10.0.0.1"), server("b", "10.0.0.2")});
  // One of the user's servers holds a remote id the new list uses: the unique key refuses it.
  f.addOwn(QStringLiteral("preset"), QStringLiteral("10.5.5.5"), QStringLiteral("taken"));
  // Taken after the user's server is added, so the comparison below covers that row as well.
  const auto before = f.all();
  // "c" is acceptable and comes before the entry that clashes, so a write that was not undone as a
  // whole could leave it behind.
  EXPECT_ANY_THROW(f.apply({server("c", "10.0.0.3"), server("taken", "10.0.0.4")}));
  EXPECT_EQ(f.all(), before);
}

}  // namespace
}  // namespace tovrin::catalog_test
