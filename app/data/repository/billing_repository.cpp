/*
 * Carries out billing operations as single authorized requests. Each method wraps an API call in a
 * closure tied to this object's lifetime, hands it to the auth repository, which supplies the
 * token, and converts the answer into a client record. Nothing is kept between calls, so there is
 * no required order and every result reflects the answer just received. Exceptions from the
 * request or the conversion pass straight to the caller.
 */
#include "data/repository/billing_repository.h"

#include "common/async/scoped_request.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/auth_repository.h"

namespace tovrin {

// Each request is scoped: the wrapper may call it again after a refresh, when this repository may
// be gone.

ScopedTask<MobilePaidPlansData> BillingRepositoryImpl::getPaidPlansDataScoped() {
  auto call = scopedRequest(lifetime_, [this](QString token) { return api_.getPaidPlansData(std::move(token)); });
  const auto data = co_await auth_.withAuthorizedRequest(call);
  co_return MobilePaidPlansData::fromApi(data);
}

// Conversion happens after the service has answered, so a BillingFormatException for a bad link
// means the checkout request itself had already succeeded.
ScopedTask<MobileCheckoutSession> BillingRepositoryImpl::createCheckoutScoped(QString planId) {
  kelvo::CheckoutSessionRequest request;
  request.planId = std::move(planId);
  request.isTest = false;
  // The request is captured by value and passed on without being moved from, so a repeated call
  // sends the same plan.
  auto call = scopedRequest(
      lifetime_, [this, request](QString token) { return api_.createCheckoutSession(request, std::move(token)); });
  const auto data = co_await auth_.withAuthorizedRequest(call);
  co_return MobileCheckoutSession::fromApi(data);
}

ScopedTask<QString> BillingRepositoryImpl::getCheckoutStatusScoped(QString checkoutToken) {
  auto call = scopedRequest(
      lifetime_, [this, checkoutToken](QString token) { return api_.checkoutStatus(checkoutToken, std::move(token)); });
  const auto data = co_await auth_.withAuthorizedRequest(call);
  // The status is passed on untouched, without trimming or a change of case, so callers compare it
  // exactly as the service wrote it.
  co_return data.status;
}

ScopedTask<MobileSubscriptionHistory> BillingRepositoryImpl::getHistoryScoped() {
  auto call = scopedRequest(lifetime_, [this](QString token) { return api_.getSubscriptionHistory(std::move(token)); });
  const auto data = co_await auth_.withAuthorizedRequest(call);
  co_return MobileSubscriptionHistory::fromApi(data);
}

ScopedTask<std::optional<MobilePaidSubscription>> BillingRepositoryImpl::cancelAutoRenewScoped(QString subscriptionId) {
  auto call = scopedRequest(lifetime_, [this, subscriptionId](QString token) {
    return api_.cancelAutoRenew(subscriptionId, std::move(token));
  });
  const auto data = co_await auth_.withAuthorizedRequest(call);
  // The service answers with a whole history. Its conversion drops a current subscription that is
  // not "active", and this is what makes the result none.
  co_return MobileSubscriptionHistory::fromApi(data).currentSubscription;
}

ScopedTask<std::optional<MobilePaidSubscription>> BillingRepositoryImpl::enableAutoRenewScoped(QString subscriptionId) {
  auto call = scopedRequest(lifetime_, [this, subscriptionId](QString token) {
    return api_.enableAutoRenew(subscriptionId, std::move(token));
  });
  const auto data = co_await auth_.withAuthorizedRequest(call);
  // The same filter as in cancelAutoRenewScoped applies, so none does not mean that the request
  // failed; failures are thrown.
  co_return MobileSubscriptionHistory::fromApi(data).currentSubscription;
}

ScopedTask<MobileReactivateSession> BillingRepositoryImpl::reactivateScoped(QString subscriptionId) {
  auto call = scopedRequest(
      lifetime_, [this, subscriptionId](QString token) { return api_.reactivate(subscriptionId, std::move(token)); });
  const auto data = co_await auth_.withAuthorizedRequest(call);
  // Callers should look at hasSavedMethod before expecting a checkout link, since the link is
  // optional and copied as received.
  co_return MobileReactivateSession::fromApi(data);
}

}  // namespace tovrin
