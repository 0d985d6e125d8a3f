#pragma once

#include <QStringList>

#include "data/model/local_vpn_settings.h"
#include "data/model/routing_profile.h"

namespace tovrin::model {

// The resolved configuration of one start. A plain record: no value equality.
struct EffectiveVpnConfiguration {
  RoutingProfile routingProfile;  // merged rules and default mode
  QStringList excludedRoutes;     // merged excluded networks
  AndroidPerAppSplitConfig perAppSplitConfig;
};

}  // namespace tovrin::model
