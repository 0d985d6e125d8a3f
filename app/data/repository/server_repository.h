#pragma once

#include "data/datasources/local_sources/server_data_source.h"
#include "data/model/server.h"

#include <QList>
#include <cstdint>
#include <qcoro/qcorotask.h>

namespace tovrin {

// The stored servers as the application's Server model, each joined with its routing profile.
class ServerRepository {
 public:
  virtual ~ServerRepository() = default;

  // In the store's order; no server carries a latency.
  virtual QCoro::Task<QList<model::Server>> getAllServers() = 0;
  // Selects the server when it exists and is available; otherwise changes nothing.
  virtual QCoro::Task<void> setSelectedServerId(std::int64_t id) = 0;
  virtual QCoro::Task<void> clearSelectedServer() = 0;
  // Fails with the profile lookup's error when the routing profile does not exist, before any
  // row is stored.
  virtual QCoro::Task<model::Server> addNewServer(ServerValues values) = 0;
};

}  // namespace tovrin
