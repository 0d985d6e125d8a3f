// Resolving the configuration of one start: the cached endpoint-address path and the merge.
#include "data/services/local_vpn_configuration_resolver.h"
#include "data/services/server_endpoint_address_resolver.h"

#include "common/async/task.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

using namespace tovrin;

// Answers any name with the same IPv4 and IPv6 address and never suspends, so no network lookup
// enters the figures.
QCoro::Task<QList<QHostAddress>> answer(QString) {
  co_return QList<QHostAddress>{QHostAddress("198.51.100.7"), QHostAddress("2001:db8::7")};
}

// Every name resolved once, so the runs below measure the cache.
ServerEndpointAddressResolver& warmResolver(const QStringList& hosts) {
  // Being static, the resolver and its cache are created on the first call and shared by both
  // benchmarks. The arguments of later calls only add names to it.
  static ServerEndpointAddressResolver resolver(answer, systemClock(), qtTimers());
  toFuture(resolver.resolveHosts(hosts)).get();
  return resolver;
}

// Times one lookup of a single warmed name, including the creation of the task and its future.
void BM_ResolveCachedHost(benchmark::State& state) {
  const QStringList hosts{"edge.example.com"};
  auto& resolver = warmResolver(hosts);
  for (auto _ : state) {
    auto resolved = toFuture(resolver.resolveHosts(hosts));
    benchmark::DoNotOptimize(resolved.get());
  }
}
BENCHMARK(BM_ResolveCachedHost);

// Builds a server with three connection profiles and 50 rules of each kind, so the merge has lists
// to work through. The index also becomes the last part of an IPv4 address, so it must stay at 255
// or below.
model::Server serverWithProfilesAndRules(int index) {
  model::Server s{.id = index,
                  .remoteId = QStringLiteral("m%1").arg(index),
                  .ipAddress = QStringLiteral("203.0.113.%1:443").arg(index),
                  .domain = QStringLiteral("edge%1.example.com").arg(index),
                  .managed = true};
  for (int p = 0; p < 3; ++p) {
    s.connectionProfiles.append({QStringLiteral("p%1").arg(p), model::VpnProtocol::http2,
                                 QStringLiteral("198.51.100.%1:443").arg(p), QStringLiteral("edge.example.com")});
  }
  for (int r = 0; r < 50; ++r) {
    s.routingProfile.bypassRules.append(QStringLiteral("bypass%1.example").arg(r));
    s.routingProfile.vpnRules.append(QStringLiteral("vpn%1.example").arg(r));
  }
  return s;
}

// Resolves server 1 against a catalog that holds it and two others. The servers are built and
// their domains, edge1 to edge3, are resolved before the loop, so neither is part of the time.
void BM_ResolveConfiguration(benchmark::State& state) {
  const model::Server server = serverWithProfilesAndRules(1);
  const QList<model::Server> catalog = {server, serverWithProfilesAndRules(2), serverWithProfilesAndRules(3)};
  QStringList hosts;
  for (const auto& s : catalog) hosts.append(s.domain);
  auto& resolver = warmResolver(hosts);
  const model::LocalVpnSettings settings;
  for (auto _ : state) {
    auto config = toFuture(
        LocalVpnConfigurationResolver::resolveWithEndpointResolution(resolver, settings, server, catalog));
    // get() takes the finished result within the iteration, so the time covers the whole
    // resolution and not just its start.
    benchmark::DoNotOptimize(config.get());
  }
}
BENCHMARK(BM_ResolveConfiguration);

}  // namespace
