/*
 * Works out the ways to connect to a server and finds which server a running connection belongs
 * to, next to the copying, printing and hashing of Server. Both lookups rely on keys built
 * elsewhere: the profile key drops repeated ways in, and the connection key identifies a server
 * before its name is tried.
 */
#include "data/model/server.h"

#include <QSet>

#include "common/text/text.h"
#include "data/model/hashing.h"
#include "data/model/text_form.h"
#include "data/model/vpn_connection_snapshot.h"

namespace tovrin::model {

// Passing nullopt clears the latency. Latency is part of equality and hash, so a copy with a
// different value no longer equals the original.
Server Server::withPingMs(std::optional<int> latencyMs) const {
  Server copy = *this;
  copy.pingMs = latencyMs;
  return copy;
}

QList<ServerConnectionProfile> Server::effectiveConnectionProfiles() const {
  QList<ServerConnectionProfile> candidates;
  candidates.reserve(connectionProfiles.size() + 1);
  ServerConnectionProfile fallback;
  // A quic server gets the id "http3-default", because the id uses the JSON name. The fallback has
  // no TLS name, so a stored profile with the same protocol and address repeats it only if it has
  // none either.
  fallback.id = vpnProtocolJsonName(vpnProtocol) + QStringLiteral("-default");
  fallback.protocol = vpnProtocol;
  fallback.address = ipAddress;
  candidates.append(fallback);
  candidates.append(connectionProfiles);

  QList<ServerConnectionProfile> result;
  QSet<QString> seen;
  for (const auto& profile : candidates) {
    // The limit counts kept profiles, not candidates. With four distinct stored profiles of which
    // the first repeats the fallback, the result is the fallback, the second and the third.
    if (result.size() >= kMaxEffectiveConnectionProfiles) break;
    const QString k = profile.key();
    if (seen.contains(k)) continue;
    seen.insert(k);
    result.append(profile);
  }
  return result;
}

QString Server::toString() const {
  return detail::TextForm("Server")
      .field("id", id)
      .field("remoteId", remoteId)
      .field("name", name)
      .field("city", city)
      .field("ipAddress", ipAddress)
      .field("domain", domain)
      .field("username", username)
      .field("vpnProtocol", model::toString(vpnProtocol))
      .field("dnsServers", dnsServers)
      .field("excludedRoutes", excludedRoutes)
      .field("routingProfile", routingProfile.toString())
      .field("selected", selected)
      .field("available", available)
      .field("pingMs", pingMs)
      .field("managed", managed)
      .field("loadScore", loadScore)
      .field("loadLevel", loadLevel)
      .field("loadCpuPct", loadCpuPct)
      .field("loadRamPct", loadRamPct)
      .field("loadNetworkPct", loadNetworkPct)
      .field("loadSampledAt", loadSampledAt)
      .done();
}

size_t qHash(const Server& s, size_t seed) {
  size_t h = qHashMulti(seed, s.id, detail::hashOptional(s.remoteId), s.name, detail::hashOptional(s.city),
                        detail::hashOptional(s.countryCode));
  h = qHashRange(s.connectionProfiles.begin(), s.connectionProfiles.end(), h);
  h = qHashMulti(h, s.ipAddress, s.domain, s.username, s.password, static_cast<int>(s.vpnProtocol), s.dnsServers,
                 s.excludedRoutes, qHash(s.routingProfile), s.selected, s.available, detail::hashOptional(s.pingMs),
                 s.managed);
  return qHashMulti(h, detail::hashOptional(s.loadScore), s.loadLevel, detail::hashOptional(s.loadCpuPct),
                    detail::hashOptional(s.loadRamPct), detail::hashOptional(s.loadNetworkPct),
                    detail::hashOptional(s.loadSampledAt));
}

std::optional<Server> serverOfConnection(const QList<Server>& servers, const VpnConnectionSnapshot& snapshot) {
  // A missing key and a blank one are treated alike. A key that matches no server does not end the
  // search either; the name is tried next.
  const QString key = text::trim(snapshot.connectionKey.value_or(QString()));
  if (!key.isEmpty()) {
    for (const Server& s : servers) {
      if (vpnConnectionKeyForServer(s.id, s.remoteId) == key) return s;
    }
  }
  const QString name = text::trim(snapshot.serverName.value_or(QString()));
  if (name.isEmpty()) return std::nullopt;
  std::optional<Server> match;
  for (const Server& s : servers) {
    if (text::trim(s.name) != name) continue;
    // Searching on after the first hit is what reveals a duplicate name: two servers named "A"
    // give no result rather than the first one.
    if (match) return std::nullopt;  // ambiguous
    match = s;
  }
  return match;
}

}  // namespace tovrin::model
