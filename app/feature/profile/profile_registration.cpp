#include "feature/profile/profile_registration.h"

#include "common/analytics/app_metrica_service.h"
#include "common/analytics/stored_text_preferences.h"
#include "common/async/guarded.h"
#include "di/app_services.h"
#include "di/repository_factory.h"
#include "feature/app/screen_registry.h"
#include "feature/login/widgets/link_account_opener.h"
#include "feature/profile/profile_screen.h"
#include "feature/profile/purchase_registration.h"
#include "feature/server/servers/widget/scope/servers_scope.h"
#include "feature/vpn/vpn_scope.h"
#include "data/services/subscription_checkout_flow.h"

namespace tovrin {

namespace {

// The payment check of returned checkouts. Its waits may outlive the profile that started them,
// so it lives as long as the process.
struct ProfileCheckout {
  StoredTextPreferences texts;
  AppMetricaService analytics;
  SubscriptionCheckoutFlow flow;

  ProfileCheckout(AppServices& services, RepositoryFactory& repositories)
      : texts(services.preferences()),
        analytics(texts),
        flow({.billing = repositories.billingRepository(),
              .auth = repositories.authRepository(),
              .servers = repositories.managedServerRepository(),
              .analytics = analytics,
              .guard = repositories.checkoutFlowGuard(),
              .clock = services.clock(),
              .timers = services.timers()}) {}
};

QCoro::Task<void> syncManagedCatalog(ManagedServerRepository* repository) { co_await repository->syncFromApi(); }

}  // namespace

QWidget* buildProfileScreen(ScreenContext& ctx) {
  AppServices& services = ctx.services;
  RepositoryFactory& repositories = ctx.repositories;
  auto checkout = std::make_shared<ProfileCheckout>(services, repositories);
  services.keepForProcess(checkout);
  AppServices* servicesPtr = &services;
  VpnScope* vpn = &ctx.vpnScope;
  ServersScope* servers = &ctx.servers;
  ManagedServerRepository* managed = &repositories.managedServerRepository();
  ProfileDeps deps{
      .auth = repositories.authRepository(),
      .access = repositories.subscriptionRepository(),
      .billing = repositories.billingRepository(),
      .referral = repositories.referralRepository(),
      .tokens = services.tokenStorage(),
      .accessUpdates = repositories.accessUpdates(),
      .checkoutLinks = repositories.checkoutDeepLinks(),
      .checkoutGuard = repositories.checkoutFlowGuard(),
      .preferences = services.preferences(),
      .launcher = services.urlLauncher(),
      .updateUrls = services.updateUrls(),
      .localization = ctx.localization,
      .clock = services.clock(),
      .timers = services.timers(),
      .makeRemoteConfig = [servicesPtr] { return servicesPtr->makeRemoteConfigService(); },
      .appVersion = services.environment().appVersion,
      .buildNumber = QString(),
      .vpnState = [vpn] { return vpn->state(); },
      .syncManagedServers = [managed] { return syncManagedCatalog(managed); },
      .fetchServers = [servers] { servers->fetchServers(); },
      .checkoutFlow = &checkout->flow,
  };
  // The context lives with the root application, longer than any screen built from it.
  ScreenContext* context = &ctx;
  ProfileRoutes routes;
  routes.supportDiagnostics = [context] { return context->screens.supportDiagnostics(*context, false); };
  routes.pairingQr = [context] { return context->screens.qrPairing(*context); };
  routes.addDevice = [context] { return context->screens.addDevice(*context); };
  routes.linkAccount = [context] { return context->screens.linkAccountSheet(*context, LinkAccountOpener::profile); };
  addProfilePurchaseRoutes(ctx, routes);
  auto* screen = new ProfileScreen(ctx.ui, ctx.navigator, std::move(deps), std::move(routes));
  QObject::connect(vpn, &VpnScope::vpnChanged, screen, [screen, vpn] { screen->controller().onVpnStateChanged(vpn->state()); });
  QObject::connect(&ctx.activity, &ApplicationActivity::activeChanged, screen,
                   [screen](bool active) { screen->controller().onApplicationActive(active); });
  return screen;
}

}  // namespace tovrin
