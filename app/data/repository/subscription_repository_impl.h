#pragma once

#include "common/json/json.h"
#include "common/time/clock.h"
#include "data/repository/subscription_repository.h"

#include <cstdint>
#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

class AuthRepository;
class MobileApiClient;
class TokenStorage;

class SubscriptionRepositoryImpl final : public SubscriptionRepository {
 public:
  // All four must outlive the repository.
  SubscriptionRepositoryImpl(MobileApiClient& api, AuthRepository& auth, TokenStorage& storage, const Clock& clock)
      : api_(api), auth_(auth), storage_(storage), clock_(clock) {}

  QCoro::Task<MobileAccess> refreshAccess() override;
  QCoro::Task<std::optional<MobileAccess>> getCachedAccess() override { return readCachedAccess(); }
  QCoro::Task<PromoApplyResult> redeemPromo(QString code, std::optional<QString> displayName) override {
    return redeemAndRefresh(std::move(code), std::move(displayName));
  }
  QCoro::Task<std::vector<MobilePromoRedemption>> getPromoRedemptions() override { return readPromoRedemptions(); }
  void markAccessOutdated() override { outdatedSince_ = ++reads_; }
  bool accessOutdated() const override { return outdatedSince_ != 0; }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<std::optional<MobileAccess>> readCachedAccess();
  ScopedTask<std::vector<MobilePromoRedemption>> readPromoRedemptions();
  ScopedTask<PromoApplyResult> redeemAndRefresh(QString code, std::optional<QString> displayName);
  // The account, device and session the cache belongs to.
  ScopedTask<Json> readCacheOwner();
  ScopedTask<MobileAccess> fetchAndCache(QString accessToken);
  ScopedTask<void> cacheAccess(MobileAccess access, Json ownerBefore);
  ScopedTask<void> clearAccessCacheSafely();

  MobileApiClient& api_;
  AuthRepository& auth_;
  TokenStorage& storage_;
  const Clock& clock_;
  // Every read of the access takes the next number, and so does a mark: only a read numbered
  // after the mark (begun after it) makes the records current again.
  std::uint64_t reads_ = 0;
  std::uint64_t outdatedSince_ = 0;
  // Last: its coroutines end before the members they use.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
