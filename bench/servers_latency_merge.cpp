// Merging one latency measurement into a 1,000-server list: budget 1 ms.
#include <benchmark/benchmark.h>

#include "feature/server/servers/controller/server_latency_cache.h"

namespace {

constexpr int kServers = 1000;

QList<tovrin::model::Server> makeServers() {
  QList<tovrin::model::Server> servers;
  for (int i = 1; i <= kServers; ++i) {
    servers.append({.id = i, .name = QStringLiteral("server %1").arg(i), .ipAddress = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250)});
  }
  return servers;
}

void BM_ApplyAndMerge(benchmark::State& state) {
  const auto servers = makeServers();
  tovrin::ServerLatencyCache cache;
  tovrin::ServerPingMap pings;
  for (const auto& s : servers) pings.insert(s.id, s.id % 7 == 0 ? std::nullopt : std::optional<int>(20 + s.id % 300));
  // Fill the sample windows first, so each round drops the oldest sample as in steady use.
  for (int i = 0; i < 5; ++i) cache.apply(servers, pings, std::chrono::seconds(i));
  std::int64_t round = 0;
  for (auto _ : state) {
    cache.apply(servers, pings, std::chrono::seconds(++round));
    auto merged = cache.mergeInto(servers);
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_ApplyAndMerge)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
