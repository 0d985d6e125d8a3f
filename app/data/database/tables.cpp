/*
 * Spells out the schema of the store: each descriptor constructor hands a table name, columns, key
 * columns and table constraints to TableInfo, which serves the CREATE TABLE text and the checks on
 * writes. Column names here must match those in the record's fields() list in tables.h, because
 * rows are read back by name and a missing name throws. Tables are made with CREATE TABLE IF NOT
 * EXISTS, so an edit here shapes new stores but leaves an existing table as it is.
 */
#include "data/database/tables.h"

namespace tovrin::db {
namespace {

// ColumnInfo finds NOT NULL and AUTOINCREMENT in these texts by a case-sensitive search. A
// lower-case spelling would still be valid SQL but would go unseen by the checks before a write.
const QString kIdAuto = QStringLiteral("PRIMARY KEY AUTOINCREMENT NOT NULL");
const QString kNotNull = QStringLiteral("NOT NULL");
const QString kEmptyList = QStringLiteral("NOT NULL DEFAULT '[]'");

ColumnInfo integer(const char* name, QString constraint = QString()) {
  return ColumnInfo{QString::fromUtf8(name), SqlType::integer, std::move(constraint)};
}
// sqlType() maps this to INTEGER. The constraint has no default argument, so a boolean column must
// state its nullability and default.
ColumnInfo boolean(const char* name, QString constraint) {
  return ColumnInfo{QString::fromUtf8(name), SqlType::boolean, std::move(constraint)};
}
ColumnInfo text(const char* name, QString constraint = QString()) {
  return ColumnInfo{QString::fromUtf8(name), SqlType::text, std::move(constraint)};
}
// Takes no constraint, so a column made here is nullable and reads back into a
// std::optional<double>.
ColumnInfo real(const char* name) { return ColumnInfo{QString::fromUtf8(name), SqlType::real, QString()}; }

// Key columns are held apart from the PRIMARY KEY text and serve as the conflict target of an
// upsert. SQLite rejects a target that matches no key or unique constraint, so change both
// together.
QStringList key(std::initializer_list<const char*> names) {
  QStringList out;
  for (const char* n : names) out << QString::fromUtf8(n);
  return out;
}

}  // namespace

RoutingModes::RoutingModes(std::optional<QString> alias)
    : Table(QStringLiteral("routing_modes"), std::move(alias), {integer("id", QStringLiteral("PRIMARY KEY NOT NULL"))},
            key({"id"}), {}) {}

Protocols::Protocols(std::optional<QString> alias)
    : Table(QStringLiteral("protocols"), std::move(alias), {integer("id", QStringLiteral("PRIMARY KEY NOT NULL"))},
            key({"id"}), {}) {}

// UNIQUE on the name is separate from the key: an upsert on id does not absorb a second profile
// with a taken name, and the insert fails.
RoutingProfiles::RoutingProfiles(std::optional<QString> alias)
    : Table(QStringLiteral("routing_profiles"), std::move(alias),
            {integer("id", kIdAuto), text("name", QStringLiteral("NOT NULL UNIQUE")), integer("default_mode", kNotNull)},
            key({"id"}), {QStringLiteral("FOREIGN KEY(default_mode)REFERENCES routing_modes(id)")}) {}

// All three columns form the key, so one text may stand under both modes of a profile: (3,
// "a.org", 1) and (3, "a.org", 2) coexist, while a second (3, "a.org", 1) conflicts. The table
// keeps SQLite's hidden rowid, which the rule queries sort by.
ProfileRules::ProfileRules(std::optional<QString> alias)
    : Table(QStringLiteral("profile_rules"), std::move(alias),
            {integer("profile_id", kNotNull), text("data", kNotNull), integer("mode", kNotNull)},
            key({"profile_id", "data", "mode"}),
            {QStringLiteral("PRIMARY KEY(profile_id, data, mode)"),
             QStringLiteral("FOREIGN KEY(profile_id)REFERENCES routing_profiles(id)ON DELETE CASCADE"),
             QStringLiteral("FOREIGN KEY(mode)REFERENCES routing_modes(id)")}) {}

// The seven columns that are NOT NULL without a default, the id aside, are the parameters of
// ServersCompanion::insert; a further one belongs there too. UNIQUE on remote_id still admits many
// rows with NULL. The routing profile reference has no ON DELETE action, so servers must be moved
// off a profile before it is deleted.
Servers::Servers(std::optional<QString> alias)
    : Table(QStringLiteral("servers"), std::move(alias),
            {
                integer("id", kIdAuto),
                text("remote_id", QStringLiteral("UNIQUE")),
                text("ip_address", kNotNull),
                text("name", kNotNull),
                text("city"),
                text("country_code"),
                text("connection_profiles_json", kEmptyList),
                text("domain", kNotNull),
                text("login", kNotNull),
                text("password", kNotNull),
                integer("vpn_protocol_id", kNotNull),
                integer("routing_profile_id", kNotNull),
                text("excluded_routes_json", kEmptyList),
                boolean("available", QStringLiteral("NOT NULL DEFAULT TRUE")),
                boolean("managed", QStringLiteral("NOT NULL DEFAULT FALSE")),
                integer("managed_order", QStringLiteral("NOT NULL DEFAULT 0")),
                real("load_score"),
                text("load_level", QStringLiteral("NOT NULL DEFAULT 'unknown'")),
                real("load_cpu_pct"),
                real("load_ram_pct"),
                real("load_network_pct"),
                text("load_sampled_at"),
                boolean("selected", QStringLiteral("NOT NULL DEFAULT FALSE")),
            },
            key({"id"}),
            {QStringLiteral("FOREIGN KEY(vpn_protocol_id)REFERENCES protocols(id)"),
             QStringLiteral("FOREIGN KEY(routing_profile_id)REFERENCES routing_profiles(id)")}) {}

DnsServers::DnsServers(std::optional<QString> alias)
    : Table(QStringLiteral("dns_servers"), std::move(alias), {integer("server_id", kNotNull), text("data", kNotNull)},
            key({"server_id", "data"}),
            {QStringLiteral("PRIMARY KEY(server_id, data)"),
             QStringLiteral("FOREIGN KEY(server_id)REFERENCES servers(id)ON DELETE CASCADE")}) {}

// Besides id, just routing_default_mode lacks a default, which is why the companion's insert()
// asks for nothing else.
DeviceVpnSettings::DeviceVpnSettings(std::optional<QString> alias)
    : Table(QStringLiteral("device_vpn_settings"), std::move(alias),
            {
                integer("id", QStringLiteral("NOT NULL PRIMARY KEY")),
                integer("routing_default_mode", kNotNull),
                text("bypass_rules_json", kEmptyList),
                text("vpn_rules_json", kEmptyList),
                text("excluded_routes_json", kEmptyList),
                boolean("expert_mode_enabled", QStringLiteral("NOT NULL DEFAULT FALSE")),
                boolean("android_per_app_customized", QStringLiteral("NOT NULL DEFAULT FALSE")),
                text("android_per_app_mode", QStringLiteral("NOT NULL DEFAULT 'off'")),
                text("allowed_packages_json", kEmptyList),
                text("disallowed_packages_json", kEmptyList),
                text("android_auto_disallowed_packages_json", kEmptyList),
            },
            key({"id"}), {QStringLiteral("FOREIGN KEY(routing_default_mode)REFERENCES routing_modes(id)")}) {}

ExcludedRoutes::ExcludedRoutes()
    : Table(QStringLiteral("excluded_routes"), std::nullopt, {integer("id", kIdAuto), text("value", kNotNull)},
            key({"id"}), {}) {}

// No key or unique constraint beyond id, so identical requests are stored as separate rows.
VpnRequests::VpnRequests(std::optional<QString> alias)
    : Table(QStringLiteral("vpn_requests"), std::move(alias),
            {
                integer("id", kIdAuto),
                text("zoned_date_time", kNotNull),
                text("protocol_name", kNotNull),
                integer("decision", kNotNull),
                text("source_ip_address", kNotNull),
                text("destination_ip_address", kNotNull),
                text("source_port"),
                text("destination_port"),
                text("domain"),
            },
            key({"id"}), {QStringLiteral("FOREIGN KEY(decision)REFERENCES routing_modes(id)")}) {}

}  // namespace tovrin::db
