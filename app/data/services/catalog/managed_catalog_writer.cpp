/*
 * Brings the managed rows of the local server table in line with a list of servers from the
 * catalog. Stored rows are matched by remote id, then by address, and rewritten in place;
 * unmatched entries are inserted, and managed rows that no entry claimed are deleted. Each server
 * gets its own routing profile, and profiles left without a server go afterwards. The selection is
 * remembered before the first write and restored at the end. No transaction is opened here, so
 * whether the statements land together is up to the caller.
 */
#include "data/services/catalog/managed_catalog_writer.h"

#include "common/text/text.h"
#include "common/utils/split_tunneling_utils.h"
#include "data/database/app_database.h"
#include "data/database/json_lists.h"
#include "data/database/server_password_protector.h"
#include "data/model/routing_mode.h"
#include "data/model/vpn_protocol.h"

#include <QHash>
#include <QSet>

namespace tovrin {

namespace {

// The ascending id matters to the lookup maps in apply: when two rows share a remote id or an
// address, the later insert replaces the earlier, so the highest id wins.
const QString kSelectManaged = QStringLiteral("SELECT * FROM servers WHERE managed = 1 ORDER BY id ASC");
const QString kSelectSelected = QStringLiteral("SELECT * FROM servers WHERE selected = 1 ORDER BY id ASC LIMIT 1");
const QString kFindProfile = QStringLiteral("SELECT id FROM routing_profiles WHERE name = ?");
const QString kUpdateProfileMode = QStringLiteral("UPDATE routing_profiles SET default_mode = ? WHERE id = ?");
const QString kDeleteRules = QStringLiteral("DELETE FROM profile_rules WHERE profile_id = ?");
const QString kDeleteDns = QStringLiteral("DELETE FROM dns_servers WHERE server_id = ?");
const QString kDeleteServer = QStringLiteral("DELETE FROM servers WHERE id = ?");
const QString kDeleteProfile = QStringLiteral("DELETE FROM routing_profiles WHERE id = ?");
const QString kProfileNames = QStringLiteral("SELECT id, name FROM routing_profiles");
const QString kUsedProfiles = QStringLiteral("SELECT DISTINCT routing_profile_id FROM servers");
const QString kClearSelection = QStringLiteral("UPDATE servers SET selected = 0 WHERE selected = 1");
const QString kSelect = QStringLiteral("UPDATE servers SET selected = 1 WHERE id = ?");
// Several rows may match after a hostile list; the catalog's own order decides.
const QString kFindManagedByRemoteId = QStringLiteral(
    "SELECT id FROM servers WHERE managed = 1 AND available = 1 AND remote_id = ? "
    "ORDER BY managed_order ASC, id ASC LIMIT 1");
const QString kFindManagedByAddress = QStringLiteral(
    "SELECT id FROM servers WHERE managed = 1 AND available = 1 AND ip_address = ? "
    "ORDER BY managed_order ASC, id ASC LIMIT 1");
// Restricted to rows that are not managed, which the sync neither rewrites nor deletes, so their
// row id is still good afterwards.
const QString kFindOwn = QStringLiteral("SELECT id FROM servers WHERE id = ? AND managed = 0 AND available = 1");

// A column holding another type throws instead of passing for some id, since the result goes on to
// pick rows for update and deletion.
std::int64_t intAt(const db::SqlRow& row, int column) {
  const auto* value = std::get_if<std::int64_t>(&row.at(column));
  if (!value) throw db::StateException("Unexpected column type");
  return *value;
}

// The query must give the id as its first column. No match is an ordinary outcome and gives
// nothing; only a wrong type throws.
std::optional<std::int64_t> firstId(db::SqlConnection& c, const QString& sql, const db::SqlParams& params) {
  const auto rows = c.select(sql, params);
  if (rows.empty()) return std::nullopt;
  return intAt(rows.front(), 0);
}

// Starts from an explicit array, so an empty list is stored as an empty array and not as null.
QString jsonArrayText(const std::vector<Json>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(item);
  return QString::fromStdString(json::dump(array));
}

// Case and outer spaces don't count: " QUIC " matches. Anything else, an empty text included,
// makes apply store http2.
bool isQuic(const QString& protocol) {
  const QString p = text::trim(protocol).toLower();
  return p == QLatin1String("http3") || p == QLatin1String("quic");
}

// The first of each id: a later entry with the same id would otherwise rewrite the row the first
// one was written to.
std::vector<const kelvo::ManagedServer*> firstOfEachId(const std::vector<kelvo::ManagedServer>& servers) {
  // The pointers lead into the argument, so they hold only while that vector lives unchanged. For
  // ids a, b, a the result is the first a, then b.
  std::vector<const kelvo::ManagedServer*> out;
  QSet<QString> seen;
  for (const auto& s : servers) {
    if (seen.contains(s.id)) continue;
    seen.insert(s.id);
    out.push_back(&s);
  }
  return out;
}

}  // namespace

ManagedCatalogWriter::ManagedCatalogWriter(const db::AppDatabase& database, const db::ServerPasswordProtector& protector)
    : database_(database), protector_(protector) {}

// Tries the flag with the country name, the country name alone, the server's own name, then the
// fixed fallback, so the label is not left blank by missing data. A flag without a country name is
// ignored.
QString ManagedCatalogWriter::label(const kelvo::ManagedServer& server) {
  QString name;
  QString flag;
  if (server.country) {
    name = text::trim(server.country->name.value_or(QString()));
    flag = text::trim(server.country->flag.value_or(QString()));
  }
  if (!name.isEmpty() && !flag.isEmpty()) return flag + QLatin1Char(' ') + name;
  if (!name.isEmpty()) return name;
  const QString own = text::trim(server.name);
  if (!own.isEmpty()) return own;
  return QString::fromUtf8(kFallbackLabel);
}

QStringList ManagedCatalogWriter::uniqueLabels(const std::vector<kelvo::ManagedServer>& servers) {
  QStringList out;
  QHash<QString, int> seen;
  for (const auto& server : servers) {
    const QString base = label(server);
    // The count starts at 0 for a new label, so the first use gives 1 and stays bare; a second and
    // third server with the same label end in №2 and №3. The result has one label per server, in
    // input order, which apply relies on when it indexes it.
    const int n = ++seen[base];
    out << (n == 1 ? base : base + QStringLiteral(" №") + QString::number(n));
  }
  return out;
}

// A missing country, a missing city and a blank city all come out as nothing, so no empty text is
// stored.
std::optional<QString> ManagedCatalogWriter::city(const kelvo::ManagedServer& server) {
  if (!server.country || !server.country->city) return std::nullopt;
  const QString c = text::trim(*server.country->city);
  if (c.isEmpty()) return std::nullopt;
  return c;
}

// The profile is found by a name built from the prefix and the server id, so a later sync meets
// the same profile again and keeps its row id. Returns that id for the server row to point at.
std::int64_t ManagedCatalogWriter::upsertRoutingProfile(db::SqlConnection& c, const kelvo::ManagedServer& server) const {
  const QString name = QString::fromLatin1(kProfilePrefix) + server.id;
  const std::int64_t mode = model::routingModeId(model::parseRoutingMode(server.routingDefaultMode));
  std::int64_t id = 0;
  if (const auto existing = firstId(c, kFindProfile, {name})) {
    id = *existing;
    c.execute(kUpdateProfileMode, {mode, id});
  } else {
    const auto st = db::insertStatement(database_.routingProfiles(),
                                        db::RoutingProfilesCompanion::insert(name, mode).toColumns());
    c.execute(st.sql, st.params);
    id = c.lastInsertRowId();
  }
  // The rules are replaced as a whole: without this, rules dropped from the catalog would stay and
  // repeated syncs would pile up copies.
  c.execute(kDeleteRules, {id});
  const auto insertRules = [&](const QStringList& rules, model::RoutingMode ruleMode) {
    for (const auto& rule : SplitTunnelingUtils::normalizeRules(rules)) {
      const auto st = db::insertStatement(
          database_.profileRules(), db::ProfileRulesCompanion::insert(id, rule, model::routingModeId(ruleMode)).toColumns());
      c.execute(st.sql, st.params);
    }
  };
  insertRules(server.bypassRules, model::RoutingMode::bypass);
  insertRules(server.vpnRules, model::RoutingMode::vpn);
  return id;
}

void ManagedCatalogWriter::cleanupOrphanedProfiles(db::SqlConnection& c) const {
  // A profile still used by any server stays, so no row is left pointing at a deleted profile.
  QSet<std::int64_t> used;
  // Reads the table as it stands now, so servers must be deleted before this runs, or their
  // profiles would still count as used.
  for (const auto& row : c.select(kUsedProfiles)) used.insert(intAt(row, 0));
  const QString prefix = QString::fromLatin1(kProfilePrefix);
  for (const auto& row : c.select(kProfileNames)) {
    const std::int64_t id = intAt(row, 0);
    const auto* name = std::get_if<QString>(&row.at(1));
    // An exact, case-sensitive prefix: LIKE would take "_" as any character and ignore case.
    if (!name || !name->startsWith(prefix, Qt::CaseSensitive) || used.contains(id)) continue;
    // Rules go before their profile, so none is left naming a profile that is gone.
    c.execute(kDeleteRules, {id});
    c.execute(kDeleteProfile, {id});
  }
}

// The order matters: remember the old rows and selection, write the servers, delete the unclaimed
// rows, drop unused profiles, and only then restore the selection against the new rows.
void ManagedCatalogWriter::apply(db::SqlConnection& c, const std::vector<kelvo::ManagedServer>& input) const {
  const auto existing = database_.servers().mapAll(c.select(kSelectManaged));
  QHash<QString, std::int64_t> byRemoteId;
  QHash<QString, std::int64_t> byAddress;
  for (const auto& row : existing) {
    if (row.remoteId && !row.remoteId->isEmpty()) byRemoteId.insert(*row.remoteId, row.id);
    const QString address = text::trim(row.ipAddress);
    if (!address.isEmpty()) byAddress.insert(address, row.id);
  }
  const auto selectedRows = database_.servers().mapAll(c.select(kSelectSelected));
  // A copy taken before any write, because the row behind it may be rewritten or deleted below.
  const std::optional<db::Server> selected =
      selectedRows.empty() ? std::nullopt : std::optional<db::Server>(selectedRows.front());

  std::vector<kelvo::ManagedServer> servers;
  for (const auto* s : firstOfEachId(input)) servers.push_back(*s);
  const QStringList labels = uniqueLabels(servers);

  // Row ids written in this run. It both stops a second claim on a row and decides which old rows
  // survive.
  QSet<std::int64_t> kept;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const auto& server = servers[i];
    // A row already written in this sync is never claimed again, by id or by address.
    std::optional<std::int64_t> rowId;
    if (const auto it = byRemoteId.constFind(server.id); it != byRemoteId.cend() && !kept.contains(*it)) {
      // The remote id comes first; the address serves a server that returns under a new id. With
      // row 5 stored as id a at address X, an entry b at X takes over row 5, unless an earlier
      // entry already did.
      rowId = *it;
    } else if (const auto at = byAddress.constFind(text::trim(server.address));
               at != byAddress.cend() && !kept.contains(*at)) {
      rowId = *at;
    }

    // Comes before the server row, which needs the profile's id.
    const std::int64_t profileId = upsertRoutingProfile(c, server);
    const auto protocol = isQuic(server.upstreamProtocol) ? model::VpnProtocol::quic : model::VpnProtocol::http2;
    auto columns = db::ServersCompanion::insert(server.address, labels[qsizetype(i)], server.hostname, server.username,
                                                protector_.protect(server.password), model::vpnProtocolId(protocol),
                                                profileId);
    columns.remoteId = std::optional<QString>(server.id);
    columns.city = city(server);
    columns.countryCode = server.country && server.country->code
                              ? std::optional<QString>(server.country->code->toUpper())
                              : std::optional<QString>();
    columns.connectionProfilesJson = jsonArrayText(server.connectionProfiles);
    columns.excludedRoutesJson = db::encodeTextList(SplitTunnelingUtils::resolveExcludedRoutes(server.excludedRoutes));
    columns.available = server.isAvailable;
    columns.managed = true;
    // The position after repeated ids were dropped, counted from 0; the lookups that restore the
    // selection sort by it.
    columns.managedOrder = std::int64_t(i);
    columns.loadScore = server.loadScore;
    columns.loadLevel = server.loadLevel;
    columns.loadCpuPct = server.loadCpuPct;
    columns.loadRamPct = server.loadRamPct;
    columns.loadNetworkPct = server.loadNetworkPct;
    columns.loadSampledAt = server.loadSampledAt;

    std::int64_t id = 0;
    if (rowId) {
      id = *rowId;
      const auto st = db::updateStatement(database_.servers(), columns.toColumns(), QStringLiteral("id = ?"), {id});
      c.execute(st.sql, st.params);
    } else {
      // New rows start unselected; the selection is settled once, after the loop.
      columns.selected = false;
      const auto st = db::insertStatement(database_.servers(), columns.toColumns());
      c.execute(st.sql, st.params);
      id = c.lastInsertRowId();
    }
    kept.insert(id);

    // A reused row may still have the addresses of the last sync; clearing them first makes the
    // stored list equal the new one.
    c.execute(kDeleteDns, {id});
    for (const auto& address : db::withoutRepeats(server.dnsServers)) {
      const auto st = db::insertStatement(database_.dnsServers(), db::DnsServersCompanion::insert(id, address).toColumns());
      c.execute(st.sql, st.params);
    }
  }

  for (const auto& row : existing) {
    // This covers servers gone from the catalog and duplicates that lost their place in the maps.
    // An empty input claims nothing, so every managed row is deleted.
    if (kept.contains(row.id)) continue;
    c.execute(kDeleteDns, {row.id});
    c.execute(kDeleteServer, {row.id});
  }
  cleanupOrphanedProfiles(c);

  // Clears all selected rows, though only the one with the lowest id was remembered, so at most
  // one is selected at the end.
  c.execute(kClearSelection);
  if (!selected) return;
  std::optional<std::int64_t> reselect;
  if (selected->managed) {
    // The remote id is tried first, then the address. Both lookups want an available row, so a
    // selected server that is still listed but unavailable is passed over; if the address finds
    // nothing either, no server stays selected.
    if (selected->remoteId && !selected->remoteId->isEmpty()) {
      reselect = firstId(c, kFindManagedByRemoteId, {*selected->remoteId});
    }
    const QString address = text::trim(selected->ipAddress);
    if (!reselect && !address.isEmpty()) reselect = firstId(c, kFindManagedByAddress, {address});
  } else {
    reselect = firstId(c, kFindOwn, {selected->id});
  }
  if (reselect) c.execute(kSelect, {*reselect});
}

}  // namespace tovrin
