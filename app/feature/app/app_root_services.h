#pragma once

#include "common/async/lifetime_scope.h"
#include "data/repository/device_pairing_repository.h"
#include "feature/app/links/app_link_handler.h"
#include "feature/root/root_route_controller.h"

#include <memory>

namespace tovrin {

class AppServices;
class RepositoryFactory;

// What the route decision and the links need of the session, access and catalog features, over
// the factories of this run. Operations whose feature is not part of the client yet answer as the
// feature would with nothing to do (no deferred pairing match, no referral applied) or fail
// plainly (pairing by link), so the root never pretends to have done them.
class AppRootServices final : public RootRouteSources, public AppLinkServices {
 public:
  AppRootServices(AppServices& services, RepositoryFactory& repositories)
      : services_(services),
        repositories_(repositories),
        deferredPairingConfirmation_(std::make_shared<DeferredPairingConfirmation>()) {}

  // Asks the user before a deferred pairing match joins this installation to an account; until
  // one is set, every match is declined.
  void setDeferredPairingConfirmation(DeferredPairingConfirmation confirm) {
    *deferredPairingConfirmation_ = std::move(confirm);
  }

  QCoro::Task<bool> tryPairDeferredDevice() override { return tryPairDeferredDeviceScoped(); }
  QCoro::Task<void> refreshAccess() override { return refreshAccessScoped(); }
  QCoro::Task<void> syncManagedServers() override { return syncManagedServersScoped(); }
  QCoro::Task<bool> consumeSkipAutoBootstrap() override { return consumeSkipAutoBootstrapScoped(); }
  QCoro::Task<CachedAccountFacts> cachedAccount() override { return cachedAccountScoped(); }
  QCoro::Task<std::optional<ReferralActivationResult>> applyPendingReferral() override {
    return applyPendingReferralScoped();
  }
  QCoro::Task<void> stopVpn() override { return stopVpnScoped(); }

  void emitTelegramAuthLink(const QUrl& link) override;
  bool emitCheckoutToken(const QString& token) override;
  std::optional<QString> pendingCheckoutToken() const override;
  QCoro::Task<void> pairThisDevice(QString token) override { return pairThisDeviceScoped(std::move(token)); }
  QCoro::Task<void> approvePairing(QString token) override { return approvePairingScoped(std::move(token)); }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<bool> tryPairDeferredDeviceScoped();
  ScopedTask<void> refreshAccessScoped();
  ScopedTask<void> syncManagedServersScoped();
  ScopedTask<bool> consumeSkipAutoBootstrapScoped();
  ScopedTask<CachedAccountFacts> cachedAccountScoped();
  ScopedTask<std::optional<ReferralActivationResult>> applyPendingReferralScoped();
  ScopedTask<void> stopVpnScoped();
  ScopedTask<void> pairThisDeviceScoped(QString token);
  ScopedTask<void> approvePairingScoped(QString token);

  AppServices& services_;
  RepositoryFactory& repositories_;
  // Shared with a pairing still asking after this object is gone.
  std::shared_ptr<DeferredPairingConfirmation> deferredPairingConfirmation_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
