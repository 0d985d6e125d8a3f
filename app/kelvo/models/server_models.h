/*
 * Describes the server catalog and the optimal-server answer as value records built on a common
 * base. Each record has a fields() table that ties a JSON key and a member name to a member
 * pointer and a reading rule, taken either from the shared rules or from the readers declared
 * here. Credentials are listed with secret instead of field. The member defaults equal what the
 * custom readers return for an absent key, so a record built in code and one read from a sparse
 * answer agree; change the two together.
 */
#pragma once

#include "kelvo/models/record.h"

namespace tovrin::kelvo {

// Member readers of the catalog; all but the country never fail, since the backend sends
// loosely typed values here.
QString upstreamProtocolFromJson(const Json& o, std::string_view k);
// True for an absent flag, so a server is not hidden just because the backend left the key out.
bool isAvailableFromJson(const Json& o, std::string_view k);
// Gives "green", "yellow", "red" or "unknown" and nothing else, so callers can compare without
// trimming or lowering.
QString loadLevelFromJson(const Json& o, std::string_view k);
// Blank or absent gives "quillon". Other words pass through in lower case, so callers can meet a
// type they do not handle.
QString serverTypeFromJson(const Json& o, std::string_view k);
// Gives just "bypass" or "vpn"; whatever is not "bypass" after trimming and lowering is "vpn".
QString routingDefaultModeFromJson(const Json& o, std::string_view k);
// Never reports a failure: unreadable text gives 0, the same as an absent rank.
std::int64_t rankFromJson(const Json& o, std::string_view k);
// At most three validated profiles, each rebuilt as {"id","protocol","address"[,"tls_name"]}.
std::vector<Json> connectionProfilesFromJson(const Json& o, std::string_view k);
// Keeps only entries whose value is non-empty text; a value that is not an object gives an empty
// map.
std::map<QString, QString> mirrorKeysFromJson(const Json& o, std::string_view k);

// Each part can be absent on its own. The parts use rule::optText, while the optional texts of
// ManagedServer use the loose form of that rule.
struct CountryInfo : Record<CountryInfo, "CountryInfo"> {
  std::optional<QString> code;
  std::optional<QString> name;
  std::optional<QString> city;
  std::optional<QString> flag;
  std::optional<QString> display;

  static constexpr auto fields() {
    using R = CountryInfo;
    return std::tuple{field("code", "code", &R::code, rule::optText), field("name", "name", &R::name, rule::optText),
                      field("city", "city", &R::city, rule::optText), field("flag", "flag", &R::flag, rule::optText),
                      field("display", "display", &R::display, rule::optText)};
  }
  bool operator==(const CountryInfo&) const = default;
};

// One server of the catalog with its login data, load figures and routing lists. Apart from the
// nested country, its members go through loose, list or custom readers, so one odd value should
// not cost the whole server.
struct ManagedServer : Record<ManagedServer, "ManagedServer"> {
  QString id;
  QString name;
  QString hostname;
  QString address;
  QString username;
  QString password;
  // Compare with care: apart from trimming, the reader keeps whatever protocol text the backend
  // sends.
  QString upstreamProtocol = QStringLiteral("http2");
  QStringList dnsServers;
  bool isAvailable = true;
  std::optional<QString> availabilityMessage;
  // Kept as text; no date is parsed here.
  std::optional<QString> availabilityCheckedAt;
  // Absent means no figure was given, which is not the same as a load of 0. The three percentages
  // below work the same way.
  std::optional<double> loadScore;
  QString loadLevel = QStringLiteral("unknown");
  std::optional<double> loadCpuPct;
  std::optional<double> loadRamPct;
  std::optional<double> loadNetworkPct;
  std::optional<QString> loadSampledAt;
  QString serverType = QStringLiteral("quillon");
  // Holds "vpn" or "bypass" after reading; the two rule lists below are read whichever mode is
  // set.
  QString routingDefaultMode = QStringLiteral("vpn");
  QStringList bypassRules;
  QStringList vpnRules;
  QStringList excludedRoutes;
  // Objects in the shape connectionProfilesFromJson builds. Filling this list by hand goes round
  // its checks on ids, protocols and addresses.
  std::vector<Json> connectionProfiles;
  std::optional<CountryInfo> country;

  // A member without a row here has no link to its JSON key, so a new member needs a row as well
  // as a declaration.
  static constexpr auto fields() {
    using R = ManagedServer;
    return std::tuple{
        field("id", "id", &R::id, rule::looseText),
        field("name", "name", &R::name, rule::looseText),
        field("hostname", "hostname", &R::hostname, rule::looseText),
        field("address", "address", &R::address, rule::looseText),
        field("username", "username", &R::username, rule::looseText),
        secret("password", "password", &R::password, rule::looseText),
        field("upstream_protocol", "upstreamProtocol", &R::upstreamProtocol, upstreamProtocolFromJson),
        field("dns_servers", "dnsServers", &R::dnsServers, rule::textList),
        field("is_available", "isAvailable", &R::isAvailable, isAvailableFromJson),
        field("availability_message", "availabilityMessage", &R::availabilityMessage, rule::looseOptText),
        field("availability_checked_at", "availabilityCheckedAt", &R::availabilityCheckedAt, rule::looseOptText),
        field("load_score", "loadScore", &R::loadScore, rule::looseOptReal),
        field("load_level", "loadLevel", &R::loadLevel, loadLevelFromJson),
        field("load_cpu_pct", "loadCpuPct", &R::loadCpuPct, rule::looseOptReal),
        field("load_ram_pct", "loadRamPct", &R::loadRamPct, rule::looseOptReal),
        field("load_network_pct", "loadNetworkPct", &R::loadNetworkPct, rule::looseOptReal),
        field("load_sampled_at", "loadSampledAt", &R::loadSampledAt, rule::looseOptText),
        field("server_type", "serverType", &R::serverType, serverTypeFromJson),
        field("routing_default_mode", "routingDefaultMode", &R::routingDefaultMode, routingDefaultModeFromJson),
        field("bypass_rules", "bypassRules", &R::bypassRules, rule::textList),
        field("vpn_rules", "vpnRules", &R::vpnRules, rule::textList),
        field("excluded_routes", "excludedRoutes", &R::excludedRoutes, rule::textList),
        field("connection_profiles", "connectionProfiles", &R::connectionProfiles, connectionProfilesFromJson),
        field("country", "country", &R::country, rule::nested<CountryInfo>)};
  }
  // Compares the load figures and timestamps too, so two reads of the same server differ as soon
  // as loadSampledAt moves.
  bool operator==(const ManagedServer&) const = default;
};

// The catalog body: the servers together with the keys for mirrored credentials.
struct ManagedServersData : Record<ManagedServersData, "ManagedServersData"> {
  std::vector<ManagedServer> servers;
  // Credential scope → Base64 key that opens mirror-document credentials of that scope.
  std::map<QString, QString> mirrorKeys;

  // The keys are listed as secret, like the server password, because they open credentials; keep
  // that marking when changing the row.
  static constexpr auto fields() {
    using R = ManagedServersData;
    return std::tuple{field("servers", "servers", &R::servers, rule::list<ManagedServer>),
                      secret("mirror_keys", "mirrorKeys", &R::mirrorKeys, mirrorKeysFromJson)};
  }
  bool operator==(const ManagedServersData&) const = default;
};

// One server considered in the selection, named by id only. It has no address or login data, so
// connecting needs a full server record from elsewhere.
struct OptimalServerCandidate : Record<OptimalServerCandidate, "OptimalServerCandidate"> {
  QString serverId;
  // A rank of 0 can also mean that none was sent or that it could not be read.
  std::int64_t rank = 0;
  std::optional<double> loadScore;
  QString loadLevel = QStringLiteral("unknown");
  std::optional<double> loadCpuPct;
  std::optional<double> loadRamPct;
  std::optional<double> loadNetworkPct;
  std::optional<QString> loadSampledAt;

  // The load rows use the same keys and rules as those of ManagedServer, so both records read a
  // figure alike.
  static constexpr auto fields() {
    using R = OptimalServerCandidate;
    return std::tuple{field("server_id", "serverId", &R::serverId, rule::looseText),
                      field("rank", "rank", &R::rank, rankFromJson),
                      field("load_score", "loadScore", &R::loadScore, rule::looseOptReal),
                      field("load_level", "loadLevel", &R::loadLevel, loadLevelFromJson),
                      field("load_cpu_pct", "loadCpuPct", &R::loadCpuPct, rule::looseOptReal),
                      field("load_ram_pct", "loadRamPct", &R::loadRamPct, rule::looseOptReal),
                      field("load_network_pct", "loadNetworkPct", &R::loadNetworkPct, rule::looseOptReal),
                      field("load_sampled_at", "loadSampledAt", &R::loadSampledAt, rule::looseOptText)};
  }
  bool operator==(const OptimalServerCandidate&) const = default;
};

// The chosen server with its own load figures, plus the candidates. Like a candidate it carries an
// id and not the server record.
struct OptimalServerSummary : Record<OptimalServerSummary, "OptimalServerSummary"> {
  QString serverId;
  // Free text, with no check against a set of known values.
  QString selectionSource;
  std::optional<double> loadScore;
  QString loadLevel = QStringLiteral("unknown");
  std::optional<double> loadCpuPct;
  std::optional<double> loadRamPct;
  std::optional<double> loadNetworkPct;
  std::optional<QString> loadSampledAt;
  // No order by rank is set up here; code that needs one must sort.
  std::vector<OptimalServerCandidate> candidates;

  static constexpr auto fields() {
    using R = OptimalServerSummary;
    return std::tuple{field("server_id", "serverId", &R::serverId, rule::looseText),
                      field("selection_source", "selectionSource", &R::selectionSource, rule::looseText),
                      field("load_score", "loadScore", &R::loadScore, rule::looseOptReal),
                      field("load_level", "loadLevel", &R::loadLevel, loadLevelFromJson),
                      field("load_cpu_pct", "loadCpuPct", &R::loadCpuPct, rule::looseOptReal),
                      field("load_ram_pct", "loadRamPct", &R::loadRamPct, rule::looseOptReal),
                      field("load_network_pct", "loadNetworkPct", &R::loadNetworkPct, rule::looseOptReal),
                      field("load_sampled_at", "loadSampledAt", &R::loadSampledAt, rule::looseOptText),
                      field("candidates", "candidates", &R::candidates, rule::list<OptimalServerCandidate>)};
  }
  bool operator==(const OptimalServerSummary&) const = default;
};

using ManagedServersEnvelope = Envelope<ManagedServersData, "ManagedServersEnvelope">;
using OptimalServerEnvelope = Envelope<OptimalServerSummary, "OptimalServerEnvelope">;

}  // namespace tovrin::kelvo
