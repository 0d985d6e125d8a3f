#pragma once

#include "common/async/lifetime_scope.h"
#include "data/model/local_vpn_settings.h"
#include "data/model/server.h"

#include <optional>
#include <qcoro/qcorotask.h>

namespace tovrin {

class ServerEndpointAddressResolver;
class ServerRepository;
class SettingsRepository;
class VpnController;

// The one way the settings screens store the device's VPN settings: the record is written
// and then, while the VPN is disconnected and a server was given, the rebuilt configuration
// is handed to the VPN scope.
class LocalVpnSettingsPersistence {
 public:
  enum class Outcome {
    // Stored, and pushed to the VPN scope where that applied.
    saved,
    // Stored, but handing the new configuration to the VPN scope failed: the stored record
    // is what the next connection uses.
    pushFailed,
  };

  struct Dependencies {
    SettingsRepository& settings;
    ServerRepository& servers;
    VpnController& vpn;
    ServerEndpointAddressResolver& endpointAddresses;
  };

  explicit LocalVpnSettingsPersistence(Dependencies deps) : deps_(deps) {}

  // A failed write passes on; a failed push after a successful write gives `pushFailed`. The save
  // outlives this object and the page that asked for it, not the VPN scope it hands to.
  ScopedTask<Outcome> save(std::optional<model::Server> server, model::LocalVpnSettings settings);

 private:
  // Both run in the VPN's lifetime scope.
  static ScopedTask<Outcome> saveWith(LifetimeScope& vpnLifetime, Dependencies deps,
                                      std::optional<model::Server> server, model::LocalVpnSettings settings);
  static ScopedTask<void> push(LifetimeScope& vpnLifetime, Dependencies deps, model::Server server,
                               model::LocalVpnSettings settings);

  Dependencies deps_;
};

}  // namespace tovrin
