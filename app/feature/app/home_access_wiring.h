#pragma once

#include "feature/vpn_home/home_access_controller.h"

#include <memory>

namespace tovrin {

struct HomeScreenArgs;
struct ScreenContext;

// The access part of the home screen over the application's services: the access record, the
// banners client of its own, the what's-new state, the deferred referral and the update
// address. `plansFlow` and `trialPromoSheet` come from the purchase and profile features.
std::shared_ptr<const HomeAccessDeps> makeHomeAccessDeps(ScreenContext& ctx, const HomeScreenArgs& args,
                                                         HomePlansFlow plansFlow = {},
                                                         HomeTrialPromoSheet trialPromoSheet = {});

}  // namespace tovrin
