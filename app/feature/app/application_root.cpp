#include "feature/app/application_root.h"

#include "common/analytics/app_metrica_service.h"
#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/logging/app_logger.h"
#include "di/dependency_scope.h"
#include "feature/app/app_root_services.h"
#include "feature/app/links/deep_link_bridge.h"
#include "feature/app/root_app.h"
#include "feature/app/tray/tray_controller.h"
#include "feature/device_pairing/deferred_pairing_confirmation.h"
#include "widgets/deferred_icon.h"
#include "widgets/navigator.h"
#include "feature/root/root_screen.h"
#include "widgets/web_view/circular_progress.h"
#include "feature/app/window_shell.h"
#include "feature/server/servers/widget/scope/servers_scope.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/services/preset_server_bootstrap_service.h"

#include <QCoreApplication>
#include <QLayout>
#include <QVBoxLayout>

namespace tovrin {
namespace {

// The preset catalog inside the program's assets. None ships: preset servers would put their
// credentials into the delivered files.
const QString kPresetCatalogAssetPath;

// The start-up placeholder's fill.
const QColor kPlaceholderColor(0x02, 0x06, 0x17);

}  // namespace

QWidget* makeStartupPlaceholder() {
  auto* screen = new QWidget;
  screen->setObjectName(QStringLiteral("startup-placeholder"));
  screen->setAutoFillBackground(true);
  QPalette palette = screen->palette();
  palette.setColor(QPalette::Window, kPlaceholderColor);
  screen->setPalette(palette);
  auto* layout = new QVBoxLayout(screen);
  layout->addWidget(coloredProgress(Qt::white, screen), 0, Qt::AlignCenter);
  return screen;
}

ApplicationRoot::ApplicationRoot(AppEnvironment environment, QWidget* rootContainer, Options options, QObject* parent)
    : QObject(parent), rootContainer_(rootContainer), options_(std::move(options)) {
  if (!options_.exitProcess) options_.exitProcess = [](int code) { QCoreApplication::exit(code); };
  if (options_.screens) {
    screens_ = *options_.screens;
  } else {
    screens_ = ScreenRegistry::withPlaceholders();
    registerFeatureScreens(screens_);
  }
  localization_ = options_.preferredLocales ? std::make_unique<LocalizationScope>(*options_.preferredLocales)
                                            : LocalizationScope::fromSystem();
  services_ = std::make_unique<AppServices>(std::move(environment));
  startupCredentials_ = std::make_unique<TokenStorageStartupCredentials>(services_->tokenStorage());
  AppServices* services = services_.get();
  StartupCredentialStore* credentials = startupCredentials_.get();
  initializer_ = std::make_unique<InitializationHelperIo>(InitializationHelperIo::Dependencies{
      .services = *services_,
      .storageBootstrap =
          [services, credentials] {
            // A fresh service per start; it lives in the process services for its background end.
            auto bootstrap = std::make_shared<AppStorageBootstrapService>(
                *credentials, [services]() -> PreferencesStore& { return services->preferences(); },
                [services] { return services->databaseFile(); }, services->timers());
            services->keepForProcess(bootstrap);
            return bootstrap->bootstrap();
          },
      .presetCatalog =
          [services](RepositoryFactory& repositories) -> std::unique_ptr<PresetCatalogMaintenance> {
            auto assets =
                std::make_shared<FileAssetBundle>(QCoreApplication::applicationDirPath() + QStringLiteral("/data"));
            services->keepForProcess(assets);
            return std::make_unique<vpn_home::PresetServerBootstrapService>(
                repositories.serverRepository(), repositories.dependencies().serverDataSource(),
                repositories.routingRepository(), *assets, kPresetCatalogAssetPath);
          },
      .readSnapshot = {},
      .presetCatalogUrl = kPresetCatalogAssetPath,
  });
  links_ = std::make_unique<DesktopDeepLinkBridge>(services_->messenger());
  WindowShell::Environment desktop = options_.desktop.value_or(WindowShell::systemEnvironment());
  // The tray follows the first page; meanwhile no icon of ours is in a tray.
  trayHostAvailable_ = std::move(desktop.trayAvailable);
  // A closed window hides only while the tray icon can bring it back, asked at each close: a tray
  // host may come or go while the program runs.
  desktop.trayAvailable = [this] { return tray_ != nullptr && tray_->iconDocked(); };
  // Drawn when the window set-up asks for it, after the first page.
  window_ = std::make_unique<WindowShell>(
      rootContainer_ ? rootContainer_->window() : nullptr, std::move(desktop),
      deferredIcon([icons = BrandIcons(BrandIcons::programFolder())] { return icons.icon(TrayIcon::app); }));
  // Without a tray host, closing the window ends the program as the tray's "Exit" does.
  connectGuarded(window_.get(), &WindowShell::quitRequested, this, "window quit",
                 lifetime_.whileAlive([this] { options_.exitProcess(0); }));
}

ApplicationRoot::~ApplicationRoot() {
  desktopDeadline_.cancel();
  lifetime_.end();
  // The screens go before the scopes above them: a screen's destructor still uses the server
  // list's controller, which its scope owns as a member and destroys before its child widgets.
  delete app_.data();
  delete tree_.data();
  delete placeholder_.data();
  vpnScope_.reset();
  links_.reset();
  // The window asks the tray on a close: it goes first.
  window_.reset();
  tray_.reset();
  rootServices_.reset();
  initializer_.reset();
  result_ = {};
  services_.reset();
}

RootApp* ApplicationRoot::app() const { return app_.data(); }

void ApplicationRoot::installErrorHooks() {
  GuardedZone::setHandler([](std::string_view what, std::exception_ptr error) {
    AppLogger::error("Uncaught zoned error", LogError(error), {{"work", std::string(what)}});
    spawnGuarded(AppMetricaService::reportUnhandledError(QString::fromStdString(describeException(error))),
                 "report unhandled error");
  });
}

void ApplicationRoot::mountPlaceholder() {
  if (options_.placeholder != nullptr) {
    placeholder_ = options_.placeholder;
    return;
  }
  if (!rootContainer_) return;
  placeholder_ = makeStartupPlaceholder();
  rootContainer_->layout()->addWidget(placeholder_);
}

ScopedTask<void> ApplicationRoot::start() {
  installErrorHooks();
  mountPlaceholder();
  co_await AppMetricaService::init();
  InitializationResult result = co_await initializer_->init();
  // Nothing below the tree may touch the preferences or the credentials before a first-run wipe
  // ended; the bootstrap's own waits are bounded, so this is short.
  co_await services_->storageReady().wait();
  result_ = result;
  if (options_.beforeScreens) options_.beforeScreens();
  mountTree(result_);
  // The route decision needs none of the desktop set-up, which would only hold its page back;
  // a page that is slow to come holds the set-up back only so long.
  connectGuarded(app_.data(), &RootApp::firstPageDrawn, this, "desktop set-up after the first page",
                 lifetime_.whileAlive([this] { setUpDesktop(); }));
  desktopDeadline_ = services_->timers().startTimer(kDesktopSetUpLatest, lifetime_.whileAlive([this] { setUpDesktop(); }));
  emit mounted();
}

void ApplicationRoot::setUpDesktop() {
  if (std::exchange(desktopSetUp_, true)) return;
  desktopDeadline_.cancel();
  window_->setUp();
  tray_ = std::make_unique<TrayController>(TrayController::Actions{
      .open = lifetime_.whileAlive([this] { window_->showWindow(); }),
      .connect = lifetime_.whileAlive([this] {
        if (app_) spawnGuarded(app_->trayConnect(), "tray connect");
      }),
      .disconnect = lifetime_.whileAlive([this] {
        if (app_) app_->trayDisconnect();
      }),
      // No stop request goes to the VPN first.
      .exit = lifetime_.whileAlive([this] { options_.exitProcess(0); }),
  }, BrandIcons(BrandIcons::programFolder()), trayHostAvailable_);
  // The first menu, before the root application rebuilds it for a change it saw meanwhile.
  tray_->apply(initialTrayMenu(localization_->localizations().isRussian()));
  if (app_) {
    app_->attachTray(*tray_);
    app_->startNetworkMonitoring();
  }
  emit desktopReady();
}

void ApplicationRoot::mountTree(const InitializationResult& result) {
  RepositoryFactory& repositories = *result.repositoryFactory;
  DependencyFactory& dependencies = *result.dependenciesFactory;
  AppServices& services = *services_;
  VpnScope::Options vpnOptions;
  vpnOptions.reconciliationLimit = VpnScope::kDefaultReconciliationLimit;
  vpnOptions.reconciliationInterval = VpnScope::kDefaultReconciliationInterval;
  vpnScope_ = std::make_unique<VpnScope>(repositories.vpnRepository(), result.initialVpnState,
                                         result.initialVpnSnapshot, services.tunnelConnected(), services.clock(),
                                         services.timers(), vpnOptions);
  rootServices_ = std::make_unique<AppRootServices>(services, repositories);

  auto* scope = new DependencyScope(dependencies, repositories);
  auto* servers = new ServersScope(repositories.serverRepository(), services.pingService(), services.clock(),
                                   services.timers(), nullptr, scope);
  scope->setChild(servers);
  app_ = new RootApp(RootApp::Dependencies{
                         .services = services,
                         .dependencies = dependencies,
                         .repositories = repositories,
                         .vpn = *vpnScope_,
                         .servers = *servers,
                         .links = *links_,
                         .window = *window_,
                         .screens = screens_,
                         .localization = *localization_,
                         .linkServices = *rootServices_,
                         .routeSources = *rootServices_,
                         .exitProcess = options_.exitProcess,
                         .textScale = options_.textScale,
                     },
                     servers);
  servers->layout()->addWidget(app_);
  // A deferred pairing match joins this installation to an account only after the user's yes.
  QPointer<RootApp> app(app_);
  rootServices_->setDeferredPairingConfirmation([app](DeferredPairingOffer offer) {
    if (!app) return confirmDeferredPairing(nullptr, false, std::move(offer));
    return confirmDeferredPairing(&app->navigator(), app->localization().localizations().isRussian(),
                                  std::move(offer));
  });
  // On a display shorter than the window's height the window is shorter too: each page keeps its
  // header in place and scrolls its own body, so nothing scrolls the whole tree.
  tree_ = scope;
  if (rootContainer_) {
    if (placeholder_) {
      delete rootContainer_->layout()->replaceWidget(placeholder_, scope);
      placeholder_->deleteLater();
    } else {
      rootContainer_->layout()->addWidget(scope);
    }
  }
}

}  // namespace tovrin
