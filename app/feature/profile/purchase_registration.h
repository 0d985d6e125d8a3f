#pragma once

#include "feature/vpn_home/home_access_controller.h"

namespace tovrin {

struct ProfileRoutes;
struct ScreenContext;
struct ScreenRegistry;

// Sets the home and profile purchase roads of the registry.
void registerPurchaseRoads(ScreenRegistry& registry);

// The home screen's entries into the purchase road and the trial sheet, over the registry's
// builders; the road is made on first use and then kept for the returns of its checkouts.
HomePlansFlow makeHomePlansFlow(ScreenContext& ctx);
HomeTrialPromoSheet makeHomeTrialPromoSheet(ScreenContext& ctx);

// The profile screen's purchase entries (access card, get access, renew) and its success page,
// over the registry's profile roads; the roads live as long as the routes.
void addProfilePurchaseRoutes(ScreenContext& ctx, ProfileRoutes& routes);

}  // namespace tovrin
