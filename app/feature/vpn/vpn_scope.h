#pragma once

#include "common/async/broadcast.h"
#include "common/async/lifetime_scope.h"
#include "common/time/clock.h"
#include "data/repository/vpn_repository.h"
#include "feature/vpn/tunnel_connected_flag.h"
#include "feature/vpn/vpn_controller.h"

#include <QObject>
#include <chrono>
#include <optional>

namespace tovrin {

// The application-wide holder of the VPN state. Lives from start-up to the end of the process
// and is handed down to screens as a VpnController; `vpnChanged` covers state, snapshot and
// resolved flag, `logsChanged` the query log, so a screen follows only the aspect it shows.
//
// The published state moves only through one snapshot publication:
// - disconnected: no tunnel. Left by start, which publishes connecting at once.
// - connecting: a start was sent or the plug-in reports one in progress. The reconciliation
//   polls the plug-in every interval (at most `reconciliationLimit`) so that a missed event
//   cannot leave the screen hanging; left by a state event, a read or a stop.
// - connected: the tunnel is up (TunnelConnectedFlag is true only here). Left by stop or by
//   whatever the plug-in reports.
// - waitingForRecovery, recovering, waitingForNetwork: pending states the plug-in reports;
//   polled like connecting.
// A tunnel that was up and goes down without anyone's stop (it crashed or was killed) is lost:
// `connectionLost` says so, once, after the disconnected snapshot is published.
// Overlapping operations are ordered by attempts of the scope: every start, stop and snapshot
// read begins one and checks it after each wait; only the newest may publish. The operations'
// bodies end with this object; a caller that outlives it sees the operation's own failure.
class VpnScope final : public QObject, public VpnController {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDefaultReconciliationLimit{10'000};
  static constexpr std::chrono::milliseconds kDefaultReconciliationInterval{250};

  struct Options {
    std::chrono::microseconds reconciliationLimit = kDefaultReconciliationLimit;
    std::chrono::microseconds reconciliationInterval = kDefaultReconciliationInterval;
  };

  VpnScope(VpnRepository& repository, model::VpnState initialState,
           std::optional<model::VpnConnectionSnapshot> initialSnapshot, TunnelConnectedFlag& tunnelConnected,
           Clock& clock, Timers& timers, Options options, QObject* parent = nullptr);
  ~VpnScope() override;

  model::VpnState state() const override { return snapshot_.state; }
  const model::VpnConnectionSnapshot& snapshot() const override { return snapshot_; }
  bool stateResolved() const override { return stateResolved_; }
  const QList<model::VpnLog>& logs() const override { return logs_; }

  QCoro::Task<void> start(model::Server server, model::RoutingProfile routingProfile, QStringList excludedRoutes,
                          model::AndroidPerAppSplitConfig perAppSplitConfig) override;
  QCoro::Task<void> stop() override;
  QCoro::Task<void> updateConfiguration(model::Server server, model::RoutingProfile routingProfile,
                                        QStringList excludedRoutes,
                                        model::AndroidPerAppSplitConfig perAppSplitConfig) override;
  QCoro::Task<void> deleteConfiguration() override;
  QCoro::Task<void> refreshConnectionSnapshot() override;

  LifetimeScope& lifetimeScope() override { return lifetime_; }

 signals:
  void vpnChanged();
  void logsChanged();
  // The tunnel went down by itself: from connected (or a recovery or network wait after it) to
  // disconnected, with no stop asked for since it came up. Nothing reconnects.
  void connectionLost();

 private:
  // What each kind of attempt orders.
  enum class Work { start, snapshot, reconcile };

  ScopedTask<void> startTunnel(model::Server server, model::RoutingProfile routingProfile, QStringList excludedRoutes,
                               model::AndroidPerAppSplitConfig perAppSplitConfig);
  ScopedTask<void> stopTunnel(bool invalidateStart);
  ScopedTask<void> stopTunnelSteps(bool invalidateStart);
  ScopedTask<void> stopBeforeChange();
  ScopedTask<void> refreshSnapshot(bool retryIfUnresolved);
  ScopedTask<model::VpnState> readCurrentStateSafely();
  ScopedTask<void> reconcileConnectionState(Attempt attempt);
  ScopedTask<void> subscribeLogs();
  void beginConnectionStateReconciliation();
  void cancelConnectionStateReconciliation();
  void onVpnStateChanged(model::VpnState state);
  void setConnectionSnapshot(const model::VpnConnectionSnapshot& snapshot);
  void setStateResolved(bool resolved);
  void collectLog(const model::VpnLog& log);

  VpnRepository& repository_;
  TunnelConnectedFlag& tunnelConnected_;
  Clock& clock_;
  Timers& timers_;
  Options options_;

  model::VpnConnectionSnapshot snapshot_;
  bool stateResolved_ = false;
  QList<model::VpnLog> logs_;

  Subscription logStreamSub_;
  Subscription passiveStateSub_;
  Subscription stateSub_;

  TimerHandle reconcileTimer_;
  std::chrono::microseconds reconcileElapsed_{0};
  TimerHandle snapshotRetryTimer_;
  // A stop was asked for since the last start: the tunnel's going down is no loss.
  bool stopAsked_ = false;
  // Last: ends first, so no operation's body runs on a half-destroyed scope.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
