#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "data/repository/mobile_access.h"

namespace tovrin {

// The account's access record: read from the service, cached for its owner, promo codes.
class SubscriptionRepository {
 public:
  virtual ~SubscriptionRepository() = default;

  // Reads the access from the service and caches it. Failures are MobileApiException.
  virtual QCoro::Task<MobileAccess> refreshAccess() = 0;
  // The cached record; none when there is none or it cannot be read (it is then deleted).
  virtual QCoro::Task<std::optional<MobileAccess>> getCachedAccess() = 0;
  virtual QCoro::Task<PromoApplyResult> redeemPromo(QString code, std::optional<QString> displayName) = 0;
  virtual QCoro::Task<std::vector<MobilePromoRedemption>> getPromoRedemptions() = 0;
  // A code took effect but the access after it could not be read: every record read before is
  // out of date until a read begun after the mark succeeds. A redeem marks it itself.
  virtual void markAccessOutdated() = 0;
  virtual bool accessOutdated() const = 0;
};

}  // namespace tovrin
