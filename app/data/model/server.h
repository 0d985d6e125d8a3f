#pragma once

#include "common/time/instant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "data/model/routing_profile.h"
#include "data/model/server_connection_profile.h"
#include "data/model/vpn_protocol.h"

namespace tovrin::model {

inline const QString kUnknownLoadLevel = QStringLiteral("unknown");
// The connection coordinator tries at most this many ways into one server.
inline constexpr int kMaxEffectiveConnectionProfiles = 3;

// A VPN server as the screens, the connection logic and the tunnel configuration see it.
// Built with designated initialisers; fields left out take the defaults below.
struct Server {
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
  RoutingProfile routingProfile;
  bool selected = false;
  bool available = true;
  std::optional<int> pingMs;
  bool managed = false;
  std::optional<double> loadScore;
  QString loadLevel = kUnknownLoadLevel;
  std::optional<double> loadCpuPct;
  std::optional<double> loadRamPct;
  std::optional<double> loadNetworkPct;
  std::optional<Instant> loadSampledAt;

  Server withPingMs(std::optional<int> latencyMs) const;

  // The default profile (server protocol at ipAddress) first, then the stored ones,
  // repeats by key dropped, at most kMaxEffectiveConnectionProfiles.
  QList<ServerConnectionProfile> effectiveConnectionProfiles() const;

  // Leaves out countryCode, connectionProfiles and password.
  QString toString() const;

  friend bool operator==(const Server&, const Server&) = default;
};

size_t qHash(const Server& s, size_t seed = 0);

struct VpnConnectionSnapshot;

// The server a connection runs on: the one whose connection key the snapshot carries, else the
// only one with the snapshot's server name (trimmed); none when nothing or more than one fits.
std::optional<Server> serverOfConnection(const QList<Server>& servers, const VpnConnectionSnapshot& snapshot);

}  // namespace tovrin::model
