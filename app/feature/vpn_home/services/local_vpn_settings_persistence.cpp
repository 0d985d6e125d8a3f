#include "feature/vpn_home/services/local_vpn_settings_persistence.h"

#include "common/logging/app_logger.h"
#include "data/repository/server_repository.h"
#include "data/repository/settings_repository.h"
#include "data/services/local_vpn_configuration_resolver.h"
#include "feature/vpn/vpn_controller.h"

namespace tovrin {

ScopedTask<LocalVpnSettingsPersistence::Outcome> LocalVpnSettingsPersistence::save(
    std::optional<model::Server> server, model::LocalVpnSettings settings) {
  co_await deps_.settings.setLocalVpnSettings(settings);
  // The state right after the write decides: a tunnel that is up keeps its configuration.
  if (!server || deps_.vpn.state() != model::VpnState::disconnected) co_return Outcome::saved;
  try {
    co_await push(std::move(*server), std::move(settings));
  } catch (const std::exception& error) {
    AppLogger::error("VPN settings stored, configuration update failed", error);
    co_return Outcome::pushFailed;
  }
  co_return Outcome::saved;
}

ScopedTask<void> LocalVpnSettingsPersistence::push(model::Server server, model::LocalVpnSettings settings) {
  QList<model::Server> catalog = co_await deps_.servers.getAllServers();
  const model::EffectiveVpnConfiguration configuration =
      co_await LocalVpnConfigurationResolver::resolveWithEndpointResolution(deps_.endpointAddresses, settings,
                                                                            server, std::move(catalog));
  co_await deps_.vpn.updateConfiguration(std::move(server), configuration.routingProfile,
                                         configuration.excludedRoutes, configuration.perAppSplitConfig);
}

}  // namespace tovrin
