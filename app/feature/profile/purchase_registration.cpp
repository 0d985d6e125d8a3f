/*
 * Wires the purchase flows to the application's services and puts them into the screen registry.
 * registerPurchaseRoads stores two builders there; when one is called, it assembles the
 * dependencies with purchaseDeps, builds the flow, then connects the app's activity signal to that
 * flow's return verifier. The home screen's entries are closures over the ScreenContext: one
 * builds its plans flow through the registry and keeps it, the other opens the trial sheet. Most
 * closures here hold plain pointers into the context, so the context has to outlive the flows.
 */
#include "feature/profile/purchase_registration.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/text/text.h"
#include "data/repository/auth_repository.h"
#include "di/app_services.h"
#include "di/repository_factory.h"
#include "feature/app/screen_registry.h"
#include "feature/profile/purchase_flows.h"
#include "feature/profile/subscription_purchase_success_screen.h"
#include "feature/profile/profile_controller.h"
#include "feature/profile/profile_screen.h"
#include "feature/profile/purchase_texts.h"
#include "feature/server/servers/widget/scope/servers_scope.h"
#include "feature/support/support_chat.h"
#include "feature/support/support_diagnostics_page.h"
#include "widgets/navigator.h"
#include "widgets/trial_grant_promo_sheet.h"

namespace tovrin {

namespace {

// The shared_ptr is taken by value so that the coroutine frame owns a reference: the service stays
// alive across the co_await even if the lambda that started the call is gone by then.
QCoro::Task<std::optional<QString>> cachedDefaultPlanId(std::shared_ptr<RemoteConfigService> config) {
  const auto cached = co_await config->fetchCachedConfig();
  if (!cached) co_return std::nullopt;
  co_return text::trimmedOrNone(cached->defaultPlanId);
}

// The trial sheet's daily minutes when the access carries none: the cached configuration's.
QCoro::Task<std::int64_t> cachedTrialFallbackMinutes(std::shared_ptr<RemoteConfigService> config) {
  const auto cached = co_await config->fetchCachedConfig();
  // Without a cached configuration the fallback is 0 minutes; nothing is requested here to fill
  // the gap.
  co_return cached ? cached->freeDailyActiveTimeLimitMinutes : 0;
}

// The sheet's title and text come with its opener: the purchase's guest prompt, without Telegram.
QCoro::Task<bool> linkAccount(ScreenContext* ctx) {
  co_return co_await ctx->screens.linkAccountSheet(*ctx, LinkAccountOpener::purchaseSuccess);
}

// Wraps the repository call in a task of the type GuestLinkActions takes. auth is a plain pointer
// and must stay valid until the sync ends.
QCoro::Task<void> syncProfile(AuthRepository* auth) { co_await auth->syncProfileFromMe(); }

// The root's foreground flag drives the return check: the window left for the browser and came back.
void followActivity(ScreenContext& ctx, CheckoutReturnVerifier& returns) {
  // The connection is tied to the verifier's own lifecycleContext(), because the lambda holds the
  // verifier by plain pointer and must not outlast it.
  connectGuarded(&ctx.activity, &ApplicationActivity::activeChanged, returns.lifecycleContext(),
                 "activity activeChanged", [verifier = &returns](bool active) {
                   // The flag has two values, so the verifier hears only Active or Inactive from
                   // here, never Hidden or Suspended.
                   verifier->onApplicationStateChanged(active ? Qt::ApplicationActive : Qt::ApplicationInactive);
                 });
}

// Copies pointers out of ctx into locals so that the lambdas below capture those and not the
// reference parameter, and so that each callback holds only what it needs.
PurchaseFlowDeps purchaseDeps(ScreenContext& ctx) {
  std::shared_ptr<RemoteConfigService> config = ctx.services.remoteConfig();
  ScreenContext* context = &ctx;
  AuthRepository* auth = &ctx.repositories.authRepository();
  ServersScope* servers = &ctx.servers;
  // The server refresh is started and its result dropped, so a caller cannot wait for it or learn
  // that it failed. The support chat sources are built once, here, and reused at each opening.
  return PurchaseFlowDeps{
      .ui = ctx.ui,
      .navigator = ctx.navigator,
      .localization = ctx.localization,
      .billing = ctx.repositories.billingRepository(),
      .access = ctx.repositories.subscriptionRepository(),
      .analytics = ctx.repositories.purchaseAnalytics(),
      .checkout = ctx.repositories.subscriptionCheckoutFlow(),
      .guard = ctx.repositories.checkoutFlowGuard(),
      .deepLinks = ctx.repositories.checkoutDeepLinks(),
      .launcher = ctx.services.urlLauncher(),
      .clock = ctx.services.clock(),
      .defaultPlanId = [config] { return cachedDefaultPlanId(config); },
      .guestLink = GuestLinkActions{.linkAccount = [context](QString, QString) { return linkAccount(context); },
                                    .syncProfile = [auth] { return syncProfile(auth); }},
      .refreshServerList = [servers] { (void)servers->fetchServers(); },
      .trialFallbackMinutes = [config] { return cachedTrialFallbackMinutes(config); },
      .openSupportChat = [chat = makeSupportChatSources(ctx, nullptr)] { return openSupportChat(chat); }};
}

// Adapts the request's plain callbacks to hooks that return a task. The callbacks are copied, so
// the hooks stay usable after the request is gone; onAccess and onActiveAccess may be empty and
// are tested before the call, while isMounted is passed on as it is.
HomePurchaseHooks hooksFrom(const HomePlansFlowRequest& request) {
  return HomePurchaseHooks{.onAccessUpdated =
                               [onAccess = request.onAccess](MobileAccess access) {
                                 if (onAccess) onAccess(access);
                                 return doneTask();
                               },
                           .isMounted = request.isMounted,
                           .onActiveAccess =
                               [onActive = request.onActiveAccess](MobileAccess) {
                                 if (onActive) onActive();
                                 return doneTask();
                               }};
}

// Runs in the scope of the screen that asked: the context outlives that screen, and a sheet is
// never opened for a screen that is gone.
ScopedTask<std::optional<TrialGrantPromoAction>> showTrialSheet(LifetimeScope& caller, ScreenContext* ctx,
                                                               MobileAccess access) {
  // Named: g++ 12 destroys a temporary argument of an awaited call twice.
  std::shared_ptr<RemoteConfigService> config = ctx->services.remoteConfig();
  // Awaited before the sheet is created, so a task that ends during the wait leaves no ownerless
  // widget behind.
  const std::int64_t fallback = co_await cachedTrialFallbackMinutes(config);
  auto* sheet = new TrialGrantPromoSheet(ctx->localization.localizations(), access, fallback);
  co_return co_await ctx->navigator.showCustomBottomSheet<TrialGrantPromoAction>(sheet);
}

}  // namespace

HomePlansFlow makeHomePlansFlow(ScreenContext& ctx) {
  struct Holder {
    std::unique_ptr<ManagedPaidPlansFlow> flow;
  };
  // Copies of the returned closure share this holder, and with it a single flow. Capturing the
  // unique_ptr directly would make the lambda move-only.
  auto holder = std::make_shared<Holder>();
  ScreenContext* context = &ctx;
  return [holder, context](HomePlansFlowRequest request) {
    // The registry is read at the first call, not when the closure is made, so
    // registerPurchaseRoads has to run before that call. The hooks come from the request that
    // builds the flow.
    if (!holder->flow) holder->flow = context->screens.homePaidPlans(*context, hooksFrom(request));
    return holder->flow->show();
  };
}

HomeTrialPromoSheet makeHomeTrialPromoSheet(ScreenContext& ctx) {
  ScreenContext* context = &ctx;
  return [context](LifetimeScope& caller, MobileAccess access) {
    // The access is moved into the coroutine's own parameter, so it does not depend on this
    // lambda's argument once the task is suspended.
    return showTrialSheet(caller, context, std::move(access)).toTask();
  };
}

// The stored builders capture nothing, so they can be set before a ScreenContext exists; each call
// returns a new flow owned by its caller.
void registerPurchaseRoads(ScreenRegistry& registry) {
  registry.homePaidPlans = [](ScreenContext& ctx, HomePurchaseHooks hooks) -> std::unique_ptr<ManagedPaidPlansFlow> {
    auto flow = std::make_unique<HomePaidPlansFlowImpl>(purchaseDeps(ctx), std::move(hooks));
    // Comes after the construction because the verifier belongs to the flow. Without it the flow
    // would not hear that the user came back from the browser.
    followActivity(ctx, flow->returns());
    return flow;
  };
  registry.profilePurchases = [](ScreenContext& ctx, ProfilePurchaseHost& host) -> std::unique_ptr<ProfilePurchaseFlows> {
    auto flows = std::make_unique<ProfilePurchaseFlowsImpl>(purchaseDeps(ctx), host);
    followActivity(ctx, flows->returns());
    return flows;
  };
}

}  // namespace tovrin
