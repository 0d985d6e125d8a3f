/*
 * Writes stores as older versions would have left them, opens them through the database object and
 * checks that the upgrade ends at the same schema as a new store with the old data intact. The
 * column tables and writeStoreAt build the old file over a plain connection, which has to be
 * closed before the store starts on it. The upgrade runs as part of the opening, so openStore is
 * the step that triggers it and the one that throws if it fails.
 */
#include <gtest/gtest.h>

#include "datastore_fixture.h"

using namespace tovrin::db;
using namespace tovrin::datastore_test;

namespace {

// A column of an older store and the version that brought it.
struct OldColumn {
  // SQL text placed unchanged into CREATE TABLE, so it carries type, constraints and default.
  const char* definition;
  int since;
};

// Filtering by version gives the table of that time: version 1 keeps the nine columns marked 1,
// and version 14 keeps all 23. A new server column needs an entry here with its version, or the
// old stores built from this list would be wrong.
const OldColumn kServerColumns[] = {
    {"id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL", 1},
    {"remote_id TEXT UNIQUE", 2},
    {"ip_address TEXT NOT NULL", 1},
    {"name TEXT NOT NULL", 1},
    {"city TEXT", 4},
    {"country_code TEXT", 14},
    {"connection_profiles_json TEXT NOT NULL DEFAULT '[]'", 14},
    {"domain TEXT NOT NULL", 1},
    {"login TEXT NOT NULL", 1},
    {"password TEXT NOT NULL", 1},
    {"vpn_protocol_id INTEGER NOT NULL", 1},
    {"routing_profile_id INTEGER NOT NULL", 1},
    {"excluded_routes_json TEXT NOT NULL DEFAULT '[]'", 6},
    {"available INTEGER NOT NULL DEFAULT TRUE", 3},
    {"managed INTEGER NOT NULL DEFAULT FALSE", 2},
    {"managed_order INTEGER NOT NULL DEFAULT 0", 12},
    {"load_score REAL", 11},
    {"load_level TEXT NOT NULL DEFAULT 'unknown'", 11},
    {"load_cpu_pct REAL", 11},
    {"load_ram_pct REAL", 11},
    {"load_network_pct REAL", 11},
    {"load_sampled_at TEXT", 11},
    {"selected INTEGER NOT NULL DEFAULT FALSE", 1},
};

// Eight columns date from version 7, when the table came in; versions 8, 9 and 13 each bring one
// more.
const OldColumn kSettingsColumns[] = {
    {"id INTEGER NOT NULL PRIMARY KEY", 7},
    {"routing_default_mode INTEGER NOT NULL", 7},
    {"bypass_rules_json TEXT NOT NULL DEFAULT '[]'", 7},
    {"vpn_rules_json TEXT NOT NULL DEFAULT '[]'", 7},
    {"excluded_routes_json TEXT NOT NULL DEFAULT '[]'", 7},
    {"expert_mode_enabled INTEGER NOT NULL DEFAULT FALSE", 8},
    {"android_per_app_customized INTEGER NOT NULL DEFAULT FALSE", 9},
    {"android_per_app_mode TEXT NOT NULL DEFAULT 'off'", 7},
    {"allowed_packages_json TEXT NOT NULL DEFAULT '[]'", 7},
    {"disallowed_packages_json TEXT NOT NULL DEFAULT '[]'", 7},
    {"android_auto_disallowed_packages_json TEXT NOT NULL DEFAULT '[]'", 13},
};

// Keeps the columns whose version is not above the one asked for, in list order, over the
// half-open range from begin to end. constraints is dereferenced at once, so it must not be null.
QString tableAt(const char* name, const OldColumn* begin, const OldColumn* end, int version, const char* constraints) {
  QStringList parts;
  for (auto it = begin; it != end; ++it) {
    if (it->since <= version) parts << QString::fromUtf8(it->definition);
  }
  if (*constraints) parts << QString::fromUtf8(constraints);
  return QStringLiteral("CREATE TABLE %1 (%2)").arg(QString::fromUtf8(name), parts.join(QStringLiteral(", ")));
}

// The schema of a store written at `version`, with a little data, built from SQL.
void writeStoreAt(SqlConnection& c, int version) {
  c.execute(QStringLiteral("CREATE TABLE routing_modes (id INTEGER PRIMARY KEY NOT NULL)"));
  c.execute(QStringLiteral("CREATE TABLE routing_profiles (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, name TEXT NOT "
                           "NULL UNIQUE, default_mode INTEGER NOT NULL)"));
  c.execute(QStringLiteral("CREATE TABLE profile_rules (profile_id INTEGER NOT NULL, data TEXT NOT NULL, mode INTEGER "
                           "NOT NULL, PRIMARY KEY(profile_id, data, mode))"));
  c.execute(QStringLiteral("CREATE TABLE protocols (id INTEGER PRIMARY KEY NOT NULL)"));
  c.execute(tableAt("servers", std::begin(kServerColumns), std::end(kServerColumns), version, ""));
  c.execute(QStringLiteral("CREATE TABLE dns_servers (server_id INTEGER NOT NULL, data TEXT NOT NULL, "
                           "PRIMARY KEY(server_id, data))"));
  // Mode 1 and "example.org" differ from the values of a new store, 2 and "ru", so a settings row
  // that was overwritten by the upgrade would show.
  if (version >= 7) {
    c.execute(tableAt("device_vpn_settings", std::begin(kSettingsColumns), std::end(kSettingsColumns), version, ""));
    c.execute(QStringLiteral("INSERT INTO device_vpn_settings (id, routing_default_mode, bypass_rules_json) "
                             "VALUES (1, 1, '[\"example.org\"]')"));
  }
  c.execute(QStringLiteral("CREATE TABLE excluded_routes (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, value TEXT NOT NULL)"));
  c.execute(QStringLiteral("CREATE TABLE vpn_requests (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, zoned_date_time "
                           "TEXT NOT NULL, protocol_name TEXT NOT NULL, decision INTEGER NOT NULL, source_ip_address "
                           "TEXT NOT NULL, destination_ip_address TEXT NOT NULL, source_port TEXT, destination_port "
                           "TEXT, domain TEXT)"));
  c.execute(QStringLiteral("INSERT INTO routing_modes VALUES (1), (2)"));
  // The third protocol is left out on purpose, so that the opening has a reference row to add.
  c.execute(QStringLiteral("INSERT INTO protocols VALUES (1), (2)"));
  c.execute(QStringLiteral("INSERT INTO routing_profiles (id, name, default_mode) VALUES (0, 'Default profile', 2)"));
  for (int i = 0; i < 3; ++i) {
    c.execute(QStringLiteral("INSERT INTO servers (ip_address, name, domain, login, password, vpn_protocol_id, "
                             "routing_profile_id) VALUES ('10.0.0.%1', 's%1', 'd', 'l', 'p', 1, 0)")
                  .arg(i));
  }
  // The managed column does not exist in version 1. Rows 2 and 3 become managed and row 1 does
  // not, which the managed_order sums of the tests rely on.
  if (version >= 2) c.execute(QStringLiteral("UPDATE servers SET managed = 1 WHERE id IN (2, 3)"));
  c.execute(QStringLiteral("INSERT INTO dns_servers VALUES (1, '1.1.1.1')"));
  c.execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

}  // namespace

TEST(Migration, EveryOlderStoreUpgradesToTheFreshSchema) {
  StoreFixture fresh;
  {
    // The new store is opened once and closed, then read through a connection that serves as the
    // reference for each version below.
    auto db = fresh.start();
    openStore(*db);
  }
  auto freshConnection = fresh.raw();
  const QStringList tables = {"routing_modes", "routing_profiles", "profile_rules", "protocols", "servers",
                              "dns_servers", "device_vpn_settings", "excluded_routes", "vpn_requests"};

  // 14 is the current version and needs no upgrade. 15 stands for a file of a newer version: it
  // too must open, end at 14 and have the index that writeStoreAt left out.
  for (int version : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15}) {
    SCOPED_TRACE("version " + std::to_string(version));
    StoreFixture store;
    // The temporary connection lives until the end of this statement, so the file is closed again
    // before the store opens it.
    writeStoreAt(*store.raw(), version);
    {
      auto db = store.start();
      openStore(*db);
    }
    auto c = store.raw();
    EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA user_version")), 14);
    EXPECT_EQ(entities(*c), entities(*freshConnection));
    for (const auto& table : tables) EXPECT_EQ(columns(*c, table), columns(*freshConnection, table)) << table.toStdString();
    // SQLite cannot add a UNIQUE column with ALTER TABLE, so a version 1 store gets the rule from
    // a separate index. entities() hides that index, hence the check here.
    EXPECT_TRUE(hasUniqueIndexOn(*c, QStringLiteral("servers"), QStringLiteral("remote_id")));

    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT COUNT(*) FROM protocols")), 3);
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT COUNT(*) FROM routing_modes")), 2);
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT COUNT(*) FROM vpn_requests")), 0) << "samples only in a new store";
    // Versions 1 and 2 have no such column; the three old servers must take the default TRUE when
    // it is added.
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT COUNT(*) FROM servers WHERE available = 1")), 3);
    // From version 2 to 11 the upgrade adds managed_order and fills it with the id of each managed
    // row, which gives 0 + 2 + 3 = 5. Version 1 has no managed rows, and from 12 on the column
    // already exists with its default 0, so the sum stays 0.
    const std::int64_t expectedOrder = version >= 2 && version < 12 ? 5 : 0;  // ids 2 + 3 of the managed rows
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT SUM(managed_order) FROM servers")), expectedOrder);
    const auto settings = c->select(QStringLiteral("SELECT * FROM device_vpn_settings"));
    ASSERT_EQ(settings.size(), 1u);
    const auto row = DeviceVpnSettings().map(settings.front());
    // Settings already present are kept, and columns added later start at their defaults; below
    // version 7 the row is written by the upgrade with the values of a new store.
    if (version >= 7) {
      EXPECT_EQ(row.routingDefaultMode, 1) << "existing settings stay";
      EXPECT_EQ(row.bypassRulesJson, QStringLiteral("[\"example.org\"]"));
      EXPECT_FALSE(row.expertModeEnabled);
      EXPECT_EQ(row.androidAutoDisallowedPackagesJson, QStringLiteral("[]"));
    } else {
      EXPECT_EQ(row.routingDefaultMode, 2);
      EXPECT_EQ(row.bypassRulesJson, QStringLiteral("[\"ru\"]"));
    }
  }
}

TEST(Migration, LegacyExcludedRoutesMoveIntoTheSettings) {
  struct Case {
    const char* name;
    QStringList legacy;
    QString expected;
  };
  // In the first case the padded route becomes equal to the first after trimming and the blank one
  // is dropped, so three rows give one entry. With no old routes the seven defaults are used.
  const Case cases[] = {
      {"one route, repeated and padded", {"10.1.0.0/16", "  10.1.0.0/16 ", ""}, R"(["10.1.0.0/16"])"},
      {"nothing stored",
       {},
       R"(["10.0.0.0/8","100.64.0.0/10","169.254.0.0/16","172.16.0.0/12","192.0.0.0/24","192.168.0.0/16","255.255.255.255/32"])"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    StoreFixture store;
    {
      auto c = store.raw();
      // Version 6 is the last one written without a settings table, so the upgrade has to create
      // the row that receives the routes.
      writeStoreAt(*c, 6);
      for (const auto& route : tc.legacy) c->execute(QStringLiteral("INSERT INTO excluded_routes (value) VALUES (?)"), {route});
    }
    auto db = store.start();
    openStore(*db);
    auto c = store.raw();
    EXPECT_EQ(c->select(QStringLiteral("SELECT excluded_routes_json FROM device_vpn_settings WHERE id = 1"))
                  .front()
                  .text(QStringLiteral("excluded_routes_json")),
              tc.expected);
  }
}

// A store below version 7 may already hold the settings table in its early form: the later
// columns come first, then the settings row can be written.
TEST(Migration, EarlySettingsTableOfAnOldStoreGainsItsLaterColumnsBeforeTheRowIsWritten) {
  StoreFixture fresh;
  {
    auto db = fresh.start();
    openStore(*db);
  }
  auto freshConnection = fresh.raw();
  for (const bool withRow : {false, true}) {
    for (int version : {5, 6}) {
      SCOPED_TRACE("version " + std::to_string(version) + (withRow ? " with a row" : " without a row"));
      StoreFixture store;
      {
        auto c = store.raw();
        writeStoreAt(*c, version);
        // Passes 7 although the store is at 5 or 6: that yields the first form of the table,
        // without the three columns of versions 8, 9 and 13.
        c->execute(tableAt("device_vpn_settings", std::begin(kSettingsColumns), std::end(kSettingsColumns), 7, ""));
        if (withRow)
          c->execute(QStringLiteral("INSERT INTO device_vpn_settings (id, routing_default_mode) VALUES (1, 1)"));
        c->execute(QStringLiteral("INSERT INTO excluded_routes (value) VALUES ('10.9.0.0/16')"));
      }
      {
        auto db = store.start();
        ASSERT_NO_THROW(openStore(*db));
      }
      auto c = store.raw();
      EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA user_version")), 14);
      EXPECT_EQ(columns(*c, QStringLiteral("device_vpn_settings")),
                columns(*freshConnection, QStringLiteral("device_vpn_settings")));
      const auto row = DeviceVpnSettings().map(c->select(QStringLiteral("SELECT * FROM device_vpn_settings")).front());
      // An existing row wins: it keeps mode 1 and its empty route list, and the old route is not
      // merged into it. Without a row, a new one is written with mode 2 and the old route.
      EXPECT_EQ(row.routingDefaultMode, withRow ? 1 : 2);
      EXPECT_EQ(row.excludedRoutesJson, withRow ? QStringLiteral("[]") : QStringLiteral(R"(["10.9.0.0/16"])"));
    }
  }
}

TEST(Migration, SeveralSelectedServersKeepOnlyTheLowestId) {
  StoreFixture store;
  {
    auto c = store.raw();
    // The old file has no index on selected, so two selected rows can be written. A unique index
    // cannot be built over them, so the upgrade must first clear all but the lowest id, here 2.
    writeStoreAt(*c, 13);
    c->execute(QStringLiteral("UPDATE servers SET selected = 1 WHERE id IN (2, 3)"));
  }
  auto db = store.start();
  openStore(*db);
  auto c = store.raw();
  EXPECT_EQ(scalar(*c, QStringLiteral("SELECT COUNT(*) FROM servers WHERE selected = 1")), 1);
  EXPECT_EQ(scalar(*c, QStringLiteral("SELECT id FROM servers WHERE selected = 1")), 2);
}

TEST(Migration, FailedUpgradeLeavesTheStoreAsItWasAndTheNextStartFinishesIt) {
  StoreFixture store;
  {
    auto c = store.raw();
    // Version 11 is the last one before managed_order, so the upgrade adds the column and then
    // updates the managed servers. Adding a column fires no trigger; the update does, and so fails
    // with the schema already half changed.
    writeStoreAt(*c, 11);
    // Stands in for a fault in the middle of the upgrade: the managed-order update fails.
    c->execute(QStringLiteral("CREATE TRIGGER stop_upgrade BEFORE UPDATE ON servers BEGIN SELECT RAISE(ABORT, "
                              "'injected fault'); END"));
  }
  {
    auto db = store.start();
    EXPECT_THROW(openStore(*db), DatabaseOpenException);
    // A second attempt on the same object must fail as well and not carry on with a store that was
    // never upgraded.
    EXPECT_THROW(openStore(*db), DatabaseOpenException);
  }
  {
    auto c = store.raw();
    // Version number and columns are all back at 11, including managed_order, which had been added
    // before the fault. This requires the schema changes and the version number to be rolled back
    // together.
    EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA user_version")), 11);
    EXPECT_EQ(columns(*c, QStringLiteral("servers")).count(QStringLiteral("managed_order")), 0u);
    EXPECT_EQ(columns(*c, QStringLiteral("device_vpn_settings")).count(QStringLiteral("android_auto_disallowed_packages_json")), 0u);
    // With the trigger gone, a new start repeats the whole upgrade from version 11 and reaches the
    // sum of 2 + 3 for the managed rows.
    c->execute(QStringLiteral("DROP TRIGGER stop_upgrade"));
  }
  auto db = store.start();
  openStore(*db);
  auto c = store.raw();
  EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA user_version")), 14);
  EXPECT_EQ(scalar(*c, QStringLiteral("SELECT SUM(managed_order) FROM servers")), 5);
}
