#include "feature/server/servers/controller/server_latency_cache.h"

#include <algorithm>
#include <chrono>

namespace tovrin {

namespace {

using namespace std::chrono_literals;

// A measurement younger than this is reused unless a server has never been measured.
constexpr auto kRefreshInterval = 10s;
// Samples kept per server for the median.
constexpr qsizetype kMaxSamples = 5;

// A new list of the newest samples. Dropping from the front of the old list instead would keep
// the freed room when the list next grows, so its allocation would grow by one per measurement.
QList<int> withSample(const QList<int>& samples, int sample) {
  QList<int> out;
  out.reserve(kMaxSamples);
  for (qsizetype i = std::max<qsizetype>(0, samples.size() - (kMaxSamples - 1)); i < samples.size(); ++i) {
    out.append(samples[i]);
  }
  out.append(sample);
  return out;
}

}  // namespace

QList<model::Server> ServerLatencyCache::mergeInto(QList<model::Server> servers) const {
  if (cachedPings_.isEmpty()) return servers;
  for (auto& s : servers) {
    const auto it = cachedPings_.constFind(s.id);
    if (it != cachedPings_.constEnd() && s.pingMs != *it) s.pingMs = *it;
  }
  return servers;
}

bool ServerLatencyCache::isRefreshDue(const QList<model::Server>& servers, std::chrono::microseconds monotonicNow) const {
  bool anyAvailable = false;
  bool anyUnmeasured = false;
  for (const auto& s : servers) {
    if (!s.available) continue;
    anyAvailable = true;
    if (!cachedPings_.contains(s.id)) anyUnmeasured = true;
  }
  if (!anyAvailable) return false;
  if (!lastMeasuredAt_) return true;
  if (monotonicNow - *lastMeasuredAt_ < kRefreshInterval) return anyUnmeasured;
  return true;
}

std::optional<int> ServerLatencyCache::medianPing(QList<int> samples) {
  if (samples.isEmpty()) return std::nullopt;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

void ServerLatencyCache::apply(const QList<model::Server>& servers, const ServerPingMap& pings,
                               std::chrono::microseconds monotonicNow) {
  QHash<std::int64_t, QList<int>> samples;
  ServerPingMap effective;
  samples.reserve(servers.size());
  effective.reserve(servers.size());
  for (const auto& s : servers) {
    QList<int> list = pingSamples_.value(s.id);
    const auto measured = pings.constFind(s.id);
    if (measured == pings.constEnd()) {
      // Listed after the measurement started: keeps whatever it had.
      const auto old = cachedPings_.constFind(s.id);
      if (old != cachedPings_.constEnd()) effective.insert(s.id, *old);
    } else if (measured->has_value()) {
      list = withSample(list, **measured);
      effective.insert(s.id, medianPing(list));
    } else {
      // A failed probe keeps the previous effective value.
      effective.insert(s.id, cachedPings_.value(s.id));
    }
    if (!list.isEmpty()) samples.insert(s.id, std::move(list));
  }
  lastMeasuredAt_ = monotonicNow;
  cachedPings_ = std::move(effective);
  pingSamples_ = std::move(samples);
}

bool ServerLatencyCache::hasAnyValue() const {
  return std::any_of(cachedPings_.cbegin(), cachedPings_.cend(), [](const auto& v) { return v.has_value(); });
}

}  // namespace tovrin
