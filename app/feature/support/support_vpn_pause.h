#pragma once

#include "data/model/server.h"
#include "data/model/local_vpn_settings.h"
#include "data/model/vpn_connection_snapshot.h"
#include "data/model/vpn_state.h"
#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include "common/time/clock.h"

#include <QList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class ServerEndpointAddressResolver;
class VpnController;

// Stops a running VPN for the network checks and brings it back when the checks are over.
class SupportVpnPause {
 public:
  virtual ~SupportVpnPause() = default;
  virtual model::VpnState state() const = 0;
  // Stops the tunnel and remembers what ran. Gives up after its own limit; never fails.
  virtual QCoro::Task<void> pause() = 0;
  // Starts again what `pause` stopped, unless a tunnel runs again by then. Runs on its own:
  // the caller may be gone before it ends; it ends with the VPN.
  virtual void resume() = 0;
};

// Over the application's VPN scope: resumes the server the paused connection was on.
class ScopeVpnPause final : public SupportVpnPause, public std::enable_shared_from_this<ScopeVpnPause> {
 public:
  // The stop of a pause is not waited for longer than this.
  static constexpr std::chrono::seconds kStopLimit{5};

  struct Dependencies {
    VpnController& vpn;
    std::function<QCoro::Task<QList<model::Server>>()> servers;
    ServerEndpointAddressResolver& addresses;
    // The device's VPN settings; empty: the defaults.
    std::function<QCoro::Task<model::LocalVpnSettings>()> localSettings;
    Timers& timers;
  };

  static std::shared_ptr<ScopeVpnPause> create(Dependencies deps);

  model::VpnState state() const override;
  QCoro::Task<void> pause() override;
  void resume() override;

 private:
  explicit ScopeVpnPause(Dependencies deps) : deps_(std::move(deps)) {}
  // Both run in the VPN's lifetime scope, which outlives the screen but not the VPN they use.
  static ScopedTask<void> pauseWith(LifetimeScope& vpnLifetime, std::shared_ptr<ScopeVpnPause> self);
  static ScopedTask<void> resumeWith(LifetimeScope& vpnLifetime, std::shared_ptr<ScopeVpnPause> self,
                                     model::VpnConnectionSnapshot paused);

  Dependencies deps_;
  std::optional<model::VpnConnectionSnapshot> paused_;
  // Ready once the pause's stop has ended (or given up): a resume waits for it, or it would see
  // the tunnel still up, leave it, and the stop would then turn it off for good.
  Future<void> stopped_ = readyStop();

  static Future<void> readyStop();
};

}  // namespace tovrin
