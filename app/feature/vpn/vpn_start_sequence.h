#pragma once

#include "data/model/local_vpn_settings.h"
#include "data/model/server.h"

#include <QList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tovrin {

class ServerEndpointAddressResolver;
class VpnController;

// One start of the tunnel for a server, as every connect road asks for it.
struct VpnStartRequest {
  model::Server server;
  // The known servers, whose endpoints stay out of the tunnel; empty: none.
  QList<model::Server> catalog;
  // The device settings to start with; when none, `readSettings` gives them, and without that
  // the built-in defaults hold.
  std::optional<model::LocalVpnSettings> settings;
  std::function<QCoro::Task<model::LocalVpnSettings>()> readSettings;
  // Asked first and after each wait: once the caller no longer wants the start (its screen went, a newer
  // attempt began, the user connected meanwhile), nothing is started. Empty: always wanted.
  std::function<bool()> stillWanted;
};

// The connect sequence: the device settings, the server's effective configuration with its
// endpoints' addresses resolved, then the VPN's start. True once the VPN accepted the start;
// false when the caller stopped wanting it on the way. Failures of the settings read, the
// resolution and the start pass on.
QCoro::Task<bool> startVpn(VpnController& vpn, ServerEndpointAddressResolver& addresses, VpnStartRequest request);

}  // namespace tovrin
