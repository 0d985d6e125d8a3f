#pragma once

#include "data/model/local_vpn_settings.h"
#include "data/model/routing_profile.h"
#include "data/model/server.h"
#include "data/model/vpn_connection_snapshot.h"
#include "data/model/vpn_log.h"
#include "data/model/vpn_state.h"

#include <QList>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {

class LifetimeScope;

// What screens see of the VPN: the published state and snapshot, whether the plug-in has
// confirmed them, the collected query log, and the operations. Failures are PlatformException
// with the plug-in's code or "vpn_start_cancelled" / "vpn_stop_unconfirmed".
class VpnController {
 public:
  virtual ~VpnController() = default;

  virtual model::VpnState state() const = 0;
  virtual const model::VpnConnectionSnapshot& snapshot() const = 0;
  virtual bool stateResolved() const = 0;
  virtual const QList<model::VpnLog>& logs() const = 0;

  // Completes when the plug-in accepted the start (not when the tunnel is up).
  virtual QCoro::Task<void> start(model::Server server, model::RoutingProfile routingProfile,
                                  QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig) = 0;
  // Completes when the plug-in confirmed disconnected; supersedes a pending start.
  virtual QCoro::Task<void> stop() = 0;
  virtual QCoro::Task<void> updateConfiguration(model::Server server, model::RoutingProfile routingProfile,
                                                QStringList excludedRoutes,
                                                model::AndroidPerAppSplitConfig perAppSplitConfig) = 0;
  virtual QCoro::Task<void> deleteConfiguration() = 0;
  // Reads the plug-in's snapshot once; completes when the read ended, whatever its outcome.
  virtual QCoro::Task<void> refreshConnectionSnapshot() = 0;

  // Ends with the VPN: work that outlives a screen but uses the VPN runs in it.
  virtual LifetimeScope& lifetimeScope() = 0;
};

}  // namespace tovrin
