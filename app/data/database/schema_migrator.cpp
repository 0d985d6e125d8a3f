/*
 * Takes a store of whatever schema version to the current one and fills in the rows the
 * application expects. open() reads the version mark and picks create() for an unmarked store or
 * upgrade() for a differing one, then checks the reference rows and writes the new mark. Table and
 * column definitions come from the descriptors of AppDatabase, so upgraded and new tables share
 * them. Reference rows are inserted with orIgnore, so the first call to write a row decides its
 * contents, and the order of the steps matters.
 */
#include "data/database/schema_migrator.h"

#include <QDateTime>
#include <chrono>
#include <nlohmann/json.hpp>

#include "common/utils/split_tunneling_utils.h"
#include "data/database/app_database.h"
#include "data/database/json_lists.h"
#include "data/model/local_vpn_settings.h"
#include "data/model/routing_mode.h"

namespace tovrin::db {
namespace {

using std::chrono::seconds;

constexpr std::int64_t kDefaultProfileId = 0;
const QString kDefaultProfileName = QStringLiteral("Default profile");
// Plain column and a unique index: ALTER TABLE cannot add a UNIQUE column.
const QString kRemoteIdIndex =
    QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_servers_remote_id ON servers (remote_id)");
// A store may hold several selected rows from before the index existed; keep the lowest id.
const QString kKeepOneSelected = QStringLiteral(
    "UPDATE servers SET selected = 0 WHERE selected = 1 AND id <> (SELECT MIN(id) FROM servers WHERE selected = 1)");

// Columns of the settings table that versions after its creation added.
const QStringList kLaterSettingsColumns = {QStringLiteral("expert_mode_enabled"),
                                           QStringLiteral("android_per_app_customized"),
                                           QStringLiteral("android_auto_disallowed_packages_json")};

// Local date and time plus `offset`, ISO 8601 with milliseconds (and microseconds when they are
// not zero), no zone.
QString sampleTime(std::chrono::system_clock::time_point now, seconds offset) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>((now + offset).time_since_epoch()).count();
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime);
  QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  const int extraMicros = static_cast<int>(((micros % 1000) + 1000) % 1000);
  // The milliseconds are already in the text, so only the last three digits are added, padded with
  // zeros. A fraction of 123045 microseconds gives .123 and then 045, so .123045; without the
  // padding it would read .12345.
  if (extraMicros != 0) text += QStringLiteral("%1").arg(extraMicros, 3, 10, QLatin1Char('0'));
  return text;
}

void run(SqlConnection& c, const Statement& st) { c.execute(st.sql, st.params); }

}  // namespace

void SchemaMigrator::open(SqlConnection& c) const {
  // Set first, so that the statements after it, the journal switch included, wait up to five
  // seconds for another connection's lock instead of failing at once.
  c.execute(QStringLiteral("PRAGMA busy_timeout = 5000;"));
  // SQLite cannot switch to or from WAL inside a transaction, so this has to come before the one
  // below.
  c.execute(QStringLiteral("PRAGMA journal_mode = WAL;"));
  c.transaction([&] {
    const auto version = c.select(QStringLiteral("PRAGMA user_version;"));
    const int from = version.empty() ? 0 : static_cast<int>(version.front().integer(QStringLiteral("user_version")));
    // SQLite reports user_version 0 for a file that never had it set, so 0 stands for a new store.
    if (from == 0) {
      create(c);
    } else if (from != kSchemaVersion) {
      upgrade(c, from);
    }
    // Runs on a store that is already current too, so reference rows that have gone missing return
    // at the next opening.
    ensureReferenceData(c, SplitTunnelingUtils::defaultExcludedRoutes());
    // The literal has to change together with kSchemaVersion. If the constant alone went to 15,
    // the store would stay marked 14 and be upgraded again at each opening.
    if (from != kSchemaVersion) c.execute(QStringLiteral("PRAGMA user_version = 14;"));
  });
}

void SchemaMigrator::create(SqlConnection& c) const {
  c.execute(db_.routingModes().createStatement());
  c.execute(db_.routingProfiles().createStatement());
  c.execute(db_.profileRules().createStatement());
  c.execute(db_.protocols().createStatement());
  c.execute(db_.servers().createStatement());
  c.execute(db_.dnsServers().createStatement());
  c.execute(db_.idxOneSelectedServer().createStatement);
  c.execute(db_.deviceVpnSettings().createStatement());
  c.execute(db_.excludedRoutes().createStatement());
  c.execute(db_.vpnRequests().createStatement());
  ensureReferenceData(c, SplitTunnelingUtils::defaultExcludedRoutes());
  insertSampleRequests(c);
}

// The checks are independent, not alternatives, so a store passes through each step above its
// version: from 11 it runs the blocks for 12, 13 and 14. A store with a higher mark than the
// current one skips them all and gets only the index and the reference rows.
void SchemaMigrator::upgrade(SqlConnection& c, int from) const {
  const Servers& servers = db_.servers();
  const DeviceVpnSettings& settings = db_.deviceVpnSettings();
  if (from < 2) {
    addRemoteIdIfMissing(c);
    addColumnIfMissing(c, servers, QStringLiteral("managed"));
  }
  if (from < 3) addColumnIfMissing(c, servers, QStringLiteral("available"));
  if (from < 4) addColumnIfMissing(c, servers, QStringLiteral("city"));
  if (from < 5) run(c, insertStatement(db_.protocols(), ProtocolsCompanion::insert(3).toColumns(),
                                       InsertMode::upsertOnPrimaryKey));
  if (from < 6) addColumnIfMissing(c, servers, QStringLiteral("excluded_routes_json"));
  if (from < 7) moveLegacyExcludedRoutes(c);
  // A store from before version 7 already got this column in moveLegacyExcludedRoutes(), as did
  // the two other later settings columns; the check for an existing column makes the repeat
  // harmless.
  if (from < 8) addColumnIfMissing(c, settings, QStringLiteral("expert_mode_enabled"));
  if (from < 9) addColumnIfMissing(c, settings, QStringLiteral("android_per_app_customized"));
  if (from < 11) {
    for (const char* column :
         {"load_score", "load_level", "load_cpu_pct", "load_ram_pct", "load_network_pct", "load_sampled_at"}) {
      addColumnIfMissing(c, servers, QString::fromUtf8(column));
    }
  }
  if (from < 12) {
    addColumnIfMissing(c, servers, QStringLiteral("managed_order"));
    // Gives managed servers a starting order by id, so ids 4 and 9 get orders 4 and 9. It relies
    // on the managed column added in the first step, and stores from version 12 on skip it and
    // keep their order.
    c.execute(QStringLiteral("UPDATE servers SET managed_order = id WHERE managed = 1"));
  }
  if (from < 13) addColumnIfMissing(c, settings, QStringLiteral("android_auto_disallowed_packages_json"));
  if (from < 14) {
    addColumnIfMissing(c, servers, QStringLiteral("country_code"));
    addColumnIfMissing(c, servers, QStringLiteral("connection_profiles_json"));
  }
  createSelectedIndex(c);
  ensureReferenceData(c, SplitTunnelingUtils::defaultExcludedRoutes());
}

// The routes given here matter only when the settings row is really inserted; a row already there
// under the same key keeps its own.
void SchemaMigrator::ensureReferenceData(SqlConnection& c, const QStringList& excludedRoutes) const {
  for (auto mode : model::kAllRoutingModes) {
    run(c, insertStatement(db_.routingModes(), RoutingModesCompanion::insert(model::routingModeId(mode)).toColumns(),
                           InsertMode::orIgnore));
  }
  for (std::int64_t id : {1, 2, 3}) {
    run(c, insertStatement(db_.protocols(), ProtocolsCompanion::insert(id).toColumns(), InsertMode::orIgnore));
  }
  // The id is given explicitly, so a repeated call names the same profile instead of asking for a
  // new one.
  run(c, insertStatement(db_.routingProfiles(),
                         RoutingProfilesCompanion::insert(kDefaultProfileName,
                                                          model::routingModeId(model::RoutingMode::vpn),
                                                          kDefaultProfileId)
                             .toColumns(),
                         InsertMode::orIgnore));

  const model::LocalVpnSettings defaults;
  auto row = DeviceVpnSettingsCompanion::insert(model::routingModeId(defaults.routingDefaultMode));
  row.bypassRulesJson = encodeTextList(defaults.bypassRules);
  row.vpnRulesJson = encodeTextList(defaults.vpnRules);
  row.excludedRoutesJson = encodeTextList(excludedRoutes);
  row.expertModeEnabled = defaults.expertModeEnabled;
  row.androidPerAppCustomized = defaults.androidPerAppCustomized;
  row.androidPerAppMode = model::androidPerAppModeWireValue(defaults.perAppMode);
  row.allowedPackagesJson = encodeTextList(defaults.allowedPackages);
  row.disallowedPackagesJson = encodeTextList(defaults.disallowedPackages);
  row.androidAutoDisallowedPackagesJson = encodeTextList(defaults.androidAutoDisallowedPackages);
  run(c, insertStatement(db_.deviceVpnSettings(), row.toColumns(), InsertMode::orIgnore));
}

bool SchemaMigrator::tableHasColumn(SqlConnection& c, const QString& table, const QString& column) const {
  // PRAGMA arguments cannot be bound; `table` is always a descriptor's constant name.
  for (const auto& row : c.select(QStringLiteral("PRAGMA table_info(") + table + u')')) {
    if (row.text(QStringLiteral("name")) == column) return true;
  }
  // A table that does not exist ends here as well, because table_info returns no rows for it. That
  // is why tableExists() is a separate question.
  return false;
}

bool SchemaMigrator::tableExists(SqlConnection& c, const QString& table) const {
  return !c.select(QStringLiteral("SELECT 1 AS found FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1"),
                   {table})
              .empty();
}

void SchemaMigrator::addColumnIfMissing(SqlConnection& c, const TableInfo& table, const QString& column) const {
  if (tableHasColumn(c, table.actualTableName(), column)) return;
  const ColumnInfo* info = table.column(column);
  // The descriptor must know the column, since its definition is used below. Throwing here rolls
  // back the whole migration.
  if (!info) throw SqlException(0, QStringLiteral("%1 has no column %2").arg(table.actualTableName(), column));
  // SQLite refuses to add a NOT NULL column without a non-null default, or a primary key column,
  // so a definition used here must be neither.
  c.execute(QStringLiteral("ALTER TABLE ") + table.actualTableName() + QStringLiteral(" ADD COLUMN ") +
            info->definition() + u';');
}

void SchemaMigrator::addRemoteIdIfMissing(SqlConnection& c) const {
  if (tableHasColumn(c, QStringLiteral("servers"), QStringLiteral("remote_id"))) return;
  c.execute(QStringLiteral("ALTER TABLE servers ADD COLUMN remote_id TEXT;"));
  // Rows that existed before have a null remote_id. SQLite treats nulls as distinct in a unique
  // index, so any number of them can stay.
  c.execute(kRemoteIdIndex);
}

// Carries the routes of the old excluded_routes table into the settings row. The old rows are read
// but not deleted.
void SchemaMigrator::moveLegacyExcludedRoutes(SqlConnection& c) const {
  QStringList legacy;
  for (const auto& row : c.select(QStringLiteral("SELECT value FROM excluded_routes"))) {
    legacy << row.optionalText(QStringLiteral("value")).value_or(QString());
  }
  const DeviceVpnSettings& settings = db_.deviceVpnSettings();
  if (!tableExists(c, settings.actualTableName())) {
    c.execute(settings.createStatement());
  } else {
    // A table of an early form lacks the columns of later versions; the row written below has
    // them all, so they come first.
    for (const QString& column : kLaterSettingsColumns) addColumnIfMissing(c, settings, column);
  }
  // Has to come before the calls that pass the default routes: once this row is in, their insert
  // is ignored and the user's routes stay.
  ensureReferenceData(c, SplitTunnelingUtils::resolveExcludedRoutes(legacy));
}

void SchemaMigrator::createSelectedIndex(SqlConnection& c) const {
  // Must run before the index is created, which would fail on two selected rows. With ids 3, 5 and
  // 8 selected, only 3 stays so; unselected rows are outside the partial index and may be many.
  c.execute(kKeepOneSelected);
  c.execute(db_.idxOneSelectedServer().createStatement);
}

void SchemaMigrator::insertSampleRequests(SqlConnection& c) const {
  if (!c.select(QStringLiteral("SELECT 1 FROM vpn_requests LIMIT 1")).empty()) return;
  struct Sample {
    std::int64_t decision;
    const char* destination;
    const char* protocol;
    const char* source;
    seconds offset;
  };
  const Sample samples[] = {
      {1, "192.168.0.1", "UDP", "192.168.0.1", seconds(1)},
      {2, "192.168.0.2", "UDP", "192.168.0.1", seconds(2)},
      {1, "192.168.0.3", "TCP", "192.168.0.1", seconds(3)},
      {2, "192.168.0.1", "TCP", "192.168.0.4", seconds(4)},
  };
  // One clock reading serves all samples, so their times lie exactly one second apart, from one to
  // four seconds after it.
  const auto now = std::chrono::system_clock::now();
  for (const auto& s : samples) {
    const auto row = VpnRequestsCompanion::insert(sampleTime(now, s.offset), QString::fromUtf8(s.protocol), s.decision,
                                                  QString::fromUtf8(s.source), QString::fromUtf8(s.destination));
    run(c, insertStatement(db_.vpnRequests(), row.toColumns()));
  }
}

}  // namespace tovrin::db
