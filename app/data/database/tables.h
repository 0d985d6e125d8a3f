/*
 * Defines, for the tables of the store, a row record that holds a full row, a companion that holds
 * a partial row for writing, and a descriptor tied to its row type. A record lists its fields once
 * in fields(), and the generic code for column maps, JSON, text, hashing and reading walks that
 * list. Reading goes from SqlRow through Table::map or mapAll into records; writing goes from a
 * companion through toColumns() to insertStatement or updateStatement. A new column therefore
 * needs a member in both structs, an entry in the field list and a column in the descriptor. The
 * member and field macros are undefined again before the descriptors.
 */
#pragma once

#include <QHashFunctions>
#include <QString>
#include <cstdint>
#include <optional>

#include "data/database/table.h"

// Row records, partial-row records ("companions") and table descriptors of the store.
// `Server`, `RoutingProfile` and `RoutingMode` here are rows; the application models of the
// same names live in tovrin::model.
namespace tovrin::db {

// Hash over every field of a record, through its field list.
template <typename Record>
size_t recordHash(const Record& r, size_t seed = 0) {
  // Each step feeds the running hash in as the first input of the next, so the result depends on
  // field order as well as on the values.
  Record::fields(r, [&](const char*, const char*, const auto& value) {
    // Tells optionals from plain members at compile time. A companion's Value has neither
    // has_value() nor a hash, so this template suits row records.
    if constexpr (requires { value.has_value(); }) {
      // The flag keeps an empty optional apart from one that holds 0 or an empty text, which
      // compare unequal.
      seed = value ? qHashMulti(seed, true, *value) : qHashMulti(seed, false);
    } else {
      seed = qHashMulti(seed, value);
    }
  });
  return seed;
}

// Expects the type to have a static fields(). toColumns() leaves out empty optionals, so updating
// from a row record cannot set a column back to NULL; a companion can. The defaulted == compares
// the members themselves, so a member left out of fields() would still count there but be missing
// from the hash, the JSON and the text.
#define TOVRIN_DB_RECORD_MEMBERS(Type)                                                \
  ColumnMap toColumns() const { return rowColumns(*this); }                          \
  nlohmann::ordered_json toJson() const { return rowJson(*this); }                   \
  QString toString() const { return recordText(*this, #Type); }                      \
  friend bool operator==(const Type&, const Type&) = default;                        \
  friend size_t qHash(const Type& r, size_t seed = 0) { return recordHash(r, seed); }

// toColumns() gives the present fields, and a present field holding an empty optional becomes a
// NULL to write. Companions get no JSON and no hash.
#define TOVRIN_DB_COMPANION_MEMBERS(Type)                                  \
  ColumnMap toColumns() const { return companionColumns(*this); }         \
  QString toString() const { return recordText(*this, #Type); }           \
  friend bool operator==(const Type&, const Type&) = default;

// Column name, field name and member of each field, in column order; shared by a table's row record
// and its partial-row record.
#define TOVRIN_DB_SERVER_FIELDS \
  v("id", "id", s.id); \
  v("remote_id", "remoteId", s.remoteId); \
  v("ip_address", "ipAddress", s.ipAddress); \
  v("name", "name", s.name); \
  v("city", "city", s.city); \
  v("country_code", "countryCode", s.countryCode); \
  v("connection_profiles_json", "connectionProfilesJson", s.connectionProfilesJson); \
  v("domain", "domain", s.domain); \
  v("login", "login", s.login); \
  v("password", "password", s.password); \
  v("vpn_protocol_id", "vpnProtocolId", s.vpnProtocolId); \
  v("routing_profile_id", "routingProfileId", s.routingProfileId); \
  v("excluded_routes_json", "excludedRoutesJson", s.excludedRoutesJson); \
  v("available", "available", s.available); \
  v("managed", "managed", s.managed); \
  v("managed_order", "managedOrder", s.managedOrder); \
  v("load_score", "loadScore", s.loadScore); \
  v("load_level", "loadLevel", s.loadLevel); \
  v("load_cpu_pct", "loadCpuPct", s.loadCpuPct); \
  v("load_ram_pct", "loadRamPct", s.loadRamPct); \
  v("load_network_pct", "loadNetworkPct", s.loadNetworkPct); \
  v("load_sampled_at", "loadSampledAt", s.loadSampledAt); \
  v("selected", "selected", s.selected);

// Expands to calls on the names `s` and `v`, so the parameters of fields() must keep those names.
// Row record and companion share the list, hence their members must be named alike.
#define TOVRIN_DB_DEVICE_VPN_SETTING_FIELDS \
  v("id", "id", s.id); \
  v("routing_default_mode", "routingDefaultMode", s.routingDefaultMode); \
  v("bypass_rules_json", "bypassRulesJson", s.bypassRulesJson); \
  v("vpn_rules_json", "vpnRulesJson", s.vpnRulesJson); \
  v("excluded_routes_json", "excludedRoutesJson", s.excludedRoutesJson); \
  v("expert_mode_enabled", "expertModeEnabled", s.expertModeEnabled); \
  v("android_per_app_customized", "androidPerAppCustomized", s.androidPerAppCustomized); \
  v("android_per_app_mode", "androidPerAppMode", s.androidPerAppMode); \
  v("allowed_packages_json", "allowedPackagesJson", s.allowedPackagesJson); \
  v("disallowed_packages_json", "disallowedPackagesJson", s.disallowedPackagesJson); \
  v("android_auto_disallowed_packages_json", "androidAutoDisallowedPackagesJson", s.androidAutoDisallowedPackagesJson);

#define TOVRIN_DB_VPN_REQUEST_FIELDS \
  v("id", "id", s.id); \
  v("zoned_date_time", "zonedDateTime", s.zonedDateTime); \
  v("protocol_name", "protocolName", s.protocolName); \
  v("decision", "decision", s.decision); \
  v("source_ip_address", "sourceIpAddress", s.sourceIpAddress); \
  v("destination_ip_address", "destinationIpAddress", s.destinationIpAddress); \
  v("source_port", "sourcePort", s.sourcePort); \
  v("destination_port", "destinationPort", s.destinationPort); \
  v("domain", "domain", s.domain);

// ---- routing_modes

struct RoutingMode {
  // The number other tables refer to, as in default_mode, mode and decision.
  std::int64_t id = 0;
  // Self is deduced with its constness: rowColumns passes a const record and the visitor reads,
  // while readRows passes a mutable one and the visitor fills the members in. One list thus serves
  // both directions.
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("id", "id", s.id);
  }
  TOVRIN_DB_RECORD_MEMBERS(RoutingMode)
};

struct RoutingModesCompanion {
  Value<std::int64_t> id;
  // Aggregate initialisation turns the number into a present Value. The caller picks the id, since
  // this column is not AUTOINCREMENT.
  static RoutingModesCompanion insert(std::int64_t id) { return RoutingModesCompanion{id}; }
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("id", "id", s.id);
  }
  TOVRIN_DB_COMPANION_MEMBERS(RoutingModesCompanion)
};

// ---- protocols

struct Protocol {
  // Servers point here through vpn_protocol_id.
  std::int64_t id = 0;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("id", "id", s.id);
  }
  TOVRIN_DB_RECORD_MEMBERS(Protocol)
};

struct ProtocolsCompanion {
  Value<std::int64_t> id;
  static ProtocolsCompanion insert(std::int64_t id) { return ProtocolsCompanion{id}; }
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("id", "id", s.id);
  }
  TOVRIN_DB_COMPANION_MEMBERS(ProtocolsCompanion)
};

// ---- routing_profiles

struct RoutingProfile {
  std::int64_t id = 0;
  QString name;
  // An id in routing_modes, kept as the raw number; turning it into the enum, and rejecting an
  // unknown one, is left to the reader of the row.
  std::int64_t defaultMode = 0;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("id", "id", s.id);
    v("name", "name", s.name);
    v("default_mode", "defaultMode", s.defaultMode);
  }
  TOVRIN_DB_RECORD_MEMBERS(RoutingProfile)
};

// A default-constructed companion has all fields absent; setting one, as in `c.name = "x"`, yields
// an update of that column alone.
struct RoutingProfilesCompanion {
  Value<std::int64_t> id;
  Value<QString> name;
  Value<std::int64_t> defaultMode;
  // Without an id the field stays absent and the store assigns one: insert("Work", 2) maps to name
  // and default_mode and nothing else. With an id, an upsert can overwrite the existing row.
  static RoutingProfilesCompanion insert(QString name, std::int64_t defaultMode,
                                         std::optional<std::int64_t> id = std::nullopt) {
    RoutingProfilesCompanion c;
    if (id) c.id = *id;
    c.name = std::move(name);
    c.defaultMode = defaultMode;
    return c;
  }
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("id", "id", s.id);
    v("name", "name", s.name);
    v("default_mode", "defaultMode", s.defaultMode);
  }
  TOVRIN_DB_COMPANION_MEMBERS(RoutingProfilesCompanion)
};

// ---- profile_rules

struct ProfileRule {
  // The record has no rowid, so a query need not select it; it must return these three columns, or
  // readRows throws.
  std::int64_t profileId = 0;
  QString data;
  std::int64_t mode = 0;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("profile_id", "profileId", s.profileId);
    v("data", "data", s.data);
    v("mode", "mode", s.mode);
  }
  TOVRIN_DB_RECORD_MEMBERS(ProfileRule)
};

struct ProfileRulesCompanion {
  Value<std::int64_t> profileId;
  Value<QString> data;
  Value<std::int64_t> mode;
  // SQLite's hidden row number, not a declared column of the descriptor. insert() leaves it
  // absent, so SQLite chooses it, and sorting by rowid then follows the order of insertion.
  Value<std::int64_t> rowid;
  static ProfileRulesCompanion insert(std::int64_t profileId, QString data, std::int64_t mode) {
    ProfileRulesCompanion c;
    c.profileId = profileId;
    c.data = std::move(data);
    c.mode = mode;
    return c;
  }
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("profile_id", "profileId", s.profileId);
    v("data", "data", s.data);
    v("mode", "mode", s.mode);
    v("rowid", "rowid", s.rowid);
  }
  TOVRIN_DB_COMPANION_MEMBERS(ProfileRulesCompanion)
};

// ---- servers

struct Server {
  // The initial values matter for records built in code; readRows assigns each listed member from
  // the result.
  std::int64_t id = 0;
  // An optional member goes with a nullable column. If a column becomes nullable, its member has
  // to become optional as well, because reading a NULL into a plain member is an error.
  std::optional<QString> remoteId;
  QString ipAddress;
  QString name;
  std::optional<QString> city;
  std::optional<QString> countryCode;
  // JSON kept as plain text and not parsed here. An empty QString is not a null value to
  // toColumns(), so a record built in code passes its own text on and the column default '[]' does
  // not apply.
  QString connectionProfilesJson;
  QString domain;
  QString login;
  QString password;  // the stored (protected) form
  std::int64_t vpnProtocolId = 0;
  std::int64_t routingProfileId = 0;
  QString excludedRoutesJson;
  bool available = true;
  bool managed = false;
  std::int64_t managedOrder = 0;
  std::optional<double> loadScore;
  // Starts empty; the 'unknown' default comes from the store, when an insert omits the column.
  QString loadLevel;
  std::optional<double> loadCpuPct;
  std::optional<double> loadRamPct;
  std::optional<double> loadNetworkPct;
  std::optional<QString> loadSampledAt;
  bool selected = false;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    TOVRIN_DB_SERVER_FIELDS
  }
  TOVRIN_DB_RECORD_MEMBERS(Server)
};

// Absent fields are left out of the statement: an insert then takes the column default, and an
// update leaves the stored value alone.
struct ServersCompanion {
  Value<std::int64_t> id;
  // Three states: absent leaves the column alone, a present empty optional writes NULL, and a
  // present text writes that text. Assign a std::optional<QString>; a bare QString or std::nullopt
  // would need two user-defined conversions and does not compile. Assigning `{}` makes the field
  // absent, not NULL.
  Value<std::optional<QString>> remoteId;
  Value<QString> ipAddress;
  Value<QString> name;
  Value<std::optional<QString>> city;
  Value<std::optional<QString>> countryCode;
  Value<QString> connectionProfilesJson;
  Value<QString> domain;
  Value<QString> login;
  Value<QString> password;
  Value<std::int64_t> vpnProtocolId;
  Value<std::int64_t> routingProfileId;
  Value<QString> excludedRoutesJson;
  // Present and false differs from absent: the first writes false, while the second lets an insert
  // fall back to the column default, TRUE.
  Value<bool> available;
  Value<bool> managed;
  Value<std::int64_t> managedOrder;
  Value<std::optional<double>> loadScore;
  Value<QString> loadLevel;
  Value<std::optional<double>> loadCpuPct;
  Value<std::optional<double>> loadRamPct;
  Value<std::optional<double>> loadNetworkPct;
  Value<std::optional<QString>> loadSampledAt;
  Value<bool> selected;

  // The seven columns an insert must carry; set the optional ones on the result.
  static ServersCompanion insert(QString ipAddress, QString name, QString domain, QString login, QString password,
                                 std::int64_t vpnProtocolId, std::int64_t routingProfileId) {
    ServersCompanion c;
    // Five QString parameters stand in a row, so the compiler does not notice swapped arguments;
    // check their order at the call.
    c.ipAddress = std::move(ipAddress);
    c.name = std::move(name);
    c.domain = std::move(domain);
    c.login = std::move(login);
    c.password = std::move(password);
    c.vpnProtocolId = vpnProtocolId;
    c.routingProfileId = routingProfileId;
    return c;
  }
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    TOVRIN_DB_SERVER_FIELDS
  }
  TOVRIN_DB_COMPANION_MEMBERS(ServersCompanion)
};

// ---- dns_servers

struct DnsServer {
  // Part of the key together with data, so one address text may appear under several servers but
  // once under each.
  std::int64_t serverId = 0;
  QString data;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("server_id", "serverId", s.serverId);
    v("data", "data", s.data);
  }
  TOVRIN_DB_RECORD_MEMBERS(DnsServer)
};

struct DnsServersCompanion {
  Value<std::int64_t> serverId;
  Value<QString> data;
  // Hidden row number, as in ProfileRulesCompanion; insert() leaves it for SQLite to assign.
  Value<std::int64_t> rowid;
  static DnsServersCompanion insert(std::int64_t serverId, QString data) {
    DnsServersCompanion c;
    c.serverId = serverId;
    c.data = std::move(data);
    return c;
  }
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("server_id", "serverId", s.serverId);
    v("data", "data", s.data);
    v("rowid", "rowid", s.rowid);
  }
  TOVRIN_DB_COMPANION_MEMBERS(DnsServersCompanion)
};

// ---- device_vpn_settings

struct DeviceVpnSetting {
  // Starts at 0 in a record built in code, unlike the companion, whose id starts at 1.
  std::int64_t id = 0;
  std::int64_t routingDefaultMode = 0;
  QString bypassRulesJson;
  QString vpnRulesJson;
  QString excludedRoutesJson;
  bool expertModeEnabled = false;
  bool androidPerAppCustomized = false;
  // Text, not an enum, and nothing here restricts its values. The column default is 'off'.
  QString androidPerAppMode;
  QString allowedPackagesJson;
  QString disallowedPackagesJson;
  QString androidAutoDisallowedPackagesJson;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    TOVRIN_DB_DEVICE_VPN_SETTING_FIELDS
  }
  TOVRIN_DB_RECORD_MEMBERS(DeviceVpnSetting)
};

// The settings live in row 1 only, so `id` is always 1.
struct DeviceVpnSettingsCompanion {
  // The initialiser makes the field present from the start, so toColumns() includes id = 1 even on
  // a companion meant for an update, unless it is set to absent().
  Value<std::int64_t> id = std::int64_t{1};
  Value<std::int64_t> routingDefaultMode;
  Value<QString> bypassRulesJson;
  Value<QString> vpnRulesJson;
  Value<QString> excludedRoutesJson;
  Value<bool> expertModeEnabled;
  Value<bool> androidPerAppCustomized;
  Value<QString> androidPerAppMode;
  Value<QString> allowedPackagesJson;
  Value<QString> disallowedPackagesJson;
  Value<QString> androidAutoDisallowedPackagesJson;
  static DeviceVpnSettingsCompanion insert(std::int64_t routingDefaultMode) {
    DeviceVpnSettingsCompanion c;
    // Lists, flags and the per-app mode stay absent, so a first insert takes their column
    // defaults: '[]', FALSE and 'off'.
    c.routingDefaultMode = routingDefaultMode;
    return c;
  }
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    TOVRIN_DB_DEVICE_VPN_SETTING_FIELDS
  }
  TOVRIN_DB_COMPANION_MEMBERS(DeviceVpnSettingsCompanion)
};

// ---- excluded_routes (legacy, read by the upgrade only)

struct ExcludedRoute {
  // This table has a row record but no companion, as its rows are read and not written through
  // these types.
  std::int64_t id = 0;
  QString value;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("id", "id", s.id);
    v("value", "value", s.value);
  }
  TOVRIN_DB_RECORD_MEMBERS(ExcludedRoute)
};

// ---- vpn_requests

struct VpnRequest {
  // Assigned by the store with AUTOINCREMENT, so an id is not used again after its row is deleted.
  std::int64_t id = 0;
  QString zonedDateTime;
  QString protocolName;
  std::int64_t decision = 0;
  QString sourceIpAddress;
  QString destinationIpAddress;
  // Ports are held as text and may be missing. An empty optional prints as "null" in toString()
  // and is left out of toColumns().
  std::optional<QString> sourcePort;
  std::optional<QString> destinationPort;
  std::optional<QString> domain;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    TOVRIN_DB_VPN_REQUEST_FIELDS
  }
  TOVRIN_DB_RECORD_MEMBERS(VpnRequest)
};

struct VpnRequestsCompanion {
  Value<std::int64_t> id;
  Value<QString> zonedDateTime;
  Value<QString> protocolName;
  Value<std::int64_t> decision;
  Value<QString> sourceIpAddress;
  Value<QString> destinationIpAddress;
  // insert() leaves both ports and the domain absent. Their columns have no default, so an insert
  // stores NULL unless the caller sets them on the result.
  Value<std::optional<QString>> sourcePort;
  Value<std::optional<QString>> destinationPort;
  Value<std::optional<QString>> domain;
  static VpnRequestsCompanion insert(QString zonedDateTime, QString protocolName, std::int64_t decision,
                                     QString sourceIpAddress, QString destinationIpAddress) {
    VpnRequestsCompanion c;
    c.zonedDateTime = std::move(zonedDateTime);
    c.protocolName = std::move(protocolName);
    c.decision = decision;
    c.sourceIpAddress = std::move(sourceIpAddress);
    c.destinationIpAddress = std::move(destinationIpAddress);
    return c;
  }
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    TOVRIN_DB_VPN_REQUEST_FIELDS
  }
  TOVRIN_DB_COMPANION_MEMBERS(VpnRequestsCompanion)
};

#undef TOVRIN_DB_RECORD_MEMBERS
#undef TOVRIN_DB_COMPANION_MEMBERS
#undef TOVRIN_DB_SERVER_FIELDS
#undef TOVRIN_DB_DEVICE_VPN_SETTING_FIELDS
#undef TOVRIN_DB_VPN_REQUEST_FIELDS

// ---- table descriptors

// A descriptor that knows its row record: reads rows and checks partial rows of that table.
template <typename Row>
class Table : public TableInfo {
 public:
  using RowType = Row;
  // A NOT NULL column that comes back null is an error.
  Row map(const SqlRow& row, const QString& tablePrefix = QString()) const { return readRow<Row>(row, tablePrefix); }
  // All rows of a result; the columns are looked up once.
  std::vector<Row> mapAll(const std::vector<SqlRow>& rows, const QString& tablePrefix = QString()) const {
    // With a prefix "p" the column id is looked up as "p.id". Positions are taken from the first
    // row and reused, so the rows must share one column layout. An empty result returns before the
    // lookup, so a missing column shows up once there is a row.
    return readRows<Row>(rows, tablePrefix);
  }

 protected:
  using TableInfo::TableInfo;
};

class RoutingModes final : public Table<RoutingMode> {
 public:
  // An alias changes aliasedName(), which equality uses along with the dynamic type:
  // RoutingModes() and RoutingModes("m") are unequal, although both name the same table.
  explicit RoutingModes(std::optional<QString> alias = std::nullopt);
};
class Protocols final : public Table<Protocol> {
 public:
  explicit Protocols(std::optional<QString> alias = std::nullopt);
};
class RoutingProfiles final : public Table<RoutingProfile> {
 public:
  explicit RoutingProfiles(std::optional<QString> alias = std::nullopt);
};
class ProfileRules final : public Table<ProfileRule> {
 public:
  explicit ProfileRules(std::optional<QString> alias = std::nullopt);
};
// Ties the Server record to the servers table. Nothing checks at compile time that the field list
// and the columns agree; a mismatch shows as an exception when a row is read.
class Servers final : public Table<Server> {
 public:
  explicit Servers(std::optional<QString> alias = std::nullopt);
};
class DnsServers final : public Table<DnsServer> {
 public:
  explicit DnsServers(std::optional<QString> alias = std::nullopt);
};
class DeviceVpnSettings final : public Table<DeviceVpnSetting> {
 public:
  explicit DeviceVpnSettings(std::optional<QString> alias = std::nullopt);
};
class ExcludedRoutes final : public Table<ExcludedRoute> {
 public:
  // Takes no alias, so statements use the table name itself.
  ExcludedRoutes();
};
class VpnRequests final : public Table<VpnRequest> {
 public:
  explicit VpnRequests(std::optional<QString> alias = std::nullopt);
};

// The index that lets at most one server be selected.
struct IndexInfo {
  QString name;
  // Plain text, unlike TableInfo::createStatement(), which builds its SQL; keep the name inside it
  // equal to the name field.
  QString createStatement;
};

}  // namespace tovrin::db
