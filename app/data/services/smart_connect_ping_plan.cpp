/*
 * Works out which servers a latency measurement has to wait for, when it may stop, and what to
 * assume about servers that had not finished. isEnough() is called repeatedly while results arrive
 * and remembers the first success; resolve() follows once with the final state. Both judge by the
 * same pool, which can widen from the recommended servers to all of them as failures come in.
 */
#include "data/services/smart_connect_ping_plan.h"

#include <algorithm>

#include "common/text/text.h"

namespace tovrin {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

QSet<QString> trimmedRemoteIds(const QStringList& ids) {
  QSet<QString> out;
  for (const auto& id : ids) {
    const QString trimmed = text::trim(id);
    if (!trimmed.isEmpty()) out.insert(trimmed);
  }
  return out;
}

SmartConnectPingPlan::SmartConnectPingPlan(const QStringList& candidateRemoteIds,
                                           const QList<model::Server>& servers) {
  const QSet<QString> candidates = trimmedRemoteIds(candidateRemoteIds);
  for (const auto& s : servers) {
    allServerIds_.insert(s.id);
    if (!candidates.isEmpty() && s.remoteId && candidates.contains(*s.remoteId)) recommendedServerIds_.insert(s.id);
  }
  // With no candidates, or none matching a known server, every server counts as recommended.
  if (recommendedServerIds_.isEmpty()) recommendedServerIds_ = allServerIds_;
}

ServerIdSet SmartConnectPingPlan::pool(const ServerPingMap& pings) const {
  // When every recommended server turned out unreachable, any server may stand in.
  const bool allRecommendedFailed =
      std::all_of(recommendedServerIds_.begin(), recommendedServerIds_.end(), [&](std::int64_t id) {
        // A missing entry means not finished yet, while an entry without a value means failed.
        // Only the latter counts here, so the pool does not widen while a recommended server is
        // still running.
        const auto it = pings.constFind(id);
        return it != pings.constEnd() && !it->has_value();
      });
  return allRecommendedFailed ? allServerIds_ : recommendedServerIds_;
}

bool SmartConnectPingPlan::hasLatencyIn(const ServerIdSet& ids, const ServerPingMap& pings) {
  return std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
    const auto it = pings.constFind(id);
    return it != pings.constEnd() && it->has_value();
  });
}

bool SmartConnectPingPlan::isEnough(const ServerPingMap& pingsSoFar, microseconds elapsed) {
  const ServerIdSet p = pool(pingsSoFar);
  // Records the elapsed time of the first call that sees a success. With 120 ms recorded, waiting
  // ends at 320 ms even if pool servers are still running.
  if (!firstSuccessAt_ && hasLatencyIn(p, pingsSoFar)) firstSuccessAt_ = elapsed;
  // True for an empty pool as well, so a plan without servers stops at once.
  const bool allFinished = std::all_of(p.begin(), p.end(), [&](std::int64_t id) { return pingsSoFar.contains(id); });
  if (allFinished) return true;
  return firstSuccessAt_ && elapsed - *firstSuccessAt_ >= gracePeriod;
}

ServerPingMap SmartConnectPingPlan::resolve(microseconds elapsed, const ServerPingMap& finished,
                                            const ServerIdSet& unfinishedIds) const {
  const ServerIdSet p = pool(finished);
  ServerPingMap out = finished;
  // Unfinished servers stay absent here, which the selector reads as not measured rather than
  // unreachable.
  if (!hasLatencyIn(p, finished)) return out;
  // A pool server still running is at least as slow as the wait; one outside the pool counts as unreachable.
  const int waitedMs = std::max<int>(1, static_cast<int>(duration_cast<milliseconds>(elapsed).count()));
  // After 320.4 ms a pool server gets 320 and any other gets no value, which makes the selector
  // drop it. Waits under 1 ms count as 1.
  for (const auto id : unfinishedIds) {
    out.insert(id, p.contains(id) ? std::optional<int>(waitedMs) : std::nullopt);
  }
  return out;
}

}  // namespace tovrin
