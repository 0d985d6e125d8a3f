/*
 * Keeps the stored managed servers and the cached server recommendation current. A sync asks the
 * API first and writes the usable servers together with the host name aliases in one transaction;
 * when the API fails without a clear refusal, a newer mirror catalogue is tried, with logins taken
 * from the local store. A successful API sync also informs the tunnel refresher and starts a
 * reachability run. The recommendation goes from memory to preferences to the API, and concurrent
 * refreshes share one future. API calls run as steps that receive a token and leave their answer
 * in a shared object.
 */
#include "data/repository/managed_server_repository_impl.h"

#include "common/async/guarded.h"
#include "common/async/task.h"
#include "common/crypto/random.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/database/app_database.h"
#include "data/database/server_password_protector.h"
#include "data/model/server_connection_profile.h"
#include "data/remote/managed_api_transport.h"
#include "data/repository/auth_repository.h"
#include "data/services/catalog/managed_catalog_writer.h"

#include <QDateTime>
#include <QHash>

namespace tovrin {

namespace {

using Login = MirrorCatalog::Login;

// The server list and the mirror keys that came with the same answer, filled in by fetchServers
// and read by the sync once the authorized call has ended.
struct FetchedServers {
  std::vector<kelvo::ManagedServer> servers;
  std::map<QString, QString> mirrorKeys;
};

// The keys are read right after the answer, before another call on the shared client can
// replace them.
QCoro::Task<void> fetchServers(std::shared_ptr<MobileApiClient> api, std::shared_ptr<FetchedServers> out,
                               QString accessToken) {
  out->servers = co_await api->getServers(std::move(accessToken));
  out->mirrorKeys = api->client().mirrorKeys();
}

// A step returns no value, so the answer leaves through the shared pointer. The coroutine holds
// its own copy of that pointer, which keeps the target alive across the request.
QCoro::Task<void> fetchOptimal(std::shared_ptr<MobileApiClient> api,
                               std::shared_ptr<std::optional<kelvo::OptimalServerSummary>> out, QString accessToken) {
  *out = co_await api->getOptimalServer(std::move(accessToken));
}

QCoro::Task<void> sendRun(std::shared_ptr<MobileApiClient> api, std::shared_ptr<bool> accepted, Json report,
                          QString accessToken) {
  *accepted = co_await api->sendReachabilityRun(std::move(report), std::move(accessToken));
}

// Turns a finished step into its result. The flag is read only after the run has ended; if the run
// raises, the exception passes through and the flag is not read.
QCoro::Task<bool> resultAfter(QCoro::Task<void> run, std::shared_ptr<bool> result) {
  co_await std::move(run);
  co_return *result;
}

// Filters the API's list row by row, so one incomplete entry is left out instead of failing the
// whole sync.
bool usable(const kelvo::ManagedServer& s) {
  return !text::isBlank(s.id) && !text::isBlank(s.hostname) && !text::isBlank(s.address);
}

Json isoOrNull(const std::optional<Instant>& t) { return t ? Json(t->toIso8601().toStdString()) : Json(); }

// Points stored managed servers at the alias of their host name; the number of rows changed.
int rewriteHostnames(db::SqlConnection& c, const std::map<QString, QString>& aliases) {
  int count = 0;
  if (aliases.empty()) return count;
  // Only rows marked as managed are read, so other servers keep their names even if an alias
  // matches.
  for (const auto& row : c.select(QStringLiteral("SELECT id, domain FROM servers WHERE managed = 1"))) {
    const auto* id = std::get_if<std::int64_t>(&row.at(0));
    const auto* domain = std::get_if<QString>(&row.at(1));
    // get_if gives null for a NULL column or an unexpected type; such a row is skipped.
    if (!id || !domain) continue;
    // The stored name is trimmed and lowercased for the lookup, so " Node1.Example " finds the key
    // "node1.example". Alias keys have to be in lower case to match.
    const auto target = aliases.find(text::trim(*domain).toLower());
    // The target is compared with the untrimmed stored text. A row that already holds its alias is
    // neither written nor counted, so a run with nothing to do reports 0.
    if (target == aliases.end() || target->second == *domain) continue;
    c.execute(QStringLiteral("UPDATE servers SET domain = ? WHERE id = ?"), {target->second, *id});
    ++count;
  }
  return count;
}

void logReplacedNames(int count) {
  if (count > 0) AppLogger::info("Managed server names replaced by the bootstrap document", Json{{"count", count}});
}

// Local time in ISO 8601 without a zone designator, as the cache has always been written.
QString localIso(Instant t) {
  return QDateTime::fromMSecsSinceEpoch(t.millis(), Qt::LocalTime).toString(Qt::ISODateWithMs);
}

}  // namespace

// The returned function keeps a reference to auth, which must outlive it and its copies.
ManagedServerRepositoryImpl::Authorized ManagedServerRepositoryImpl::authorizedBy(AuthRepository& auth) {
  return [&auth](AuthorizedStep step) { return auth.withAuthorizedRequest(std::move(step)); };
}

ManagedServerRepositoryImpl::ManagedServerRepositoryImpl(Dependencies deps) : deps_(std::move(deps)) {
  // Without a transport there is no bootstrap, so no aliases are followed and the mirror works
  // with what is already stored.
  if (deps_.transport == nullptr) return;
  kelvo::BootstrapService& bootstrap = deps_.transport->bootstrap();
  // Subscribed before the preparation starts, so aliases that arrive during it are not missed. The
  // callback captures this and must not run once the repository is gone.
  aliasSubscription_ = bootstrap.listenAliases([this](const kelvo::BootstrapService::AliasMap& aliases) {
    spawnGuarded(applyHostnameAliases(aliases), "managed server aliases");
  });
  spawnGuarded(deps_.transport->prepareBootstrap(), "bootstrap preparation");
  // Covers aliases the bootstrap already holds at this point, without waiting for a further
  // change.
  if (!bootstrap.aliases().empty()) spawnGuarded(applyHostnameAliases(bootstrap.aliases()), "managed server aliases");
}

ManagedServerRepositoryImpl::~ManagedServerRepositoryImpl() = default;

TunnelCatalogRefresher& ManagedServerRepositoryImpl::tunnelRefresher() {
  if (!refresher_) {
    // Built on first use. The refresher gets the plain API sync, not syncFromApi, so its refreshes
    // never fall back to the mirror and a failure reaches it as an exception.
    refresher_ = std::make_unique<TunnelCatalogRefresher>([this] { return syncFromApiNow(); }, deps_.isTunnelConnected,
                                                          deps_.clock, deps_.timers);
  }
  return *refresher_;
}

ReachabilityScheduler& ManagedServerRepositoryImpl::reachability() {
  if (reachability_) return *reachability_;
  // A probe passed in the dependencies takes precedence; the production prober is created only
  // when there is none.
  ReachabilityScheduler::Probe probe = deps_.probe;
  if (!probe) {
    prober_ = ReachabilityProber::production(deps_.clock);
    // The lambda holds a raw pointer, so prober_ has to stay in place as long as the scheduler may
    // call the probe.
    probe = [prober = prober_.get()](std::vector<QString> bases, std::vector<ReachabilityNode> nodes) {
      return prober->run(std::move(bases), std::move(nodes));
    };
  }
  reachability_ = std::make_unique<ReachabilityScheduler>(ReachabilityScheduler::Dependencies{
      .readSettings = deps_.reachabilitySettings,
      .isTunnelConnected = deps_.isTunnelConnected,
      .apiBases = [transport = deps_.transport] { return transport ? transport->apiBases() : std::vector<QString>{}; },
      .nodes = [this] { return reachabilityNodes(); },
      .send =
          [this](Json report) {
            // Starts as false, so a run that ends without an answer from the API counts as not
            // accepted.
            auto accepted = std::make_shared<bool>(false);
            auto api = deps_.apiClient;
            // The report is copied into sendRun on each call and not moved out of the lambda, so
            // the step can be called again with another token.
            auto run = deps_.authorized([api, accepted, report = std::move(report)](QString token) {
              return sendRun(api, accepted, report, std::move(token));
            });
            return resultAfter(std::move(run), accepted);
          },
      .platform = QStringLiteral("windows"),
      .networkType = deps_.networkType,
      .probe = std::move(probe),
      .preferences = deps_.preferences,
      .clock = deps_.clock,
      .random = deps_.random,
  });
  return *reachability_;
}

QCoro::Task<void> ManagedServerRepositoryImpl::applyServers(std::vector<kelvo::ManagedServer> servers) {
  return applyServersScoped(std::move(servers));
}

// The catalog carries the backend's host names; the bootstrap's aliases are applied again in
// the same transaction, so a blocked name is never stored, not even between two steps.
ScopedTask<void> ManagedServerRepositoryImpl::applyServersScoped(std::vector<kelvo::ManagedServer> servers) {
  std::map<QString, QString> aliases;
  if (deps_.transport != nullptr) aliases = deps_.transport->bootstrap().aliases();
  // The job owns the list and the aliases, so it does not depend on this coroutine's frame for
  // them.
  std::function<int(db::SqlConnection&)> job = [writer = ManagedCatalogWriter(deps_.database, *deps_.protector),
                                                list = std::move(servers),
                                                aliases = std::move(aliases)](db::SqlConnection& c) {
    // The catalogue has to be written first: rewriting before it would change the old rows, and
    // the backend's names would then be stored over them.
    writer.apply(c, list);
    return rewriteHostnames(c, aliases);
  };
  // The count is logged only once the transaction has succeeded; a failed one raises and logs
  // nothing here.
  logReplacedNames(co_await deps_.database.transaction<int>(std::move(job)));
}

// The API half of a sync, without the mirror. It logs a failure and raises it again, so callers
// decide about a fallback.
ScopedTask<void> ManagedServerRepositoryImpl::syncFromApiNow() {
  std::exception_ptr failure;
  try {
    auto fetched = std::make_shared<FetchedServers>();
    auto api = deps_.apiClient;
    // The lambda only starts fetchServers, which copies its arguments into its own frame. Were the
    // lambda itself a coroutine, its captures could be gone after the first suspension.
    AuthorizedStep step = [api, fetched](QString token) { return fetchServers(api, fetched, std::move(token)); };
    co_await deps_.authorized(std::move(step));
    std::vector<kelvo::ManagedServer> kept;
    for (auto& s : fetched->servers) {
      if (usable(s)) kept.push_back(std::move(s));
    }
    // Stored before the servers, so the keys for the mirror are kept even if writing the catalogue
    // fails afterwards.
    co_await deps_.mirror.rememberKeys(fetched->mirrorKeys);
    co_await applyServers(std::move(kept));
    // Noted last, after the servers are stored. This time is later compared with the mirror's
    // issue time; noting it earlier could block a mirror catalogue although the API's list never
    // reached the database.
    deps_.mirror.noteApiSync(deps_.clock.now());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    AppLogger::error("Managed server sync failed", LogError(failure));
    std::rethrow_exception(failure);
  }
}

ScopedTask<void> ManagedServerRepositoryImpl::syncFromApiScoped() {
  // co_await is not allowed inside a catch handler, so the error is kept and the mirror is tried
  // after the handler has ended.
  std::exception_ptr apiError;
  try {
    co_await syncFromApiNow();
  } catch (...) {
    apiError = std::current_exception();
  }
  if (!apiError) {
    tunnelRefresher().noteRefreshed();
    // Started without waiting, so the sync neither takes longer nor fails because of the
    // measurement. The mirror path does not start one.
    spawnGuarded(reachability().maybeRun(), "reachability run");
    co_return;
  }
  // Raised again only to look at its type. A 403 leaves the function at once, since a sibling
  // catch (...) does not take what another handler throws; a 503, or an error without a status,
  // goes on to the mirror.
  try {
    std::rethrow_exception(apiError);
  } catch (const MobileApiException& e) {
    // The service answered and refused: the mirror would not know better.
    if (e.statusCode() && *e.statusCode() < 500) throw;
  } catch (...) {
  }
  const bool applied = co_await applyMirrorCatalog();
  // The caller gets the original API error; the mirror's own failure has already been reduced to
  // false.
  if (!applied) std::rethrow_exception(apiError);
}

ScopedTask<bool> ManagedServerRepositoryImpl::applyMirrorCatalogScoped() {
  std::string failure;
  try {
    // Awaited inside the try, so exceptions from the whole mirror path end here and become a
    // warning and false.
    co_return co_await applyMirrorCatalogNow();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  AppLogger::warning("Mirror catalogue could not be applied", Json{{"error", failure}});
  co_return false;
}

ScopedTask<bool> ManagedServerRepositoryImpl::applyMirrorCatalogNow() {
  if (deps_.transport != nullptr) {
    try {
      // Waits a limited time for a fresh bootstrap document. Only the timeout is swallowed;
      // another error ends the attempt and comes out of the wrapper as false.
      co_await withTimeout(deps_.transport->refreshBootstrap(true), kMirrorBootstrapLimit, deps_.timers);
    } catch (const TimeoutException&) {
      // The refresh goes on; what is stored now is what is used.
    }
  }
  // Read after the wait, so these values include what the refresh brought in time.
  const std::optional<Instant> issuedAt = co_await deps_.mirror.issuedAt();
  const std::optional<Instant> lastSync = deps_.mirror.lastApiSync();
  const auto keys = co_await deps_.mirror.keys();
  Json scopes = Json::array();
  // Only the scope names go to the log, not the keys.
  for (const auto& [scope, key] : keys) scopes.push_back(scope.toStdString());
  AppLogger::info("Mirror catalogue considered",
                  Json{{"issued_at", isoOrNull(issuedAt)}, {"api_synced_at", isoOrNull(lastSync)}, {"keys", scopes}});
  if (!issuedAt) co_return false;
  // The mirror has to be strictly newer than the last API sync. Issued at 10:00 with a sync at
  // 09:59 it is used; with a sync at 10:00 or later it is not. Without a noted sync it is
  // considered.
  if (lastSync && !(*lastSync < *issuedAt)) co_return false;

  // Collects the logins already stored, by remote id, so that the mirror's servers can be given
  // credentials from this device.
  std::function<QHash<QString, Login>(db::SqlConnection&)> readLogins = [protector = deps_.protector](
                                                                              db::SqlConnection& c) {
        QHash<QString, Login> out;
        db::PasswordReadReport passwords;  // one warning for the read, not one per row
        const auto rows =
            c.select(QStringLiteral("SELECT remote_id, login, password FROM servers WHERE managed = 1 ORDER BY id"));
        for (const auto& row : rows) {
          const auto* id = std::get_if<QString>(&row.at(0));
          const auto* login = std::get_if<QString>(&row.at(1));
          const auto* password = std::get_if<QString>(&row.at(2));
          if (!id || id->isEmpty() || !login || !password) continue;
          // A repeated remote id overwrites the earlier entry. Because the rows come in ascending
          // id order, the row with the highest id wins.
          out.insert(*id, Login{*login, protector->unprotect(*password, passwords)});
        }
        return out;
      };
  // Shared, so copies of the lookup use one table and it lives as long as any of them.
  auto stored = std::make_shared<QHash<QString, Login>>(co_await deps_.database.run<QHash<QString, Login>>(std::move(readLogins)));
  MirrorCatalog::CredentialLookup lookup = [stored](const QString& remoteId) -> std::optional<Login> {
    const auto it = stored->constFind(remoteId);
    // A server that is not stored yet has no login; the empty result leaves the decision about it
    // to the mirror catalogue.
    if (it == stored->cend()) return std::nullopt;
    return *it;
  };
  auto servers = co_await deps_.mirror.servers(std::move(lookup));
  if (!servers) co_return false;
  // Taken before the list is moved away; it is used for the log and the diagnostic record.
  const auto count = std::int64_t(servers->size());
  co_await applyServers(std::move(*servers));
  AppLogger::info("Managed servers taken from the mirror", Json{{"server_count", count}});
  if (const auto& sink = deps_.diagnostics.sink()) {
    sink->record(Json{{"name", "diagnostic_check"},
                      {"operation", "mirror_catalog"},
                      {"stage", "api"},
                      {"outcome", "succeeded"},
                      {"count", std::clamp<std::int64_t>(count, 0, kMaxDiagnosticCount)}});
  }
  co_return true;
}

ScopedTask<int> ManagedServerRepositoryImpl::applyHostnameAliasesScoped(std::map<QString, QString> aliases) {
  // Returns before a transaction is opened.
  if (aliases.empty()) co_return 0;
  int changed = 0;
  std::string failure;
  try {
    std::function<int(db::SqlConnection&)> job = [aliases = std::move(aliases)](db::SqlConnection& c) {
      return rewriteHostnames(c, aliases);
    };
    changed = co_await deps_.database.transaction<int>(std::move(job));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    AppLogger::warning("Managed server names could not be replaced", Json{{"error", failure}});
    co_return 0;
  }
  logReplacedNames(changed);
  co_return changed;
}

// Picks a random sample of the available managed servers for a reachability run, each with a
// second TLS name if its profiles contain one.
ScopedTask<std::vector<ReachabilityNode>> ManagedServerRepositoryImpl::reachabilityNodes() {
  struct Row {
    QString address;
    QString domain;
    QString profiles;
  };
  std::function<std::vector<Row>(db::SqlConnection&)> read = [](db::SqlConnection& c) {
    std::vector<Row> out;
    for (const auto& r : c.select(QStringLiteral(
             "SELECT ip_address, domain, connection_profiles_json FROM servers WHERE managed = 1 AND available = 1"))) {
      const auto* address = std::get_if<QString>(&r.at(0));
      const auto* domain = std::get_if<QString>(&r.at(1));
      const auto* profiles = std::get_if<QString>(&r.at(2));
      // A missing or differently typed column becomes an empty string, so the row still takes part
      // in the draw.
      out.push_back(Row{address ? *address : QString(), domain ? *domain : QString(), profiles ? *profiles : QString()});
    }
    return out;
  };
  std::vector<Row> rows = co_await deps_.database.run<std::vector<Row>>(std::move(read));
  // Fisher–Yates with the secure generator.
  for (std::size_t i = rows.size(); i > 1; --i) {
    // Swaps the last open position with a random one up to and including itself: with three rows,
    // index 2 is swapped with 0, 1 or 2, then index 1 with 0 or 1. An empty or single-row list
    // needs no draw.
    std::swap(rows[i - 1], rows[crypto::randomBelow(deps_.random, std::uint32_t(i))]);
  }
  std::vector<ReachabilityNode> nodes;
  // The limit applies after the shuffle, so the sample is not tied to the row order, and profiles
  // are parsed only for the chosen rows.
  for (std::size_t i = 0; i < rows.size() && i < kReachabilityNodes; ++i) {
    ReachabilityNode node{rows[i].address, rows[i].domain, std::nullopt};
    // Needs a name of its own: the string_view passed to the parser points into these bytes.
    const QByteArray bytes = rows[i].profiles.toUtf8();
    if (const auto list = json::tryParse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        list && list->is_array()) {
      for (const auto& entry : *list) {
        const auto profile = model::ServerConnectionProfile::tryFromJson(entry);
        // The first profile with a non-empty TLS name wins. Unreadable JSON, or a value that is
        // not an array, leaves the node without a second name.
        if (profile && profile->tlsName && !profile->tlsName->isEmpty()) {
          node.altTlsName = profile->tlsName;
          break;
        }
      }
    }
    nodes.push_back(std::move(node));
  }
  co_return nodes;
}

std::optional<ManagedServerRepositoryImpl::OptimalCache> ManagedServerRepositoryImpl::readOptimalCache() {
  const QString key = QString::fromLatin1(kOptimalCacheKey);
  try {
    const auto text = deps_.preferences.getString(key);
    if (!text || text->isEmpty()) return std::nullopt;
    const QByteArray bytes = text->toUtf8();
    const auto value = json::tryParse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!value || !value->is_object()) {
      // Text that is not a JSON object is removed, so later reads find nothing instead of failing
      // on it again.
      deps_.preferences.remove(key);
      return std::nullopt;
    }
    const Json* data = json::find(*value, "data");
    if (data && data->is_object()) {
      // A missing time stays empty. The summary can still be shown, but isOptimalCacheExpired then
      // treats it as expired.
      std::optional<Instant> cachedAt;
      if (const auto at = json::stringAt(*value, "cached_at")) cachedAt = Instant::parseIso8601(*at);
      return OptimalCache{cachedAt, kelvo::OptimalServerSummary::fromJson(*data)};
    }
    // The older form: the summary itself, without a time.
    return OptimalCache{std::nullopt, kelvo::OptimalServerSummary::fromJson(*value)};
  } catch (const std::exception& e) {
    AppLogger::warning("Optimal server cache read failed", Json{{"error", e.what()}, {"stack", nullptr}});
    return std::nullopt;
  }
}

// Decides only whether to ask the API again; an expired entry is still handed out by
// getCachedOptimalServer. An age exactly at the limit counts as fresh: with 60 s, 60 s passes and
// 61 s does not.
bool ManagedServerRepositoryImpl::isOptimalCacheExpired(const OptimalCache& cache) const {
  if (!cache.cachedAt) return true;
  const auto age = deps_.clock.now() - *cache.cachedAt;
  // A time in the future (clock moved back) cannot be trusted as fresh.
  return age < microseconds::zero() || age > kOptimalCacheMaxAge;
}

void ManagedServerRepositoryImpl::persistOptimalCache(const kelvo::OptimalServerSummary& summary) {
  const Instant now = deps_.clock.now();
  // Memory is set before the write, so the new value is used for the rest of this run even if
  // saving it fails.
  optimalCache_ = OptimalCache{now, summary};
  try {
    const Json value{{"cached_at", localIso(now).toStdString()}, {"data", summary.toJson()}};
    deps_.preferences.setString(QString::fromLatin1(kOptimalCacheKey), QString::fromStdString(json::dump(value)));
  } catch (const std::exception& e) {
    AppLogger::warning("Optimal server cache write failed", Json{{"error", e.what()}});
  }
}

ScopedTask<std::optional<kelvo::OptimalServerSummary>> ManagedServerRepositoryImpl::getCachedOptimalServerScoped() {
  // Preferences are read only while memory is empty. A miss is not remembered, so the next call
  // looks again.
  if (!optimalCache_) optimalCache_ = readOptimalCache();
  if (!optimalCache_) co_return std::nullopt;
  co_return optimalCache_->summary;
}

ScopedTask<kelvo::OptimalServerSummary> ManagedServerRepositoryImpl::fetchOptimalServerScoped() {
  auto result = std::make_shared<std::optional<kelvo::OptimalServerSummary>>();
  auto api = deps_.apiClient;
  AuthorizedStep step = [api, result](QString token) { return fetchOptimal(api, result, std::move(token)); };
  co_await deps_.authorized(std::move(step));
  // Relies on the authorized call either completing the step or raising: the optional is
  // dereferenced without a check. The answer is cached before it is returned, so a direct fetch
  // also renews the recommendation.
  persistOptimalCache(**result);
  co_return **result;
}

ScopedTask<void> ManagedServerRepositoryImpl::refreshOptimalServerCacheScoped() {
  // Callers that arrive while a refresh is running join it instead of sending a second request. A
  // new one starts only when there is none or the last has finished.
  if (!optimalRefresh_ || optimalRefresh_->isReady()) {
    optimalRefresh_ = toFuture(refreshOptimalServerCacheIfNeeded());
  }
  // A local copy, because another caller may put a new future into the member while this one is
  // waiting.
  const Future<void> running = *optimalRefresh_;
  try {
    co_await running;
  } catch (...) {
  }
}

ScopedTask<void> ManagedServerRepositoryImpl::refreshOptimalServerCacheIfNeeded() {
  if (!optimalCache_) optimalCache_ = readOptimalCache();
  // Checked inside the shared refresh, so a fresh value ends it without a request.
  if (optimalCache_ && !isOptimalCacheExpired(*optimalCache_)) co_return;
  try {
    // Goes through the fetch that also stores its result; on failure neither memory nor
    // preferences are changed.
    co_await fetchOptimalServer();
  } catch (...) {
    // The stale value stays; the next refresh asks again.
  }
}

}  // namespace tovrin
