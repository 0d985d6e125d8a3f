/*
 * Runs a tunnel start as a chain of waits: settings, address resolution, then the controller's
 * start. Before the chain and after each of the first two waits it asks whether the start is still
 * wanted.
 */
#include "feature/vpn/vpn_start_sequence.h"

#include "data/services/local_vpn_configuration_resolver.h"
#include "feature/vpn/vpn_controller.h"

namespace tovrin {

QCoro::Task<bool> startVpn(VpnController& vpn, ServerEndpointAddressResolver& addresses, VpnStartRequest request) {
  const auto wanted = [&request] { return !request.stillWanted || request.stillWanted(); };
  if (!wanted()) co_return false;
  model::LocalVpnSettings settings;
  if (request.settings) {
    settings = std::move(*request.settings);
  } else if (request.readSettings) {
    settings = co_await request.readSettings();
    if (!wanted()) co_return false;
  }
  // The server is passed without a move because the start below still needs it; the settings and
  // the catalog are used up here.
  model::EffectiveVpnConfiguration config = co_await LocalVpnConfigurationResolver::resolveWithEndpointResolution(
      addresses, std::move(settings), request.server, std::move(request.catalog));
  if (!wanted()) co_return false;
  co_await vpn.start(std::move(request.server), std::move(config.routingProfile), std::move(config.excludedRoutes),
                     std::move(config.perAppSplitConfig));
  co_return true;
}

}  // namespace tovrin
