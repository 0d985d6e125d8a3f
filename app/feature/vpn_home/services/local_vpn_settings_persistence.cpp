/*
 * Writes the settings record and then, if the tunnel is down, has the running VPN side take over
 * the result. save starts saveWith in the controller's lifetime scope, and saveWith calls push
 * only after the write has finished. The two steps fail differently: a write error reaches the
 * caller, a push error becomes an outcome.
 */
#include "feature/vpn_home/services/local_vpn_settings_persistence.h"

#include "common/logging/app_logger.h"
#include "data/repository/server_repository.h"
#include "data/repository/settings_repository.h"
#include "data/services/local_vpn_configuration_resolver.h"
#include "feature/vpn/vpn_controller.h"

namespace tovrin {

ScopedTask<LocalVpnSettingsPersistence::Outcome> LocalVpnSettingsPersistence::save(
    std::optional<model::Server> server, model::LocalVpnSettings settings) {
  // The dependencies are passed by value, so the coroutine does not reach back into this object;
  // the repositories and the controller they refer to must still outlive the task.
  return saveWith(deps_.vpn.lifetimeScope(), deps_, std::move(server), std::move(settings));
}

ScopedTask<LocalVpnSettingsPersistence::Outcome> LocalVpnSettingsPersistence::saveWith(
    LifetimeScope& vpnLifetime, Dependencies deps, std::optional<model::Server> server,
    model::LocalVpnSettings settings) {
  // Kept outside the try block, so a failed write is never reported as pushFailed. The settings
  // are not moved here because push still needs them.
  co_await deps.settings.setLocalVpnSettings(settings);
  // The state right after the write decides: a tunnel that is up keeps its configuration.
  if (!server || deps.vpn.state() != model::VpnState::disconnected) co_return Outcome::saved;
  try {
    co_await push(vpnLifetime, deps, std::move(*server), std::move(settings));
  } catch (const CancelledException&) {
    // Cancellation is passed on rather than logged and turned into pushFailed.
    throw;
  } catch (const std::exception& error) {
    AppLogger::error("VPN settings stored, configuration update failed", error);
    co_return Outcome::pushFailed;
  }
  co_return Outcome::saved;
}

ScopedTask<void> LocalVpnSettingsPersistence::push(LifetimeScope&, Dependencies deps, model::Server server,
                                                   model::LocalVpnSettings settings) {
  QList<model::Server> catalog = co_await deps.servers.getAllServers();
  const model::EffectiveVpnConfiguration configuration =
      co_await LocalVpnConfigurationResolver::resolveWithEndpointResolution(deps.endpointAddresses, settings,
                                                                            server, std::move(catalog));
  // The server may be moved only here, since the resolver above still reads it.
  co_await deps.vpn.updateConfiguration(std::move(server), configuration.routingProfile,
                                        configuration.excludedRoutes, configuration.perAppSplitConfig);
}

}  // namespace tovrin
