#pragma once

#include "data/datasources/local_sources/routing_data_source.h"
#include "data/datasources/local_sources/server_data_source.h"
#include "data/model/raw_server.h"
#include "data/repository/server_repository.h"

namespace tovrin {

class ServerRepositoryImpl final : public ServerRepository {
 public:
  ServerRepositoryImpl(ServerDataSource& serverDataSource, RoutingDataSource& routingDataSource)
      : serverDataSource_(serverDataSource), routingDataSource_(routingDataSource) {}

  QCoro::Task<QList<model::Server>> getAllServers() override;
  QCoro::Task<void> setSelectedServerId(std::int64_t id) override;
  QCoro::Task<void> clearSelectedServer() override;
  QCoro::Task<model::Server> addNewServer(ServerValues values) override;

  // The stored row with its routing profile; the latency stays unknown.
  static model::Server toDomainServer(const model::RawServer& row, const model::RoutingProfile& profile);

 private:
  ServerDataSource& serverDataSource_;
  RoutingDataSource& routingDataSource_;
};

}  // namespace tovrin
