#include "feature/app/screen_registry.h"

#include "feature/support/support_diagnostics_page.h"

namespace tovrin {

void registerFeatureScreens(ScreenRegistry& registry) {
  registry.supportDiagnostics = [](ScreenContext& context, bool connectionFailure) {
    return makeSupportDiagnosticsPage(context, connectionFailure);
  };
}

}  // namespace tovrin
