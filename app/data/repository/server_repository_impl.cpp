/*
 * Turns stored server rows into the application's Server model by joining each with a routing
 * profile. Listing loads the profiles first, indexes them by id, and then maps the rows in the
 * order they came. Adding looks the profile up, stores the row, and maps it with that same
 * profile. Selection changes go straight to the server data source.
 */
#include "data/repository/server_repository_impl.h"

#include <QHash>

namespace tovrin {

namespace {

// A server whose profile was deleted falls back to the profile with id 0.
constexpr std::int64_t kFallbackProfileId = 0;

}  // namespace

// Copies field by field, so a field added to both models has to be added here too, or it keeps its
// default in the result.
model::Server ServerRepositoryImpl::toDomainServer(const model::RawServer& row, const model::RoutingProfile& profile) {
  model::Server server;
  server.id = row.id;
  server.remoteId = row.remoteId;
  server.name = row.name;
  server.city = row.city;
  server.countryCode = row.countryCode;
  server.connectionProfiles = row.connectionProfiles;
  server.ipAddress = row.ipAddress;
  server.domain = row.domain;
  server.username = row.username;
  server.password = row.password;
  server.vpnProtocol = row.vpnProtocol;
  server.dnsServers = row.dnsServers;
  server.excludedRoutes = row.excludedRoutes;
  server.routingProfile = profile;
  server.selected = row.selected;
  server.available = row.available;
  server.managed = row.managed;
  server.loadScore = row.loadScore;
  server.loadLevel = row.loadLevel;
  server.loadCpuPct = row.loadCpuPct;
  server.loadRamPct = row.loadRamPct;
  server.loadNetworkPct = row.loadNetworkPct;
  server.loadSampledAt = row.loadSampledAt;
  return server;
}

ScopedTask<QList<model::Server>> ServerRepositoryImpl::getAllServersScoped() {
  const QList<model::RoutingProfile> profiles = co_await routingDataSource_.getAllProfiles();
  const QList<model::RawServer> rows = co_await serverDataSource_.getAllServers();

  QHash<std::int64_t, model::RoutingProfile> byId;
  for (const model::RoutingProfile& profile : profiles) byId.insert(profile.id, profile);
  // The stored profile 0 is preferred; the built-in default serves only when the store has no such
  // profile.
  const model::RoutingProfile fallback = byId.value(kFallbackProfileId, model::RoutingProfile::defaultProfile());

  QList<model::Server> servers;
  servers.reserve(rows.size());
  for (const model::RawServer& row : rows) {
    // With profiles 0 and 3 stored, a row pointing at 3 gets profile 3, while a row pointing at 5
    // gets profile 0, and its server then carries id 0 instead of 5.
    const auto it = byId.constFind(row.routingProfileId);
    servers.append(toDomainServer(row, it == byId.constEnd() ? fallback : *it));
  }
  co_return servers;
}

ScopedTask<void> ServerRepositoryImpl::setSelectedServerIdScoped(std::int64_t id) {
  co_await serverDataSource_.setSelectedServerId(id);
}

ScopedTask<void> ServerRepositoryImpl::clearSelectedServerScoped() { co_await serverDataSource_.clearSelectedServer(); }

ScopedTask<model::Server> ServerRepositoryImpl::addNewServerScoped(ServerValues values) {
  // The profile first: a missing one then fails the call before a row is stored.
  const model::RoutingProfile profile = co_await routingDataSource_.getProfileById(values.routingProfileId);
  // `values` may be moved only now, after its routingProfileId has been read for the lookup.
  const model::RawServer row = co_await serverDataSource_.addNewServer(std::move(values));
  co_return toDomainServer(row, profile);
}

}  // namespace tovrin
