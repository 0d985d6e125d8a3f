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

// The VPN scope's road to the plug-in. Streams are shared broadcast handles that subscribe
// upstream on their first listener and then stay subscribed for the life of the process.
class VpnRepository {
 public:
  virtual ~VpnRepository() = default;

  virtual Broadcast<model::VpnState> stateStream() = 0;
  // Starts the tunnel with a complete configuration; gives the state stream once the plug-in
  // accepted the start.
  virtual QCoro::Task<Broadcast<model::VpnState>> startListenToStates(QStringList excludedRoutes,
                                                                      model::AndroidPerAppSplitConfig perAppSplitConfig,
                                                                      model::RoutingProfile routingProfile,
                                                                      model::Server server) = 0;
  // Completes when the plug-in accepted the stop; the tunnel goes down in the background.
  virtual QCoro::Task<void> stop() = 0;
  virtual QCoro::Task<model::VpnState> requestState() = 0;
  virtual QCoro::Task<model::VpnConnectionSnapshot> requestConnectionSnapshot() = 0;
  virtual QCoro::Task<Broadcast<model::VpnLog>> listenToLogs() = 0;
  // Sends a new configuration without starting the tunnel.
  virtual QCoro::Task<void> updateConfiguration(QStringList excludedRoutes,
                                                model::AndroidPerAppSplitConfig perAppSplitConfig,
                                                model::RoutingProfile routingProfile, model::Server server) = 0;
  // Asks the plug-in to forget any stored configuration.
  virtual QCoro::Task<void> deleteConfiguration() = 0;
};

}  // namespace tovrin
