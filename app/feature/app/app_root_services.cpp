/*
 * Answers the root's route decision and incoming links with calls on this run's repositories and
 * hand-over services. The coroutines await the repositories and cut the answers down to the small
 * types the root takes, while the link methods run synchronously. Failures reach the awaiting
 * caller, except in the follow-up after a pairing.
 */
#include "feature/app/app_root_services.h"

#include "common/logging/app_logger.h"
#include "data/remote/mobile_api_exception.h"
#include "di/app_services.h"
#include "di/repository_factory.h"

#include <typeinfo>

namespace tovrin {
namespace {

// A coroutine, so the refusal has the same task type as a real confirmation and both fit one
// conditional expression.
QCoro::Task<bool> declineDeferredPairing() { co_return false; }

}  // namespace

ScopedTask<bool> AppRootServices::tryPairDeferredDeviceScoped() {
  // The confirmation is read when the question comes, so one set after the start is used.
  std::shared_ptr<DeferredPairingConfirmation> confirmation = deferredPairingConfirmation_;
  // Captures the shared pointer and not this, so the question stays valid without the object.
  DeferredPairingConfirmation ask = [confirmation](DeferredPairingOffer offer) {
    return *confirmation ? (*confirmation)(std::move(offer)) : declineDeferredPairing();
  };
  co_return co_await repositories_.devicePairingRepository().tryPairDeferredDevice(std::move(ask));
}

// The access record that comes back is dropped here; pairThisDeviceScoped is the one that emits
// it.
ScopedTask<void> AppRootServices::refreshAccessScoped() { co_await repositories_.subscriptionRepository().refreshAccess(); }

ScopedTask<void> AppRootServices::syncManagedServersScoped() {
  co_await repositories_.managedServerRepository().syncFromApi();
}

ScopedTask<bool> AppRootServices::consumeSkipAutoBootstrapScoped() {
  co_return co_await repositories_.authRepository().consumeSkipAutoBootstrap();
}

// Combines three reads with suspensions between them, so the facts are not one atomic snapshot.
ScopedTask<CachedAccountFacts> AppRootServices::cachedAccountScoped() {
  const AuthProfile profile = co_await repositories_.authRepository().getCachedProfile();
  CachedAccountFacts facts;
  facts.displayName = profile.displayName;
  facts.authProvider = profile.authProvider;
  facts.hasSeenActiveSubscription = services_.subscriptionAccessState().hasSeenActiveSubscription();
  const std::optional<MobileAccess> access = co_await repositories_.subscriptionRepository().getCachedAccess();
  // No cached access counts the same as access without history: both give false.
  facts.cachedAccessHasHistory = access && access->hasAccessHistory();
  co_return facts;
}

ScopedTask<std::optional<ReferralActivationResult>> AppRootServices::applyPendingReferralScoped() {
  const auto applied = co_await repositories_.referralActivation().applyPendingOrMatched();
  if (!applied) co_return std::nullopt;
  ReferralActivationResult result;
  // An applied referral without reward days still returns a result, with daysAdded left at its
  // default; 7 reward days give daysAdded 7.
  if (applied->rewardDays) result.daysAdded = static_cast<int>(*applied->rewardDays);
  co_return result;
}

ScopedTask<void> AppRootServices::stopVpnScoped() { co_await repositories_.vpnRepository().stop(); }

void AppRootServices::emitTelegramAuthLink(const QUrl& link) { repositories_.telegramAuthDeepLinks().emitLink(link); }

bool AppRootServices::emitCheckoutToken(const QString& token) {
  auto& links = repositories_.checkoutDeepLinks();
  if (repositories_.checkoutFlowGuard().isKnown(token)) return false;
  links.emitToken(token);
  // True only if this token is the one now pending: an empty slot or a different token gives
  // false.
  return links.pending() == token;
}

std::optional<QString> AppRootServices::pendingCheckoutToken() const { return repositories_.checkoutDeepLinks().pending(); }

// Takes the token by value, since a reference could dangle after a suspension. A failed pairing
// itself throws to the caller, because it stands outside the try.
ScopedTask<void> AppRootServices::pairThisDeviceScoped(QString token) {
  co_await repositories_.devicePairingRepository().pairDevice(std::move(token));
  // This device is in the account now; a failed follow-up is caught up at the next start.
  try {
    // Open screens (home, profile) take the new account's access from the stream.
    const MobileAccess access = co_await repositories_.subscriptionRepository().refreshAccess();
    // Emitted before the server sync, so a failing sync cannot hold back the new access.
    repositories_.accessUpdates().emitAccess(access);
    co_await syncManagedServersScoped();
  } catch (const CancelledException&) {
    // Cancellation must end the caller too and not be logged as a failed follow-up.
    throw;
  } catch (const std::exception& e) {
    AppLogger::warning("Follow-up after device pairing failed", {{"error_type", typeid(e).name()}});
  }
}

ScopedTask<void> AppRootServices::approvePairingScoped(QString token) {
  co_await repositories_.devicePairingRepository().approveDevicePairing(std::move(token));
}

}  // namespace tovrin
