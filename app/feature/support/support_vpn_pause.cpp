/*
 * Stops the VPN so that the network can be checked without it, then reconnects to the same server.
 * The pause stores a snapshot and a future that becomes ready when the stop ends; the resume takes
 * the snapshot, waits for that future and finds the server again by its connection key. Both
 * coroutines hold a shared_ptr to the object, which keeps it alive while they run.
 */
#include "feature/support/support_vpn_pause.h"

#include "common/async/guarded.h"
#include "common/async/task.h"
#include "feature/vpn/vpn_start_sequence.h"
#include "feature/vpn/vpn_controller.h"

namespace tovrin {

// shared_from_this() needs an owning shared_ptr, and make_shared cannot reach the private
// constructor.
std::shared_ptr<ScopeVpnPause> ScopeVpnPause::create(Dependencies deps) {
  return std::shared_ptr<ScopeVpnPause>(new ScopeVpnPause(std::move(deps)));
}

model::VpnState ScopeVpnPause::state() const { return deps_.vpn.state(); }

Future<void> ScopeVpnPause::readyStop() {
  Completer<void> done;
  done.complete();
  return done.future();
}

QCoro::Task<void> ScopeVpnPause::pause() { return pauseWith(deps_.vpn.lifetimeScope(), shared_from_this()); }

ScopedTask<void> ScopeVpnPause::pauseWith(LifetimeScope&, std::shared_ptr<ScopeVpnPause> self) {
  VpnController& vpn = self->deps_.vpn;
  self->paused_ = vpn.snapshot();
  Completer<void> stopped;
  // Set before the stop is awaited, so a resume() called during the stop waits for it.
  self->stopped_ = stopped.future();
  try {
    co_await withTimeout(vpn.stop(), kStopLimit, self->deps_.timers);
  } catch (...) {
    // An unconfirmed or failed stop does not hold up the checks.
  }
  stopped.complete();
}

void ScopeVpnPause::resume() {
  if (!paused_) return;
  // Emptying paused_ makes a second resume() do nothing.
  model::VpnConnectionSnapshot paused = *std::exchange(paused_, std::nullopt);
  LifetimeScope& vpnLifetime = deps_.vpn.lifetimeScope();
  vpnLifetime.spawn(resumeWith(vpnLifetime, shared_from_this(), std::move(paused)), "VPN resume after diagnostics");
}

ScopedTask<void> ScopeVpnPause::resumeWith(LifetimeScope&, std::shared_ptr<ScopeVpnPause> self,
                                           model::VpnConnectionSnapshot paused) {
  VpnController& vpn = self->deps_.vpn;
  if (!paused.connectionKey) co_return;
  const Future<void> stopped = self->stopped_;
  co_await stopped;
  if (vpn.state() != model::VpnState::disconnected) co_return;
  QList<model::Server> servers;
  if (self->deps_.servers) servers = co_await self->deps_.servers();
  const model::Server* match = nullptr;
  for (const model::Server& server : servers) {
    if (model::vpnConnectionKeyForServer(server.id, server.remoteId) == *paused.connectionKey) match = &server;
  }
  // The server may have left the list since the pause; the VPN then stays off.
  if (match == nullptr) co_return;
  // The user may have connected meanwhile.
  VpnStartRequest request{.server = *match,
                          .catalog = servers,
                          .settings = std::nullopt,
                          .readSettings = self->deps_.localSettings,
                          .stillWanted = [&vpn] { return vpn.state() == model::VpnState::disconnected; }};
  co_await startVpn(vpn, self->deps_.addresses, std::move(request));
}

}  // namespace tovrin
