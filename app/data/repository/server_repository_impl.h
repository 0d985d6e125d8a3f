#pragma once

#include "common/async/lifetime_scope.h"
#include "data/datasources/local_sources/routing_data_source.h"
#include "data/datasources/local_sources/server_data_source.h"
#include "data/model/raw_server.h"
#include "data/repository/server_repository.h"

namespace tovrin {

class ServerRepositoryImpl final : public ServerRepository {
 public:
  ServerRepositoryImpl(ServerDataSource& serverDataSource, RoutingDataSource& routingDataSource)
      : serverDataSource_(serverDataSource), routingDataSource_(routingDataSource) {}

  QCoro::Task<QList<model::Server>> getAllServers() override { return getAllServersScoped(); }
  QCoro::Task<void> setSelectedServerId(std::int64_t id) override { return setSelectedServerIdScoped(id); }
  QCoro::Task<void> clearSelectedServer() override { return clearSelectedServerScoped(); }
  QCoro::Task<model::Server> addNewServer(ServerValues values) override {
    return addNewServerScoped(std::move(values));
  }

  // The stored row with its routing profile; the latency stays unknown.
  static model::Server toDomainServer(const model::RawServer& row, const model::RoutingProfile& profile);

 private:
  // Both data sources are borrowed, not owned, and must outlive the repository, since the
  // coroutines use them after each suspension.
  ServerDataSource& serverDataSource_;
  RoutingDataSource& routingDataSource_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<QList<model::Server>> getAllServersScoped();
  ScopedTask<void> setSelectedServerIdScoped(std::int64_t id);
  ScopedTask<void> clearSelectedServerScoped();
  ScopedTask<model::Server> addNewServerScoped(ServerValues values);
  // Kept as the last member so that it is destroyed before the others.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
