/*
 * Builds the profile screen and ties it to the application's services, to other features' pages
 * and to the purchase flows. The dependencies and routes are gathered first, then the screen is
 * created, then the purchase objects, which need the screen's controller. A shared slot, empty
 * until that last step, lets the routes reach those objects. Taps go through runRoad into the
 * flows, and the flows read and change the profile through PurchaseHost, which holds the
 * controller weakly.
 */
#include "feature/profile/profile_registration.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "di/app_services.h"
#include "di/repository_factory.h"
#include "feature/app/screen_registry.h"
#include "feature/login/widgets/link_account_opener.h"
#include "feature/profile/profile_screen.h"
#include "feature/server/servers/widget/scope/servers_scope.h"
#include "feature/vpn/vpn_scope.h"

#include <QPointer>
#include <QTimer>

namespace tovrin {

namespace {

// A free function, because its parameter is copied into the coroutine frame. A coroutine written
// as a capturing lambda would read its captures from the closure, which may be gone when it
// resumes.
QCoro::Task<void> syncManagedCatalog(ManagedServerRepository* repository) { co_await repository->syncFromApi(); }

// The profile's state as its purchase roads see it.
class PurchaseHost final : public ProfilePurchaseHost {
 public:
  explicit PurchaseHost(ProfileController& controller) : controller_(&controller) {}

  // Tells a missing profile from an empty one: once the controller is gone the getters below
  // answer false or nullopt, which are also ordinary values.
  bool isMounted() const override { return !controller_.isNull(); }
  bool hideSubscriptionFeatures() const override { return controller_ && controller_->hideSubscriptionFeatures(); }
  std::optional<MobilePaidSubscription> lastSubscription() const override {
    return controller_ ? controller_->state().lastSubscription : std::nullopt;
  }
  std::optional<MobileAccess> access() const override { return controller_ ? controller_->state().access : std::nullopt; }
  void setAccess(const MobileAccess& access) override {
    if (controller_) controller_->setAccess(access);
  }
  void applyReactivatedAccess(const MobileAccess& access) override {
    if (controller_) controller_->applyReactivatedAccess(access);
  }
  // A verified purchase goes to the controller's applyPurchasedAccess; the names differ on the two
  // sides.
  void applyVerifiedAccess(const MobileAccess& access) override {
    if (controller_) controller_->applyPurchasedAccess(access);
  }
  void showSnackBar(const QString& text, AppSnackKind kind) override {
    if (controller_) controller_->showSnackBar(text, kind);
  }
  QCoro::Task<void> loadData() override { return reload(controller_); }

 private:
  // Static and given its own QPointer, so the coroutine does not depend on the host staying alive
  // while it waits.
  static QCoro::Task<void> reload(QPointer<ProfileController> controller) {
    if (controller) co_await controller->loadData();
  }

  QPointer<ProfileController> controller_;
};

// The purchase roads of one profile, gone with it.
struct PurchaseRoads : QObject {
  std::unique_ptr<PurchaseHost> host;
  std::unique_ptr<ProfilePurchaseFlows> flows;
  // The flows were built over *host and must go while it still exists. Resetting them here also
  // leaves flows null during the rest of the destruction, when a QPointer to this object is not
  // cleared yet; callers therefore check both.
  ~PurchaseRoads() override { flows.reset(); }
};

// Starts one purchase flow if the slot is filled and the flows still exist, and otherwise does
// nothing. The name in what labels the spawned task.
void runRoad(const std::shared_ptr<QPointer<PurchaseRoads>>& roads,
             const std::function<QCoro::Task<void>(ProfilePurchaseFlows&)>& road, const char* what) {
  if (*roads && (*roads)->flows) spawnGuarded(road(*(*roads)->flows), what);
}

}  // namespace

QWidget* buildProfileScreen(ScreenContext& ctx, std::optional<MobileAccess> access) {
  AppServices& services = ctx.services;
  RepositoryFactory& repositories = ctx.repositories;
  // Plain pointers for the closures below, which are called long after this function has returned.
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
      .preferences = services.preferences(),
      .launcher = services.urlLauncher(),
      .updateUrls = services.updateUrls(),
      .localization = ctx.localization,
      .clock = services.clock(),
      .timers = services.timers(),
      .remoteConfig = services.remoteConfig(),
      .appVersion = services.environment().appVersion,
      .buildNumber = services.environment().appBuildNumber,
      .vpnState = [vpn] { return vpn->state(); },
      .syncManagedServers = [managed] { return syncManagedCatalog(managed); },
      .fetchServers = [servers] { servers->fetchServers(); },
  };
  // The context lives with the root application, longer than any screen built from it.
  ScreenContext* context = &ctx;
  // The routes have to be handed to the screen before the purchase objects can be made, so they
  // capture this shared slot and look into it at each tap.
  auto roads = std::make_shared<QPointer<PurchaseRoads>>();
  ProfileRoutes routes;
  routes.supportDiagnostics = [context] { return context->screens.supportDiagnostics(*context, false); };
  routes.pairingQr = [context] { return context->screens.qrPairing(*context); };
  routes.addDevice = [context](LifetimeScope& caller) { return context->screens.addDevice(*context, caller); };
  routes.linkAccount = [context] { return context->screens.linkAccountSheet(*context, LinkAccountOpener::profile); };
  // The controller passed in is not needed: the flows already reach the same one through their
  // host.
  routes.subscriptionCardTap = [roads](ProfileController&) {
    runRoad(roads, [](ProfilePurchaseFlows& f) { return f.handleSubscriptionCardTap(); }, "subscription card");
  };
  routes.getAccess = [roads](ProfileController&) {
    runRoad(roads, [](ProfilePurchaseFlows& f) { return f.openAccessHub(); }, "access hub");
  };
  routes.renewSubscription = [roads](ProfileController&) {
    runRoad(roads, [](ProfilePurchaseFlows& f) { return f.showRenewalCheckoutFlow(); }, "renewal");
  };
  auto* screen = new ProfileScreen(ctx.ui, ctx.navigator, std::move(deps), std::move(routes), std::move(access));

  // As a child of the screen this is deleted after the screen's destructor has released the
  // controller. In that interval the host's weak pointer is already null.
  auto* owned = new PurchaseRoads;
  owned->setParent(screen);
  owned->host = std::make_unique<PurchaseHost>(screen->controller());
  owned->flows = ctx.screens.profilePurchases(ctx, *owned->host);
  *roads = owned;
  // A checkout that came back by link before the profile was shown is taken after its first frame.
  QPointer<PurchaseRoads> started(owned);
  deferGuarded(owned, "deferred profile registration", [started] {
    if (started && started->flows) started->flows->start();
  });

  // The screen is the context object, so the connection ends with it although the VPN scope lives
  // on.
  connectGuarded(vpn, &VpnScope::vpnChanged, screen, "vpn vpnChanged",
                 [screen, vpn] { screen->controller().onVpnStateChanged(vpn->state()); });
  connectGuarded(&ctx.activity, &ApplicationActivity::activeChanged, screen, "activity activeChanged",
                 [screen](bool active) { screen->controller().onApplicationActive(active); });
  return screen;
}

}  // namespace tovrin
