#pragma once

#include "common/async/lifetime_scope.h"
#include <qcoro/qcorotask.h>

#include <optional>

#include "data/repository/billing_records.h"

namespace tovrin {

// Paid plans, web checkout, history, auto-renewal and reactivation. Each call is one
// authorized request; failures are MobileApiException. Nothing is cached.
class BillingRepository {
 public:
  virtual ~BillingRepository() = default;

  virtual QCoro::Task<MobilePaidPlansData> getPaidPlansData() = 0;
  // Also throws BillingFormatException when the checkout link is unusable.
  virtual QCoro::Task<MobileCheckoutSession> createCheckout(QString planId) = 0;
  // "paid", "failed" and "canceled" are final; anything else means still open.
  virtual QCoro::Task<QString> getCheckoutStatus(QString checkoutToken) = 0;
  virtual QCoro::Task<MobileSubscriptionHistory> getHistory() = 0;
  // The current subscription afterwards; none when it is no longer active.
  virtual QCoro::Task<std::optional<MobilePaidSubscription>> cancelAutoRenew(QString subscriptionId) = 0;
  virtual QCoro::Task<std::optional<MobilePaidSubscription>> enableAutoRenew(QString subscriptionId) = 0;
  virtual QCoro::Task<MobileReactivateSession> reactivate(QString subscriptionId) = 0;
};

class AuthRepository;
class MobileApiClient;

class BillingRepositoryImpl final : public BillingRepository {
 public:
  // Both must outlive the repository.
  BillingRepositoryImpl(MobileApiClient& api, AuthRepository& auth) : api_(api), auth_(auth) {}

  QCoro::Task<MobilePaidPlansData> getPaidPlansData() override { return getPaidPlansDataScoped(); }
  QCoro::Task<MobileCheckoutSession> createCheckout(QString planId) override {
    return createCheckoutScoped(std::move(planId));
  }
  QCoro::Task<QString> getCheckoutStatus(QString checkoutToken) override {
    return getCheckoutStatusScoped(std::move(checkoutToken));
  }
  QCoro::Task<MobileSubscriptionHistory> getHistory() override { return getHistoryScoped(); }
  QCoro::Task<std::optional<MobilePaidSubscription>> cancelAutoRenew(QString subscriptionId) override {
    return cancelAutoRenewScoped(std::move(subscriptionId));
  }
  QCoro::Task<std::optional<MobilePaidSubscription>> enableAutoRenew(QString subscriptionId) override {
    return enableAutoRenewScoped(std::move(subscriptionId));
  }
  QCoro::Task<MobileReactivateSession> reactivate(QString subscriptionId) override {
    return reactivateScoped(std::move(subscriptionId));
  }

 private:
  MobileApiClient& api_;
  AuthRepository& auth_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<MobilePaidPlansData> getPaidPlansDataScoped();
  ScopedTask<MobileCheckoutSession> createCheckoutScoped(QString planId);
  ScopedTask<QString> getCheckoutStatusScoped(QString checkoutToken);
  ScopedTask<MobileSubscriptionHistory> getHistoryScoped();
  ScopedTask<std::optional<MobilePaidSubscription>> cancelAutoRenewScoped(QString subscriptionId);
  ScopedTask<std::optional<MobilePaidSubscription>> enableAutoRenewScoped(QString subscriptionId);
  ScopedTask<MobileReactivateSession> reactivateScoped(QString subscriptionId);
  LifetimeScope lifetime_;
};

}  // namespace tovrin
