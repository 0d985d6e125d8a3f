/*
 * Declares the boundary between the application's models and the VPN plug-in: two broadcast
 * streams report states and log rows as they come, and coroutines carry the commands and the
 * one-time queries.
 */
#pragma once

#include "common/async/broadcast.h"
#include "data/model/local_vpn_settings.h"
#include "data/model/routing_profile.h"
#include "data/model/server.h"
#include "data/model/vpn_connection_snapshot.h"
#include "data/model/vpn_log.h"
#include "data/model/vpn_state.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {

// The plug-in in the application's own types.
class VpnDataSource {
 public:
  virtual ~VpnDataSource() = default;

  virtual Broadcast<model::VpnState> stateStream() = 0;
  virtual Broadcast<model::VpnLog> logStream() = 0;
  // Takes the complete input, as updateConfiguration does, so neither signature relies on values
  // from an earlier call.
  virtual QCoro::Task<void> start(QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig,
                                  model::RoutingProfile routingProfile, model::Server server) = 0;
  virtual QCoro::Task<void> stop() = 0;
  // A single answer on request, for callers that cannot wait for the next event on stateStream.
  virtual QCoro::Task<model::VpnState> requestState() = 0;
  virtual QCoro::Task<model::VpnConnectionSnapshot> requestConnectionSnapshot() = 0;
  virtual QCoro::Task<void> updateConfiguration(QStringList excludedRoutes,
                                                model::AndroidPerAppSplitConfig perAppSplitConfig,
                                                model::RoutingProfile routingProfile, model::Server server) = 0;
  virtual QCoro::Task<void> deleteConfiguration() = 0;
};

}  // namespace tovrin
