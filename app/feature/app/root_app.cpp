#include "feature/app/root_app.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/theme/dark_theme.h"
#include "widgets/navigator.h"
#include "di/app_services.h"
#include "di/repository_factory.h"
#include "feature/app/links/app_link_handler.h"
#include "feature/app/links/deep_link_bridge.h"
#include "feature/app/storage_notice.h"
#include "feature/app/tray/tray_controller.h"
#include "feature/app/window_shell.h"
#include "feature/root/root_screen.h"
#include "feature/server/servers/widget/scope/servers_scope.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn/vpn_start_sequence.h"

#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace tovrin {

RootApp::RootApp(Dependencies deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), screens_(deps_.screens), localization_(&deps_.localization),
      theme_(DarkTheme::data()) {
  setObjectName(QStringLiteral("root-app"));
  screens_.home = [this, build = deps_.screens.home](ScreenContext& context, const HomeScreenArgs& args,
                                                     QWidget* parent) -> QWidget* {
    QWidget* home = build ? build(context, args, parent) : nullptr;
    if (home != nullptr) trackHome(home);
    return home;
  };
  ui_ = std::make_unique<UiContext>(UiContext{deps_.services.clock(), deps_.services.timers(), motion_, theme_, haptics_});
  ui_->textScale->setFactor(deps_.textScale);
  attachLocalization(*ui_, *localization_);
  navigator_ = new Navigator(*ui_, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(navigator_);
  screenContext_ = std::make_unique<ScreenContext>(ScreenContext{*ui_, *navigator_, deps_.services, deps_.dependencies,
                                                                 deps_.repositories, deps_.vpn, deps_.servers,
                                                                 *localization_, screens_, deps_.vpn, activity_});
  QPointer<Navigator> nav(navigator_);
  LocalizationScope* localization = localization_;
  ScreenContext* screens = screenContext_.get();
  const ScreenRegistry* registry = &screens_;
  linkHandler_ = std::make_unique<AppLinkHandler>(AppLinkHandler::Dependencies{
      .navigator = [nav]() -> Navigator* { return nav.data(); },
      .services = deps_.linkServices,
      .tokens = deps_.services.tokenStorage(),
      .preferences = deps_.services.preferences(),
      // A link carries no access record: the profile starts from the cached one.
      .makeProfileScreen = [registry, screens] { return registry->profile(*screens, std::nullopt); },
      .resetToFreshRoot = [this] { resetToFreshRoot(); },
      .isRussian = [localization] { return localization->localizations().isRussian(); },
  });
  navigator_->setRoot(makeRootScreen());
  // Once per run: the settings file could not be used, so nothing the user changes is kept.
  if (const std::optional<StorageProblem>& problem = deps_.services.preferences().memoryOnly()) {
    spawnGuarded(showStorageNotice(*navigator_, kStorageNoticeTexts.of(localization_->localizations()), *problem),
                 "storage notice");
  }

  lifetime_.spawn(initDesktopDeepLinks(), "desktop deep links");
  startServices();
  connectGuarded(&deps_.vpn, &VpnScope::vpnChanged, this, "vpn vpnChanged", &RootApp::onVpnChanged);
  connectGuarded(&deps_.servers, &ServersScope::stateChanged, this, "servers stateChanged", &RootApp::onServersChanged);
  connectGuarded(qApp, &QGuiApplication::applicationStateChanged, this, "qApp applicationStateChanged",
                 &RootApp::onApplicationStateChanged);
  connectGuarded(localization_, &LocalizationScope::localeChanged, this, "localization localeChanged",
                 &RootApp::rebuildTrayMenu);
  onServersChanged();
  // The first menu of the start-up stays until the state or the location first differs.
  if (deps_.vpn.state() != trayState_ || deps_.vpn.snapshot().connectionKey) onVpnChanged();
}

RootApp::~RootApp() {
  lifetime_.end();
  // The link handler's coroutines reach into this root (its navigator, the fresh root).
  linkHandler_->lifetimeScope().end();
  closing_ = true;
  // The pages go first, while the localization and contexts they use still exist: a page that
  // waits for a route on top of it (the QR page over the login screen) resumes while the
  // navigator goes.
  delete navigator_;
  navigator_ = nullptr;
  deps_.services.diagnosticReports().stopForegroundMaintenance();
  authEvents_.cancel();
  connectivity_.cancel();
}

void RootApp::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

QWidget* RootApp::makeRootScreen() {
  auto* screen = new RootScreen(*screenContext_, screens_, deps_.routeSources, deps_.services.remoteConfig(),
                                deps_.services.updateUrls(), deps_.services.environment().appVersion);
  // Only the first root screen's page is the start's; a fresh root after a sign-out is not.
  if (!firstRootMade_) {
    firstRootMade_ = true;
    connect(screen, &RootScreen::firstPageDrawn, this, &RootApp::firstPageDrawn);
  }
  return screen;
}

void RootApp::resetToFreshRoot() { navigator_->setRoot(makeRootScreen()); }

void RootApp::trackHome(QWidget* home) {
  const bool wasOffered = trayConnectOffered();
  homeScreens_.append(QPointer<QWidget>(home));
  // A widget says it is destroyed before pointers to it are cleared: the entry goes by identity.
  connectGuarded(home, &QObject::destroyed, this, "home destroyed", [this, home] {
    if (closing_) return;
    homeScreens_.removeIf([home](const QPointer<QWidget>& h) { return h.isNull() || h.data() == home; });
    if (!trayConnectOffered()) rebuildTrayMenu();
  });
  if (wasOffered) return;
  // A session begins: the tray connects to what the servers scope holds for it now.
  onServersChanged();
  rebuildTrayMenu();
}

ScopedTask<void> RootApp::initDesktopDeepLinks() {
  deps_.links.ensureInitialized();
  AppLinkHandler* handler = linkHandler_.get();
  connectGuarded(&deps_.links, &DesktopDeepLinkBridge::linkReceived, this, "links linkReceived",
                 [handler](const QUrl& link) { spawnGuarded(handler->handleUri(link), "app link"); });
  const std::optional<QUrl> pending = co_await deps_.links.consumePendingDeepLink();
  if (!pending) co_return;
  co_await linkHandler_->handleUri(*pending);
}

namespace {

// After a change of network: a fresh capture, and pending reports go out when there is a network.
QCoro::Task<void> afterNetworkChange(ConnectionNetworkContext* context, DiagnosticReportService* reports) {
  const Json captured = co_await context->capture();
  if (captured.value("type", std::string()) != "none") reports->retryPending();
}

}  // namespace

void RootApp::startServices() {
  DiagnosticReportService* reports = &deps_.services.diagnosticReports();
  deps_.services.setActiveAuthRepository(&deps_.repositories.authRepository());
  // At once: the requests of the route decision are journaled.
  spawnGuarded(reports->initialize(), "diagnostics initialise");
  authEvents_ = deps_.repositories.authRepository().events().listen(
      lifetime_.whileAlive([this](const AuthSessionEvent& event) {
        if (event == AuthSessionEvent::signedOut) lifetime_.spawn(onSignedOut(), "sign-out reset");
      }));
  lifetime_.spawn(loadLocalVpnSettings(), "local VPN settings");
}

void RootApp::startNetworkMonitoring() {
  if (std::exchange(networkMonitoring_, true)) return;
  DiagnosticReportService* reports = &deps_.services.diagnosticReports();
  deps_.services.networkContext().ensureMonitoring();
  ConnectionNetworkContext* context = &deps_.services.networkContext();
  connectivity_ = deps_.services.connectivity().connectivityChanges().listen(
      [context, reports](const ConnectivityResults&) {
        spawnGuarded(afterNetworkChange(context, reports), "network capture");
      },
      [](std::exception_ptr) {});
}

void RootApp::attachTray(TrayController& tray) {
  tray_ = &tray;
  if (std::exchange(trayRebuildPending_, false)) rebuildTrayMenu();
}

ScopedTask<void> RootApp::loadLocalVpnSettings() {
  model::LocalVpnSettings settings = co_await readLocalVpnSettings();
  localVpnSettings_ = std::move(settings);
}

ScopedTask<model::LocalVpnSettings> RootApp::readLocalVpnSettings() {
  model::LocalVpnSettings settings = localVpnSettings_;
  try {
    settings = co_await deps_.dependencies.settingsDataSource().getLocalVpnSettings();
  } catch (...) {
    // The last settings read (the built-in defaults at first) stay in use.
  }
  co_return settings;
}

ScopedTask<void> RootApp::onSignedOut() {
  // The tray no longer connects to the account's server, whatever it showed last.
  selectedServer_.reset();
  servers_.clear();
  co_await deps_.services.diagnosticReports().clearForAccountChange();
  if (deps_.vpn.state() != model::VpnState::disconnected) {
    try {
      co_await deps_.vpn.stop();
    } catch (...) {
      // Signing out goes on whether or not the tunnel confirmed the stop.
    }
  }
  resetToFreshRoot();
}

void RootApp::onServersChanged() {
  const ServersState& state = deps_.servers.state();
  servers_ = state.servers;
  const model::Server* selected = state.selectedServer();
  selectedServer_ = selected != nullptr ? std::optional<model::Server>(*selected) : std::nullopt;
}

void RootApp::onVpnChanged() {
  const model::VpnConnectionSnapshot& snapshot = deps_.vpn.snapshot();
  const std::optional<QString> name = resolveSnapshotServerName(snapshot, servers_);
  const bool snapshotChanged = snapshot.connectionKey != connectionKey_ || name != trayLocationName_;
  connectionKey_ = snapshot.connectionKey;
  trayLocationName_ = snapshot.state == model::VpnState::disconnected ? std::nullopt : name;
  if (deps_.vpn.state() != trayState_ || snapshotChanged) {
    trayState_ = deps_.vpn.state();
    rebuildTrayMenu();
  }
}

void RootApp::rebuildTrayMenu() {
  if (tray_ == nullptr) {
    trayRebuildPending_ = true;
    return;
  }
  tray_->apply(buildTrayMenu(trayState_, trayLocationName_, localization_->localizations().isRussian(),
                                 trayConnectOffered()));
}

ScopedTask<void> RootApp::trayConnect() {
  // A menu shown before the session ended connects nothing either.
  if (!trayConnectOffered()) {
    deps_.window.showWindow();
    co_return;
  }
  // No server chosen is the smart choice (every new account's): home picks the server.
  if (!selectedServer_) {
    co_await connectThroughHome();
    co_return;
  }
  if (!selectedServer_->available) {
    deps_.window.showWindow();
    co_return;
  }
  const model::Server server = *selectedServer_;
  trayLocationName_ = server.name;
  const QList<model::Server> catalog = servers_;
  bool failed = false;
  try {
    // Read at each connect, so a change in the settings screen counts.
    const model::LocalVpnSettings settings = co_await readLocalVpnSettings();
    localVpnSettings_ = settings;
    // For the start sequence's own checks between its steps: wanted while this root lives (a
    // later tray connect does not withdraw it).
    const Attempt start = lifetime_.beginAttempt();
    VpnStartRequest request{.server = server,
                            .catalog = catalog,
                            .settings = settings,
                            .readSettings = {},
                            .stillWanted = [start] { return !start.ownerGone(); }};
    co_await startVpn(deps_.vpn, deps_.services.endpointAddresses(), std::move(request));
  } catch (...) {
    failed = true;
  }
  if (failed) deps_.window.showWindow();
}

ScopedTask<void> RootApp::connectThroughHome() {
  QWidget* home = nullptr;
  for (const QPointer<QWidget>& h : homeScreens_) {
    if (h) home = h.data();
  }
  bool connecting = false;
  if (home != nullptr && screens_.connectFromHome) {
    try {
      connecting = co_await screens_.connectFromHome(home);
    } catch (const CancelledException&) {
      // The home screen went meanwhile (a sign-out): nothing is left to show.
      co_return;
    } catch (...) {
      connecting = false;
    }
  }
  // Home could not connect, or says why it failed: the window shows it.
  if (!connecting) deps_.window.showWindow();
}

void RootApp::trayDisconnect() { spawnGuarded(deps_.vpn.stop(), "tray disconnect"); }

void RootApp::onApplicationStateChanged(Qt::ApplicationState state) {
  activity_.setActive(state == Qt::ApplicationActive);
  DiagnosticReportService& reports = deps_.services.diagnosticReports();
  if (state != Qt::ApplicationActive) {
    reports.stopForegroundMaintenance();
    return;
  }
  spawnGuarded(reports.startForegroundMaintenance(), "diagnostics maintenance");
  spawnGuarded(
      [](ConnectionNetworkContext* c) -> QCoro::Task<void> { co_await c->capture(); }(&deps_.services.networkContext()),
      "network capture");
  spawnGuarded(deps_.repositories.pushNotificationService().onAppResumed(), "push resume");
  reports.retryPending();
  lifetime_.spawn(reconcileVpnOnResume(), "resume reconcile");
}

ScopedTask<void> RootApp::reconcileVpnOnResume() {
  try {
    co_await deps_.vpn.refreshConnectionSnapshot();
  } catch (...) {
    // The scope keeps what it had.
  }
}

}  // namespace tovrin
