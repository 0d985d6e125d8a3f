/*
 * Keeps VPN servers in two SQL tables, servers and dns_servers, and converts between their rows
 * and RawServer values. Public methods hand the database a closure that runs with the connection.
 * Reads go through toRawServer, which decodes JSON columns leniently and unprotects the password;
 * adding and rewriting share userColumns and insertDnsRows. Writes that touch both tables run in
 * one transaction, with the servers row handled before its DNS rows. Closures that use the
 * database hold it by reference, so it must outlive queued work, while the protector is shared.
 */
#include "data/datasources/local_sources/server_data_source.h"

#include <QHash>
#include <nlohmann/json.hpp>

#include "common/json/json.h"
#include "common/text/text.h"
#include "data/database/app_database.h"
#include "data/database/server_password_protector.h"
#include "data/database/json_lists.h"

namespace tovrin {
namespace {

using model::RawServer;
using Json = nlohmann::ordered_json;

const QString kEmptyList = QStringLiteral("[]");
const QString kSelectServers =
    QStringLiteral("SELECT * FROM servers ORDER BY managed DESC, managed_order ASC, id ASC");
// The DNS rows of the listed servers in one query. The list holds every server, so one scan of
// the table in row-id order, kept for the listed ids in memory, is cheaper than an IN list.
const QString kSelectDnsRows = QStringLiteral("SELECT server_id, data FROM dns_servers ORDER BY rowid ASC");

std::optional<Json> parseJson(const QString& text) {
  // The byte array is a named local because the string view only points into it and must not
  // outlive it.
  const QByteArray utf8 = text.toUtf8();
  return json::tryParse(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// Text that is not a JSON array gives an empty list, and an element tryFromJson rejects is
// skipped, so one bad entry does not cost the rest.
QList<model::ServerConnectionProfile> decodeConnectionProfiles(const QString& text) {
  QList<model::ServerConnectionProfile> out;
  if (text == kEmptyList) return out;  // the common case, without a parse
  const auto json = parseJson(text);
  if (!json || !json->is_array()) return out;
  for (const auto& element : *json) {
    if (auto profile = model::ServerConnectionProfile::tryFromJson(element)) {
      out.append(*profile);
      // Tested after an append, so rejected elements do not use up the limit and the first
      // accepted ones win.
      if (out.size() >= model::kMaxEffectiveConnectionProfiles) break;
    }
  }
  return out;
}

QStringList decodeExcludedRoutes(const QString& text) {
  QStringList out;
  const QString trimmed = tovrin::text::trim(text);
  if (trimmed.isEmpty() || trimmed == kEmptyList) return out;
  const auto json = parseJson(trimmed);
  if (!json || !json->is_array()) return out;
  for (const auto& element : *json) {
    if (!element.is_string()) continue;
    const QString route = tovrin::text::trim(QString::fromStdString(element.get<std::string>()));
    if (!route.isEmpty()) out << route;
  }
  return out;
}

std::optional<Instant> decodeSampledAt(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = tovrin::text::trim(*text);
  if (trimmed.isEmpty()) return std::nullopt;
  return Instant::parseIso8601(trimmed);
}

RawServer toRawServer(const db::Server& row, QStringList dnsServers, const db::ServerPasswordProtector& protector,
                      db::PasswordReadReport& passwords) {
  const auto protocol = model::vpnProtocolFromId(row.vpnProtocolId);
  // An unknown protocol id throws, and as getAllServers converts its rows in one loop, one such
  // row fails the whole listing.
  if (!protocol) throw db::StateException("No element");
  RawServer s;
  s.id = row.id;
  s.remoteId = row.remoteId;
  s.name = row.name;
  s.city = row.city;
  s.countryCode = row.countryCode;
  s.connectionProfiles = decodeConnectionProfiles(row.connectionProfilesJson);
  s.ipAddress = row.ipAddress;
  s.domain = row.domain;
  s.username = row.login;
  s.password = protector.unprotect(row.password, passwords);
  s.vpnProtocol = *protocol;
  s.dnsServers = std::move(dnsServers);
  s.excludedRoutes = decodeExcludedRoutes(row.excludedRoutesJson);
  s.routingProfileId = row.routingProfileId;
  s.selected = row.selected;
  s.available = row.available;
  s.managed = row.managed;
  s.loadScore = row.loadScore;
  s.loadLevel = row.loadLevel;
  s.loadCpuPct = row.loadCpuPct;
  s.loadRamPct = row.loadRamPct;
  s.loadNetworkPct = row.loadNetworkPct;
  s.loadSampledAt = decodeSampledAt(row.loadSampledAt);
  return s;
}

// The columns setNewServer rewrites and addNewServer sets, from the caller's values.
db::ServersCompanion userColumns(const ServerValues& v, const db::ServerPasswordProtector& protector) {
  // The password is protected here, so adding and rewriting store it the same way. Columns not set
  // here, such as selected, managed and the load figures, keep their stored values in
  // setNewServer.
  auto c = db::ServersCompanion::insert(v.ipAddress, v.name, v.domain, v.username, protector.protect(v.password),
                                        model::vpnProtocolId(v.vpnProtocol), v.routingProfileId);
  c.remoteId = v.remoteId;
  c.excludedRoutesJson = db::encodeTextList(v.excludedRoutes);
  // Set for rewrites too: an unavailable server becomes selectable again through
  // setSelectedServerId.
  c.available = true;
  return c;
}

// Inserts one row per address in list order; kSelectDnsRows reads by rowid, which is how that
// order comes back. Callers pass the list through withoutRepeats first, since a repeated address
// would fail the write, and call this inside their transaction.
void insertDnsRows(db::SqlConnection& c, const db::AppDatabase& database, std::int64_t serverId,
                   const QStringList& addresses) {
  for (const auto& address : addresses) {
    const auto st = db::insertStatement(database.dnsServers(),
                                        db::DnsServersCompanion::insert(serverId, address).toColumns());
    c.execute(st.sql, st.params);
  }
}

}  // namespace

ServerDataSourceImpl::ServerDataSourceImpl(db::AppDatabase& database,
                                           std::shared_ptr<const db::ServerPasswordProtector> protector)
    : database_(database), protector_(std::move(protector)) {}

QCoro::Task<QList<RawServer>> ServerDataSourceImpl::getAllServers() {
  return database_.run<QList<RawServer>>([&database = database_, protector = protector_](db::SqlConnection& c) {
    QList<RawServer> out;
    const auto rows = c.select(kSelectServers);
    if (rows.empty()) return out;

    const std::vector<db::Server> servers = database.servers().mapAll(rows);
    QHash<std::int64_t, QStringList> dnsByServer;
    dnsByServer.reserve(static_cast<qsizetype>(servers.size()));
    // Each listed server gets an entry, even with no DNS rows, so a failed find below means the
    // row belongs to no listed server.
    for (const auto& server : servers) dnsByServer.insert(server.id, {});
    for (const auto& row : c.select(kSelectDnsRows)) {
      // Columns by position: the statement above fixes them. Rows of servers not listed are skipped.
      const auto* serverId = std::get_if<std::int64_t>(&row.at(0));
      const auto* address = std::get_if<QString>(&row.at(1));
      if (!serverId || !address) continue;
      const auto owner = dnsByServer.find(*serverId);
      if (owner != dnsByServer.end()) owner->append(*address);
    }

    out.reserve(static_cast<qsizetype>(servers.size()));
    // Unreadable passwords are warned about once for the list, not once per row.
    db::PasswordReadReport passwords;
    for (const auto& server : servers)
      out.append(toRawServer(server, dnsByServer.value(server.id), *protector, passwords));
    return out;
  });
}

QCoro::Task<RawServer> ServerDataSourceImpl::addNewServer(ServerValues values) {
  return database_.transaction<RawServer>(
      [&database = database_, protector = protector_, values = std::move(values)](db::SqlConnection& c) {
        const QStringList dns = db::withoutRepeats(values.dnsServers);
        const auto st = db::insertStatement(database.servers(), userColumns(values, *protector).toColumns(),
                                            db::InsertMode::upsertOnPrimaryKey);
        c.execute(st.sql, st.params);
        // Must be read before insertDnsRows, whose own inserts would replace the connection's last
        // row id.
        const std::int64_t id = c.lastInsertRowId();
        insertDnsRows(c, database, id, dns);

        // Built from the input rather than read back, so the password is in clear as given and
        // fields not set here keep RawServer's defaults.
        RawServer s;
        s.id = id;
        s.remoteId = values.remoteId;
        s.name = values.name;
        s.ipAddress = values.ipAddress;
        s.domain = values.domain;
        s.username = values.username;
        s.password = values.password;
        s.vpnProtocol = values.vpnProtocol;
        s.dnsServers = dns;
        s.excludedRoutes = values.excludedRoutes;
        s.routingProfileId = values.routingProfileId;
        return s;
      });
}

QCoro::Task<void> ServerDataSourceImpl::setNewServer(std::int64_t id, ServerValues values) {
  return database_.transaction<void>(
      [&database = database_, protector = protector_, id, values = std::move(values)](db::SqlConnection& c) {
        // The row first: DNS rows are only written for a server that exists.
        const auto update = db::updateStatement(database.servers(), userColumns(values, *protector).toColumns(),
                                                QStringLiteral("id = ?"), {id});
        c.execute(update.sql, update.params);
        // No row matched the id: the call ends without an error and leaves dns_servers untouched.
        if (c.changes() == 0) return;
        c.execute(QStringLiteral("DELETE FROM dns_servers WHERE server_id = ?"), {id});
        insertDnsRows(c, database, id, db::withoutRepeats(values.dnsServers));
      });
}

QCoro::Task<void> ServerDataSourceImpl::setSelectedServerId(std::int64_t id) {
  return database_.run<void>([id](db::SqlConnection& c) {
    // Checked before anything is cleared, so an id that is missing or unavailable leaves the
    // current selection in place.
    if (c.select(QStringLiteral("SELECT id FROM servers WHERE id = ? AND available = 1 LIMIT 1"), {id}).empty()) {
      return;
    }
    // Clear first, so the one-selected index never sees two selected rows.
    c.transaction([&] {
      c.execute(QStringLiteral("UPDATE servers SET selected = 0 WHERE selected = 1"));
      c.execute(QStringLiteral("UPDATE servers SET selected = 1 WHERE id = ?"), {id});
    });
  });
}

QCoro::Task<void> ServerDataSourceImpl::clearSelectedServer() {
  return database_.run<void>(
      [](db::SqlConnection& c) { c.execute(QStringLiteral("UPDATE servers SET selected = 0 WHERE selected = 1")); });
}

QCoro::Task<int> ServerDataSourceImpl::removeServer(std::int64_t id) {
  return database_.transaction<int>([id](db::SqlConnection& c) {
    c.execute(QStringLiteral("DELETE FROM servers WHERE id = ?"), {id});
    // Read before the next statement, because changes() reports the latest one: with three DNS
    // rows it would otherwise give 3 for one server.
    const int removed = c.changes();
    c.execute(QStringLiteral("DELETE FROM dns_servers WHERE server_id = ?"), {id});
    return removed;
  });
}

}  // namespace tovrin
