/*
 * Turns a ScreenContext into the application's pages: free functions and lambdas collect what a
 * page needs from the context's services and repositories, then construct the widget.
 * registerFeatureScreens puts them into a ScreenRegistry, which the rest of the program calls
 * without knowing the concrete screen classes. Where one page leads to another, the closures go
 * back through context->screens rather than calling a builder here, so an entry the root has
 * replaced, as RootApp does with home, stays in effect. Closures that run after a builder has
 * returned hold pointers to context-owned objects, so the context must outlive the pages.
 */
#include "feature/app/screen_registry.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "di/app_services.h"
#include "di/dependency_factory.h"
#include "di/repository_factory.h"
#include "feature/device_pairing/device_add_flow.h"
#include "feature/device_pairing/device_pairing_qr_screen.h"
#include "feature/login/login_screen.h"
#include "feature/login/widgets/social_login_sheet.h"
#include "feature/login/widgets/telegram_auth_web_view_screen.h"
#include "feature/profile/profile_registration.h"
#include "feature/reviewer/widgets/reviewer_screen.h"
#include "feature/profile/purchase_registration.h"
#include "feature/server/servers/widget/scope/servers_scope.h"
#include "feature/support/support_diagnostics_page.h"
#include "feature/tv/widgets/tv_root_screen.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/app/home_access_wiring.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "feature/vpn_home/widgets/vpn_settings_screen.h"
#include "widgets/navigator.h"

namespace tovrin {
namespace {

// Used both for building a login screen and for updating one in place, so a field added here
// reaches both paths. Some names change on the way: softUpdateVersion becomes updateVersion,
// reviewerEntry becomes openReviewerScreen and reviewMode becomes bypassAccessChecks.
LoginInputs loginInputs(const LoginScreenArgs& args) {
  LoginInputs inputs;
  inputs.updateVersion = args.softUpdateVersion;
  inputs.iosStoreUrl = args.iosStoreUrl;
  inputs.androidStoreUrl = args.androidStoreUrl;
  inputs.loginTitle = args.loginTitle;
  inputs.loginSubtitle = args.loginSubtitle;
  for (const RemoteConfigFile& file : args.legalFiles) inputs.legalFiles.push_back({file.id, file.name, file.url});
  inputs.openReviewerScreen = args.reviewerEntry;
  inputs.bypassAccessChecks = args.reviewMode;
  inputs.telegramLoginEnabled = args.telegramLoginEnabled;
  inputs.googleLoginEnabled = args.googleLoginEnabled;
  inputs.emailLoginEnabled = args.emailLoginEnabled;
  inputs.serviceUnreachable = args.serviceUnreachable;
  inputs.retryConfiguration = args.retryConfiguration;
  return inputs;
}

QWidget* buildLogin(ScreenContext& ctx, const LoginScreenArgs& args, QWidget* parent) {
  AppServices& services = ctx.services;
  RepositoryFactory& repositories = ctx.repositories;
  // A pointer, so that resolveUpdateUrl can capture it by value: the closure is called after this
  // function's locals are gone.
  AppUpdateUrlUtils* updateUrls = &services.updateUrls();
  LoginDependencies deps{
      .auth = repositories.authRepository(),
      .tokens = services.tokenStorage(),
      .account = repositories.loginAccountSources(),
      .accessState = services.subscriptionAccessState(),
      .preferences = services.preferences(),
      .google = repositories.loginGoogleSignIn(),
      .launcher = services.urlLauncher(),
      .clock = services.clock(),
      .timers = services.timers(),
      .resolveUpdateUrl = [updateUrls](const QString& ios, const QString& android) {
        // The callback receives the iOS address first, while resolve is given the Android one
        // first. Both are QString, so the compiler would not notice if the two were exchanged.
        return updateUrls->resolve(android, ios);
      },
      .appVersion = services.environment().appVersion,
      .appBuildNumber = services.environment().appBuildNumber,
  };
  // The context lives with the root application, longer than any screen built from it.
  ScreenContext* context = &ctx;
  LoginScreenRoutes routes;
  // The reviewer flag wins: with reviewer true the reviewer screen is built and bypassAccessChecks
  // is not looked at. Otherwise a home screen is built with the bypass flag passed on and the
  // remaining arguments at their defaults.
  routes.next = [context](bool reviewer, bool bypassAccessChecks) {
    if (reviewer) return context->screens.reviewer(*context);
    HomeScreenArgs home;
    home.pingService = &context->services.pingService();
    home.bypassAccessChecks = bypassAccessChecks;
    // Must go through the registry: RootApp wraps this entry to call trackHome, which makes the
    // tray offer to connect. Calling buildHome directly would give a working page that the tray
    // knows nothing of.
    return context->screens.home(*context, home, nullptr);
  };
  // The registry entry is looked up when the route is taken, not when the login screen is built.
  routes.telegramSignIn = [context] { return context->screens.telegramSignIn(*context); };
  routes.qrPairing = [context] { return context->screens.qrPairing(*context); };
  return new LoginScreen(ctx.ui, ctx.navigator, ctx.localization, deps, std::move(routes), loginInputs(args),
                         parent);
}

// Pages the home screen opens that may change what it shows when they close; they run in the
// home screen's scope, so a home replaced meanwhile is not told.
ScopedTask<void> openVpnSettingsFromHome(VpnHomeScreen& home, ScreenContext* context,
                                         std::optional<model::Server> headerServer) {
  // Suspends until the settings page closes. The bool it closes with is dropped, so home is told
  // after a close whether or not anything was changed. headerServer is a by-value parameter and
  // thus lives in the coroutine frame; a reference to the signal's argument could dangle once the
  // coroutine is suspended.
  co_await context->navigator.push<bool>(context->screens.vpnSettings(*context, std::move(headerServer)));
  home.onSettingsClosed();
}

ScopedTask<void> openProfileFromHome(VpnHomeScreen& home, ScreenContext* context) {
  // The profile shows the access record home shows now.
  std::optional<MobileAccess> access;
  // Home may have no access object; the profile then gets nullopt, just as when it is opened from
  // an app link or from the reviewer screen.
  if (home.access() != nullptr) access = home.access()->access();
  co_await context->navigator.push<bool>(context->screens.profile(*context, std::move(access)));
  home.onProfileClosed();
}

QWidget* buildVpnSettings(ScreenContext& ctx, std::optional<model::Server> headerServer) {
  RepositoryFactory& repositories = ctx.repositories;
  // The page and its persistence part are given the same settings repository and the same VPN
  // scope, so what one writes and the other reads goes through the same objects.
  VpnSettingsDeps deps{.ui = ctx.ui,
                       .navigator = ctx.navigator,
                       .settings = repositories.settingsRepository(),
                       .persistence = {.settings = repositories.settingsRepository(),
                                       .servers = repositories.serverRepository(),
                                       .vpn = ctx.vpnScope,
                                       .endpointAddresses = ctx.services.endpointAddresses()},
                       .vpn = ctx.vpnScope,
                       .localization = ctx.localization};
  return new VpnSettingsScreen(deps, std::move(headerServer));
}

QWidget* buildHome(ScreenContext& ctx, const HomeScreenArgs& args, QWidget* parent) {
  // Pointers rather than references, because the closures in deps copy them and call them long
  // after this function has returned.
  AppServices* services = &ctx.services;
  DependencyFactory* dependencies = &ctx.dependencies;
  RepositoryFactory& repositories = ctx.repositories;
  // A ping service named in args takes precedence; null means the shared one from the services.
  // The device identity check and the local VPN settings are closures, so each call asks again
  // instead of keeping the value from build time.
  VpnHomeDeps deps{
      .vpn = ctx.vpnScope,
      .servers = ctx.servers.controller(),
      .serverRepository = repositories.serverRepository(),
      .managedRepository = repositories.managedServerRepository(),
      .pingService = args.pingService != nullptr ? *args.pingService : services->pingService(),
      .preferences = services->preferences(),
      .endpointAddresses = services->endpointAddresses(),
      .diagnostics = repositories.homeDiagnostics(),
      .localization = ctx.localization,
      .clock = services->clock(),
      .timers = services->timers(),
      .network = &services->networkContext(),
      .deviceIdentityUnavailable = [services] { return services->deviceIdentityAvailability().unavailable(); },
      .loadLocalVpnSettings = [dependencies] { return dependencies->settingsDataSource().getLocalVpnSettings(); },
  };
  // Filled in after the initializer because it is assembled from the context, the arguments and
  // two further flows, for the plans and for the trial promotion.
  deps.access = makeHomeAccessDeps(ctx, args, makeHomePlansFlow(ctx), makeHomeTrialPromoSheet(ctx));
  deps.tunnelConfigFolder = services->environment().tunnelConfigFolder;
  auto* screen = new VpnHomeScreen(ctx.ui, deps, parent);
  ScreenContext* context = &ctx;
  // The screen is the connections' context: the slots never run without it.
  connectGuarded(screen, &VpnHomeScreen::settingsRequested, screen, "VpnHomeScreen settingsRequested",
                 [context, screen](const std::optional<model::Server>& headerServer) {
                   // Spawned in the screen's own scope because the coroutine keeps a reference to
                   // the screen and uses it after the page closes. The screen going away has to
                   // end the coroutine too.
                   screen->lifetimeScope().spawn(openVpnSettingsFromHome(*screen, context, headerServer),
                                                 "open VPN settings");
                 });
  connectGuarded(screen, &VpnHomeScreen::profileRequested, screen, "VpnHomeScreen profileRequested",
                 [context, screen] { screen->lifetimeScope().spawn(openProfileFromHome(*screen, context), "open profile"); });
  connectGuarded(screen, &VpnHomeScreen::supportDiagnosticsRequested, screen,
                 "VpnHomeScreen supportDiagnosticsRequested", [context](bool connectionFailure) {
                   // Not tied to the screen's scope, unlike the two above: nothing is reported
                   // back to home when this page closes, so the coroutine touches only the
                   // context.
                   spawnGuarded(
                       context->navigator.push<bool>(context->screens.supportDiagnostics(*context, connectionFailure)),
                       "open support diagnostics");
                 });
  // Delivers changes only; the state at the moment of building is not passed on here. The activity
  // object belongs to the root and outlives the screen, and with the screen as context the
  // connection ends when the screen does.
  connectGuarded(&ctx.activity, &ApplicationActivity::activeChanged, screen, "activity activeChanged",
                 &VpnHomeScreen::setApplicationActive);
  return screen;
}

// The tray's connect, on the home screen it reaches.
QCoro::Task<bool> connectHomeLikeItsButton(QPointer<VpnHomeScreen> home) {
  // Null when the widget was not a VpnHomeScreen or is already gone. The false makes
  // RootApp::connectThroughHome show the window instead.
  if (!home) co_return false;
  // home is not touched after this wait, since the screen may be destroyed meanwhile. Exceptions
  // pass through to the caller, which treats a CancelledException as nothing left to show and any
  // other as a failed connect.
  const bool connecting = co_await home->controller().connectLikeButton();
  co_return connecting;
}

// The television's whole application; the desktop never opens it (TV mode is always off).
QWidget* buildTvRoot(ScreenContext& ctx) {
  AppServices* services = &ctx.services;
  RepositoryFactory& repositories = ctx.repositories;
  // The token is read through a closure, so each call sees the one stored at that time, for
  // example after a pairing has saved a new one.
  TvRootDeps deps{.readToken = [services] { return services->tokenStorage().readToken(); },
                  .auth = repositories.authRepository(),
                  .pairing = repositories.devicePairingRepository(),
                  .subscription = repositories.subscriptionRepository(),
                  .managed = repositories.managedServerRepository(),
                  .servers = ctx.servers.controller(),
                  .vpn = ctx.vpnScope,
                  .endpointAddresses = services->endpointAddresses(),
                  .localization = ctx.localization,
                  .clock = services->clock(),
                  .timers = services->timers()};
  auto* screen = new TvRootScreen(ctx.ui, deps);
  Navigator* navigator = &ctx.navigator;
  connectGuarded(screen, &TvRootScreen::backRequested, screen, "TvRootScreen backRequested",
                 [navigator, screen] { navigator->popFrom(screen); });
  return screen;
}

QWidget* buildTelegramSignIn(ScreenContext& ctx) {
  RepositoryFactory& repositories = ctx.repositories;
  // The language is handed over as a plain bool read now, so a later change of language does not
  // alter it. The haptics are a pointer into the UI context, which must outlive the screen.
  return new TelegramAuthWebViewScreen(TelegramAuthDependencies{
      .repository = repositories.telegramAuthRepository(),
      .deepLinks = repositories.telegramAuthDeepLinks(),
      .launcher = ctx.services.urlLauncher(),
      .clock = ctx.services.clock(),
      .russian = ctx.localization.localizations().isRussian(),
      .haptics = &ctx.ui.haptics,
  });
}

// The parameter keeps the service alive while it reads.
QCoro::Task<std::optional<RemoteConfigData>> readCachedConfig(std::shared_ptr<RemoteConfigService> service) {
  co_return co_await service->fetchCachedConfig();
}

QCoro::Task<bool> showLinkAccountSheet(ScreenContext& ctx, LinkAccountOpener opener) {
  const bool russian = ctx.localization.localizations().isRussian();
  // The closure below shares ownership of the service, and each read copies that share into its
  // own coroutine frame. A read still under way therefore keeps the service even if the sheet and
  // its closure are gone.
  std::shared_ptr<RemoteConfigService> config = ctx.services.remoteConfig();
  ScreenContext* context = &ctx;
  auto* sheet = new SocialLoginSheet(
      SocialLoginDependencies{
          .auth = ctx.repositories.authRepository(),
          .google = ctx.repositories.loginGoogleSignIn(),
          .cachedConfig = [config] { return readCachedConfig(config); },
          .russian = russian,
      },
      LinkAccountSheetArgs::forOpener(opener, russian), ctx.services.timers(),
      [context] { return context->screens.telegramSignIn(*context); });
  Navigator& navigator = ctx.navigator;
  // Resumes when the sheet is closed. A sheet closed without a result gives nullopt, which counts
  // as not linked: only an explicit true makes this function return true.
  const std::optional<bool> linked = co_await navigator.showCustomBottomSheet<bool>(sheet);
  co_return linked.value_or(false);
}

}  // namespace

// Has to run before RootApp is constructed, because RootApp copies the registry and wraps the home
// builder it finds at that moment. Entries set afterwards on the original would not reach its
// copy.
void registerFeatureScreens(ScreenRegistry& registry) {
  registry.login = buildLogin;
  // Changes an existing screen in place instead of building a new one. The cast gives null for a
  // null widget or another type of screen, and the call then does nothing.
  registry.updateLogin = [](QWidget* screen, const LoginScreenArgs& args) {
    if (auto* login = qobject_cast<LoginScreen*>(screen)) login->setInputs(loginInputs(args));
  };
  registry.home = buildHome;
  // Only the update version and the what's-new address can change on a living home screen. The
  // ping service and bypassAccessChecks stay as they were at building, so changing those takes a
  // new screen.
  registry.updateHome = [](QWidget* screen, const HomeScreenArgs& args) {
    if (auto* home = qobject_cast<VpnHomeScreen*>(screen)) home->setInputs(args.softUpdateVersion, args.whatsNewUrl);
  };
  // The cast result goes into a QPointer, so a wrong type and a destroyed screen look the same to
  // the coroutine: both end in false.
  registry.connectFromHome = [](QWidget* screen) {
    return connectHomeLikeItsButton(QPointer<VpnHomeScreen>(qobject_cast<VpnHomeScreen*>(screen)));
  };
  registry.profile = buildProfileScreen;
  registry.vpnSettings = buildVpnSettings;
  registry.telegramSignIn = buildTelegramSignIn;
  registry.linkAccountSheet = showLinkAccountSheet;
  registry.qrPairing = [](ScreenContext& c) -> QWidget* {
    return new DevicePairingQrScreen(c.ui, c.navigator, c.localization, c.repositories.devicePairingRepository(),
                                     c.repositories.authRepository());
  };
  // The caller's scope is passed on to the flow, unlike in the other entries, which take no scope
  // from whoever opens them.
  registry.addDevice = [](ScreenContext& c, LifetimeScope& caller) -> QCoro::Task<bool> {
    return runAddDeviceFlow(caller, c.ui, c.navigator, c.localization, c.repositories.devicePairingRepository());
  };
  // The reviewer screen gets a closure for the profile, which opens without an access record
  // because there is no home screen here to take one from.
  registry.reviewer = [](ScreenContext& c) -> QWidget* {
    ScreenContext* context = &c;
    return new ReviewerScreen(c.ui, c.navigator,
                              ReviewerDeps{.vpn = c.vpnScope,
                                           .settings = c.repositories.settingsRepository(),
                                           .endpointAddresses = c.services.endpointAddresses(),
                                           .localization = c.localization},
                              [context] { return context->screens.profile(*context, std::nullopt); });
  };
  registry.tvRoot = buildTvRoot;
  registry.supportDiagnostics = makeSupportDiagnosticsPage;
  registerPurchaseRoads(registry);
}

}  // namespace tovrin
