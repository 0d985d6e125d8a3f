#include "feature/app/app_root_services.h"

#include "common/logging/app_logger.h"
#include "data/remote/mobile_api_exception.h"
#include "di/app_services.h"
#include "di/repository_factory.h"

namespace tovrin {
namespace {

MobileApiException notAvailable() {
  return MobileApiException(QStringLiteral("NOT_AVAILABLE"), QStringLiteral("Not available in this client"));
}

}  // namespace

QCoro::Task<bool> AppRootServices::tryPairDeferredDevice() { co_return false; }

QCoro::Task<void> AppRootServices::refreshAccess() { co_await repositories_.subscriptionRepository().refreshAccess(); }

QCoro::Task<void> AppRootServices::syncManagedServers() {
  co_await repositories_.managedServerRepository().syncFromApi();
}

QCoro::Task<bool> AppRootServices::consumeSkipAutoBootstrap() {
  co_return co_await repositories_.authRepository().consumeSkipAutoBootstrap();
}

QCoro::Task<CachedAccountFacts> AppRootServices::cachedAccount() {
  const AuthProfile profile = co_await repositories_.authRepository().getCachedProfile();
  CachedAccountFacts facts;
  facts.displayName = profile.displayName;
  facts.authProvider = profile.authProvider;
  facts.hasSeenActiveSubscription = services_.subscriptionAccessState().hasSeenActiveSubscription();
  const std::optional<MobileAccess> access = co_await repositories_.subscriptionRepository().getCachedAccess();
  facts.cachedAccessHasHistory = access && access->hasAccessHistory();
  co_return facts;
}

QCoro::Task<std::optional<ReferralActivationResult>> AppRootServices::applyPendingReferral() {
  const auto applied = co_await repositories_.referralActivation().applyPendingOrMatched();
  if (!applied) co_return std::nullopt;
  ReferralActivationResult result;
  if (applied->rewardDays) result.daysAdded = static_cast<int>(*applied->rewardDays);
  co_return result;
}

QCoro::Task<void> AppRootServices::stopVpn() { co_await repositories_.vpnRepository().stop(); }

void AppRootServices::emitTelegramAuthLink(const QUrl&) {
  AppLogger::info("Telegram sign-in link received; no Telegram sign-in is open");
}

bool AppRootServices::emitCheckoutToken(const QString& token) {
  auto& links = repositories_.checkoutDeepLinks();
  if (repositories_.checkoutFlowGuard().isKnown(token)) return false;
  links.emitToken(token);
  return links.pending() == token;
}

std::optional<QString> AppRootServices::pendingCheckoutToken() const { return repositories_.checkoutDeepLinks().pending(); }

QCoro::Task<void> AppRootServices::pairThisDevice(QString) {
  throw notAvailable();
  co_return;
}

QCoro::Task<void> AppRootServices::approvePairing(QString) {
  throw notAvailable();
  co_return;
}

}  // namespace tovrin
