#include "feature/app/screen_registry.h"

namespace tovrin {

void registerFeatureScreens(ScreenRegistry& registry) {
  // Features set their builders here, e.g. `registry.login = ...;`.
  (void)registry;
}

}  // namespace tovrin
