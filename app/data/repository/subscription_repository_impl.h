#pragma once

#include "common/json/json.h"
#include "common/time/clock.h"
#include "data/repository/subscription_repository.h"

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
  QCoro::Task<std::optional<MobileAccess>> getCachedAccess() override;
  QCoro::Task<PromoApplyResult> redeemPromo(QString code, std::optional<QString> displayName) override;
  QCoro::Task<std::vector<MobilePromoRedemption>> getPromoRedemptions() override;

 private:
  // The account, device and session the cache belongs to.
  QCoro::Task<Json> readCacheOwner();
  QCoro::Task<MobileAccess> fetchAndCache(QString accessToken);
  QCoro::Task<void> cacheAccess(MobileAccess access, Json ownerBefore);
  QCoro::Task<void> clearAccessCacheSafely();

  MobileApiClient& api_;
  AuthRepository& auth_;
  TokenStorage& storage_;
  const Clock& clock_;
};

}  // namespace tovrin
