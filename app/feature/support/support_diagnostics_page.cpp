/*
 * Wires the application's services into the diagnostics page and into the sources of the support
 * chat link. Repositories, VPN state and network state go in as closures that ask when called, so
 * the page works with current values and not with those from when it was built. The closures
 * borrow from the ScreenContext's services, which must therefore outlive the page and the chat
 * sources. One report memory is shared by the screen and the chat link, and the screen's
 * closeRequested signal pops it from the navigator.
 */
#include "feature/support/support_diagnostics_page.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "di/app_services.h"
#include "di/repository_factory.h"
#include "feature/app/screen_registry.h"
#include "feature/server/servers/widget/scope/servers_scope.h"
#include "feature/support/support_chat.h"
#include "feature/support/support_diagnostics_screen.h"
#include "feature/vpn/vpn_controller.h"
#include "kelvo/kelvo_operations.h"
#include "widgets/clipboard.h"
#include "widgets/navigator.h"

#include <QPointer>

namespace tovrin {

namespace {

// The application's own API client reaches the service.
QCoro::Task<bool> fetchBootstrapOnce(std::shared_ptr<kelvo::KelvoClient> client) {
  // Whatever the call yields is dropped: getting past it without an exception is the success, so
  // this task gives true or throws. The client is a by-value parameter, so the coroutine keeps it
  // alive while suspended.
  co_await kelvo::api::fetchBootstrap(client, std::nullopt);
  co_return true;
}

// Without a cached config, fromJson() gets a default Json and decides the settings from that. The
// service is held by value across the await.
QCoro::Task<DiagnosticsSettings> cachedSettings(std::shared_ptr<RemoteConfigService> config) {
  const std::optional<RemoteConfigData> cached = co_await config->fetchCachedConfig();
  co_return DiagnosticsSettings::fromJson(cached ? cached->diagnostics : Json());
}

// Wraps a ready value in a task, as the packageInfo closure must return one. A by-value parameter
// is copied into the coroutine's frame, while captures of a lambda that is itself a coroutine stay
// in the closure object and can go before the task ends.
QCoro::Task<DiagnosticPackageInfo> packageInfoOf(DiagnosticPackageInfo info) { co_return info; }

std::vector<QString> apiBasesOf(AppServices& services) { return services.apiTransport().apiBases(); }

}  // namespace

// Capturing a local reference by reference binds to the object behind it, so these closures stay
// valid after the return for as long as that object lives.
std::shared_ptr<const SupportChatSources> makeSupportChatSources(ScreenContext& context,
                                                                 std::shared_ptr<const SupportReportMemory> memory) {
  AppServices& services = context.services;
  RepositoryFactory& repositories = context.repositories;
  ConnectionNetworkContext& network = services.networkContext();
  VpnController& vpnController = context.vpn;
  // The memory lives in the preferences: a new one reads the same last report.
  if (!memory) memory = std::make_shared<SupportReportMemory>(services.preferences(), services.clock());
  auto chat = std::make_shared<SupportChatSources>(SupportChatSources{
      .cachedProfile = [&repositories] { return repositories.authRepository().getCachedProfile(); },
      .cachedAccess = [&repositories] { return repositories.subscriptionRepository().getCachedAccess(); },
      .packageInfo = {},
      .vpnState = [&vpnController] { return std::optional<model::VpnState>(vpnController.state()); },
      .networkType = [&network] { return network.type(); },
      .localeName = {},
      .remoteConfig = services.remoteConfig(),
      .memory = std::move(memory),
      .launcher = services.urlLauncher(),
      .clock = services.clock(),
      .timers = services.timers(),
  });
  const AppEnvironment& environment = services.environment();
  // Without a version, packageInfo stays an empty function instead of reporting a blank version.
  if (!environment.appVersion.isEmpty()) {
    chat->packageInfo = [info = DiagnosticPackageInfo{environment.appVersion, environment.appBuildNumber}] {
      return packageInfoOf(info);
    };
  }
  return chat;
}

QWidget* makeSupportDiagnosticsPage(ScreenContext& context, bool connectionFailure) {
  AppServices& services = context.services;
  RepositoryFactory& repositories = context.repositories;
  ServerRepository& serverRepository = repositories.serverRepository();
  SettingsRepository& settingsRepository = repositories.settingsRepository();
  ServersScope& serversScope = context.servers;
  ConnectionNetworkContext& network = services.networkContext();
  const UiContext& ui = context.ui;
  VpnController& vpnController = context.vpn;

  auto memory = std::make_shared<SupportReportMemory>(services.preferences(), services.clock());
  auto probes = std::make_shared<QtNetworkProbes>(services.timers());
  std::shared_ptr<NetworkDiagnostics> diagnostics = NetworkDiagnostics::create(NetworkDiagnostics::Dependencies{
      .probes = probes->probes(),
      .captureNetwork = [&network] { return network.capture(); },
      .reports = services.diagnosticReports(),
      .appApiProbe = [&services] { return fetchBootstrapOnce(services.makeKelvoClient()); },
      .clock = services.clock(),
      .timers = services.timers(),
  });
  std::shared_ptr<ScopeVpnPause> vpn = ScopeVpnPause::create(ScopeVpnPause::Dependencies{
      .vpn = vpnController,
      .servers = [&serverRepository] { return serverRepository.getAllServers(); },
      .addresses = services.endpointAddresses(),
      .localSettings = [&settingsRepository] { return settingsRepository.getLocalVpnSettings(); },
      .timers = services.timers(),
  });

  // Passing the memory here keeps one instance for both users; null would make a second one. It is
  // copied, not moved, because the screen's dependencies need it below.
  std::shared_ptr<const SupportChatSources> chat = makeSupportChatSources(context, memory);
  SupportDiagnosticsDeps deps{
      .reports = services.diagnosticReports(),
      .memory = memory,
      .diagnostics = diagnostics,
      .vpn = vpn,
      .servers = [&serverRepository] { return serverRepository.getAllServers(); },
      .apiBases = [&services] { return apiBasesOf(services); },
      .settings = [&services] { return cachedSettings(services.remoteConfig()); },
      .captureNetwork = [&network] { return network.capture(); },
      .selectedServer = [&serversScope]() -> std::optional<model::Server> {
        // The scope hands out a pointer to its own server, so the caller gets a copy that does not
        // depend on later selection changes.
        const model::Server* selected = serversScope.selectedServer();
        if (selected == nullptr) return std::nullopt;
        return *selected;
      },
      .copy = [&ui](const QString& number) { copyToClipboard(number, ui.haptics); },
      .openChat = [chat] { return openSupportChat(chat); },
      .localization = context.localization,
      .clock = services.clock(),
      .timers = services.timers(),
      .connectionFailure = connectionFailure,
  };
  // Created without a parent: whoever receives the page must take ownership.
  auto* screen = new SupportDiagnosticsScreen(ui, std::move(deps));
  Navigator* navigator = &context.navigator;
  // The screen is the connection's context: the slot never runs without it.
  connectGuarded(screen, &SupportDiagnosticsScreen::closeRequested, screen, "SupportDiagnosticsScreen closeRequested",
                 [navigator, screen] { navigator->popFrom(screen); });
  return screen;
}

}  // namespace tovrin
