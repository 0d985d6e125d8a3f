/*
 * Keeps one JSON object in the preferences store, keyed by network type and server, whose entries
 * hold the profile id that last connected and the time in milliseconds. Saving and both lookups
 * start from load, which drops malformed, future-dated and expired entries, so the code after it
 * can rely on an integer "at". Saving and lookups also share memberName, so changing its format
 * orphans the entries already stored. A failure while reading or parsing costs only the
 * preference: callers get the default profile order or an empty set.
 */
#include "data/services/connection_profile_history.h"

#include "common/logging/app_logger.h"
#include "common/storage/preferences_store.h"

#include <algorithm>
#include <vector>

namespace tovrin {

namespace {

// Throws when "at" is missing, so pass only entries that came through load.
std::int64_t atOf(const Json& value) { return value.at("at").get<std::int64_t>(); }

}  // namespace

bool ConnectionProfileHistory::isRememberedNetworkType(const QString& t) {
  return t == u"wifi" || t == u"cellular" || t == u"ethernet";
}

QString ConnectionProfileHistory::memberName(const model::Server& server, const QString& networkType) {
  // The "local:" part keeps the two id spaces apart: on wifi, local id 7 gives "wifi:local:7"
  // while remote id "7" gives "wifi:7".
  const QString serverPart = server.remoteId ? *server.remoteId : QStringLiteral("local:%1").arg(server.id);
  return networkType + u':' + serverPart;
}

Json ConnectionProfileHistory::load() const {
  const std::string text = store_.getString(QString::fromLatin1(kPreferenceKey)).value_or(QStringLiteral("{}")).toStdString();
  const Json decoded = json::parse(text);
  Json alive = Json::object();
  // JSON that is not an object counts as empty history, so the next remember replaces it; text
  // that does not parse throws instead and stays as stored.
  if (!decoded.is_object()) return alive;
  const std::int64_t now = clock_.now().millis();
  for (const auto& [name, value] : decoded.items()) {
    if (!value.is_object()) continue;
    const Json* at = json::find(value, "at");
    if (at == nullptr || !at->is_number_integer()) continue;
    const auto ms = at->get<std::int64_t>();
    // An entry from the future, as after the clock was set back, has a negative age and would
    // outlive its seven days.
    if (ms > now || now - ms > kLifetime.count()) continue;
    alive[name] = value;
  }
  return alive;
}

void ConnectionProfileHistory::remember(const model::Server& server, const model::ServerConnectionProfile& profile,
                                        const QString& networkType) {
  if (!isRememberedNetworkType(networkType)) return;
  try {
    Json history = load();
    Json entry = Json::object();
    entry["profile"] = profile.id.toStdString();
    entry["at"] = clock_.now().millis();
    // Replaces the pair's earlier entry, so each pair takes one place in the limit.
    history[memberName(server, networkType).toStdString()] = std::move(entry);

    std::vector<std::pair<std::string, Json>> members;
    for (auto& [name, value] : history.items()) members.emplace_back(name, std::move(value));
    // Newest first, so that the resize below cuts the oldest: with 33 members, the one with the
    // smallest "at" goes.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return atOf(a.second) > atOf(b.second); });
    if (members.size() > static_cast<std::size_t>(kMaxEntries)) members.resize(kMaxEntries);
    Json out = Json::object();
    for (auto& [name, value] : members) out[name] = std::move(value);
    store_.setString(QString::fromLatin1(kPreferenceKey), QString::fromStdString(json::dump(out)));
  } catch (const std::exception& e) {
    AppLogger::warning("Connection profile history not updated", {{"error", e.what()}});
  }
}

QList<model::ServerConnectionProfile> ConnectionProfileHistory::ordered(const model::Server& server,
                                                                        const QString& networkType) const {
  const auto profiles = server.effectiveConnectionProfiles();
  if (!isRememberedNetworkType(networkType)) return profiles;
  try {
    const Json history = load();
    const Json* member = json::find(history, memberName(server, networkType).toStdString());
    const auto remembered = member ? json::stringAt(*member, "profile") : std::nullopt;
    if (!remembered) return profiles;
    QList<model::ServerConnectionProfile> first;
    QList<model::ServerConnectionProfile> rest;
    // Both lists keep their relative order: a, b, c with c remembered gives c, a, b. A remembered
    // id the server no longer has leaves the order unchanged.
    for (const auto& p : profiles) (p.id == *remembered ? first : rest).append(p);
    return first + rest;
  } catch (const std::exception&) {
    return profiles;
  }
}

QSet<std::int64_t> ConnectionProfileHistory::recentlySuccessfulServers(const QList<model::Server>& servers,
                                                                       const QString& networkType) const {
  QSet<std::int64_t> ids;
  if (!isRememberedNetworkType(networkType)) return ids;
  try {
    const Json history = load();
    const std::int64_t now = clock_.now().millis();
    for (const auto& server : servers) {
      const Json* member = json::find(history, memberName(server, networkType).toStdString());
      if (member == nullptr) continue;
      if (now - atOf(*member) <= kRecentWindow.count()) ids.insert(server.id);
    }
  } catch (const std::exception&) {
    // Drops ids gathered before the failure, so the caller never sees a partial set.
    ids.clear();
  }
  return ids;
}

}  // namespace tovrin
