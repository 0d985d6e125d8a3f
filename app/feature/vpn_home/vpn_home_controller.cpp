/*
 * Turns the tunnel state, the server list and its own flags into the view of a VPN home screen,
 * and turns taps into connect, switch and stop runs. buildView() keeps its result in lastView_,
 * and the tap handlers act on that stored view, that is, on what the screen last showed. A connect
 * runs through handleMainAction, connectToPickedServer or connectToOptimalServer into
 * connectWithRetries, where a VpnConnectionCoordinator walks the candidates and calls back into
 * startOne for each start. An Attempt ties such a run to the user's latest wish: once a newer
 * attempt or a cancel makes it stale, it must leave the shared flags alone. Changes to the shown
 * state are announced with changed().
 */
#include "feature/vpn_home/vpn_home_controller.h"

#include "common/async/connect_guarded.h"
#include "feature/vpn_home/home_diagnostics.h"

#include "common/async/guarded.h"
#include "common/async/task.h"
#include "common/l10n/app_localizations.h"
#include "common/l10n/localization_scope.h"
#include "common/logging/app_logger.h"
#include "common/storage/preferences_store.h"
#include "common/text/text.h"
#include "corvel/models/platform_exception.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/managed_server_repository.h"
#include "data/repository/server_repository.h"
#include "data/services/connection/vpn_connection_coordinator.h"
#include "data/services/connection_profile_history.h"
#include "feature/vpn/vpn_start_sequence.h"
#include "data/services/network/connection_network_context.h"
#include "data/services/server_ping_service.h"
#include "data/services/smart_connect_ping_plan.h"
#include "data/services/smart_connect_server_selector.h"
#include "data/services/stuck_connection_watcher.h"
#include "feature/server/servers/controller/servers_controller.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_texts.h"

#include <algorithm>

namespace tovrin {

using model::Server;
using model::VpnConnectionSnapshot;
using model::VpnState;

namespace {

// Caps only the number written to the diagnostics event: 200 changed servers are recorded as 64,
// while the refresh decides from the uncapped count.
constexpr int kMaxCatalogChangeCount = 64;
// Both strings are also what is stored under kLastConnectionModeKey and compared on restore, so
// changing one makes modes saved earlier unrecognised.
const QString kManual = QStringLiteral("manual");
const QString kSmart = QStringLiteral("smart");
// The plug-in's refusal when it cannot write the tunnel's configuration file.
const QString kConfigWriteFailedCode = QStringLiteral("config_error");

// Wraps a value already at hand as a task, because the coordinator's input is asynchronous while
// the history is read without waiting.
QCoro::Task<VpnConnectionCoordinator::Profiles> readyProfiles(VpnConnectionCoordinator::Profiles profiles) {
  co_return profiles;
}

QCoro::Task<VpnConnectionSnapshot> readySnapshot(VpnConnectionSnapshot snapshot) { co_return snapshot; }

// A read that lands after its attempt was superseded says nothing about the attempt: it reads
// as no connection, and the coordinator, cancelled by then, ends quietly.
QCoro::Task<VpnConnectionSnapshot> snapshotFor(Attempt attempt, QCoro::Task<VpnConnectionSnapshot> read) {
  VpnConnectionSnapshot snapshot = co_await std::move(read);
  if (!attempt.isCurrent()) co_return VpnConnectionSnapshot::disconnectedSnapshot();
  co_return snapshot;
}

// Has no co_ keyword, so it is a plain function: the exception leaves at the call itself and not
// when a task is awaited. The code is the one startOne throws for a start that is no longer
// wanted.
QCoro::Task<void> refusedStart() { throw PlatformException(QStringLiteral("vpn_start_cancelled")); }

// The QPointer is null when there is no context and turns null when the context is deleted, so a
// late call gives an empty object instead of reaching a dead one.
QCoro::Task<Json> captureNetwork(QPointer<ConnectionNetworkContext> network) {
  if (!network) co_return Json::object();
  Future<Json> capture = network->capture();
  Json map = co_await capture;
  co_return map;
}

QString modeName(ServerSelectionMode mode) { return mode == ServerSelectionMode::manual ? kManual : kSmart; }

// Matches a server before and after a catalog refresh. A server with id 7 and no remote id gives
// "local:7"; the prefix keeps it apart from a remote id spelled "7".
QString serverKey(const Server& s) {
  return s.remoteId ? *s.remoteId : QStringLiteral("local:%1").arg(s.id);
}

// Changes when the address, the domain, or the content or order of the connection profiles
// changes; other fields do not count. Profile a with TLS name b and profile c without one give
// "ip|domain|a/b,c/".
QString serverSignature(const Server& s) {
  QStringList profiles;
  for (const auto& p : s.connectionProfiles) profiles << p.address + u'/' + p.tlsName.value_or(QString());
  return s.ipAddress + u'|' + s.domain + u'|' + profiles.join(u',');
}

// insert() overwrites, so of two servers with the same key the later one's signature stays.
QHash<QString, QString> signatures(const QList<Server>& servers) {
  QHash<QString, QString> out;
  for (const auto& s : servers) out.insert(serverKey(s), serverSignature(s));
  return out;
}

// Returns a copy, so that a coroutine can keep the result after the list it came from is replaced.
// No match gives nullopt.
std::optional<Server> findById(const QList<Server>& servers, std::int64_t id) {
  for (const auto& s : servers) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

VpnHomeButtonMode buttonModeOf(VpnState state) {
  switch (state) {
    case VpnState::connected:
      return VpnHomeButtonMode::connected;
    case VpnState::disconnected:
      return VpnHomeButtonMode::disconnected;
    // Connecting, recovering and both waiting states share one look; a state added later would
    // land here too.
    default:
      return VpnHomeButtonMode::transitioning;
  }
}

// These names go into diagnostics events. Without a default label the compiler can warn about a
// state that is not handled here, and the empty string covers values outside the enumerators.
QString snakeStateName(VpnState state) {
  switch (state) {
    case VpnState::connected:
      return QStringLiteral("connected");
    case VpnState::connecting:
      return QStringLiteral("connecting");
    case VpnState::disconnected:
      return QStringLiteral("disconnected");
    case VpnState::waitingForRecovery:
      return QStringLiteral("waiting_for_recovery");
    case VpnState::recovering:
      return QStringLiteral("recovering");
    case VpnState::waitingForNetwork:
      return QStringLiteral("waiting_for_network");
  }
  return {};
}

}  // namespace

// One instance is created on first use and then kept, so catalog syncs asked for by start-up,
// resume and a connect go through the same SharedFuture and can wait on one run.
struct VpnHomeController::CatalogSync {
  SharedFuture<void> shared;
};

VpnHomeController::VpnHomeController(VpnHomeDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // A tunnel change lets a running coordinator look at the tunnel at once; with no connect under
  // way there is nothing to poll.
  connectGuarded(&deps_.vpn, &VpnScope::vpnChanged, this, "vpn vpnChanged", [this] {
    if (activeCoordinator_) activeCoordinator_->pollNow();
  });
  connectGuarded(&deps_.vpn, &VpnScope::connectionLost, this, "vpn connectionLost", &VpnHomeController::onConnectionLost);
}

VpnHomeController::~VpnHomeController() {
  // A connect on its way is released first, with its attempt already over, so that its run ends
  // as a cancel and no coroutine of the attempt acts on it. Then nothing of this controller
  // resumes while it is being taken apart.
  lifetime_.endAttempts();
  if (activeCoordinator_) activeCoordinator_->cancel();
  lifetime_.end();
  if (stuckConnectionWatcher_) stuckConnectionWatcher_->cancel();
  stuckConnectionWatcher_.reset();
  // Started with the free spawnGuarded, because lifetime_ has been ended above and this write is
  // not tied to the controller.
  spawnGuarded(deps_.diagnostics.flush(), "home journal flush");
}

const VpnHomeTexts& VpnHomeController::homeTexts() const { return kVpnHomeTexts.of(deps_.localization.localizations()); }

// Writes the field before emitting, so a listener that reads the controller sees the new value,
// and stays quiet when nothing changed.
void VpnHomeController::setFlag(bool& field, bool value) {
  if (field == value) return;
  field = value;
  emit changed();
}

void VpnHomeController::setManagedAccessInitialized(bool initialized) { setFlag(managedAccessInitialized_, initialized); }

// ---- life cycle ----

void VpnHomeController::startUp() {
  // A second call would run the four loads below again.
  if (startedUp_) return;
  startedUp_ = true;
  if (deps_.network != nullptr) deps_.network->ensureMonitoring();
  // The four tasks do not wait for one another. A connect begun meanwhile waits in startOne for
  // this one, since it needs the settings.
  lifetime_.spawn(loadLocalVpnSettings(localVpnSettingsRead_), "home settings load");
  lifetime_.spawn(syncCatalogAtStart(), "home catalog sync");
  lifetime_.spawn(refreshOptimalServerCacheSilently(), "home optimal cache refresh");
  lifetime_.spawn(restoreSmartConnectionServerFromPrefs(), "home smart restore");
}

void VpnHomeController::onResumed() {
  deps_.diagnostics.record({{"name", "app_lifecycle"}, {"operation", "resumed"}});
  // Not forced: coming back to the app syncs the catalog only while the list in memory is empty.
  lifetime_.spawn(syncManagedServerCatalogIfNeeded(false), "home catalog sync");
  lifetime_.spawn(restoreSmartConnectionServerFromPrefs(), "home smart restore");
}

void VpnHomeController::onDependenciesChanged() {
  lifetime_.spawn(refreshOptimalServerCacheSilently(), "home optimal cache refresh");
}

void VpnHomeController::onPaused() { deps_.diagnostics.record({{"name", "app_lifecycle"}, {"operation", "paused"}}); }

void VpnHomeController::reloadLocalVpnSettings() {
  // A completed Completer cannot announce another load, so a fresh one takes its place and later
  // starts wait for the new settings. One still pending is kept, because a start may already be
  // waiting on its future.
  if (localVpnSettingsRead_.isCompleted()) localVpnSettingsRead_ = Completer<void>();
  lifetime_.spawn(loadLocalVpnSettings(localVpnSettingsRead_), "home settings load");
}

// The Completer comes by value, so this load completes the one it was started with even if the
// member has been replaced since. With no loader, or one that throws a std::exception, the default
// settings are used and the waiters are still released.
ScopedTask<void> VpnHomeController::loadLocalVpnSettings(Completer<void> read) {
  model::LocalVpnSettings settings;
  if (deps_.loadLocalVpnSettings) {
    try {
      settings = co_await deps_.loadLocalVpnSettings();
    } catch (const std::exception& e) {
      AppLogger::warning("Home could not load the VPN settings", {{"error", e.what()}});
    }
  }
  // Stored before the future completes, because startOne copies localVpnSettings_ as soon as it
  // resumes.
  localVpnSettings_ = std::move(settings);
  read.complete();
  setFlag(isLoadingLocalVpnSettings_, false);
}

// ---- build ----

VpnHomeView VpnHomeController::buildView() {
  // Building a view has side effects: it remembers the states it saw, may queue a snack, start a
  // restore and arm the ping timer, feeds the stall watcher and can drop pending marks. The order
  // of the steps below matters for that reason.
  VpnScope& vpn = deps_.vpn;
  const VpnState state = vpn.state();
  const VpnConnectionSnapshot& snapshot = vpn.snapshot();
  handleNetworkUnavailableFeedback(state);
  recordVpnStateChange(state);
  restoreExternalManualConnectionSelectionIfNeeded(state);

  const ServersState& servers = deps_.servers.state();
  std::optional<Server> selected;
  if (const Server* s = servers.selectedServer()) {
    selected = *s;
  } else if (state != VpnState::disconnected) {
    // A tunnel can be up with nothing selected in the list; the server restored from the
    // preferences then stands in.
    selected = externalManualServer_;
  }
  const std::optional<Server> active = resolveActiveConnectionServer(servers.servers, snapshot);

  VpnHomeView v;
  v.vpnState = state;
  v.stateResolved = vpn.stateResolved();
  v.selectionMode = effectiveSelectionMode(selected ? &*selected : nullptr);
  if (v.selectionMode == ServerSelectionMode::manual) {
    // While a tunnel exists the header names the server it really runs to, and the selection
    // counts only if that cannot be resolved. In smart mode the header server stays empty, which
    // handleMainAction reads as "choose the best one".
    v.headerServer = (state != VpnState::disconnected && active) ? active : selected;
  }
  v.hasServers = !servers.servers.isEmpty();
  schedulePingRefresh(v.hasServers);
  if (servers.isLoading()) {
    v.serversLoading = true;
  } else if (v.hasServers) {
    v.serversLoading = false;
  } else {
    // An empty list counts as loading until managed access is initialized, and after that only
    // while a catalog sync runs, so the view does not report an empty list too early.
    v.serversLoading = managedAccessInitialized_ ? isSyncingManagedCatalog_ : true;
  }
  // Stall reconnects belong to smart mode: they pick the best server, which would override a
  // choice made by hand.
  watchConnectionHealth(v.selectionMode == ServerSelectionMode::smart, state);
  // Comes after effectiveSelectionMode, which reads the pending mark this call may drop, and
  // before the hint below, which after a disconnect no longer sees the old smart server.
  v.forceHeaderConnecting = shouldForceHeaderConnectingStatus(state);
  v.isStopping = isStoppingConnection_;
  if (!v.stateResolved) {
    v.buttonPending = true;
  } else {
    // A start stays pending until the tunnel reports connected. A connected tunnel with a pending
    // header still counts as pending, because it is the old one about to be replaced.
    v.buttonPending = isStartingConnection_ && !isStoppingConnection_ &&
                      !(state == VpnState::connected && !v.forceHeaderConnecting);
  }
  // Stopping wins over the other cases: the button already looks disconnected while the stop is
  // still running.
  if (isStoppingConnection_) {
    v.buttonMode = VpnHomeButtonMode::disconnected;
  } else if (v.buttonPending) {
    v.buttonMode = VpnHomeButtonMode::transitioning;
  } else {
    v.buttonMode = buttonModeOf(state);
  }
  // Smart mode needs no particular server to start, while manual mode needs a header server that
  // is available.
  const bool target =
      v.selectionMode == ServerSelectionMode::smart || (v.headerServer && v.headerServer->available);
  const bool canStart = !deps_.deviceIdentityUnavailable() && target;
  // A running start or an existing tunnel keeps the button enabled even without a device identity
  // or an available server, so that it can be cancelled or stopped. Only the settings load still
  // holds it back.
  const bool enabled = isStartingConnection_ || (v.stateResolved && (state != VpnState::disconnected || canStart));
  v.mainActionEnabled = enabled && !isLoadingLocalVpnSettings_;
  // The header connects; it never cancels. Between two attempts of a running connect the tunnel
  // is down, and a click on the header (to open the list) must not end the connect unseen.
  v.headerTapEnabled = v.mainActionEnabled && state == VpnState::disconnected && !isStartingConnection_;
  // With a server in the header the smart entry shows the last hint. Otherwise it shows the server
  // the tunnel resolves to once connected, and until then the one chosen for this connect, or the
  // hint if there is none.
  if (v.headerServer) {
    v.smartHintServer = smartConnectionServerHint_;
  } else if (state != VpnState::connected) {
    v.smartHintServer = smartConnectionServer_ ? smartConnectionServer_ : smartConnectionServerHint_;
  } else if (active) {
    v.smartHintServer = active;
  } else {
    v.smartHintServer = smartConnectionServer_ ? smartConnectionServer_ : smartConnectionServerHint_;
  }
  if (active) v.activeServerId = active->id;
  v.connectedServerName = snapshot.serverName;
  lastView_ = v;
  return v;
}

void VpnHomeController::recordVpnStateChange(VpnState state) {
  const auto previous = lastRecordedVpnState_;
  lastRecordedVpnState_ = state;
  // The first state seen is only remembered: with nothing before it there is no change to record.
  if (previous && *previous != state) {
    deps_.diagnostics.record({{"name", "vpn_state"}, {"operation", snakeStateName(state).toStdString()}});
  }
}

void VpnHomeController::handleNetworkUnavailableFeedback(VpnState state) {
  const auto previous = lastFeedbackVpnState_;
  lastFeedbackVpnState_ = state;
  // Fires once on entering the waiting state; building the view again while still waiting stays
  // silent. A first view that is already waiting fires too, because an empty optional differs from
  // any state.
  if (state == VpnState::waitingForNetwork && previous != VpnState::waitingForNetwork) {
    // Deferred because this runs inside buildView(), and the signal would otherwise reach the
    // screen in the middle of building.
    deferGuarded(this, "deferred vpn home controller", [this] { showSnack(homeTexts().networkError); });
  }
}

void VpnHomeController::recordUserAction(const QString& operation, const Server* server,
                                         std::optional<ServerSelectionMode> mode) {
  Json event{{"name", "user_action"}, {"operation", operation.toStdString()}};
  // A server without a remote id is left out of the event rather than written with its local id.
  if (server != nullptr && server->remoteId) event["server_id"] = server->remoteId->toStdString();
  if (mode) event["selection_mode"] = modeName(*mode).toStdString();
  deps_.diagnostics.record(event);
}

void VpnHomeController::showSnack(const QString& text, AppSnackKind kind) {
  // connectLikeButton compares this counter before and after its run, so an error shown by a route
  // other than showSnack would look like success there.
  if (kind == AppSnackKind::error) ++errorsShown_;
  emit snackRequested(resolveLocalizedMessageKey(deps_.localization.localizations(), text), kind);
}

void VpnHomeController::showError(std::exception_ptr error, const std::optional<QString>& fallback) {
  showSnack(resolveActionErrorMessage(std::move(error), fallback));
}

// ---- controls ----

void VpnHomeController::mainAction() {
  if (!lastView_.mainActionEnabled) return;
  lifetime_.spawn(handleMainAction(lastView_.headerServer, lastView_.vpnState), "home main action");
}

// For a caller that wants to know how the tap went. It gives false if the button could not have
// started a connect, or if an error was shown during the run. It does not look at the tunnel
// afterwards: true means that no error snack came up. Unlike mainAction() it refuses when a tap
// would cancel or stop.
ScopedTask<bool> VpnHomeController::connectLikeButton() {
  const VpnHomeView view = lastView_;
  if (!view.mainActionEnabled || isStartingConnection_ || view.vpnState != VpnState::disconnected) co_return false;
  const int errorsBefore = errorsShown_;
  try {
    co_await handleMainAction(view.headerServer, view.vpnState);
  } catch (const AttemptSuperseded&) {
    // A cancel or a newer action took over; the screen shows what that one does.
    co_return true;
  }
  co_return errorsShown_ == errorsBefore;
}

void VpnHomeController::headerTap() {
  // Checked here too: a second tap may come before the screen has shown the first one's effect.
  if (!lastView_.headerTapEnabled || isStartingConnection_) return;
  mainAction();
}

void VpnHomeController::pickServer(const Server& server) {
  recordUserAction(QStringLiteral("server_pick"), &server, ServerSelectionMode::manual);
  selectManualMode();
  const bool connected = lastView_.vpnState == VpnState::connected;
  // Covers a start under way and a tunnel in any state but disconnected; the task then takes that
  // one down before it starts its own.
  const bool replace = isStartingConnection_ || lastView_.vpnState != VpnState::disconnected;
  // While connected the list keeps its selection and the header only gets a pending mark; startOne
  // moves the selection when the new start really begins. Without a connected tunnel the list
  // changes at once.
  if (connected) {
    markPendingHeaderSelection(&server);
  } else {
    deps_.servers.selectServer(server.id);
  }
  // Handed to the run as the selection to go back to when its candidates fail; an empty value
  // clears the selection.
  std::optional<std::int64_t> previous;
  if (lastView_.headerServer) previous = lastView_.headerServer->id;
  lifetime_.spawn(connectToPickedServer(server, connected, previous, replace), "home server pick");
  emit collapseSheetRequested();
}

void VpnHomeController::explainUnavailableServer(const Server&) { showSnack(homeTexts().serverUnavailable); }

void VpnHomeController::pickSmartConnect() {
  recordUserAction(QStringLiteral("smart_connect_pick"), nullptr, ServerSelectionMode::smart);
  selectSmartConnectMode();
  const bool connected = lastView_.vpnState == VpnState::connected;
  const bool replace = isStartingConnection_ || lastView_.vpnState != VpnState::disconnected;
  if (connected) {
    // Null sets a mark without a server, which effectiveSelectionMode reads as a switch to smart
    // mode. That differs from having no mark at all.
    markPendingHeaderSelection(nullptr);
  } else {
    deps_.servers.selectServer(std::nullopt);
  }
  emit collapseSheetRequested();
  std::optional<std::int64_t> previous;
  if (lastView_.headerServer) previous = lastView_.headerServer->id;
  lifetime_.spawn(connectToOptimalServer(connected, previous, replace), "home smart pick");
}

// ---- start attempts ----

Attempt VpnHomeController::beginStartAttempt() {
  // Beginning an attempt makes the earlier one stale, so the end of an older run can no longer
  // clear the flag set here.
  Attempt attempt = lifetime_.beginAttempt();
  setFlag(isStartingConnection_, true);
  return attempt;
}

void VpnHomeController::finishStartAttempt(const Attempt& attempt) {
  // For a superseded run the flag belongs to the newer attempt, or the cancel has already cleared
  // it.
  if (attempt.isCurrent()) setFlag(isStartingConnection_, false);
}

void VpnHomeController::cancelStartAttempt() {
  deps_.diagnostics.record({{"name", "connection"}, {"stage", "cancel"}, {"outcome", "cancelled"}});
  // Stale first: the run may end at once when cancelled, and must then see that it was superseded.
  lifetime_.endAttempts();
  if (activeCoordinator_) activeCoordinator_->cancel();
  // The cancelled run's coroutine ends with its attempt; its coordinator goes here.
  activeCoordinator_.reset();
  setFlag(isStartingConnection_, false);
}

ScopedTask<void> VpnHomeController::stopCurrentConnectionForReplacement() {
  VpnScope& vpn = deps_.vpn;
  // A stop that fails throws out of here: the connect runs give up on it, while
  // refreshCatalogAfterFailedCandidates ignores it and goes on.
  if (vpn.state() != VpnState::disconnected) co_await vpn.stop();
}

QList<Server> VpnHomeController::buildManualConnectionCandidates(const Server& server) const {
  return VpnConnectionCoordinator::candidates(deps_.servers.state().servers, server);
}

// The chosen server comes first, then the fallbacks stored by resolveOptimalServer in their order,
// without repeated ids and up to kMaxCandidates in all. Chosen 5 with fallbacks 5, 2, 9 gives 5,
// 2, 9 if there is room for three.
QList<Server> VpnHomeController::buildSmartConnectionCandidates(const Server& chosen) const {
  QList<Server> out{chosen};
  for (const auto& s : smartFallbackServers_) {
    if (out.size() >= kMaxCandidates) break;
    if (std::none_of(out.begin(), out.end(), [&](const Server& o) { return o.id == s.id; })) out << s;
  }
  return out;
}

// ---- main action ----

ScopedTask<void> VpnHomeController::handleMainAction(std::optional<Server> headerServer, VpnState state) {
  // One button connects and stops: during a start the tap is a cancel, although the tunnel itself
  // may still be disconnected.
  const bool connectAction = !isStartingConnection_ && state == VpnState::disconnected;
  if (connectAction) {
    if (!headerServer) {
      co_await connectToOptimalServer();
      co_return;
    }
    if (!headerServer->available) {
      showSnack(homeTexts().serverUnavailable);
      co_return;
    }
    recordUserAction(QStringLiteral("connect_tap"), &*headerServer, ServerSelectionMode::manual);
    const Attempt attempt = beginStartAttempt();
    co_await bindAttempt(attempt);
    QList<Server> candidates = buildManualConnectionCandidates(*headerServer);
    selectManualMode();
    std::exception_ptr error;
    try {
      // The header server's id is passed as the selection to return to, so after a failure the
      // list shows the server the user asked for and not the last candidate tried. There is no
      // further round, hence the final true.
      co_await connectWithRetries(std::move(candidates), ConnectionFlowMode::manual, headerServer->id, attempt, false,
                                  true);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) showError(error);
    finishStartAttempt(attempt);
    co_return;
  }
  // A stop is already on its way, so another tap must not begin a second one.
  if (isStoppingConnection_) co_return;
  recordUserAction(state == VpnState::connected ? QStringLiteral("disconnect_tap") : QStringLiteral("cancel_tap"),
                   nullptr, std::nullopt);
  // The run goes stale before the tunnel is stopped; otherwise its coordinator could move on to
  // the next candidate while the stop is pending.
  cancelStartAttempt();
  co_await stopFromMainAction();
}

ScopedTask<void> VpnHomeController::stopFromMainAction() {
  VpnScope& vpn = deps_.vpn;
  setFlag(isStoppingConnection_, true);
  std::exception_ptr error;
  try {
    co_await vpn.stop();
  } catch (...) {
    error = std::current_exception();
  }
  // Both flags are set directly with one changed() after them, so no view is built between the
  // two. After a failed stop the start flag is left as it is.
  isStoppingConnection_ = false;
  if (!error) isStartingConnection_ = false;
  emit changed();
  if (error) showError(error);
}

ScopedTask<void> VpnHomeController::connectToPickedServer(Server server, bool deferSelectionUntilConnectStart,
                                                          std::optional<std::int64_t> previousSelectedServerId,
                                                          bool replaceCurrentAttempt) {
  selectManualMode();
  if (isStartingConnection_) {
    // Without leave to replace, the start under way goes on and this request is dropped.
    if (!replaceCurrentAttempt) co_return;
    cancelStartAttempt();
  }
  const Attempt attempt = beginStartAttempt();
  co_await bindAttempt(attempt);
  std::exception_ptr error;
  // Checked before the old tunnel is stopped, so a pick that is refused here leaves an existing
  // tunnel up, although a start under way has been cancelled by now.
  if (deps_.deviceIdentityUnavailable()) {
    clearPendingHeaderSelection();
    showSnack(homeTexts().deviceIdUnavailable);
  } else if (!server.available) {
    clearPendingHeaderSelection();
    showSnack(homeTexts().serverUnavailable);
  } else {
    try {
      if (replaceCurrentAttempt) co_await stopCurrentConnectionForReplacement();
      QList<Server> candidates = buildManualConnectionCandidates(server);
      co_await connectWithRetries(std::move(candidates), ConnectionFlowMode::manual, previousSelectedServerId, attempt,
                                  deferSelectionUntilConnectStart, true);
    } catch (...) {
      error = std::current_exception();
    }
  }
  // connectWithRetries clears the mark when its candidates fail in the final round; this also
  // covers errors that come earlier, such as a failed stop of the old tunnel.
  if (error) {
    clearPendingHeaderSelection();
    showError(error);
  }
  finishStartAttempt(attempt);
}

// ---- failures ----

ScopedTask<bool> VpnHomeController::countConnectionFailure() {
  // An error while counting reads as "no offer", so the bookkeeping cannot take the place of the
  // connection error its caller is about to throw.
  try {
    const bool offer = co_await deps_.diagnostics.registerConnectionFailure();
    co_return offer;
  } catch (...) {
    co_return false;
  }
}

void VpnHomeController::offerSupportReport() {
  // Within connectWithRetries the start flag is still set, so the check is put off until the run
  // has had its chance to clear it. A new connect begun in between suppresses the offer.
  deferGuarded(this, "support report offer", [this] {
    if (!isStartingConnection_) emit supportDiagnosticsRequested(true);
  });
}

void VpnHomeController::onConnectionLost() {
  // A connect under way judges its own tunnels; its outcome is what the screen says.
  if (isStartingConnection_) return;
  AppLogger::warning("The tunnel went down without a stop");
  showSnack(homeTexts().connectionLost);
  lifetime_.spawn(countLostConnection(), "lost connection count");
}

ScopedTask<void> VpnHomeController::countLostConnection() {
  const bool offer = co_await countConnectionFailure();
  if (offer) offerSupportReport();
}

// ---- one connect round ----

ScopedTask<void> VpnHomeController::connectWithRetries(QList<Server> candidates, ConnectionFlowMode mode,
                                                       std::optional<std::int64_t> previousSelectedServerId,
                                                       Attempt attempt, bool deferSelectionUntilConnectStart,
                                                       bool finalRound) {
  // An empty list is a mistake of the caller, hence a logic_error and not one of the connection
  // failures that have their own texts.
  if (candidates.isEmpty()) throw std::logic_error("Connection candidates must not be empty.");
  // Taken out of deps_ before the first wait: the callbacks below capture these and so need not go
  // through this, which may be gone when they are called.
  HomeDiagnostics& diagnostics = deps_.diagnostics;
  PreferencesStore& preferences = deps_.preferences;
  Clock& clock = deps_.clock;
  VpnScope& vpn = deps_.vpn;
  const QString networkType = deps_.network != nullptr ? deps_.network->type() : QStringLiteral("unknown");
  // The history reads the preferences from memory, well inside the recent-servers limit.
  ConnectionProfileHistory history(preferences, clock);
  const QSet<std::int64_t> recent = history.recentlySuccessfulServers(candidates, networkType);
  // Shared by the starts of this round; startOne clears it once the first start has passed its
  // checks. It is a shared_ptr because the callback holding it can outlive this frame.
  auto firstStartPending = std::make_shared<bool>(true);

  auto coordinator =
      std::make_shared<VpnConnectionCoordinator>(kCoordinatorBudget, kQuickProbeFloor, deps_.clock, deps_.timers);
  // A coordinator still in place belongs to an older run, and two of them must not drive the
  // tunnel at once.
  if (activeCoordinator_) activeCoordinator_->cancel();
  activeCoordinator_ = coordinator;

  // The run's callbacks may be called after the controller went (it releases the run on its
  // way out): past the attempt's end they touch nothing of it.
  VpnConnectionCoordinator::Inputs in;
  in.candidates = candidates;
  // Builds a history of its own, because the local one above lives in this coroutine's frame,
  // which may be gone when the coordinator asks.
  in.profilesFor = [&preferences, &clock, networkType](const Server& s) {
    return readyProfiles(ConnectionProfileHistory(preferences, clock).ordered(s, networkType));
  };
  in.recentlySuccessfulServerIds = recent;
  in.networkType = networkType;
  in.captureNetwork = [network = QPointer<ConnectionNetworkContext>(deps_.network)] { return captureNetwork(network); };
  in.antiDpiEnabled = [] { return false; };
  in.isCancelled = [attempt] { return !attempt.isCurrent(); };
  in.readSnapshot = [this, attempt]() -> QCoro::Task<VpnConnectionSnapshot> {
    // Asked before this is used, since readSnapshot() needs a live controller. snapshotFor then
    // covers an attempt that goes stale while the read is pending.
    if (attempt.ownerGone()) return readySnapshot(VpnConnectionSnapshot::disconnectedSnapshot());
    return snapshotFor(attempt, readSnapshot());
  };
  in.startAttempt = [this, attempt, mode, deferSelectionUntilConnectStart, firstStartPending](
                        Server server, std::function<bool()> stillWanted) -> QCoro::Task<void> {
    if (attempt.ownerGone()) return refusedStart();
    // A start is wanted only while both sides agree: the attempt is current and the coordinator
    // has not given up on this candidate.
    std::function<bool()> wanted = [attempt, stillWanted = std::move(stillWanted)] {
      return attempt.isCurrent() && stillWanted();
    };
    return startOne(std::move(server), std::move(wanted), mode, deferSelectionUntilConnectStart, firstStartPending);
  };
  // Not tied to the attempt, so a cancelled run can still take down the tunnel it began.
  in.stopVpn = [&vpn] { return vpn.stop(); };
  in.recordEvent = [&diagnostics](const Json& event) { diagnostics.record(event); };

  VpnConnectionOutcome outcome = co_await coordinator->run(std::move(in));
  // Compared first, because during the wait a cancel may have emptied the member or a newer round
  // may have put its own coordinator there.
  if (activeCoordinator_ == coordinator) activeCoordinator_.reset();
  // A round returns only connected or superseded: a run that ended cancelled while its attempt is
  // still the current one is a failure, so its caller shows why instead of going idle unseen.
  if (outcome.cancelled) throw ConnectionCandidatesExhaustedException(mode, outcome.attemptedServerCount);

  if (!outcome.succeeded()) {
    const bool platformError = outcome.error && std::holds_alternative<PlatformException>(*outcome.error);
    // A disk that refused is said as such, not as servers that failed.
    const auto* local =
        outcome.error ? std::get_if<VpnConnectionOutcome::LocalFailure>(&*outcome.error) : nullptr;
    // Candidates that merely failed leave the next round something to try. A platform error or a
    // local failure is not blamed on the servers, so it gets the final handling even in the first
    // round.
    if (!finalRound && !platformError && local == nullptr) {
      throw ConnectionCandidatesExhaustedException(mode, outcome.attemptedServerCount);
    }
    // Done before the wait that follows, so it cannot overwrite the selection of a newer attempt
    // begun meanwhile.
    restoreSelectionAfterFailedAttempts(previousSelectedServerId);
    if (outcome.reportFailure) {
      // Offered only while this attempt is still the current one.
      const bool offer = co_await countConnectionFailure();
      if (offer) offerSupportReport();
    }
    // Thrown on as it is, because resolveActionErrorMessage chooses the text by its code.
    if (platformError) throw std::get<PlatformException>(*outcome.error);
    if (local != nullptr) std::rethrow_exception(local->error);
    throw ConnectionCandidatesExhaustedException(mode, outcome.attemptedServerCount);
  }

  // The candidate that came up, which can be another one than the server asked for; a fallback is
  // therefore what gets remembered.
  const Server connected = *outcome.server;
  clearPendingHeaderSelection();
  if (mode == ConnectionFlowMode::smart) {
    setSmartConnectionServer(connected);
  } else {
    // Clearing the smart server changes memory only. The manual note after it sets both mode and
    // id in the preferences.
    setSmartConnectionServer(std::nullopt);
    rememberManualConnectionServer(connected);
  }
  // Written only after a success, since the history orders profiles and finds recent servers from
  // what worked on this network type.
  if (outcome.profile) history.remember(connected, *outcome.profile, networkType);
  // Not awaited: the connect is over, and a note for the diagnostics must neither delay the caller
  // nor make it fail.
  spawnGuarded(diagnostics.connectionSucceeded(), "connection success note");
}

ScopedTask<VpnConnectionSnapshot> VpnHomeController::readSnapshot() {
  VpnScope& vpn = deps_.vpn;
  // Through a future, which the scope takes back when the controller goes: a read the plug-in
  // never answers keeps no frame of this controller.
  Future<void> refreshed = toFuture(vpn.refreshConnectionSnapshot());
  co_await refreshed;
  co_return vpn.snapshot();
}

// Starts one candidate and moves the selection to it. A start that is no longer wanted ends in a
// thrown vpn_start_cancelled and not in a quiet return, so the coordinator cannot take it for a
// started tunnel.
ScopedTask<void> VpnHomeController::startOne(Server server, std::function<bool()> stillWanted, ConnectionFlowMode mode,
                                             bool deferSelection, std::shared_ptr<bool> firstStartPending) {
  VpnScope& vpn = deps_.vpn;
  ServerEndpointAddressResolver& addresses = deps_.endpointAddresses;
  if (!stillWanted()) throw PlatformException(QStringLiteral("vpn_start_cancelled"));
  // A start must not go out with default settings while the stored ones are still being read. The
  // wish is asked again after the wait, because a cancel may have come during it.
  if (!localVpnSettingsRead_.isCompleted()) {
    Future<void> read = localVpnSettingsRead_.future();
    co_await read;
    if (!stillWanted()) throw PlatformException(QStringLiteral("vpn_start_cancelled"));
  }
  const bool first = *firstStartPending;
  // A manual start selects its server each time. In smart mode the first start clears the
  // selection if that was deferred and otherwise leaves it alone, and a later one selects the
  // fallback being tried.
  if (mode == ConnectionFlowMode::manual || deferSelection || !first) {
    std::optional<std::int64_t> id;
    if (!(mode == ConnectionFlowMode::smart && first)) id = server.id;
    deps_.servers.selectServer(id);
  }
  *firstStartPending = false;
  if (mode == ConnectionFlowMode::smart) {
    setSmartConnectionServer(server);
  } else {
    setSmartConnectionServer(std::nullopt);
    // The tunnel being started is this controller's own, so a server restored for an earlier
    // tunnel no longer stands in.
    if (externalManualServer_) {
      externalManualServer_.reset();
      emit changed();
    }
  }
  // server is moved from here and must not be used below. The settings were awaited above and go
  // along ready, so readSettings stays empty.
  VpnStartRequest request{.server = std::move(server),
                          .catalog = deps_.servers.state().servers,
                          .settings = localVpnSettings_,
                          .readSettings = {},
                          .stillWanted = stillWanted};
  const bool started = co_await startVpn(vpn, addresses, std::move(request));
  if (!started) throw PlatformException(QStringLiteral("vpn_start_cancelled"));
}

// ---- error texts ----

QString VpnHomeController::resolveActionErrorMessage(std::exception_ptr error,
                                                     const std::optional<QString>& fallbackMessage) const {
  const AppLocalizations& l10n = deps_.localization.localizations();
  const VpnHomeTexts& t = homeTexts();
  const QString fallback = fallbackMessage.value_or(l10n.homeActionFailed());
  // A disk that refused is said as such: trying another server would not help.
  if (std::optional<QString> disk = localizeStorageFailure(l10n.isRussian(), error)) return *disk;
  try {
    std::rethrow_exception(error);
  } catch (const ConnectionCandidatesExhaustedException& e) {
    // With at most one server tried there was no fallback, so a text that speaks of several
    // servers would be wrong.
    if (e.serversTried() <= 1) return l10n.homeActionFailed();
    return e.mode() == ConnectionFlowMode::manual ? l10n.homeConnectFailedSelectedAndFallback()
                                                  : l10n.homeConnectFailedAllServers();
  } catch (const MobileApiException& e) {
    return localizeMobileApiError(l10n.isRussian(), e, fallback);
  } catch (const PlatformException& e) {
    if (std::optional<QString> inTheWay = vpnInTheWayText(t, error)) return *inTheWay;
    if (e.code() == u"vpn_stop_unconfirmed") return l10n.homeActionFailed();
    // The plug-in could not write the tunnel's configuration: the disk failed, not the server.
    if (e.code() == kConfigWriteFailedCode) return storageFailureText(l10n.isRussian(), deps_.tunnelConfigFolder);
    // An absent message and one of blanks only both count as empty and lead to the fallback text.
    const QString message = text::trim(e.message().value_or(QString()));
    if (!message.isEmpty()) return resolveLocalizedMessageKey(l10n, message);
    return fallback;
  } catch (...) {
    return fallback;
  }
}

// ---- smart connect ----

ScopedTask<void> VpnHomeController::connectToOptimalServer(bool deferSelectionUntilConnectStart,
                                                           std::optional<std::int64_t> previousSelectedServerId,
                                                           bool replaceCurrentAttempt) {
  selectSmartConnectMode();
  if (isStartingConnection_) {
    if (!replaceCurrentAttempt) co_return;
    cancelStartAttempt();
  }
  const Attempt attempt = beginStartAttempt();
  // A superseded or cancelled attempt ends at its next wait and shows nothing, whatever it
  // was waiting for.
  co_await bindAttempt(attempt);
  if (deps_.deviceIdentityUnavailable()) {
    clearPendingHeaderSelection();
    showSnack(homeTexts().deviceIdUnavailable);
    finishStartAttempt(attempt);
    co_return;
  }
  std::exception_ptr error;
  try {
    if (replaceCurrentAttempt) co_await stopCurrentConnectionForReplacement();
    std::optional<Server> chosen = co_await resolveOptimalServer(attempt);
    // resolveOptimalServer has already told the user why there is no server, so the run ends
    // without a second message.
    if (!chosen) {
      clearPendingHeaderSelection();
      finishStartAttempt(attempt);
      co_return;
    }
    // Set before the tunnel starts, so the screen can name the choice at once; startOne sets it
    // again for each candidate it starts.
    setSmartConnectionServer(*chosen);
    setSmartConnectionServerHint(*chosen);
    const QList<Server> candidates = buildSmartConnectionCandidates(*chosen);
    // Holds the failure for use after the handler, because the catalog refresh has to co_await and
    // a catch handler may not.
    std::exception_ptr firstFailure;
    // The candidates are split into two rounds. If kFirstSmartRound were 2, five candidates would
    // give a first round of two and a second of three.
    QList<Server> first = candidates.mid(0, kFirstSmartRound);
    try {
      co_await connectWithRetries(std::move(first), ConnectionFlowMode::smart, previousSelectedServerId, attempt,
                                  deferSelectionUntilConnectStart, false);
    } catch (const ConnectionCandidatesExhaustedException&) {
      firstFailure = std::current_exception();
    }
    if (firstFailure) {
      const bool catalogChanged = co_await refreshCatalogAfterFailedCandidates();
      QList<Server> second = candidates.mid(kFirstSmartRound);
      // With an unchanged catalog the second round takes only candidates not tried yet. After a
      // change the choice is made anew, and servers of the first round may come up again, since
      // their addresses can be different now.
      if (catalogChanged) {
        std::optional<Server> again = co_await resolveOptimalServer(attempt);
        if (again) {
          setSmartConnectionServer(*again);
          setSmartConnectionServerHint(*again);
          second = buildSmartConnectionCandidates(*again);
        }
      }
      // connectWithRetries refuses an empty list with a logic_error, so the first round's failure
      // is reported instead.
      if (second.isEmpty()) std::rethrow_exception(firstFailure);
      co_await connectWithRetries(second, ConnectionFlowMode::smart, previousSelectedServerId, attempt,
                                  deferSelectionUntilConnectStart, true);
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    clearPendingHeaderSelection();
    bool noServer = false;
    try {
      std::rethrow_exception(error);
    } catch (const MobileApiException& e) {
      // Trimmed and upper-cased before comparing, so " no_available_server " matches as well.
      noServer = text::trim(e.code()).toUpper() == u"NO_AVAILABLE_SERVER";
    } catch (...) {
    }
    showSnack(noServer ? homeTexts().allServersUnavailable
                       : resolveActionErrorMessage(error, homeTexts().optimalChoiceFailed));
  }
  finishStartAttempt(attempt);
}

// Returns the stored list and has ServersController load it too, so the choice made by the caller
// and the list in memory come from the same store.
ScopedTask<QList<Server>> VpnHomeController::reloadServersFromRepository() {
  ServerRepository& repository = deps_.serverRepository;
  ServersController& servers = deps_.servers;
  QList<Server> list = co_await repository.getAllServers();
  Future<void> reload = servers.fetchServers();
  co_await reload;
  co_return list;
}

// Runs under its attempt: once the attempt is superseded (a cancel, a newer connect) or the
// controller is gone, it ends at its next wait and says nothing.
ScopedTask<std::optional<Server>> VpnHomeController::resolveOptimalServer(Attempt attempt) {
  ManagedServerRepository& managed = deps_.managedRepository;
  HomeDiagnostics& diagnostics = deps_.diagnostics;
  QList<Server> servers = deps_.servers.state().servers;
  // No round when servers are already in memory and at most two otherwise, so a catalog that stays
  // empty cannot loop for ever. A sync that throws ends the method, and the caller shows that
  // error.
  for (int round = 0; round < 2 && servers.isEmpty(); ++round) {
    co_await syncManagedServerCatalogIfNeeded(true);
    servers = co_await reloadServersFromRepository();
  }
  if (servers.isEmpty()) {
    showSnack(homeTexts().optimalUpdating);
    co_return std::nullopt;
  }
  // Without a cached summary there is no preferred id and no backend order; the selector then has
  // just the servers and the pings to go by.
  const std::optional<kelvo::OptimalServerSummary> summary = co_await managed.getCachedOptimalServer();
  std::optional<QString> preferred;
  QStringList backendIds;
  if (summary) {
    preferred = summary->serverId;
    for (const auto& c : summary->candidates) backendIds << c.serverId;
  }
  const SmartConnectServerSelector selector;
  ServerPingMap pings = co_await measureSmartConnectPings(servers, backendIds);
  std::optional<SmartConnectSelection> selection =
      selector.selectWithDiagnostics(preferred, servers, backendIds, pings);
  // all_of is true for an empty map, so emptiness is checked apart: measuring nothing is not the
  // same as every ping having failed.
  const bool allFailed = !pings.isEmpty() && std::all_of(pings.begin(), pings.end(),
                                                         [](const std::optional<int>& p) { return !p.has_value(); });
  if (!selection && allFailed) {
    // If every probe failed, the probes cannot rank the servers. The pings stored on the servers
    // are dropped as well, and the choice is made without them.
    QList<Server> stripped;
    for (const auto& s : servers) stripped << s.withPingMs(std::nullopt);
    selection = selector.selectWithDiagnostics(preferred, stripped, backendIds);
    diagnostics.record({{"name", "connection"},
                        {"stage", "tls"},
                        {"outcome", "unknown"},
                        {"error_code", "probe_failed_native_fallback"}});
  }
  if (!selection) {
    // One last try with a synced catalog and new pings. The preferred id and the backend ids stay
    // those of the summary read above.
    co_await syncManagedServerCatalogIfNeeded(true);
    servers = co_await reloadServersFromRepository();
    pings = co_await measureSmartConnectPings(servers, backendIds);
    selection = selector.selectWithDiagnostics(preferred, servers, backendIds, pings);
    if (!selection) {
      showSnack(homeTexts().optimalUpdating);
      co_return std::nullopt;
    }
  }
  // Rebuilt only after a successful choice. buildSmartConnectionCandidates takes its fallbacks
  // from here, in the order of the scores and with the ping each was judged by.
  smartFallbackServers_.clear();
  for (const auto& score : selection->scores) smartFallbackServers_ << score.server.withPingMs(score.pingMs);
  co_return selection->server;
}

// Pings only managed servers that are available. An empty map means that there were none or that
// the measuring failed; either way the connect goes on without pings.
ScopedTask<ServerPingMap> VpnHomeController::measureSmartConnectPings(QList<Server> servers, QStringList backendIds) {
  ServerPingService& pingService = deps_.pingService;
  QList<Server> eligible;
  for (const auto& s : servers) {
    if (s.managed && s.available) eligible << s;
  }
  if (eligible.isEmpty()) co_return ServerPingMap{};
  // Shared, because the isEnough callback keeps its own hold on the plan and may be copied by the
  // service.
  auto plan = std::make_shared<SmartConnectPingPlan>(backendIds, eligible);
  ServerPingMap resolved;
  try {
    // A named predicate: a temporary in the awaited call is destroyed twice by g++ 12.
    ServerPingService::IsEnough isEnough = [plan](const ServerPingMap& soFar, std::chrono::microseconds elapsed) {
      return plan->isEnough(soFar, elapsed);
    };
    QCoro::Task<ProgressivePingResult> measuring = pingService.measureUntil(eligible, kSmartPingDeadline, isEnough);
    ProgressivePingResult result = co_await std::move(measuring);
    // The ids not finished are passed apart from the pings, since measuring may end before each
    // server has answered.
    resolved = plan->resolve(result.elapsed, result.pingsByServerId, result.unfinishedServerIds);
  } catch (...) {
    resolved.clear();
  }
  co_return resolved;
}

ScopedTask<bool> VpnHomeController::refreshCatalogAfterFailedCandidates() {
  ServerRepository& repository = deps_.serverRepository;
  ManagedServerRepository& managed = deps_.managedRepository;
  HomeDiagnostics& diagnostics = deps_.diagnostics;
  Timers& timers = deps_.timers;
  // A stop that fails is ignored, and the refresh is tried all the same.
  try {
    co_await stopCurrentConnectionForReplacement();
  } catch (...) {
  }
  // Taken before the sync, because afterwards the store no longer tells what the servers looked
  // like.
  const QHash<QString, QString> before = signatures(co_await repository.getAllServers());
  std::string operation = "catalog_refresh_api";
  bool apiFailed = false;
  try {
    QCoro::Task<void> sync = withTimeout(managed.syncFromApi(), kCatalogRefreshLimit, timers);
    co_await std::move(sync);
  } catch (...) {
    apiFailed = true;
  }
  // Any failure of the API sync, a timeout included, leads to the mirror catalog. If that is not
  // applied either, the comparison below still runs on whatever is stored.
  if (apiFailed) {
    const bool applied = co_await managed.applyMirrorCatalog();
    operation = applied ? "catalog_refresh_mirror" : "catalog_refresh_failed";
  }
  QList<Server> after = co_await reloadServersFromRepository();
  // Counts servers that are new or changed, but not those that disappeared. Before A and B,
  // afterwards a changed A and a new C: the count is 2, and B's absence adds nothing.
  int count = 0;
  for (const auto& s : after) {
    const auto it = before.find(serverKey(s));
    if (it == before.end() || *it != serverSignature(s)) ++count;
  }
  diagnostics.record(
      {{"name", "connection"}, {"operation", operation}, {"count", std::clamp(count, 0, kMaxCatalogChangeCount)}});
  co_return count > 0;
}

ScopedTask<void> VpnHomeController::syncManagedServerCatalogIfNeeded(bool force) {
  // An unforced call only fills an empty list; a forced one syncs whatever is there.
  if (!force && !deps_.servers.state().servers.isEmpty()) co_return;
  if (!managedCatalogSync_) managedCatalogSync_ = std::make_unique<CatalogSync>();
  Future<void> sync = managedCatalogSync_->shared.run([this] { return performManagedServerCatalogSync(); });
  co_await sync;
}

ScopedTask<void> VpnHomeController::syncCatalogAtStart() {
  std::exception_ptr failure;
  try {
    co_await syncManagedServerCatalogIfNeeded(true);
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // With a catalog stored the list shows it; with none the screen would stay empty with no word.
  if (failure && deps_.servers.state().servers.isEmpty()) showError(failure, homeTexts().optimalUpdating);
}

ScopedTask<void> VpnHomeController::performManagedServerCatalogSync() {
  ManagedServerRepository& managed = deps_.managedRepository;
  ServersController& servers = deps_.servers;
  setFlag(isSyncingManagedCatalog_, true);
  std::exception_ptr error;
  try {
    co_await managed.syncFromApi();
  } catch (...) {
    error = std::current_exception();
  }
  // A failed sync leaves the stored catalog as it was, and it may be newer than the list in
  // memory (a sign-in synced it just before this screen came): the list shows what is stored.
  Future<void> reload = servers.fetchServers();
  co_await reload;
  // Waits for the reload above, because the hint is picked from the list in memory.
  if (!error) co_await refreshSmartConnectionServerHint();
  // Cleared before the error goes on; otherwise the view of an empty list would stay in its
  // loading state after a failed sync.
  setFlag(isSyncingManagedCatalog_, false);
  if (error) std::rethrow_exception(error);
}

ScopedTask<void> VpnHomeController::refreshSmartConnectionServerHint() {
  ManagedServerRepository& managed = deps_.managedRepository;
  ServerRepository& repository = deps_.serverRepository;
  // An error here leaves the previous hint in place, since the caller's work does not depend on
  // it.
  try {
    const std::optional<kelvo::OptimalServerSummary> summary = co_await managed.getCachedOptimalServer();
    QList<Server> servers = deps_.servers.state().servers;
    if (servers.isEmpty()) servers = co_await repository.getAllServers();
    std::optional<QString> preferred;
    if (summary) preferred = summary->serverId;
    // Chosen without measuring pings: the result is only shown, and a connect makes its own
    // choice.
    const auto selection = SmartConnectServerSelector().selectWithDiagnostics(preferred, servers);
    if (selection) setSmartConnectionServerHint(selection->server);
  } catch (...) {
  }
}

ScopedTask<void> VpnHomeController::refreshOptimalServerCacheSilently() {
  // A call during a running refresh just asks for one more pass: ten calls within one pass lead to
  // a single further pass, and two refreshes do not overlap.
  if (optimalCacheRefreshRunning_) {
    optimalCacheRefreshRequested_ = true;
    co_return;
  }
  ManagedServerRepository& managed = deps_.managedRepository;
  optimalCacheRefreshRunning_ = true;
  std::exception_ptr error;
  try {
    do {
      // Cleared before the waits, so a request that arrives during them is seen by the loop
      // condition.
      optimalCacheRefreshRequested_ = false;
      co_await managed.refreshOptimalServerCache();
      co_await refreshSmartConnectionServerHint();
    } while (optimalCacheRefreshRequested_);
  } catch (...) {
    error = std::current_exception();
  }
  // Reset after an error too, or each later call would only leave a request that nobody serves.
  optimalCacheRefreshRunning_ = false;
  if (error) std::rethrow_exception(error);
}

// Runs with each buildView(), so it has to hold back by itself: nothing is scheduled while a timer
// is set, without an available managed server, or within kPingRefreshSpacing of the last
// scheduling. The spacing counts from when the refresh was scheduled, not from when it ran.
void VpnHomeController::schedulePingRefresh(bool hasServers) {
  if (!hasServers || pingRefreshTimer_.isActive()) return;
  const auto& servers = deps_.servers.state().servers;
  if (std::none_of(servers.begin(), servers.end(), [](const Server& s) { return s.available && s.managed; })) return;
  // Monotonic time, so a change of the wall clock neither blocks nor hurries a refresh.
  const auto now = deps_.clock.monotonic();
  if (lastPingRefreshScheduledAt_ && now - *lastPingRefreshScheduledAt_ < kPingRefreshSpacing) return;
  lastPingRefreshScheduledAt_ = now;
  pingRefreshTimer_ = deps_.timers.startTimer(kPingRefreshDelay, [this] { deps_.servers.refreshPings(); });
}

void VpnHomeController::watchConnectionHealth(bool enabled, VpnState state) {
  // Kept apart from the watcher, which gets the state in manual mode too; reconnectAfterStall asks
  // the flag at the moment a stall is reported.
  connectionHealthWatchEnabled_ = enabled;
  if (!stuckConnectionWatcher_) {
    stuckConnectionWatcher_ = std::make_unique<StuckConnectionWatcher>(StuckConnectionWatcher::Options{
        .onStall = [this] { reconnectAfterStall(); },
        .stallTimeout = kStallTimeout,
        .minReconnectInterval = kMinReconnectInterval,
        .clock = deps_.clock,
        .timers = deps_.timers});
  }
  stuckConnectionWatcher_->update(state);
}

void VpnHomeController::reconnectAfterStall() {
  if (!connectionHealthWatchEnabled_ || isStartingConnection_) return;
  AppLogger::info("Connection stuck in recovery, reconnecting to the best server");
  // The true replaces the stuck tunnel, so it is stopped before the new choice is made. No earlier
  // selection is passed, so a failed reconnect leaves none.
  lifetime_.spawn(connectToOptimalServer(false, std::nullopt, true), "stall reconnect");
}

// ---- selection memory ----

void VpnHomeController::selectManualMode() {
  if (selectionMode_ == ServerSelectionMode::manual) return;
  selectionMode_ = ServerSelectionMode::manual;
  emit changed();
}

void VpnHomeController::selectSmartConnectMode() {
  // A restored manual server counts as something to change even in smart mode: while a tunnel
  // exists it would make the header read as manual.
  if (selectionMode_ == ServerSelectionMode::smart && !externalManualServer_) return;
  selectionMode_ = ServerSelectionMode::smart;
  externalManualServer_.reset();
  emit changed();
}

// Smart mode with a concrete server selected reads as manual. The exception is a pending switch to
// smart, during which the old selection is still in place.
ServerSelectionMode VpnHomeController::effectiveSelectionMode(const Server* selected) const {
  if (selectionMode_ == ServerSelectionMode::smart && selected != nullptr) {
    const bool smartMarker = pendingHeader_ && !pendingHeader_->has_value();
    return smartMarker ? ServerSelectionMode::smart : ServerSelectionMode::manual;
  }
  return selectionMode_;
}

void VpnHomeController::markPendingHeaderSelection(const Server* server) {
  // pendingHeader_ is an optional inside an optional. Unset means no switch, set with an id means
  // a switch to that server, and set but empty means a switch to smart mode.
  std::optional<std::int64_t> key;
  if (server != nullptr) key = server->id;
  if (pendingHeader_ && *pendingHeader_ == key) return;
  // Assigning an empty key still sets the outer optional, and that is the mark for smart mode;
  // clearing goes through reset().
  pendingHeader_ = key;
  emit changed();
}

void VpnHomeController::clearPendingHeaderSelection() {
  if (!pendingHeader_) return;
  pendingHeader_.reset();
  emit changed();
}

bool VpnHomeController::shouldForceHeaderConnectingStatus(VpnState state) {
  if (state != VpnState::connected) {
    // A pending mark says that the connected tunnel is the one to be replaced, so it ends with the
    // connected state. The members are reset without changed(), because this runs while
    // buildView() is working.
    pendingHeader_.reset();
    if (state == VpnState::disconnected) {
      smartConnectionServer_.reset();
      externalManualServer_.reset();
    }
    return false;
  }
  return pendingHeader_.has_value();
}

std::optional<Server> VpnHomeController::resolveActiveConnectionServer(const QList<Server>& servers,
                                                                       const VpnConnectionSnapshot& snapshot) {
  // Goes by the snapshot's own state: disconnected gives no server, whatever else the snapshot
  // holds.
  if (snapshot.state == VpnState::disconnected) return std::nullopt;
  return model::serverOfConnection(servers, snapshot);
}

void VpnHomeController::setSmartConnectionServer(std::optional<Server> server) {
  if (server == smartConnectionServer_) return;
  // Setting a server also writes it to the preferences for the next start; clearing it leaves them
  // as they are.
  if (server) rememberSmartConnectionServer(*server);
  smartConnectionServer_ = std::move(server);
  emit changed();
}

void VpnHomeController::setSmartConnectionServerHint(std::optional<Server> server) {
  if (server == smartConnectionServerHint_) return;
  smartConnectionServerHint_ = std::move(server);
  emit changed();
}

void VpnHomeController::rememberManualConnectionServer(const Server& server) {
  rememberConnectionServer(kManual, kLastManualServerKey, server.id);
}

void VpnHomeController::rememberSmartConnectionServer(const Server& server) {
  rememberConnectionServer(kSmart, kSmartServerKey, server.id);
}

// Writes the shared mode key and this mode's id key. The id stored for the other mode stays, and
// the mode key says which of the two counts.
void VpnHomeController::rememberConnectionServer(const QString& mode, const char* idKey, std::int64_t id) {
  // One write, so that the next start never finds a mode with another mode's server. The memory
  // only serves the next start: a disk that refuses it never stops a connect.
  (void)deps_.preferences.tryUpdate(
      {{QString::fromLatin1(kLastConnectionModeKey), Json(mode.toStdString())}, {QString::fromLatin1(idKey), Json(id)}},
      {}, "home server memory");
}

void VpnHomeController::restoreSelectionAfterFailedAttempts(std::optional<std::int64_t> id) {
  deps_.servers.selectServer(id);
  clearPendingHeaderSelection();
}

void VpnHomeController::restoreExternalManualConnectionSelectionIfNeeded(VpnState state) {
  // Goes on only when a tunnel is up or under way and neither the list nor this controller can
  // name its server.
  if (state == VpnState::disconnected || deps_.servers.state().selectedServer() != nullptr ||
      externalManualServer_ || externalManualRestoreRunning_) {
    return;
  }
  // Set before the spawn and cleared at the task's end, so views built during the wait do not
  // start a second restore.
  externalManualRestoreRunning_ = true;
  lifetime_.spawn(restoreExternalManualConnectionSelection(), "home manual restore");
}

ScopedTask<void> VpnHomeController::restoreExternalManualConnectionSelection() {
  PreferencesStore& preferences = deps_.preferences;
  ServerRepository& repository = deps_.serverRepository;
  ServersController& servers = deps_.servers;
  try {
    const auto mode = preferences.getString(QString::fromLatin1(kLastConnectionModeKey));
    const auto id = preferences.getInt(QString::fromLatin1(kLastManualServerKey));
    // Only a last connection made by hand is taken up; if the stored mode is smart, the manual id
    // is ignored.
    if (mode == kManual && id) {
      QList<Server> list = servers.state().servers;
      if (list.isEmpty()) list = co_await repository.getAllServers();
      const std::optional<Server> server = findById(list, *id);
      // Asked again, because the user may have selected a server during the wait, and that choice
      // wins.
      if (server && servers.state().selectedServer() == nullptr) {
        selectionMode_ = ServerSelectionMode::manual;
        externalManualServer_ = server;
        emit changed();
        // An unavailable server can stand in for the header but is not selected in the list.
        if (server->available) servers.selectServer(server->id);
      }
    }
  } catch (...) {
  }
  // Reached after an error as well, or the restore would stay switched off.
  externalManualRestoreRunning_ = false;
}

ScopedTask<void> VpnHomeController::restoreSmartConnectionServerFromPrefs() {
  // A smart server already known in this run takes precedence over the stored one.
  if (smartConnectionServer_) co_return;
  PreferencesStore& preferences = deps_.preferences;
  ServerRepository& repository = deps_.serverRepository;
  try {
    const auto mode = preferences.getString(QString::fromLatin1(kLastConnectionModeKey));
    const auto id = preferences.getInt(QString::fromLatin1(kSmartServerKey));
    if (mode != kSmart || !id) co_return;
    const QList<Server> list = co_await repository.getAllServers();
    const std::optional<Server> server = findById(list, *id);
    // Asked again after the wait, since a connect may have set a server meanwhile.
    if (!server || smartConnectionServer_) co_return;
    selectionMode_ = ServerSelectionMode::smart;
    // Assigned directly and not through the setters: that avoids writing back what was just read,
    // and one changed() covers mode, server and hint together.
    smartConnectionServer_ = server;
    smartConnectionServerHint_ = server;
    emit changed();
  } catch (...) {
  }
}

}  // namespace tovrin
