#include "feature/app/screen_registry.h"

#include "di/app_services.h"
#include "di/repository_factory.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/widgets/vpn_settings_screen.h"
#include "widgets/navigator.h"

namespace tovrin {

void registerFeatureScreens(ScreenRegistry& registry) {
  registry.vpnSettings = [](ScreenContext& ctx, std::optional<model::Server> headerServer) -> QWidget* {
    // The settings screens follow the VPN state, which only the scope itself signals.
    auto* scope = dynamic_cast<VpnScope*>(&ctx.vpn);
    if (scope == nullptr) return makePlaceholderPage(QStringLiteral("vpnSettings"), QStringLiteral("VPN settings"));
    VpnSettingsDeps deps{.ui = ctx.ui,
                         .navigator = ctx.navigator,
                         .settings = ctx.repositories.settingsRepository(),
                         .persistence = {.settings = ctx.repositories.settingsRepository(),
                                         .servers = ctx.repositories.serverRepository(),
                                         .vpn = ctx.vpn,
                                         .endpointAddresses = ctx.services.endpointAddresses()},
                         .vpn = *scope,
                         .localization = ctx.localization};
    return new VpnSettingsScreen(deps, std::move(headerServer));
  };
}

}  // namespace tovrin
