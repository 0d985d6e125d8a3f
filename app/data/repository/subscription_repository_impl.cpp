#include "data/repository/subscription_repository_impl.h"

#include <exception>
#include <memory>

#include "common/async/scoped_request.h"
#include "common/logging/app_logger.h"
#include "data/remote/mobile_api_client.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/auth_repository.h"
#include "data/repository/token_storage.h"

namespace tovrin {

namespace {

// A redeem spends the code on the service: the wrapper's retry after a 401 must not send it a
// second time, so a repeated call gives the first failure back.
class OneShotRedeem {
 public:
  OneShotRedeem(MobileApiClient& api, QString code, std::optional<QString> displayName)
      : api_(api), code_(std::move(code)), displayName_(std::move(displayName)) {}

  QCoro::Task<kelvo::PromoRedeemData> run(QString accessToken) {
    if (sent_) std::rethrow_exception(firstError_);
    sent_ = true;
    try {
      co_return co_await api_.redeemPromo(code_, displayName_, std::move(accessToken));
    } catch (...) {
      firstError_ = std::current_exception();
    }
    std::rethrow_exception(firstError_);
  }

 private:
  MobileApiClient& api_;
  QString code_;
  std::optional<QString> displayName_;
  bool sent_ = false;
  std::exception_ptr firstError_;
};

}  // namespace

ScopedTask<Json> SubscriptionRepositoryImpl::readCacheOwner() {
  const auto accountId = co_await storage_.readAccountId();
  const auto deviceUid = co_await storage_.readDeviceUid();
  const auto session = co_await storage_.readAuthSession();
  Json owner = Json::object();
  owner["_cache_account_id"] = textOrNull(accountId);
  owner["_cache_device_uid"] = textOrNull(deviceUid);
  owner["_cache_session_id"] = session ? textOrNull(session->sessionId) : Json(nullptr);
  owner["_cache_session_epoch"] = session ? Json(session->epoch) : Json(nullptr);
  co_return owner;
}

ScopedTask<MobileAccess> SubscriptionRepositoryImpl::fetchAndCache(QString accessToken) {
  const std::uint64_t read = ++reads_;
  Json ownerBefore = co_await readCacheOwner();
  const auto data = co_await api_.getAccess(std::move(accessToken));
  MobileAccess access = MobileAccess::fromApi(data);
  co_await cacheAccess(access, std::move(ownerBefore));
  // Cleared only as the record goes to its reader: a profile opened meanwhile still finds the
  // mark, while its opener's record is the old one.
  if (read > outdatedSince_) outdatedSince_ = 0;
  co_return access;
}

QCoro::Task<MobileAccess> SubscriptionRepositoryImpl::refreshAccess() {
  // The session layer may call the request again (after a refresh) once this repository is gone.
  return auth_.withAuthorizedRequest(
      scopedRequest(lifetime_, [this](QString token) { return fetchAndCache(std::move(token)); }));
}

ScopedTask<void> SubscriptionRepositoryImpl::cacheAccess(MobileAccess access, Json ownerBefore) {
  try {
    const Json ownerNow = co_await readCacheOwner();
    if (json::dump(ownerNow) != json::dump(ownerBefore)) {
      AppLogger::info("Access not cached: the account or session changed during the request");
      co_return;
    }
    const std::int64_t nowMs = clock_.now().millis();
    Json payload = access.toJson();
    payload["_cache_verified_ms"] = nowMs;
    for (auto it = ownerBefore.begin(); it != ownerBefore.end(); ++it) payload[it.key()] = it.value();
    co_await storage_.writeAccessCacheJson(QString::fromStdString(json::dump(payload)));
    co_await storage_.writeAccessCacheUpdatedAtMs(nowMs);
  } catch (const std::exception& e) {
    AppLogger::warning("Access cache write failed", {{"error_type", typeid(e).name()}});
  }
}

ScopedTask<std::optional<MobileAccess>> SubscriptionRepositoryImpl::readCachedAccess() {
  bool unreadable = false;
  try {
    const auto text = co_await storage_.readAccessCacheJson();
    if (!text || text->isEmpty()) co_return std::nullopt;
    const Json decoded = json::parse(text->toUtf8());
    co_return MobileAccess::fromJson(decoded);
  } catch (const std::exception&) {
    unreadable = true;
  }
  if (unreadable) {
    AppLogger::warning("Access cache unreadable; cleared");
    co_await clearAccessCacheSafely();
  }
  co_return std::nullopt;
}

ScopedTask<void> SubscriptionRepositoryImpl::clearAccessCacheSafely() {
  try {
    co_await storage_.clearAccessCache();
  } catch (const std::exception&) {
  }
}

ScopedTask<PromoApplyResult> SubscriptionRepositoryImpl::redeemAndRefresh(QString code,
                                                                        std::optional<QString> displayName) {
  auto redeem = std::make_shared<OneShotRedeem>(api_, std::move(code), std::move(displayName));
  auto redeemRequest = [redeem](QString token) { return redeem->run(std::move(token)); };
  const kelvo::PromoRedeemData answer = co_await auth_.withAuthorizedRequest(redeemRequest);
  PromoApplyResult result;
  result.extraDays = answer.extraDays;
  // The code is spent once the service took it: a failed read of the new access must not make
  // it look rejected, or the user would try a code that is already used.
  try {
    result.access = co_await refreshAccess();
  } catch (const MobileApiException& error) {
    AppLogger::warning("Access not read after a promo code", {{"code", error.code().toStdString()}});
    markAccessOutdated();
  }
  co_return result;
}

ScopedTask<std::vector<MobilePromoRedemption>> SubscriptionRepositoryImpl::readPromoRedemptions() {
  auto call =
      scopedRequest(lifetime_, [this](QString token) { return api_.getAccessPromoRedemptions(std::move(token)); });
  const auto items = co_await auth_.withAuthorizedRequest(call);
  std::vector<MobilePromoRedemption> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(MobilePromoRedemption::fromApi(item));
  co_return out;
}

}  // namespace tovrin
