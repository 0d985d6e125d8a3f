#pragma once

#include "common/async/lifetime_scope.h"
#include "common/async/broadcast.h"
#include "common/async/future.h"
#include "common/diagnostics/diagnostic_event_sink.h"
#include "common/storage/preferences_store.h"
#include "common/time/clock.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/managed_server_repository.h"
#include "data/services/catalog/mirror_catalog.h"
#include "data/services/catalog/tunnel_catalog_refresher.h"
#include "data/services/reachability/reachability_scheduler.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin::db {
class AppDatabase;
class ServerPasswordProtector;
}  // namespace tovrin::db

namespace tovrin::crypto {
class RandomSource;
}

namespace tovrin {

class AuthRepository;
class ManagedApiTransport;

// The managed catalog in the local store: API sync with the mirror as fallback, host-name
// aliases of the bootstrap document, the refresher while the tunnel is up, reachability reports
// and the cached optimal-server recommendation. One per run; must outlive the work it starts.
class ManagedServerRepositoryImpl final : public ManagedServerRepository {
 public:
  static constexpr std::chrono::seconds kMirrorBootstrapLimit{20};
  static constexpr std::chrono::seconds kOptimalCacheMaxAge{60};
  static constexpr char kOptimalCacheKey[] = "managed_optimal_server_cache";
  static constexpr std::size_t kReachabilityNodes = 3;
  static constexpr std::int64_t kMaxDiagnosticCount = 64;

  // Runs `step(accessToken)` inside the account's authorised-request wrapper.
  using AuthorizedStep = std::function<QCoro::Task<void>(QString accessToken)>;
  using Authorized = std::function<QCoro::Task<void>(AuthorizedStep step)>;

  struct Dependencies {
    std::shared_ptr<MobileApiClient> apiClient;
    Authorized authorized;
    db::AppDatabase& database;
    std::shared_ptr<const db::ServerPasswordProtector> protector;
    MirrorCatalog& mirror;
    // May be null: no aliases, no bootstrap refresh before the mirror, no API hosts to probe.
    ManagedApiTransport* transport;
    std::function<bool()> isTunnelConnected;
    PreferencesStore& preferences;
    const Clock& clock;
    Timers& timers;
    DiagnosticSinkSlot& diagnostics;
    // The cached remote configuration's reachability settings, when one is cached.
    std::function<QCoro::Task<std::optional<ReachabilityScheduler::Settings>>()> reachabilitySettings;
    std::function<QString()> networkType;
    crypto::RandomSource& random;
    // Empty: the production prober.
    ReachabilityScheduler::Probe probe;
  };

  // The wrapper of the account's auth repository, for `Dependencies::authorized`.
  static Authorized authorizedBy(AuthRepository& auth);

  explicit ManagedServerRepositoryImpl(Dependencies deps);
  ~ManagedServerRepositoryImpl() override;

  QCoro::Task<void> syncFromApi() override { return syncFromApiScoped(); }
  QCoro::Task<bool> applyMirrorCatalog() override { return applyMirrorCatalogScoped(); }
  QCoro::Task<int> applyHostnameAliases(std::map<QString, QString> aliases) override {
    return applyHostnameAliasesScoped(std::move(aliases));
  }
  QCoro::Task<std::optional<kelvo::OptimalServerSummary>> getCachedOptimalServer() override {
    return getCachedOptimalServerScoped();
  }
  QCoro::Task<void> refreshOptimalServerCache() override { return refreshOptimalServerCacheScoped(); }
  QCoro::Task<kelvo::OptimalServerSummary> fetchOptimalServer() override { return fetchOptimalServerScoped(); }

  // Writes the list as the whole managed catalog in one transaction, host-name aliases applied.
  QCoro::Task<void> applyServers(std::vector<kelvo::ManagedServer> servers);
  // Up to three available managed servers in random order.
  ScopedTask<std::vector<ReachabilityNode>> reachabilityNodes();

  TunnelCatalogRefresher& tunnelRefresher();
  ReachabilityScheduler& reachability();

 private:
  struct OptimalCache {
    std::optional<Instant> cachedAt;
    kelvo::OptimalServerSummary summary;
  };

  ScopedTask<void> syncFromApiNow();
  ScopedTask<bool> applyMirrorCatalogNow();
  ScopedTask<void> refreshOptimalServerCacheIfNeeded();
  std::optional<OptimalCache> readOptimalCache();
  void persistOptimalCache(const kelvo::OptimalServerSummary& summary);
  bool isOptimalCacheExpired(const OptimalCache& cache) const;

  Dependencies deps_;
  std::unique_ptr<TunnelCatalogRefresher> refresher_;
  std::unique_ptr<ReachabilityProber> prober_;
  std::unique_ptr<ReachabilityScheduler> reachability_;
  std::optional<OptimalCache> optimalCache_;
  std::optional<Future<void>> optimalRefresh_;
  Subscription aliasSubscription_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<void> applyServersScoped(std::vector<kelvo::ManagedServer> servers);
  ScopedTask<void> syncFromApiScoped();
  ScopedTask<bool> applyMirrorCatalogScoped();
  ScopedTask<int> applyHostnameAliasesScoped(std::map<QString, QString> aliases);
  ScopedTask<std::optional<kelvo::OptimalServerSummary>> getCachedOptimalServerScoped();
  ScopedTask<kelvo::OptimalServerSummary> fetchOptimalServerScoped();
  ScopedTask<void> refreshOptimalServerCacheScoped();
  LifetimeScope lifetime_;
};

}  // namespace tovrin
