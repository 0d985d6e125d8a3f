// Timed run: 100 loopback TLS + h2 servers measured at once by measureForServers.
// Budgets: wall time <= 1 s, CPU <= 3 ms per probe, longest gap of a 10 ms GUI timer <= 50 ms.
// The TLS servers run on their own thread so that only the client side is counted. Probes run
// on the probe thread as in the application; "inline" as the first argument runs them on the
// GUI thread instead, for comparison.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <time.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "common/async/task.h"
#include "data/services/ping_probe_thread.h"
#include "data/services/server_ping_service.h"
#include "servers_tls_fixture.h"

namespace {

constexpr int kServers = 100;
constexpr auto kBudget = std::chrono::milliseconds(4500);
constexpr auto kGuiTick = std::chrono::milliseconds(10);

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A "probe" that reports the CPU time of the thread it runs on, in microseconds.
QCoro::Task<std::optional<int>> threadCpuUs() { co_return static_cast<int>(threadCpuMs() * 1e3); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tovrin::servers_test::TestCertificate::localhost();  // made before timing starts

  QThread serverThread;
  serverThread.start();
  std::vector<std::unique_ptr<tovrin::servers_test::LoopbackTlsServer>> servers;
  QList<tovrin::model::Server> list;
  for (int i = 0; i < kServers; ++i) {
    auto server = std::make_unique<tovrin::servers_test::LoopbackTlsServer>(QList<QByteArray>{"h2"});
    server->moveToThread(&serverThread);
    list.append({.id = i + 1,
                 .ipAddress = QStringLiteral("127.0.0.1:%1").arg(server->boundPort()),
                 .domain = QStringLiteral("localhost")});
    servers.push_back(std::move(server));
  }

  tovrin::QtPingSocketConnector connector(tovrin::qtTimers(), tovrin::servers_test::LoopbackTlsServer::trustingClientConfig());
  const bool inlineProbes = argc > 1 && std::string_view(argv[1]) == "inline";
  tovrin::PingProbeThread probeThread;
  tovrin::ServerPingService service(kBudget, connector, tovrin::systemClock(), tovrin::qtTimers(),
                                    inlineProbes ? nullptr : &probeThread);
  const auto probeThreadCpuMs = [&]() -> double {
    if (inlineProbes) return 0;
    auto cpu = tovrin::toFuture(probeThread.run(&threadCpuUs));
    while (!cpu.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return cpu.get().value_or(0) / 1e3;
  };

  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    QElapsedTimer wall;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer tick;
    tick.setInterval(kGuiTick);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longestGap = std::max(longestGap, sinceTick.restart());
    });
    const double workerStart = probeThreadCpuMs();
    const double cpuStart = threadCpuMs();
    wall.start();
    sinceTick.start();
    tick.start();
    auto result = tovrin::toFuture(service.measureForServers(list));
    while (!result.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 wallMs = wall.elapsed();
    longestGap = std::max(longestGap, sinceTick.elapsed());
    tick.stop();
    const double cpuMs = threadCpuMs() - cpuStart;
    const double workerMs = probeThreadCpuMs() - workerStart;
    int measured = 0;
    for (const auto& v : result.get()) measured += v.has_value() ? 1 : 0;
    std::printf(
        "round %d (%s): %d/%d measured, wall %lld ms, CPU per probe %.2f ms GUI thread + %.2f ms probe thread, "
        "longest tick gap %lld ms\n",
        round + 1, inlineProbes ? "inline" : "probe thread", measured, kServers, static_cast<long long>(wallMs),
        cpuMs / kServers, workerMs / kServers, static_cast<long long>(longestGap));
    if (measured != kServers) ++failures;
    // Let the servers drop the closed connections before the next round.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  for (auto& s : servers) {
    QMetaObject::invokeMethod(s.get(), [&s] { s->close(); }, Qt::BlockingQueuedConnection);
  }
  serverThread.quit();
  serverThread.wait();
  for (auto& s : servers) s.reset();
  return failures == 0 ? 0 : 1;
}
