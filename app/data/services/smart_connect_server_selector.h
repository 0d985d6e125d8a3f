#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "data/model/server.h"
#include "data/services/server_ping_map.h"

namespace tovrin {

// 0 (fast) to 100 (slow or unknown) in 10-point steps of 30 ms above 50 ms.
double latencyComponent(std::optional<int> pingMs);

struct SmartConnectCandidateScore {
  model::Server server;
  int backendRank = 0;
  std::optional<int> pingMs;
  double loadComponent = 0;
  double pingComponent = 0;
  bool isPreferred = false;

  friend bool operator==(const SmartConnectCandidateScore&, const SmartConnectCandidateScore&) = default;
};

struct SmartConnectSelection {
  model::Server server;  // the chosen server with pingMs set to its score's latency
  QList<SmartConnectCandidateScore> scores;  // the chosen one first
};

// Scores and orders managed servers for smart connect and picks one. Stateless.
class SmartConnectServerSelector {
 public:
  // Prefers the backend's order among servers whose latency is within a window of the best one.
  std::optional<SmartConnectSelection> selectWithDiagnostics(
      const std::optional<QString>& preferredRemoteId, const QList<model::Server>& servers,
      const QStringList& backendCandidateRemoteIds = {}, const ServerPingMap& measuredPingByServerId = {}) const;

  static double loadComponent(const model::Server& server);
};

}  // namespace tovrin
