#pragma once

#include <QList>
#include <cstdint>
#include <exception>
#include <optional>

#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include "common/controller/base_controller.h"
#include "common/controller/sequential_controller_handler.h"
#include "common/time/clock.h"
#include "data/repository/server_repository.h"
#include "data/services/server_ping_service.h"
#include "feature/server/servers/controller/server_latency_cache.h"
#include "feature/server/servers/controller/servers_state.h"

namespace tovrin {

// Owns the application-wide server list: loads it, keeps the selection and refreshes latencies
// with smoothing. Loads and selections run one at a time; at most one latency refresh runs.
class ServersController final : public BaseStateController<ServersState>, private SequentialControllerHandler {
 public:
  ServersController(ServerRepository& repository, ServerPingService& pingService, Clock& clock, Timers& timers,
                    QObject* parent = nullptr);
  ~ServersController() override;

  // Queued; the future completes when the operation's turn is over (never with an error).
  Future<void> fetchServers();
  Future<void> selectServer(std::optional<std::int64_t> id);
  // Starts a latency refresh when one is due; returns at once.
  void refreshPings();
  // Also drops a latency refresh on its way.
  void dispose() override;

  bool refreshingPings() const { return refreshingPings_; }
  const ServerLatencyCache& latencyCache() const { return cache_; }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<void> loadServers();
  ScopedTask<void> storeSelection(std::optional<std::int64_t> id);
  ScopedTask<void> completed();
  ScopedTask<void> failed(std::exception_ptr error);
  void reportError(const std::exception_ptr& error);
  // One refresh at a time (refreshPings); each is an attempt, which dispose ends.
  ScopedTask<void> runRefresh(QList<model::Server> servers, Attempt refresh);
  ScopedTask<void> measure(QList<model::Server> servers, Attempt refresh);
  void applyMeasuredPings(const ServerPingMap& pings);

  ServerRepository& repository_;
  ServerPingService& pingService_;
  Clock& clock_;
  Timers& timers_;
  ServerLatencyCache cache_;
  bool refreshingPings_ = false;
  bool initialSelectionCleared_ = false;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
