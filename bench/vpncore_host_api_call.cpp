// One host-API call from the GUI thread through the messenger to the fake plug-in host on its
// platform thread and back, through the client's codec and reply rules (budget: median <= 300 us).
#include "corvel/domain/i_vpn_manager.h"
#include "support/fake_plugin_host.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// Takes its state as parameters: capturing lambda coroutines miscompile on g++ 12.
QCoro::Task<void> readState(tovrin::corvel::IVpnManager* client, bool* done) {
  co_await client->getCurrentState();
  *done = true;
}

QCoro::Task<void> readSnapshot(tovrin::corvel::IVpnManager* client, bool* done) {
  co_await client->getCurrentConnection();
  *done = true;
}

template <QCoro::Task<void> (*Call)(tovrin::corvel::IVpnManager*, bool*)>
void BM_HostApiCall(benchmark::State& state) {
  tovrin::testsupport::FakePluginHost host;
  tovrin::corvel::IVpnManager client(host.appMessenger());
  for (auto _ : state) {
    bool done = false;
    QCoro::Task<void> call = Call(&client, &done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}
BENCHMARK(BM_HostApiCall<readState>)->Name("getCurrentState")->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_HostApiCall<readSnapshot>)
    ->Name("getCurrentConnection")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace
