// The authorised-request wrapper over the loopback fake backend.
// Budgets: an authorised GET with a valid token adds <= 50 us of CPU over the bare client call;
// 100 parallel requests during one refresh all complete after exactly one refresh.
#include "common/analytics/platform_services.h"
#include "common/async/task.h"
#include "common/crypto/random.h"
#include "common/storage/preferences_store.h"
#include "common/storage/secure_storage_impl.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/auth_repository_impl.h"
#include "data/repository/subscription_access_state.h"
#include "data/repository/token_storage.h"
#include "data/services/firebase_auth_service.h"
#include "platform/fake_device_info.h"
#include "platform/fake_key_protection.h"
#include "support/fake_backend.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>

using namespace tovrin;
using tovrin::testing::FakeBackend;

namespace {

// Seconds of CPU used by the calling thread alone. Time spent asleep in the event loop and work
// done on other threads do not count, so the difference of two readings is what the GUI thread
// itself paid.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs a task from synchronous code. The loop sleeps until events arrive instead of spinning, and
// it has no time limit, so a task that never completes blocks the benchmark here.
template <class T>
T runToEnd(QCoro::Task<T> task) {
  Future<T> future = toFuture(std::move(task));
  while (!future.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // A failed task throws from get(), so an error stops the benchmark instead of being counted as a
  // fast request.
  return future.get();
}

QCoro::Task<kelvo::DeviceHeaderValues> noDeviceHeaders() { co_return kelvo::DeviceHeaderValues{}; }

// Everything a repository is built from, over real stores in a temporary folder.
struct Session {
  // Members are built in the order written and destroyed in reverse, and later ones hold or read
  // earlier ones. The fake needs the certificate, the stores need the folder, and the initialiser
  // of api calls makeClient(), which reads fake, certificate and sinks. Moving a member above one
  // it uses would give it an object that is not built yet.
  tovrin::testing::TestCertificate certificate{"bench-origin.test"};
  FakeBackend fake{certificate};
  std::shared_ptr<DiagnosticSinkSlot> sinks = std::make_shared<DiagnosticSinkSlot>();
  QTemporaryDir dir;
  PreferencesStore preferences{dir.filePath(QStringLiteral("preferences.json"))};
  platform::FakeKeyProtection keys;
  SecureStorageImpl secure{dir.filePath(QStringLiteral("credentials.enc")), keys};
  TokenStorage storage{preferences, secure};
  platform::FakeDeviceInfo device;
  crypto::SecureRandom random;
  DeviceIdentityService identity{device, storage, random, [] { return QStringLiteral("1.0.0"); }};
  NoFirebaseAuthService firebase;
  PushNotificationServiceImpl push;
  SubscriptionAccessState accessState{preferences};
  DeviceIdentityAvailability availability;
  MobileApiClient api{makeClient()};
  AuthRepositoryImpl repository{
      {api, storage, identity, firebase, push, accessState, availability, systemClock(), qtTimers()}};

  Session() {
    fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"data":{"id":"u1","status":"active"}})"));
    // The token in this answer is the one ranWithFreshToken compares with, and the 2099 expiry
    // keeps the renewed session from falling due again during a run.
    fake.on("POST", "/api/v1/auth/session/refresh",
            FakeBackend::Answer::json(
                R"({"data":{"token":"fresh","session_id":"s2","refresh_token":"r2","token_expires_at":"2099-01-01T00:00:00Z"}})"));
  }

  std::shared_ptr<kelvo::KelvoClient> makeClient() {
    kelvo::KelvoClientEnvironment environment;
    environment.deviceHeaders = noDeviceHeaders;
    environment.diagnostics = sinks;
    // Over TLS to a pinned loopback origin, as the production client talks to its backend.
    std::vector<kelvo::PinnedApiOrigin> origins{{fake.url(), QStringLiteral("api.test"), certificate.der()}};
    auto pool = std::make_shared<kelvo::ApiEndpointPool>(std::vector<QString>{}, origins);
    const QString base = pool->compiledEndpoints().front();
    return std::make_shared<kelvo::KelvoClient>(base, pool, [] { return false; }, environment);
  }

  // Stores a signed-in session whose expiry the caller picks: a day ahead for the plain runs, a
  // minute ahead for the burst. The epoch is read first because the write takes it along with the
  // session. Both tasks finish before this returns, so a request made next finds the session in
  // place.
  void store(Instant expiresAt) {
    StoredAuthSession session;
    session.accessToken = QStringLiteral("token");
    session.sessionId = QStringLiteral("s1");
    session.refreshToken = QStringLiteral("r1");
    session.tokenExpiresAt = expiresAt;
    const auto epoch = runToEnd(storage.readAuthSessionEpoch());
    runToEnd(storage.writeAuthSession(session, epoch));
  }

  // The repository supplies the token to the callback. The lambda keeps a pointer to this Session,
  // so the Session must outlive the returned task.
  QCoro::Task<kelvo::MeProfile> authorizedMe() {
    return repository.withAuthorizedRequest([this](QString token) { return api.me(std::move(token)); });
  }

  // Counts the refresh calls the fake backend has received since it was built. Each comparison
  // adds 1 or 0.
  std::size_t refreshes() const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == "/api/v1/auth/session/refresh";
    return n;
  }
};

void BM_BareMe(benchmark::State& state) {
  Session s;
  // One call before the first clock reading keeps first-use costs, such as setting up the TLS
  // connection, out of the average.
  runToEnd(s.api.me(QStringLiteral("token")));
  const double start = threadCpuSeconds();
  std::int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(runToEnd(s.api.me(QStringLiteral("token"))));
    ++n;
  }
  // Seconds to microseconds per request: 0.1 s of CPU over 2000 requests gives 50.
  state.counters["gui_thread_cpu_us_per_req"] = (threadCpuSeconds() - start) * 1e6 / double(n);
}
BENCHMARK(BM_BareMe)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same request as BM_BareMe, with the same warm-up and iteration count, so the difference
// between the two CPU counters is the cost of the wrapper.
void BM_AuthorizedMe(benchmark::State& state) {
  Session s;
  s.store(systemClock().now() + std::chrono::hours(24));
  runToEnd(s.authorizedMe());
  const double start = threadCpuSeconds();
  std::int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(runToEnd(s.authorizedMe()));
    ++n;
  }
  state.counters["gui_thread_cpu_us_per_req"] = (threadCpuSeconds() - start) * 1e6 / double(n);
  // Includes the warm-up call. Anything above 0 means the CPU figure also contains refresh work.
  state.counters["refreshes"] = double(s.refreshes());
}
BENCHMARK(BM_AuthorizedMe)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The wrapper's own work without the network: the request answers at once.
QCoro::Task<int> immediate(QString) { co_return 1; }

void BM_AuthorizedWrapperOnly(benchmark::State& state) {
  Session s;
  s.store(systemClock().now() + std::chrono::hours(24));
  const double start = threadCpuSeconds();
  std::int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(runToEnd(s.repository.withAuthorizedRequest(immediate)));
    ++n;
  }
  state.counters["gui_thread_cpu_us_per_req"] = (threadCpuSeconds() - start) * 1e6 / double(n);
}
BENCHMARK(BM_AuthorizedWrapperOnly)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// The request of the burst: answers in process with whether it ran with the refreshed token,
// so that the loopback server's connection limits do not blur what the session layer does.
QCoro::Task<bool> ranWithFreshToken(QString token) { co_return token == QLatin1String("fresh"); }

// A session about to expire and 100 requests at once: one refresh over TLS, then all 100
// complete with the new token.
void BM_HundredRequestsDuringOneRefresh(benchmark::State& state) {
  // These three outlive the iterations: the worst refresh count, the total of successes and the
  // first error seen.
  std::size_t worstRefreshes = 0;
  std::size_t completed = 0;
  std::string firstError;
  for (auto _ : state) {
    // Building the stores, the fake server and the stored session is left out of the measured
    // time. Each iteration needs a new Session because the previous one already holds the
    // refreshed token.
    state.PauseTiming();
    auto s = std::make_unique<Session>();
    s->store(systemClock().now() + std::chrono::seconds(60));
    state.ResumeTiming();
    std::vector<Future<bool>> calls;
    // The whole burst is started before the event loop runs again here, so the requests overlap
    // instead of following one another.
    for (int i = 0; i < 100; ++i) calls.push_back(toFuture(s->repository.withAuthorizedRequest(ranWithFreshToken)));
    // Waiting in order costs nothing extra: events handled for one call also move the others on,
    // so the total is the time of the slowest.
    for (auto& call : calls) {
      while (!call.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (!call.hasError()) {
        // A request that ran with the old token returns false and adds 0, so the count covers only
        // those that got the refreshed one.
        completed += call.get() ? 1 : 0;
      } else if (firstError.empty()) {
        try {
          call.get();
        } catch (const std::exception& e) {
          firstError = e.what();
        }
      }
    }
    state.PauseTiming();
    worstRefreshes = std::max(worstRefreshes, s->refreshes());
    // Lets the repository finish what it still has running before the Session it refers to is
    // destroyed.
    runToEnd(s->repository.whenIdle());
    s.reset();
    state.ResumeTiming();
  }
  state.counters["refreshes_worst"] = double(worstRefreshes);
  // Five iterations with 500 successes give 100, the figure for a full burst.
  state.counters["completed_per_run"] = double(completed) / double(state.iterations());
  if (!firstError.empty()) state.SetLabel(firstError);
}
// Wall time is reported because the burst mostly waits for the refresh answer, which CPU time
// would not show.
BENCHMARK(BM_HundredRequestsDuringOneRefresh)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
