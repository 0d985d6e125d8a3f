#include "feature/vpn/vpn_scope.h"

#include "common/async/guarded.h"
#include "common/async/task.h"
#include "corvel/models/platform_exception.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <functional>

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

// States in which a tunnel has been up: leaving one for disconnected loses the connection.
bool isUpOrRecovering(VpnState state) {
  switch (state) {
    case VpnState::connected:
    case VpnState::waitingForRecovery:
    case VpnState::recovering:
    case VpnState::waitingForNetwork: return true;
    case VpnState::connecting:
    case VpnState::disconnected: return false;
  }
  return false;
}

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

// The plug-in may never answer once the program is torn down. The scope waits on the answer
// through a future, which its end withdraws: its frames end then, and whoever awaits them hears
// of it, instead of waiting with them for an answer that does not come.
template <class T>
Future<T> answerOf(QCoro::Task<T> call) {
  return toFuture(std::move(call));
}

// An operation's body ends with the scope; a caller that outlives it sees `failure` (none: the
// operation simply ended), as the interface promises.
QCoro::Task<void> forCaller(ScopedTask<void> body, std::optional<QString> failure) {
  try {
    co_await std::move(body);
  } catch (const OwnerGone&) {
    if (failure) throw PlatformException(*failure);
  }
}

// A configuration change after the stop that must precede it. The change goes to the repository,
// which outlives the scope: once the stop is through it is sent even if the scope ends meanwhile.
// Gone during the stop, nothing is sent, which the caller must not take for success.
QCoro::Task<void> sendAfterStop(QCoro::Task<void> stopped, std::function<QCoro::Task<void>()> send) {
  co_await std::move(stopped);
  co_await send();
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
  lifetime_.spawn(subscribeLogs(), "vpn log subscription");
  passiveStateSub_ = repository_.stateStream().listen([this](const VpnState& s) { onVpnStateChanged(s); });
  if (!stateResolved_) lifetime_.spawn(refreshSnapshot(true), "vpn snapshot refresh");
}

VpnScope::~VpnScope() {
  // First: the flag's listeners must find no operation of this scope that could still go on.
  lifetime_.end();
  tunnelConnected_.set(false);
  cancelConnectionStateReconciliation();
  snapshotRetryTimer_.cancel();
  logStreamSub_.cancel();
  passiveStateSub_.cancel();
  stateSub_.cancel();
}

ScopedTask<void> VpnScope::subscribeLogs() {
  const Future<Broadcast<model::VpnLog>> listening = answerOf(repository_.listenToLogs());
  Broadcast<model::VpnLog> logs = co_await listening;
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
  return forCaller(startTunnel(std::move(server), std::move(routingProfile), std::move(excludedRoutes),
                               std::move(perAppSplitConfig)),
                   kStartCancelled);
}

ScopedTask<void> VpnScope::startTunnel(model::Server server, model::RoutingProfile routingProfile,
                                       QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig) {
  const Attempt attempt = lifetime_.beginAttempt(Work::start);
  lifetime_.endAttempts(Work::snapshot);
  cancelConnectionStateReconciliation();

  if (snapshot_.state == VpnState::disconnected) {
    stateSub_.cancel();
  } else {
    co_await stopTunnel(false);
  }
  if (!attempt.isCurrent()) throw PlatformException(kStartCancelled);
  // A new tunnel: the stops asked for before it are over.
  stopAsked_ = false;

  model::VpnConnectionSnapshot connecting;
  connecting.state = VpnState::connecting;
  connecting.connectionKey = model::vpnConnectionKeyForServer(server.id, server.remoteId);
  connecting.serverName = server.name;
  setConnectionSnapshot(connecting);

  std::exception_ptr failure;
  try {
    const Future<Broadcast<VpnState>> accepted = answerOf(repository_.startListenToStates(
        std::move(excludedRoutes), std::move(perAppSplitConfig), std::move(routingProfile), std::move(server)));
    Broadcast<VpnState> states = co_await accepted;
    if (!attempt.isCurrent()) {
      // Superseded while the plug-in answered: leave no listener of ours behind.
      states.listen([](const VpnState&) {}).cancel();
      throw PlatformException(kStartCancelled);
    }
    stateSub_ = states.listen([this, attempt](const VpnState& s) {
      if (attempt.isCurrent()) onVpnStateChanged(s);
    });
    beginConnectionStateReconciliation();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The failed start's connecting snapshot must not stay: show the plug-in's view again.
  if (attempt.isCurrent()) {
    cancelConnectionStateReconciliation();
    co_await refreshSnapshot(false);
  }
  std::rethrow_exception(failure);
}

QCoro::Task<void> VpnScope::stop() { return forCaller(stopTunnel(true), kStopUnconfirmed); }

ScopedTask<void> VpnScope::stopTunnel(bool invalidateStart) {
  stopAsked_ = true;
  co_await stopTunnelSteps(invalidateStart);
}

ScopedTask<void> VpnScope::stopTunnelSteps(bool invalidateStart) {
  if (invalidateStart) lifetime_.endAttempts(Work::start);
  lifetime_.endAttempts(Work::snapshot);
  cancelConnectionStateReconciliation();

  const auto deadline = clock_.monotonic() + std::chrono::duration_cast<microseconds>(kStopBudget);
  const auto remaining = [this, deadline]() { return std::max(microseconds::zero(), deadline - clock_.monotonic()); };

  bool requested = true;
  try {
    const Future<void> accepted = answerOf(withTimeout(repository_.stop(), remaining(), timers_));
    co_await accepted;
  } catch (...) {
    requested = false;
  }
  if (!requested) throw PlatformException(kStopUnconfirmed);

  while (true) {
    if (remaining() <= microseconds::zero()) throw PlatformException(kStopUnconfirmed);
    std::optional<VpnState> read;
    try {
      const auto limit = std::min<microseconds>(kStopStateReadLimit, remaining());
      const Future<VpnState> answered = answerOf(withTimeout(repository_.requestState(), limit, timers_));
      read = co_await answered;
    } catch (...) {
      // A failed or late read counts as "not yet".
    }
    if (read == VpnState::disconnected) {
      stateSub_.cancel();
      // Last: a listener may end the scope on this change.
      setConnectionSnapshot(model::VpnConnectionSnapshot::disconnectedSnapshot());
      co_return;
    }
    if (remaining() <= microseconds::zero()) throw PlatformException(kStopUnconfirmed);
    const Future<void> slept = answerOf(timers_.sleep(std::min<microseconds>(kStopPollInterval, remaining())).toTask());
    co_await slept;
  }
}

// A wait of this scope on the stop: a stop whose last step ended the scope (a listener of the
// disconnect) ends here too, so the change that should follow is not sent.
ScopedTask<void> VpnScope::stopBeforeChange() { co_await stopTunnel(true); }

QCoro::Task<void> VpnScope::updateConfiguration(model::Server server, model::RoutingProfile routingProfile,
                                                QStringList excludedRoutes,
                                                model::AndroidPerAppSplitConfig perAppSplitConfig) {
  VpnRepository& repository = repository_;
  return sendAfterStop(forCaller(stopBeforeChange(), kStopUnconfirmed),
                       [&repository, server = std::move(server), routingProfile = std::move(routingProfile),
                        excludedRoutes = std::move(excludedRoutes),
                        perAppSplitConfig = std::move(perAppSplitConfig)]() mutable {
                         return repository.updateConfiguration(std::move(excludedRoutes), std::move(perAppSplitConfig),
                                                               std::move(routingProfile), std::move(server));
                       });
}

QCoro::Task<void> VpnScope::deleteConfiguration() {
  VpnRepository& repository = repository_;
  return sendAfterStop(forCaller(stopBeforeChange(), kStopUnconfirmed),
                       [&repository]() { return repository.deleteConfiguration(); });
}

QCoro::Task<void> VpnScope::refreshConnectionSnapshot() { return forCaller(refreshSnapshot(false), std::nullopt); }

ScopedTask<void> VpnScope::refreshSnapshot(bool retryIfUnresolved) {
  // Not bound to the attempt: a read overtaken by a newer one or by a stop still ends normally
  // for whoever awaits it.
  const Attempt attempt = lifetime_.beginAttempt(Work::snapshot);
  std::optional<model::VpnConnectionSnapshot> read;
  try {
    const Future<model::VpnConnectionSnapshot> answered = answerOf(repository_.requestConnectionSnapshot());
    read = co_await answered;
  } catch (...) {
    // A failed read leaves the published values as they are.
  }
  if (!attempt.isCurrent()) co_return;
  if (read) {
    snapshotRetryTimer_.cancel();
    setConnectionSnapshot(*read);
    setStateResolved(true);
    co_return;
  }
  // A state event resolves the state too: from then on its own reads keep the snapshot current.
  if (!retryIfUnresolved || stateResolved_) co_return;
  snapshotRetryTimer_ = timers_.startTimer(std::chrono::duration_cast<microseconds>(kSnapshotRetryDelay), [this]() {
    lifetime_.spawn(refreshSnapshot(true), "vpn snapshot refresh");
  });
}

ScopedTask<VpnState> VpnScope::readCurrentStateSafely() {
  // No time-out: the messenger always answers, with an empty reply when nothing listens.
  try {
    const Future<VpnState> answered = answerOf(repository_.requestState());
    const VpnState read = co_await answered;
    co_return read;
  } catch (...) {
  }
  co_return snapshot_.state;
}

void VpnScope::beginConnectionStateReconciliation() {
  const Attempt attempt = lifetime_.beginAttempt(Work::reconcile);
  reconcileElapsed_ = microseconds::zero();
  lifetime_.spawn(reconcileConnectionState(attempt), "vpn state reconciliation");
}

// Bound to its attempt: a cancelled reconciliation ends at its next wait.
ScopedTask<void> VpnScope::reconcileConnectionState(Attempt attempt) {
  if (reconcileElapsed_ >= options_.reconciliationLimit) co_return;
  const VpnState read = co_await readCurrentStateSafely();
  if (read != snapshot_.state) {
    setConnectionSnapshot(read == VpnState::disconnected ? model::VpnConnectionSnapshot::disconnectedSnapshot()
                                                         : snapshot_.copyWith(read));
  }
  if (!isPendingConnectionState(read)) {
    cancelConnectionStateReconciliation();
    co_return;
  }
  reconcileTimer_ = timers_.startTimer(options_.reconciliationInterval, [this, attempt]() {
    reconcileElapsed_ += options_.reconciliationInterval;
    lifetime_.spawn(reconcileConnectionState(attempt), "vpn state reconciliation");
  });
}

void VpnScope::cancelConnectionStateReconciliation() {
  lifetime_.endAttempts(Work::reconcile);
  reconcileTimer_.cancel();
  reconcileElapsed_ = microseconds::zero();
}

void VpnScope::onVpnStateChanged(VpnState state) {
  if (!isPendingConnectionState(state)) cancelConnectionStateReconciliation();
  snapshotRetryTimer_.cancel();
  setStateResolved(true);
  // The event itself is not published: the snapshot read brings the plug-in's whole view.
  lifetime_.spawn(refreshSnapshot(false), "vpn snapshot refresh");
}

void VpnScope::setConnectionSnapshot(const model::VpnConnectionSnapshot& snapshot) {
  if (snapshot == snapshot_) return;
  const VpnState before = snapshot_.state;
  const bool stateChanged = snapshot.state != before;
  snapshot_ = snapshot;
  if (stateChanged) tunnelConnected_.set(snapshot_.state == VpnState::connected);
  const bool lost = stateChanged && snapshot_.state == VpnState::disconnected && isUpOrRecovering(before) && !stopAsked_;
  // A listener may end the scope.
  QPointer<VpnScope> self(this);
  emit vpnChanged();
  if (lost && self) emit connectionLost();
}

void VpnScope::setStateResolved(bool resolved) {
  if (stateResolved_ == resolved) return;
  stateResolved_ = resolved;
  emit vpnChanged();
}

}  // namespace tovrin
