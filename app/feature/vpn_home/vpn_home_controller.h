#pragma once

#include "common/async/lifetime_scope.h"
#include "common/time/clock.h"
#include "common/theme/app_snack_style.h"
#include "data/model/local_vpn_settings.h"
#include "data/model/server.h"
#include "data/model/vpn_connection_snapshot.h"
#include "data/model/vpn_state.h"
#include "data/services/server_ping_map.h"
#include "feature/vpn_home/services/quillon_deep_link_parser.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace tovrin {

class ConnectionNetworkContext;
class HomeDiagnostics;
class LocalizationScope;
class ManagedServerRepository;
class PreferencesStore;
class ServerEndpointAddressResolver;
class ServerPingService;
class ServerRepository;
class ServersController;
class StuckConnectionWatcher;
class VpnConnectionCoordinator;
class VpnScope;
struct HomeAccessDeps;

enum class ServerSelectionMode { manual, smart };
enum class ConnectionFlowMode { manual, smart };
// What the status button shows.
enum class VpnHomeButtonMode { disconnected, transitioning, connected };

// A round in which every candidate failed without a plug-in error worth showing.
class ConnectionCandidatesExhaustedException : public std::runtime_error {
 public:
  ConnectionCandidatesExhaustedException(ConnectionFlowMode mode, int serversTried)
      : std::runtime_error("connection candidates exhausted"), mode_(mode), serversTried_(serversTried) {}
  ConnectionFlowMode mode() const { return mode_; }
  int serversTried() const { return serversTried_; }

 private:
  ConnectionFlowMode mode_;
  int serversTried_;
};

// What the home screen is built on; the root fills it once.
struct VpnHomeDeps {
  VpnScope& vpn;
  ServersController& servers;
  ServerRepository& serverRepository;
  ManagedServerRepository& managedRepository;
  ServerPingService& pingService;
  PreferencesStore& preferences;
  ServerEndpointAddressResolver& endpointAddresses;
  HomeDiagnostics& diagnostics;
  const LocalizationScope& localization;
  Clock& clock;
  Timers& timers;
  // Null: no network captures, network type "unknown".
  ConnectionNetworkContext* network = nullptr;
  // The process-wide device-identity failure flag.
  std::function<bool()> deviceIdentityUnavailable = [] { return false; };
  // The device's VPN settings; the settings screens own them. Empty: the defaults.
  std::function<QCoro::Task<model::LocalVpnSettings>()> loadLocalVpnSettings = {};
  // The access record, banners and start-up notices; null: none of them.
  std::shared_ptr<const HomeAccessDeps> access = nullptr;
  // The folder the plug-in writes the tunnel's configuration into, named when it cannot;
  // empty: unknown.
  QString tunnelConfigFolder = {};
};

// Everything one build of the home screen shows, computed from the scopes and the state.
struct VpnHomeView {
  model::VpnState vpnState = model::VpnState::disconnected;
  bool stateResolved = false;
  ServerSelectionMode selectionMode = ServerSelectionMode::smart;
  std::optional<model::Server> headerServer;
  std::optional<model::Server> smartHintServer;
  std::optional<std::int64_t> activeServerId;
  std::optional<QString> connectedServerName;
  bool hasServers = false;
  bool serversLoading = false;
  bool forceHeaderConnecting = false;
  bool isStopping = false;
  bool buttonPending = false;
  VpnHomeButtonMode buttonMode = VpnHomeButtonMode::disconnected;
  bool mainActionEnabled = false;  // onMainAction present
  bool headerTapEnabled = false;
};

// The home screen's logic: the connect flow, smart connect, the selection memory, the start-up
// and life-cycle steps and the per-build derivation of what is shown. No widget code: the
// screen calls `buildView` on every refresh and forwards the controls' taps.
//
// Every connect action runs under an attempt of the controller's scope: a newer action or a
// cancel ends the older one's coroutines at their next wait, without effect. The controller may
// be destroyed mid-flow: its coroutines end at their next wait.
class VpnHomeController final : public QObject {
  Q_OBJECT
 public:
  static constexpr auto kCoordinatorBudget = std::chrono::seconds(60);
  static constexpr auto kQuickProbeFloor = std::chrono::milliseconds(3500);
  static constexpr auto kRecentServersLimit = std::chrono::milliseconds(200);
  static constexpr auto kCatalogRefreshLimit = std::chrono::seconds(15);
  static constexpr auto kSmartPingDeadline = std::chrono::milliseconds(4500);
  static constexpr auto kPingRefreshDelay = std::chrono::milliseconds(300);
  static constexpr auto kPingRefreshSpacing = std::chrono::seconds(2);
  static constexpr auto kStallTimeout = std::chrono::seconds(20);
  static constexpr auto kMinReconnectInterval = std::chrono::seconds(120);
  static constexpr int kMaxCandidates = 4;
  static constexpr int kFirstSmartRound = 2;

  static constexpr char kLastConnectionModeKey[] = "last_connection_mode";
  static constexpr char kLastManualServerKey[] = "last_manual_connection_server_id";
  static constexpr char kSmartServerKey[] = "smart_connection_server_id";

  explicit VpnHomeController(VpnHomeDeps deps, QObject* parent = nullptr);
  ~VpnHomeController() override;

  // Start-up after the first frame; each step runs on its own.
  void startUp();
  // The application came back to the foreground or went away.
  void onResumed();
  void onPaused();
  // Something the screen is built from changed (the VPN state, the server list, the language):
  // the backend's optimal-server recommendation is brought up to date, one refresh at a time.
  void onDependenciesChanged();

  // One build: runs the build's side effects and gives what to show.
  VpnHomeView buildView();

  // Controls.
  void mainAction();
  // A press of the button from outside the screen (the tray's "Connect"), as the button would
  // connect now: smart connect without a chosen server, else the chosen one with its fallbacks.
  // False when the button would not connect now (settings loading, a run under way, nothing to
  // connect to) or the connect ended in a failure, which the screen shows; true once connected
  // or when a newer action took over.
  ScopedTask<bool> connectLikeButton();
  // The sheet header: the main action while it would connect, nothing otherwise.
  void headerTap();
  void pickServer(const model::Server& server);
  void pickSmartConnect();
  // A tap on a server the list shows as unavailable: says why nothing connects, changes nothing.
  void explainUnavailableServer(const model::Server& server);

  // Operations, public for the screen and tests.
  // The connect actions end quietly when a newer one or a cancel supersedes them (a caller that
  // awaits one sees AttemptSuperseded).
  ScopedTask<void> handleMainAction(std::optional<model::Server> headerServer, model::VpnState state);
  ScopedTask<void> connectToPickedServer(model::Server server, bool deferSelectionUntilConnectStart,
                                         std::optional<std::int64_t> previousSelectedServerId,
                                         bool replaceCurrentAttempt);
  ScopedTask<void> connectToOptimalServer(bool deferSelectionUntilConnectStart = false,
                                          std::optional<std::int64_t> previousSelectedServerId = std::nullopt,
                                          bool replaceCurrentAttempt = false);
  ScopedTask<void> syncManagedServerCatalogIfNeeded(bool force = false);
  ScopedTask<void> restoreSmartConnectionServerFromPrefs();
  ScopedTask<void> refreshOptimalServerCacheSilently();
  ScopedTask<void> refreshSmartConnectionServerHint();
  // Stores the server of a "zq://" link (named with the current time), selects it and connects
  // to it; the outcome is a snack bar. A bad link stores nothing.
  ScopedTask<void> importServerLink(QString link);
  QString resolveActionErrorMessage(std::exception_ptr error,
                                    const std::optional<QString>& fallbackMessage = std::nullopt) const;

  // Selection memory.
  ServerSelectionMode selectionMode() const { return selectionMode_; }
  ServerSelectionMode effectiveSelectionMode(const model::Server* selected) const;
  const std::optional<model::Server>& smartConnectionServer() const { return smartConnectionServer_; }
  const std::optional<model::Server>& smartConnectionServerHint() const { return smartConnectionServerHint_; }
  const std::optional<model::Server>& externalManualConnectionServer() const { return externalManualServer_; }
  bool hasPendingHeaderSelection() const { return pendingHeader_.has_value(); }
  const QList<model::Server>& smartFallbackServers() const { return smartFallbackServers_; }
  static std::optional<model::Server> resolveActiveConnectionServer(const QList<model::Server>& servers,
                                                                    const model::VpnConnectionSnapshot& snapshot);

  bool isStartingConnection() const { return isStartingConnection_; }
  bool isStoppingConnection() const { return isStoppingConnection_; }
  bool isLoadingLocalVpnSettings() const { return isLoadingLocalVpnSettings_; }
  // The scope of the controller's coroutines; its attempts are the start attempts.
  LifetimeScope& lifetimeScope() { return lifetime_; }
  bool isSyncingManagedCatalog() const { return isSyncingManagedCatalog_; }
  bool connectionHealthWatchEnabled() const { return connectionHealthWatchEnabled_; }
  // Reads the device's VPN settings again (after the settings screens closed).
  void reloadLocalVpnSettings();
  // The access part of the home screen sets this once its first load ended.
  void setManagedAccessInitialized(bool initialized);

 signals:
  // The state changed: rebuild.
  void changed();
  void snackRequested(QString text, AppSnackKind kind);
  void supportDiagnosticsRequested(bool connectionFailure);
  void collapseSheetRequested();

 private:

  Attempt beginStartAttempt();
  // Clears the starting flag unless a newer attempt owns it by now.
  void finishStartAttempt(const Attempt& attempt);
  void cancelStartAttempt();
  ScopedTask<void> stopCurrentConnectionForReplacement();
  QList<model::Server> buildManualConnectionCandidates(const model::Server& server) const;
  QList<model::Server> buildSmartConnectionCandidates(const model::Server& chosen) const;
  ScopedTask<void> connectWithRetries(QList<model::Server> candidates, ConnectionFlowMode mode,
                                      std::optional<std::int64_t> previousSelectedServerId, Attempt attempt,
                                      bool deferSelectionUntilConnectStart, bool finalRound);
  // `stillWanted` is false once the start's attempt is over; the start then fails with
  // "vpn_start_cancelled", which the connect run reads as its own end.
  ScopedTask<void> startOne(model::Server server, std::function<bool()> stillWanted, ConnectionFlowMode mode,
                            bool deferSelection, std::shared_ptr<bool> firstStartPending);
  // A read for a superseded attempt gives the disconnected snapshot, which the connect run
  // takes as a cancel (a failure there would be journaled as a failed attempt).
  ScopedTask<model::VpnConnectionSnapshot> readSnapshot();
  ScopedTask<std::optional<model::Server>> resolveOptimalServer(Attempt attempt);
  ScopedTask<ServerPingMap> measureSmartConnectPings(QList<model::Server> servers, QStringList backendIds);
  ScopedTask<bool> refreshCatalogAfterFailedCandidates();
  ScopedTask<void> performManagedServerCatalogSync();
  // The screen's first catalog sync; says why when it failed and no list is stored either.
  ScopedTask<void> syncCatalogAtStart();
  ScopedTask<QList<model::Server>> reloadServersFromRepository();
  ScopedTask<void> loadLocalVpnSettings(Completer<void> read);
  ScopedTask<void> restoreExternalManualConnectionSelection();
  ScopedTask<void> stopFromMainAction();
  // The tunnel went down by itself: said, and counted as a failed connection.
  void onConnectionLost();
  ScopedTask<void> countLostConnection();
  // Counts a failed connection; true when that calls for a support report.
  ScopedTask<bool> countConnectionFailure();
  // Opens the support report after the frame, unless a connect runs by then.
  void offerSupportReport();

  void showSnack(const QString& text, AppSnackKind kind = AppSnackKind::error);
  void showError(std::exception_ptr error, const std::optional<QString>& fallback = std::nullopt);
  void recordUserAction(const QString& operation, const model::Server* server,
                        std::optional<ServerSelectionMode> mode);
  void recordVpnStateChange(model::VpnState state);
  void handleNetworkUnavailableFeedback(model::VpnState state);
  void schedulePingRefresh(bool hasServers);
  void watchConnectionHealth(bool enabled, model::VpnState state);
  void reconnectAfterStall();
  bool shouldForceHeaderConnectingStatus(model::VpnState state);
  void restoreExternalManualConnectionSelectionIfNeeded(model::VpnState state);

  void selectManualMode();
  void selectSmartConnectMode();
  void markPendingHeaderSelection(const model::Server* server);
  void clearPendingHeaderSelection();
  void setSmartConnectionServer(std::optional<model::Server> server);
  void setSmartConnectionServerHint(std::optional<model::Server> server);
  void rememberManualConnectionServer(const model::Server& server);
  void rememberSmartConnectionServer(const model::Server& server);
  // Writes the mode and the server's id; a failed write is logged and ignored.
  void rememberConnectionServer(const QString& mode, const char* idKey, std::int64_t id);
  void restoreSelectionAfterFailedAttempts(std::optional<std::int64_t> id);
  void setFlag(bool& field, bool value);
  const struct VpnHomeTexts& homeTexts() const;
  VpnHomeView lastView_;
  // Error snack bars asked for so far: a connect that shows one has failed.
  int errorsShown_ = 0;
  vpn_home::QuillonDeepLinkParser importParser_;

  VpnHomeDeps deps_;

  model::LocalVpnSettings localVpnSettings_;
  bool isLoadingLocalVpnSettings_ = true;
  // Ready once the latest read of the stored settings is in: a connect started meanwhile waits
  // for it, so that a change made in the settings screen reaches the next tunnel.
  Completer<void> localVpnSettingsRead_;
  bool isStartingConnection_ = false;
  bool isStoppingConnection_ = false;
  std::optional<model::VpnState> lastRecordedVpnState_;
  std::optional<model::VpnState> lastFeedbackVpnState_;
  std::shared_ptr<VpnConnectionCoordinator> activeCoordinator_;
  // A server id, or none inside for the smart marker.
  std::optional<std::optional<std::int64_t>> pendingHeader_;
  std::optional<model::Server> smartConnectionServer_;
  std::optional<model::Server> smartConnectionServerHint_;
  QList<model::Server> smartFallbackServers_;
  std::optional<model::Server> externalManualServer_;
  ServerSelectionMode selectionMode_ = ServerSelectionMode::smart;
  bool externalManualRestoreRunning_ = false;
  bool managedAccessInitialized_ = false;
  bool isSyncingManagedCatalog_ = false;
  // The catalog sync in flight, shared by concurrent callers.
  struct CatalogSync;
  std::unique_ptr<CatalogSync> managedCatalogSync_;
  bool optimalCacheRefreshRunning_ = false;
  bool optimalCacheRefreshRequested_ = false;
  TimerHandle pingRefreshTimer_;
  std::optional<std::chrono::microseconds> lastPingRefreshScheduledAt_;
  std::unique_ptr<StuckConnectionWatcher> stuckConnectionWatcher_;
  bool connectionHealthWatchEnabled_ = false;
  bool startedUp_ = false;
  // Last: ends the controller's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
