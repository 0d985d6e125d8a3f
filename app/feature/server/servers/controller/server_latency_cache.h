#pragma once

#include <QHash>
#include <QList>
#include <chrono>
#include <cstdint>
#include <optional>

#include "data/model/server.h"
#include "data/services/server_ping_map.h"

namespace tovrin {

// Smoothed latencies per server: the median of the last successful measurements, kept across
// list reloads and failed probes.
class ServerLatencyCache {
 public:
  // Applies the cached values (a cached null included) to the servers that have a key.
  QList<model::Server> mergeInto(QList<model::Server> servers) const;

  // Due when an available server was never measured, or the last measurement is old enough.
  // Times are the clock's monotonic time: a change of the wall clock neither stalls nor
  // hurries the refresh.
  bool isRefreshDue(const QList<model::Server>& servers, std::chrono::microseconds monotonicNow) const;

  // Records one measurement onto `servers` (the current list): a server with an entry in `pings`
  // takes it, one without keeps what it had, and servers no longer listed are forgotten.
  void apply(const QList<model::Server>& servers, const ServerPingMap& pings, std::chrono::microseconds monotonicNow);

  bool hasAnyValue() const;
  const ServerPingMap& cachedPings() const { return cachedPings_; }
  const QHash<std::int64_t, QList<int>>& pingSamples() const { return pingSamples_; }
  std::optional<std::chrono::microseconds> lastMeasuredAt() const { return lastMeasuredAt_; }

  // Sorted, the element at size / 2 (the upper middle for an even count); null when empty.
  static std::optional<int> medianPing(QList<int> samples);

 private:
  ServerPingMap cachedPings_;
  QHash<std::int64_t, QList<int>> pingSamples_;
  std::optional<std::chrono::microseconds> lastMeasuredAt_;
};

}  // namespace tovrin
