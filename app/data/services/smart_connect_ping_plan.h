#pragma once

#include <QList>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <optional>

#include "data/model/server.h"
#include "data/services/server_ping_map.h"

namespace tovrin {

// Decides when a progressive latency measurement for smart connect has seen enough, and fills in
// the servers it did not wait for. One plan per smart-connect attempt.
// The backend's candidate ids, trimmed, blanks left out.
QSet<QString> trimmedRemoteIds(const QStringList& ids);

class SmartConnectPingPlan {
 public:
  // How long to keep waiting for the rest of the pool once one pool server answered.
  static constexpr std::chrono::milliseconds gracePeriod{200};

  SmartConnectPingPlan(const QStringList& candidateRemoteIds, const QList<model::Server>& servers);

  // The stop predicate for ServerPingService::measureUntil.
  bool isEnough(const ServerPingMap& pingsSoFar, std::chrono::microseconds elapsed);

  // The latencies to select with after the measurement stopped.
  ServerPingMap resolve(std::chrono::microseconds elapsed, const ServerPingMap& finished,
                        const ServerIdSet& unfinishedIds) const;

  const ServerIdSet& allServerIds() const { return allServerIds_; }
  const ServerIdSet& recommendedServerIds() const { return recommendedServerIds_; }
  std::optional<std::chrono::microseconds> firstSuccessAt() const { return firstSuccessAt_; }

 private:
  ServerIdSet pool(const ServerPingMap& pings) const;
  static bool hasLatencyIn(const ServerIdSet& ids, const ServerPingMap& pings);

  ServerIdSet allServerIds_;
  ServerIdSet recommendedServerIds_;
  std::optional<std::chrono::microseconds> firstSuccessAt_;
};

}  // namespace tovrin
