#pragma once

#include "common/time/instant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "data/model/server.h"
#include "data/model/server_connection_profile.h"
#include "data/model/vpn_protocol.h"

namespace tovrin::model {

// A stored server as the server data source reads it: no latency, and the routing profile's id
// in place of the joined profile.
struct RawServer {
  std::int64_t id = 0;
  std::optional<QString> remoteId;
  QString name;
  std::optional<QString> city;
  std::optional<QString> countryCode;
  QList<ServerConnectionProfile> connectionProfiles;
  QString ipAddress;
  QString domain;
  QString username;
  QString password;  // in clear in memory; never part of the text form
  VpnProtocol vpnProtocol = VpnProtocol::quic;
  QStringList dnsServers;
  QStringList excludedRoutes;
  std::int64_t routingProfileId = 0;
  bool selected = false;
  bool available = true;
  bool managed = false;
  std::optional<double> loadScore;
  QString loadLevel = kUnknownLoadLevel;
  std::optional<double> loadCpuPct;
  std::optional<double> loadRamPct;
  std::optional<double> loadNetworkPct;
  std::optional<Instant> loadSampledAt;

  // Leaves out countryCode, connectionProfiles and password.
  QString toString() const;

  friend bool operator==(const RawServer&, const RawServer&) = default;
};

size_t qHash(const RawServer& s, size_t seed = 0);

}  // namespace tovrin::model
