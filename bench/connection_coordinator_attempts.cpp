// The coordinator's own bookkeeping per attempt (budget: <= 50 us), without the plug-in and
// without waits: every callback answers at once, each attempt fails on its first snapshot read
// and its stop is confirmed by the next read, so a run of 4 servers x 3 profiles is 12 attempts
// (capture, ids, events, time-outs, poll, stop confirmation) that never leave the calling thread.
#include "common/async/task.h"
#include "data/services/connection/vpn_connection_coordinator.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using tovrin::VpnConnectionCoordinator;
using tovrin::model::Server;
using tovrin::model::ServerConnectionProfile;
using tovrin::model::VpnConnectionSnapshot;
using tovrin::model::VpnProtocol;
using tovrin::model::VpnState;
using Json = nlohmann::ordered_json;

constexpr int kServers = 4;
// The per-attempt counter divides by this number, so it must follow any change in how many
// profiles a server yields; a wrong factor would skew the figure without an error.
constexpr int kAttemptsPerRun = kServers * 3;

// The state that links the start, stop and read callbacks: stopping decides what the next read
// reports. One instance serves all runs, and everything happens on the calling thread, so it needs
// no lock.
struct InstantPlugin {
  bool stopping = false;
  std::size_t events = 0;
};

// Takes the server by value, so the coroutine's frame has its own copy and does not depend on the
// caller's reference.
QCoro::Task<QList<ServerConnectionProfile>> profilesOf(Server s) { co_return s.effectiveConnectionProfiles(); }
QCoro::Task<Json> network() { co_return Json{{"type", "wifi"}, {"interface", "wlan0"}}; }
QCoro::Task<void> startOn(InstantPlugin* p) {
  // Without this reset the reads of the second attempt would still look like a stopped connection
  // instead of failing.
  p->stopping = false;
  co_return;
}
QCoro::Task<void> stopOn(InstantPlugin* p) {
  p->stopping = true;
  co_return;
}
// Before a stop the snapshot carries an error, which fails the attempt; after one it is a default
// snapshot, which confirms the stop. Both answers come from the first read, so the coordinator has
// no reason to wait for another poll.
QCoro::Task<VpnConnectionSnapshot> readFrom(InstantPlugin* p) {
  VpnConnectionSnapshot s;
  if (!p->stopping) {
    s.errorStage = QStringLiteral("tunnel");
    s.errorDomain = QStringLiteral("native");
    s.errorCode = 7;
  }
  co_return s;
}

// Gives each server its own id, addresses and domain, and two listed profiles with different
// protocols, the second without a value in its last field.
QList<Server> servers() {
  QList<Server> list;
  for (int i = 1; i <= kServers; ++i) {
    Server s;
    s.id = i;
    s.remoteId = QStringLiteral("srv-%1").arg(i);
    s.name = QStringLiteral("Server %1").arg(i);
    s.ipAddress = QStringLiteral("203.0.113.%1:443").arg(i);
    s.domain = QStringLiteral("s%1.example.net").arg(i);
    s.connectionProfiles = {
        {QStringLiteral("h2"), VpnProtocol::http2, QStringLiteral("198.51.100.%1:443").arg(i),
         QStringLiteral("edge%1.example.net").arg(i)},
        {QStringLiteral("h3b"), VpnProtocol::quic, QStringLiteral("192.0.2.%1:8443").arg(i), std::nullopt},
    };
    list.append(s);
  }
  return list;
}

void BM_CoordinatorBookkeepingPerAttempt(benchmark::State& state) {
  InstantPlugin plugin;
  // The inputs are built once and reused by every run, while the coordinator is created anew in
  // each iteration, so no run inherits another's bookkeeping.
  VpnConnectionCoordinator::Inputs in;
  in.candidates = servers();
  in.profilesFor = [](const Server& s) { return profilesOf(s); };
  in.networkType = QStringLiteral("wifi");
  in.captureNetwork = []() { return network(); };
  in.antiDpiEnabled = []() { return false; };
  in.isCancelled = []() { return false; };
  in.readSnapshot = [&plugin]() { return readFrom(&plugin); };
  in.startAttempt = [&plugin](Server, std::function<bool()>) { return startOn(&plugin); };
  in.stopVpn = [&plugin]() { return stopOn(&plugin); };
  // Adds up the size of each event and stores nothing, so memory does not grow with the number of
  // iterations.
  in.recordEvent = [&plugin](const Json& e) { plugin.events += e.size(); };

  for (auto _ : state) {
    VpnConnectionCoordinator coordinator(60s, std::nullopt, tovrin::systemClock(), tovrin::qtTimers());
    auto outcome = tovrin::toFuture(coordinator.run(in));
    // Readiness is checked first because get() on an unfinished run could block this thread, which
    // has no event loop running. The server count then shows that the run went through all four
    // servers and did not end early.
    if (!outcome.isReady() || outcome.get().attemptedServerCount != kServers) {
      state.SkipWithError("the run did not finish at once");
      break;
    }
    benchmark::DoNotOptimize(outcome);
  }
  // Seconds per million attempts: microseconds per attempt.
  state.counters["per_attempt_us"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kAttemptsPerRun) / 1e6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CoordinatorBookkeepingPerAttempt)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
