#include "data/repository/billing_repository.h"

#include "data/remote/mobile_api_client.h"
#include "data/repository/auth_repository.h"

namespace tovrin {

ScopedTask<MobilePaidPlansData> BillingRepositoryImpl::getPaidPlansDataScoped() {
  const auto data =
      co_await auth_.withAuthorizedRequest([this](QString token) { return api_.getPaidPlansData(std::move(token)); });
  co_return MobilePaidPlansData::fromApi(data);
}

ScopedTask<MobileCheckoutSession> BillingRepositoryImpl::createCheckoutScoped(QString planId) {
  kelvo::CheckoutSessionRequest request;
  request.planId = std::move(planId);
  request.isTest = false;
  auto call = [this, request](QString token) { return api_.createCheckoutSession(request, std::move(token)); };
  const auto data = co_await auth_.withAuthorizedRequest(call);
  co_return MobileCheckoutSession::fromApi(data);
}

ScopedTask<QString> BillingRepositoryImpl::getCheckoutStatusScoped(QString checkoutToken) {
  auto call = [this, checkoutToken](QString token) { return api_.checkoutStatus(checkoutToken, std::move(token)); };
  const auto data = co_await auth_.withAuthorizedRequest(call);
  co_return data.status;
}

ScopedTask<MobileSubscriptionHistory> BillingRepositoryImpl::getHistoryScoped() {
  const auto data = co_await auth_.withAuthorizedRequest(
      [this](QString token) { return api_.getSubscriptionHistory(std::move(token)); });
  co_return MobileSubscriptionHistory::fromApi(data);
}

ScopedTask<std::optional<MobilePaidSubscription>> BillingRepositoryImpl::cancelAutoRenewScoped(QString subscriptionId) {
  auto call = [this, subscriptionId](QString token) { return api_.cancelAutoRenew(subscriptionId, std::move(token)); };
  const auto data = co_await auth_.withAuthorizedRequest(call);
  co_return MobileSubscriptionHistory::fromApi(data).currentSubscription;
}

ScopedTask<std::optional<MobilePaidSubscription>> BillingRepositoryImpl::enableAutoRenewScoped(QString subscriptionId) {
  auto call = [this, subscriptionId](QString token) { return api_.enableAutoRenew(subscriptionId, std::move(token)); };
  const auto data = co_await auth_.withAuthorizedRequest(call);
  co_return MobileSubscriptionHistory::fromApi(data).currentSubscription;
}

ScopedTask<MobileReactivateSession> BillingRepositoryImpl::reactivateScoped(QString subscriptionId) {
  auto call = [this, subscriptionId](QString token) { return api_.reactivate(subscriptionId, std::move(token)); };
  const auto data = co_await auth_.withAuthorizedRequest(call);
  co_return MobileReactivateSession::fromApi(data);
}

}  // namespace tovrin
