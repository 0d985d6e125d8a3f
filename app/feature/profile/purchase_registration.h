#pragma once

namespace tovrin {

struct ScreenRegistry;

// Sets the home and profile purchase roads of the registry.
void registerPurchaseRoads(ScreenRegistry& registry);

}  // namespace tovrin
