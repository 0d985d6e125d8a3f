#include "feature/app/screen_registry.h"

#include "di/app_services.h"
#include "di/repository_factory.h"
#include "feature/reviewer/widgets/reviewer_screen.h"
#include "feature/vpn/vpn_scope.h"

namespace tovrin {

void registerFeatureScreens(ScreenRegistry& registry) {
  // Features set their builders here, e.g. `registry.login = ...;`.
  registry.reviewer = [](ScreenContext& context) -> QWidget* {
    ReviewerDeps deps{.vpn = dynamic_cast<VpnScope&>(context.vpn),
                      .settings = context.repositories.settingsRepository(),
                      .endpointAddresses = context.services.endpointAddresses(),
                      .localization = context.localization};
    ScreenContext* shared = &context;
    return new ReviewerScreen(context.ui, context.navigator, deps,
                              [shared] { return shared->screens.profile(*shared); });
  };
}

}  // namespace tovrin
