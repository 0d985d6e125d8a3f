// The API client over the loopback fake backend.
// Budgets: client overhead <= 0.5 ms CPU per small JSON GET with connections reused;
// a hedged GET whose first endpoint stalls completes within the hedge delay + one round trip.
#include "kelvo/kelvo_client.h"

#include "common/async/task.h"
#include "support/fake_backend.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

using namespace tovrin;
using namespace tovrin::kelvo;
using tovrin::testing::FakeBackend;
using tovrin::testing::TestCertificate;

namespace {

// Only subtracted from the measured times; the client is not given this value, so it has to match
// the delay the client itself uses.
constexpr auto kHedgeDelay = std::chrono::milliseconds(1000);

// Counts the calling thread alone, and time spent asleep in the event loop adds nothing.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Covers all threads, so the fake backend's share is included, as it runs in this process.
double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Turns the event loop on the calling thread until the task has finished, sleeping between events.
// A task that never finishes would hang the benchmark here.
template <class T>
T runToEnd(QCoro::Task<T> task) {
  Future<T> future = toFuture(std::move(task));
  while (!future.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return future.get();
}

QCoro::Task<DeviceHeaderValues> deviceHeaders() {
  co_return DeviceHeaderValues{{"X-App-Version", "1.4.0"}, {"X-OS-Version", "6.1.0"}};
}

// Members are initialised in the order of declaration: the certificate must stay above the backend
// that is built from it.
struct Loopback {
  TestCertificate certificate{"bench-origin.test"};
  FakeBackend fake{certificate};
  std::shared_ptr<DiagnosticSinkSlot> sinks = std::make_shared<DiagnosticSinkSlot>();

  Loopback() {
    fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"data":{"id":"u1","display_name":"Bench"}})"));
    sinks->install(std::make_shared<InMemoryDiagnosticSink>());
  }

  // Every origin gets this object's certificate, so each backend passed in must have been created
  // with that same certificate. The order of the list is kept, and it must not be empty, because
  // client() takes the first endpoint.
  std::shared_ptr<ApiEndpointPool> pool(std::vector<const FakeBackend*> fakes) const {
    std::vector<PinnedApiOrigin> origins;
    for (const auto* f : fakes) origins.push_back({f->url(), QStringLiteral("api.test"), certificate.der()});
    return std::make_shared<ApiEndpointPool>(std::vector<QString>{}, origins);
  }

  KelvoClient client(std::shared_ptr<ApiEndpointPool> endpoints) {
    KelvoClientEnvironment environment;
    environment.deviceHeaders = deviceHeaders;
    environment.diagnostics = sinks;
    // Read into a local before the pointer is moved: the order in which call arguments are
    // evaluated is not fixed, so doing both inside the call could read a moved-from pointer.
    const QString base = endpoints->compiledEndpoints().front();
    return KelvoClient(base, std::move(endpoints), [] { return false; }, environment);
  }
};

RequestOptions getMe() {
  RequestOptions options;
  options.path = QStringLiteral("/me");
  return options;
}

// A small GET through the whole client: interceptors, failover adapter, Qt transport, decoding.
void BM_KelvoSmallGet(benchmark::State& state) {
  Loopback loopback;
  KelvoClient api = loopback.client(loopback.pool({&loopback.fake}));
  runToEnd(api.sendForObject(getMe()));  // connection and TLS session set up outside the measurement

  // Both clocks start after the warm-up request, so the handshake is not spread over the measured
  // ones.
  const double threadStart = threadCpuSeconds();
  const double processStart = processCpuSeconds();
  std::int64_t requests = 0;
  for (auto _ : state) {
    auto body = runToEnd(api.sendForObject(getMe()));
    benchmark::DoNotOptimize(body);
    ++requests;
  }
  // Seconds become microseconds and are divided by the requests: 0.3 s of CPU over 1,000 requests
  // gives 300.
  state.counters["gui_thread_cpu_us_per_req"] = (threadCpuSeconds() - threadStart) * 1e6 / double(requests);
  state.counters["process_cpu_us_per_req"] = (processCpuSeconds() - processStart) * 1e6 / double(requests);
  // Counted from the backend's start, warm-up included, so 1 means that all 1,001 requests shared
  // one connection.
  state.counters["connections"] = double(loopback.fake.acceptedConnections());
}
BENCHMARK(BM_KelvoSmallGet)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The same GET through a bare QNetworkAccessManager: what Qt itself costs on the GUI thread.
void BM_BareQtSmallGet(benchmark::State& state) {
  Loopback loopback;
  QNetworkAccessManager manager;
  const QByteArray der = loopback.certificate.der();
  auto once = [&] {
    QNetworkRequest request(QUrl(loopback.fake.url("/api/v1/me")));
    // Keeps the exchange on HTTP/1.1.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Host", "api.test");
    QNetworkReply* reply = manager.get(request);
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, der](const QList<QSslError>& errors) {
      // The errors are ignored only if the peer presented exactly the backend's certificate, byte
      // for byte; with any other the request fails.
      if (reply->sslConfiguration().peerCertificate().toDer() == der) reply->ignoreSslErrors(errors);
    });
    while (!reply->isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
  };
  // Sets up the connection before the clock starts, as the client's benchmark does, so the two
  // figures can be compared.
  once();
  const double threadStart = threadCpuSeconds();
  std::int64_t requests = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(once());
    ++requests;
  }
  // Same counter name as in BM_KelvoSmallGet: the difference is the client's own cost. With 450
  // there and 250 here it would be 200 us, within the 0.5 ms budget.
  state.counters["gui_thread_cpu_us_per_req"] = (threadCpuSeconds() - threadStart) * 1e6 / double(requests);
}
BENCHMARK(BM_BareQtSmallGet)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// First endpoint accepts and never answers; the hedge reaches the second one after 1 s.
void BM_KelvoHedgedGetFirstEndpointStalls(benchmark::State& state) {
  Loopback loopback;
  // Shares the certificate because pool() pins that one for both endpoints.
  FakeBackend stalled(loopback.certificate);
  stalled.on("GET", "/api/v1/me", {200, "", "text/plain", {}, FakeBackend::Fault::stall});
  auto endpoints = loopback.pool({&stalled, &loopback.fake});
  KelvoClient api = loopback.client(endpoints);
  double worstBeyondHedge = 0;
  for (auto _ : state) {
    endpoints->networkChanged();  // start on the stalled endpoint every time
    const auto start = std::chrono::steady_clock::now();
    auto body = runToEnd(api.sendForObject(getMe()));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(body);
    // Keeps the largest excess: a request of 1,012 ms counts as 12, and one quicker than the delay
    // leaves the value as it was, never below 0.
    worstBeyondHedge = std::max(worstBeyondHedge, took.count() - double(kHedgeDelay.count()));
  }
  state.counters["worst_ms_beyond_hedge_delay"] = worstBeyondHedge;
}
// Real time, as the thread mostly sleeps through the delay; few iterations, as each lasts about a
// second.
BENCHMARK(BM_KelvoHedgedGetFirstEndpointStalls)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
