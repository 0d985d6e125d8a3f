#pragma once

#include "data/model/effective_vpn_configuration.h"
#include "data/model/local_vpn_settings.h"
#include "data/model/server.h"
#include "data/services/server_endpoint_address_resolver.h"

#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Merges the server's routing profile, the device settings and rules that keep the tunnel's
// own traffic to the service's servers out of the tunnel into the configuration of one start.
class LocalVpnConfigurationResolver {
 public:
  // Looks up the host names of the managed endpoints (bounded and cached by `addresses`), then
  // resolves. Adds nothing to a start when every name is cached. Ends with `addresses`.
  static ScopedTask<model::EffectiveVpnConfiguration> resolveWithEndpointResolution(
      ServerEndpointAddressResolver& addresses, model::LocalVpnSettings settings, model::Server server,
      QList<model::Server> serverCatalog = {});

  // Without any I/O.
  static model::EffectiveVpnConfiguration resolve(const model::LocalVpnSettings& settings,
                                                  const ResolvedEndpointAddresses& resolved,
                                                  const model::Server& server, const QList<model::Server>& servers);

  // The server itself when managed, then the list's managed servers, one per id (a later one
  // with the same id replaces the earlier one's value in its place).
  static QList<model::Server> managedServers(const model::Server& server, const QList<model::Server>& servers);
  // The normalised host names (not IP literals) of the managed servers' endpoints, each once.
  static QStringList domainEndpointHosts(const QList<model::Server>& managed);
  // "a.b.c.d/32" or "x::y/128"; nothing for any other address.
  static std::optional<QString> hostRoute(const QHostAddress& address);

 private:
  // `resolve` over a list that `managedServers` already gave.
  static model::EffectiveVpnConfiguration resolveManaged(const model::LocalVpnSettings& settings,
                                                         const ResolvedEndpointAddresses& resolved,
                                                         const model::Server& server,
                                                         const QList<model::Server>& managed);
};

}  // namespace tovrin
