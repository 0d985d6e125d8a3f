#include "feature/vpn/vpn_scope.h"

#include "common/async/guarded.h"
#include "common/async/task.h"
#include "corvel/models/platform_exception.h"

#include <QPointer>
#include <algorithm>
#include <exception>

namespace tovrin {

namespace {

using namespace std::chrono_literals;
using model::VpnState;

// The whole stop, request and confirmation polls included, must fit in this.
constexpr auto kStopBudget = 5s;
constexpr auto kStopStateReadLimit = 500ms;
constexpr auto kStopPollInterval = 200ms;
constexpr auto kSnapshotRetryDelay = 1s;
// The list is cut to this many before the newest row is added, so it holds one more.
constexpr qsizetype kMaxKeptLogRows = 500;

const QString kStartCancelled = QStringLiteral("vpn_start_cancelled");
const QString kStopUnconfirmed = QStringLiteral("vpn_stop_unconfirmed");

bool isPendingConnectionState(VpnState state) {
  switch (state) {
    case VpnState::connecting:
    case VpnState::waitingForRecovery:
    case VpnState::recovering:
    case VpnState::waitingForNetwork: return true;
    case VpnState::connected:
    case VpnState::disconnected: return false;
  }
  return false;
}

}  // namespace

VpnScope::VpnScope(VpnRepository& repository, VpnState initialState,
                   std::optional<model::VpnConnectionSnapshot> initialSnapshot, TunnelConnectedFlag& tunnelConnected,
                   Clock& clock, Timers& timers, Options options, QObject* parent)
    : QObject(parent),
      repository_(repository),
      tunnelConnected_(tunnelConnected),
      clock_(clock),
      timers_(timers),
      options_(options),
      stateResolved_(initialSnapshot.has_value()) {
  if (initialSnapshot) {
    snapshot_ = *initialSnapshot;
  } else {
    snapshot_.state = initialState;
  }
  tunnelConnected_.set(snapshot_.state == VpnState::connected);
  spawnGuarded(subscribeLogs(), "vpn log subscription");
  passiveStateSub_ = repository_.stateStream().listen([this](const VpnState& s) { onVpnStateChanged(s); });
  if (!stateResolved_) spawnGuarded(refreshSnapshot(true), "vpn snapshot refresh");
}

VpnScope::~VpnScope() {
  tunnelConnected_.set(false);
  cancelConnectionStateReconciliation();
  snapshotRetryTimer_.cancel();
  snapshotGeneration_.next();
  logStreamSub_.cancel();
  passiveStateSub_.cancel();
  stateSub_.cancel();
}

QCoro::Task<void> VpnScope::subscribeLogs() {
  QPointer<VpnScope> self(this);
  Broadcast<model::VpnLog> logs = co_await repository_.listenToLogs();
  if (!self) co_return;
  logStreamSub_ = logs.listen([this](const model::VpnLog& log) { collectLog(log); },
                              [](std::exception_ptr error) { GuardedZone::report("vpn log stream", error); });
}

void VpnScope::collectLog(const model::VpnLog& log) {
  QList<model::VpnLog> next;
  const qsizetype keepFrom = std::max<qsizetype>(0, logs_.size() - kMaxKeptLogRows);
  next.reserve(logs_.size() - keepFrom + 1);
  next.append(logs_.mid(keepFrom));
  next.append(log);
  logs_ = std::move(next);
  emit logsChanged();
}

QCoro::Task<void> VpnScope::start(model::Server server, model::RoutingProfile routingProfile,
                                  QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig) {
  QPointer<VpnScope> self(this);
  const std::uint64_t generation = startGeneration_.next();
  snapshotGeneration_.next();
  cancelConnectionStateReconciliation();

  if (snapshot_.state == VpnState::disconnected) {
    stateSub_.cancel();
  } else {
    co_await stopTunnel(false);
  }
  if (!self || !startGeneration_.isCurrent(generation)) throw PlatformException(kStartCancelled);

  model::VpnConnectionSnapshot connecting;
  connecting.state = VpnState::connecting;
  connecting.connectionKey = model::vpnConnectionKeyForServer(server.id, server.remoteId);
  connecting.serverName = server.name;
  setConnectionSnapshot(connecting);

  std::exception_ptr failure;
  try {
    Broadcast<VpnState> states = co_await repository_.startListenToStates(
        std::move(excludedRoutes), std::move(perAppSplitConfig), std::move(routingProfile), std::move(server));
    if (!self || !startGeneration_.isCurrent(generation)) {
      // Superseded while the plug-in answered: leave no listener of ours behind.
      states.listen([](const VpnState&) {}).cancel();
      throw PlatformException(kStartCancelled);
    }
    stateSub_ = states.listen([this, generation](const VpnState& s) {
      if (startGeneration_.isCurrent(generation)) onVpnStateChanged(s);
    });
    beginConnectionStateReconciliation();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The failed start's connecting snapshot must not stay: show the plug-in's view again.
  if (self && startGeneration_.isCurrent(generation)) {
    cancelConnectionStateReconciliation();
    co_await refreshSnapshot(false);
  }
  std::rethrow_exception(failure);
}

QCoro::Task<void> VpnScope::stop() { co_await stopTunnel(true); }

QCoro::Task<void> VpnScope::stopTunnel(bool invalidateStart) {
  QPointer<VpnScope> self(this);
  if (invalidateStart) startGeneration_.next();
  snapshotGeneration_.next();
  cancelConnectionStateReconciliation();

  Clock& clock = clock_;
  Timers& timers = timers_;
  const auto deadline = clock.monotonic() + std::chrono::duration_cast<microseconds>(kStopBudget);
  const auto remaining = [&clock, deadline]() { return std::max(microseconds::zero(), deadline - clock.monotonic()); };

  bool requested = true;
  try {
    co_await withTimeout(repository_.stop(), remaining(), timers);
  } catch (...) {
    requested = false;
  }
  if (!self || !requested) throw PlatformException(kStopUnconfirmed);

  while (true) {
    if (remaining() <= microseconds::zero()) throw PlatformException(kStopUnconfirmed);
    std::optional<VpnState> read;
    try {
      const auto limit = std::min<microseconds>(kStopStateReadLimit, remaining());
      read = co_await withTimeout(repository_.requestState(), limit, timers);
    } catch (...) {
      // A failed or late read counts as "not yet".
    }
    if (!self) throw PlatformException(kStopUnconfirmed);
    if (read == VpnState::disconnected) {
      stateSub_.cancel();
      // Last: a listener may end the scope on this change.
      setConnectionSnapshot(model::VpnConnectionSnapshot::disconnectedSnapshot());
      co_return;
    }
    if (remaining() <= microseconds::zero()) throw PlatformException(kStopUnconfirmed);
    co_await timers.sleep(std::min<microseconds>(kStopPollInterval, remaining()));
    if (!self) throw PlatformException(kStopUnconfirmed);
  }
}

QCoro::Task<void> VpnScope::updateConfiguration(model::Server server, model::RoutingProfile routingProfile,
                                                QStringList excludedRoutes,
                                                model::AndroidPerAppSplitConfig perAppSplitConfig) {
  QPointer<VpnScope> self(this);
  VpnRepository& repository = repository_;
  co_await stopTunnel(true);
  // Gone after the stop: nothing was sent, which the caller must not take for success.
  if (!self) throw PlatformException(kStopUnconfirmed);
  co_await repository.updateConfiguration(std::move(excludedRoutes), std::move(perAppSplitConfig),
                                          std::move(routingProfile), std::move(server));
}

QCoro::Task<void> VpnScope::deleteConfiguration() {
  QPointer<VpnScope> self(this);
  VpnRepository& repository = repository_;
  co_await stopTunnel(true);
  if (!self) throw PlatformException(kStopUnconfirmed);
  co_await repository.deleteConfiguration();
}

QCoro::Task<void> VpnScope::refreshConnectionSnapshot() { co_await refreshSnapshot(false); }

QCoro::Task<void> VpnScope::refreshSnapshot(bool retryIfUnresolved) {
  QPointer<VpnScope> self(this);
  const std::uint64_t generation = snapshotGeneration_.next();
  std::optional<model::VpnConnectionSnapshot> read;
  try {
    read = co_await repository_.requestConnectionSnapshot();
  } catch (...) {
    // A failed read leaves the published values as they are.
  }
  if (!self || !snapshotGeneration_.isCurrent(generation)) co_return;
  if (read) {
    snapshotRetryTimer_.cancel();
    setConnectionSnapshot(*read);
    setStateResolved(true);
    co_return;
  }
  if (!retryIfUnresolved) co_return;
  snapshotRetryTimer_ = timers_.startTimer(std::chrono::duration_cast<microseconds>(kSnapshotRetryDelay), [this]() {
    spawnGuarded(refreshSnapshot(true), "vpn snapshot refresh");
  });
}

QCoro::Task<VpnState> VpnScope::readCurrentStateSafely() {
  QPointer<VpnScope> self(this);
  const VpnState published = snapshot_.state;
  // No time-out: the messenger always answers, with an empty reply when nothing listens.
  try {
    const VpnState read = co_await repository_.requestState();
    if (self) co_return read;
  } catch (...) {
  }
  co_return self ? snapshot_.state : published;
}

void VpnScope::beginConnectionStateReconciliation() {
  const std::uint64_t generation = reconcileGeneration_.next();
  reconcileElapsed_ = microseconds::zero();
  spawnGuarded(reconcileConnectionState(generation), "vpn state reconciliation");
}

QCoro::Task<void> VpnScope::reconcileConnectionState(std::uint64_t generation) {
  QPointer<VpnScope> self(this);
  if (!reconcileGeneration_.isCurrent(generation) || reconcileElapsed_ >= options_.reconciliationLimit) co_return;
  const VpnState read = co_await readCurrentStateSafely();
  if (!self || !reconcileGeneration_.isCurrent(generation)) co_return;
  if (read != snapshot_.state) {
    setConnectionSnapshot(read == VpnState::disconnected ? model::VpnConnectionSnapshot::disconnectedSnapshot()
                                                         : snapshot_.copyWith(read));
  }
  if (!isPendingConnectionState(read)) {
    cancelConnectionStateReconciliation();
    co_return;
  }
  reconcileTimer_ = timers_.startTimer(options_.reconciliationInterval, [this, generation]() {
    reconcileElapsed_ += options_.reconciliationInterval;
    spawnGuarded(reconcileConnectionState(generation), "vpn state reconciliation");
  });
}

void VpnScope::cancelConnectionStateReconciliation() {
  reconcileGeneration_.next();
  reconcileTimer_.cancel();
  reconcileElapsed_ = microseconds::zero();
}

void VpnScope::onVpnStateChanged(VpnState state) {
  if (!isPendingConnectionState(state)) cancelConnectionStateReconciliation();
  setStateResolved(true);
  // The event itself is not published: the snapshot read brings the plug-in's whole view.
  spawnGuarded(refreshSnapshot(false), "vpn snapshot refresh");
}

void VpnScope::setConnectionSnapshot(const model::VpnConnectionSnapshot& snapshot) {
  if (snapshot == snapshot_) return;
  const bool stateChanged = snapshot.state != snapshot_.state;
  snapshot_ = snapshot;
  if (stateChanged) tunnelConnected_.set(snapshot_.state == VpnState::connected);
  emit vpnChanged();
}

void VpnScope::setStateResolved(bool resolved) {
  if (stateResolved_ == resolved) return;
  stateResolved_ = resolved;
  emit vpnChanged();
}

}  // namespace tovrin
