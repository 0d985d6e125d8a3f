// What recording a diagnostic event costs the caller's (GUI) thread, and what the worker spends
// writing a batch of 2,000 events to the journal. Files go to a temporary folder on the
// machine's real file system (TMPDIR).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "common/time/clock.h"
#include "data/services/diagnostics/diagnostic_journal_store.h"
#include "data/services/diagnostics/diagnostic_report_service.h"
#include "data/services/diagnostics/diagnostic_sanitizer.h"

namespace {

using tovrin::Json;

// An "api_request" event as the API client's interceptor reports it.
Json apiEvent(int i) {
  return Json{{"name", "api_request"},
              {"stage", "api"},
              {"outcome", "failed"},
              {"operation", "get_me_devices"},
              {"request_id", "123e4567-e89b-42d3-a456-426614174000"},
              {"duration_ms", 120 + i % 50},
              {"error_code", "HTTP_503"}};
}

QCoro::Task<std::optional<QString>> signedIn() { co_return std::optional<QString>(QStringLiteral("account-1")); }

// Timers that never fire: the benchmark flushes itself.
class IdleTimers final : public tovrin::Timers {
 public:
  tovrin::TimerHandle startTimer(tovrin::microseconds, std::function<void()>,
                                 std::source_location = std::source_location::current()) override {
    return tovrin::TimerHandle();
  }
  tovrin::TimerHandle startPeriodic(tovrin::microseconds, std::function<void()>,
                                    std::source_location = std::source_location::current()) override {
    return tovrin::TimerHandle();
  }
};

tovrin::DiagnosticReportServiceDeps serviceDeps(const QTemporaryDir& dir, IdleTimers& timers) {
  tovrin::DiagnosticReportServiceDeps deps;
  deps.appSupportFolder = dir.path();
  deps.timers = &timers;
  deps.accountId = signedIn;
  return deps;
}

void DiagnosticsRecord(benchmark::State& state) {
  QTemporaryDir dir;
  IdleTimers timers;
  tovrin::DiagnosticReportService service(serviceDeps(dir, timers));
  const Json event = apiEvent(0);
  for (auto _ : state) {
    service.record(event);
  }
}
BENCHMARK(DiagnosticsRecord)->Unit(benchmark::kMicrosecond);

// The worker's part of one flush: 2,000 fresh events appended (each encoded once), the journal
// pruned back to 2,000 and written through a temporary file with a sync.
void DiagnosticsFlush2000OnWorker(benchmark::State& state) {
  QTemporaryDir dir;
  const tovrin::Instant now = tovrin::systemClock().now();
  std::vector<Json> batch;
  for (int i = 0; i < 2000; ++i) batch.push_back(*tovrin::DiagnosticSanitizer::sanitizeEvent(apiEvent(i), now));
  tovrin::DiagnosticJournalStore store(dir.path(), QString());
  store.load(now);
  store.reset(QString(64, QLatin1Char('a')));
  store.persist(now);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Json> copy = batch;
    state.ResumeTiming();
    store.appendEvents(std::move(copy));
    store.persist(now);
  }
}
BENCHMARK(DiagnosticsFlush2000OnWorker)->Unit(benchmark::kMillisecond);

QCoro::Task<void> flushOnce(tovrin::DiagnosticReportService& service, QEventLoop& loop) {
  co_await service.flush();
  loop.quit();
}

// The whole road through the service: 2,000 recorded events, then one flush to the disk,
// timed from the caller's side (event loop hops to and from the worker included).
void DiagnosticsFlush2000EndToEnd(benchmark::State& state) {
  QTemporaryDir dir;
  IdleTimers timers;
  tovrin::DiagnosticReportService service(serviceDeps(dir, timers));
  {
    QEventLoop loop;
    auto first = flushOnce(service, loop);  // loads and adopts the owner once
    loop.exec();
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 2000; ++i) service.record(apiEvent(i));
    state.ResumeTiming();
    QEventLoop loop;
    auto task = flushOnce(service, loop);
    loop.exec();
  }
}
BENCHMARK(DiagnosticsFlush2000EndToEnd)->Unit(benchmark::kMillisecond);

}  // namespace
