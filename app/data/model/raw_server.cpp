/*
 * Prints and hashes a stored server row. The hash takes in every field that equality compares,
 * including the country code, connection profiles and password that the text form omits, so two
 * rows with the same text can still differ in equality and hash.
 */
#include "data/model/raw_server.h"

#include "data/model/hashing.h"
#include "data/model/text_form.h"

namespace tovrin::model {

QString RawServer::toString() const {
  return detail::TextForm("RawServer")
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
      .field("routingProfileId", routingProfileId)
      .field("selected", selected)
      .field("available", available)
      .field("managed", managed)
      .field("loadScore", loadScore)
      .field("loadLevel", loadLevel)
      .field("loadCpuPct", loadCpuPct)
      .field("loadRamPct", loadRamPct)
      .field("loadNetworkPct", loadNetworkPct)
      .field("loadSampledAt", loadSampledAt)
      .done();
}

size_t qHash(const RawServer& s, size_t seed) {
  size_t h = qHashMulti(seed, s.id, detail::hashOptional(s.remoteId), s.name, detail::hashOptional(s.city),
                        detail::hashOptional(s.countryCode));
  // Each profile is hashed in turn with the running hash as seed, so the order of the list
  // matters, just as it does for equality.
  h = qHashRange(s.connectionProfiles.begin(), s.connectionProfiles.end(), h);
  h = qHashMulti(h, s.ipAddress, s.domain, s.username, s.password, static_cast<int>(s.vpnProtocol), s.dnsServers,
                 s.excludedRoutes, s.routingProfileId, s.selected, s.available, s.managed);
  // The running hash is carried in as the seed; dropping it would leave only the load fields in
  // the result.
  return qHashMulti(h, detail::hashOptional(s.loadScore), s.loadLevel, detail::hashOptional(s.loadCpuPct),
                    detail::hashOptional(s.loadRamPct), detail::hashOptional(s.loadNetworkPct),
                    detail::hashOptional(s.loadSampledAt));
}

}  // namespace tovrin::model
