/*
 * Turns backend operations into awaitable calls whose failures reach the application in one form.
 * A method calls the matching api function on the shared KelvoClient and hands the resulting task,
 * with a label for the log, to gateway, which awaits it and either returns its value or converts,
 * records and throws its failure. The methods keep nothing between calls, so this code needs no
 * order among them. Many api functions take the access token right after the client while the
 * methods here take it last; the neighbouring arguments are often QString too, so a swapped pair
 * still compiles.
 */
#include "data/remote/mobile_api_client.h"

#include "common/async/errors.h"
#include "common/logging/app_logger.h"

namespace tovrin {
namespace {

using namespace kelvo;

// How a method reports failures.
enum class Logging {
  // KelvoException: warning, then MobileApiException; anything else: error record, then unchanged.
  all,
  // The warning only; other failures pass unrecorded.
  apiErrorsOnly,
  // No records at all; the caller records the outcome itself.
  none,
};

// The status stays empty when the KelvoException has none, so a later test such as statusCode() ==
// 401 is false instead of matching a made-up number.
MobileApiException toMobileException(const KelvoException& e) {
  return MobileApiException(e.code(), e.message(), e.statusCode());
}

// Records the code and the status but leaves the message out of the log.
void logKelvoException(const KelvoException& e, const char* operation) {
  Json context = Json::object();
  context["operation"] = operation;
  context["code"] = e.code().toStdString();
  // Both branches are spelled as Json because the conditional operator needs one common type. A
  // missing status is logged as null, not as 0.
  context["status_code"] = e.statusCode() ? Json(*e.statusCode()) : Json(nullptr);
  AppLogger::warning("Mobile API error response", context);
}

// Awaits the call inside the try, so a failure carried by the task is thrown here and sorted by
// the catch clauses. A KelvoException with status 503 under Logging::all gives one warning and a
// MobileApiException with 503; under Logging::none the same exception comes without a record. The
// operation text is read after the wait, so it must outlive the call, as string literals do.
template <class T>
QCoro::Task<T> gateway(QCoro::Task<T> call, const char* operation, Logging logging = Logging::all) {
  // An optional because MobileApiException has no default constructor; it carries the converted
  // failure out of the catch clause.
  std::optional<MobileApiException> converted;
  try {
    co_return co_await std::move(call);
  } catch (const KelvoException& e) {
    if (logging != Logging::none) logKelvoException(e, operation);
    converted = toMobileException(e);
  } catch (const CancelledException&) {
    // The client or its transport went during the request: nobody is told of a failure.
    throw;
  } catch (...) {
    // A cancellation is taken by the clause above; without that clause it would be recorded here
    // as an error.
    if (logging == Logging::all) {
      Json context = Json::object();
      context["operation"] = operation;
      AppLogger::error("Unexpected mobile API failure", LogError(std::current_exception()), context);
    }
    // A bare throw passes on the original exception object with its full type, so callers can
    // still catch it by that type.
    throw;
  }
  // Reached only through the KelvoException clause, since the other paths have returned or thrown;
  // converted therefore holds a value.
  throw *converted;
}

}  // namespace

// The client must not be null, as the body dereferences it at once. It is read through client_
// because the parameter has already been moved from.
MobileApiClient::MobileApiClient(std::shared_ptr<KelvoClient> client) : client_(std::move(client)) {
  Json context = Json::object();
  context["base_url"] = client_->baseUrl().toStdString();
  context["is_dev"] = false;
  AppLogger::info("Mobile API client initialized", context);
}

// Like the methods below, this is a plain function and not a coroutine: the api call is made
// before it returns, and the task that comes back is the one from gateway.
QCoro::Task<DeviceLoginResponse> MobileApiClient::loginDevice(DeviceLoginRequest request) {
  return gateway(api::loginDevice(client_, std::move(request)), "loginDevice");
}

// Both arguments are QString, the key first. AuthRepositoryImpl stores the key before it calls, so
// a repeated attempt sends the same one.
QCoro::Task<MobileSessionCredentials> MobileApiClient::refreshSession(QString idempotencyKey, QString refreshToken) {
  return gateway(api::refreshSession(client_, std::move(idempotencyKey), std::move(refreshToken)), "refreshSession");
}

// The form for a session that has a refresh token. AuthRepositoryImpl passes the scope "session"
// when it drops credentials it could not keep; without a scope the empty optional is handed on as
// it is.
QCoro::Task<void> MobileApiClient::logoutSession(QString accessToken, QString refreshToken,
                                                 std::optional<QString> scope) {
  return gateway(api::logoutSession(client_, std::move(accessToken), std::move(refreshToken), std::move(scope)),
                 "logoutSession");
}

// The form for credentials without a refresh token, which logoutSession requires.
QCoro::Task<void> MobileApiClient::logout(QString accessToken) {
  return gateway(api::logout(client_, std::move(accessToken)), "logout");
}

QCoro::Task<MeProfile> MobileApiClient::me(QString accessToken) {
  return gateway(api::me(client_, std::move(accessToken)), "me");
}

// An absent name stays an empty optional in the request, distinct from an empty string.
QCoro::Task<MeProfile> MobileApiClient::updateMe(std::optional<QString> displayName, QString accessToken) {
  UpdateMeRequest request;
  request.displayName = std::move(displayName);
  return gateway(api::updateMe(client_, std::move(accessToken), std::move(request)), "updateMe");
}

// The log label follows this method, not the api function deleteMe.
QCoro::Task<void> MobileApiClient::deleteAccount(QString accessToken) {
  return gateway(api::deleteMe(client_, std::move(accessToken)), "deleteAccount");
}

// Logged as "meDevices", without the "get" of the method name; a log search needs that label.
QCoro::Task<std::vector<MeDeviceItem>> MobileApiClient::getMeDevices(QString accessToken) {
  return gateway(api::meDevices(client_, std::move(accessToken)), "meDevices");
}

// The two strings change places on the way: the device id comes first here, the access token first
// in the api call.
QCoro::Task<void> MobileApiClient::deleteMeDevice(QString deviceId, QString accessToken) {
  return gateway(api::deleteMeDevice(client_, std::move(accessToken), std::move(deviceId)), "deleteMeDevice");
}

// Takes no access token, so it can be called before there is a session; createMeDevicePairing
// gives the same result type for a signed-in account.
QCoro::Task<DevicePairingCreateData> MobileApiClient::createDevicePairingUnauthenticated(
    DevicePairingCreateRequest request) {
  return gateway(api::createDevicePairing(client_, std::move(request)), "createDevicePairing");
}

QCoro::Task<DevicePairingCreateData> MobileApiClient::createMeDevicePairing(QString accessToken) {
  return gateway(api::createMeDevicePairing(client_, std::move(accessToken)), "createMeDevicePairing");
}

QCoro::Task<DevicePairingStatusData> MobileApiClient::getDevicePairingStatus(QString pairingToken) {
  return gateway(api::getDevicePairingStatus(client_, std::move(pairingToken)), "getDevicePairingStatus");
}

// The braces build the request argument from the pairing token alone; the access token stays
// outside them as an argument of its own.
QCoro::Task<void> MobileApiClient::approveDevicePairing(QString pairingToken, QString accessToken) {
  return gateway(api::approveDevicePairing(client_, std::move(accessToken), {std::move(pairingToken)}),
                 "approveDevicePairing");
}

// Same shape as approveDevicePairing, but the braces hold the short code. Both are QString, so the
// compiler does not notice a pairing token passed here.
QCoro::Task<void> MobileApiClient::approveDevicePairingByCode(QString shortCode, QString accessToken) {
  return gateway(api::approveDevicePairingByCode(client_, std::move(accessToken), {std::move(shortCode)}),
                 "approveDevicePairingByCode");
}

// With apiErrorsOnly a refusal, say status 404, is logged and thrown as MobileApiException, while
// an unreadable answer reaches the caller without a record.
QCoro::Task<DevicePairingMatchData> MobileApiClient::matchDevicePairingFingerprint(DevicePairingMatchRequest request) {
  return gateway(api::matchDevicePairingFingerprint(client_, std::move(request)), "matchDevicePairingFingerprint",
                 Logging::apiErrorsOnly);
}

// The token may be absent, and it keeps its last place in the api call, unlike in most
// account-bound calls here.
QCoro::Task<DeviceLoginResponse> MobileApiClient::pairDevice(DevicePairingAuthRequest request,
                                                             std::optional<QString> accessToken) {
  return gateway(api::pairDevice(client_, std::move(request), std::move(accessToken)), "pairDevice");
}

QCoro::Task<SocialAuthResponse> MobileApiClient::socialLogin(SocialAuthRequest request) {
  return gateway(api::socialLogin(client_, std::move(request)), "socialLogin");
}

QCoro::Task<SocialAuthResponse> MobileApiClient::socialLoginWithGoogleToken(GoogleTokenAuthRequest request) {
  return gateway(api::socialLoginWithGoogleToken(client_, std::move(request)), "socialLoginWithGoogleToken");
}

QCoro::Task<EmailAuthCodeData> MobileApiClient::requestEmailCode(EmailAuthCodeRequest request) {
  return gateway(api::requestEmailCode(client_, std::move(request)), "requestEmailCode");
}

QCoro::Task<EmailAuthVerifyResponse> MobileApiClient::verifyEmailCode(EmailAuthVerifyRequest request) {
  return gateway(api::verifyEmailCode(client_, std::move(request)), "verifyEmailCode");
}

QCoro::Task<TelegramAuthSessionData> MobileApiClient::createGuestTelegramSession(TelegramAuthSessionRequest request) {
  return gateway(api::createGuestTelegramSession(client_, std::move(request)), "createGuestTelegramSession");
}

// The client token stands where the account-bound form has an access token. The order is turned
// round for the api function, which wants the session id first.
QCoro::Task<TelegramAuthSessionData> MobileApiClient::getGuestTelegramSession(QString clientToken, QString sessionId) {
  return gateway(api::guestTelegramSession(client_, std::move(sessionId), std::move(clientToken)),
                 "getGuestTelegramSession");
}

// Takes no client token, unlike the reading and the completion of a guest session; only the
// session id and the request go along.
QCoro::Task<TelegramAuthSessionData> MobileApiClient::resolveGuestTelegramWidgetSession(
    TelegramAuthWidgetResolveRequest request, QString sessionId) {
  return gateway(api::resolveGuestTelegramWidgetSession(client_, std::move(sessionId), std::move(request)),
                 "resolveGuestTelegramWidgetSession");
}

QCoro::Task<TelegramAuthCompleteData> MobileApiClient::completeGuestTelegramSession(QString clientToken,
                                                                                   QString sessionId) {
  return gateway(api::completeGuestTelegramSession(client_, std::move(sessionId), std::move(clientToken)),
                 "completeGuestTelegramSession");
}

// In the account-bound forms the access token goes before the session id, whereas the guest forms
// pass the client token after it.
QCoro::Task<TelegramAuthSessionData> MobileApiClient::getTelegramSession(QString sessionId, QString accessToken) {
  return gateway(api::telegramSession(client_, std::move(accessToken), std::move(sessionId)), "getTelegramSession");
}

QCoro::Task<TelegramAuthSessionData> MobileApiClient::resolveTelegramWidgetSession(
    TelegramAuthWidgetResolveRequest request, QString sessionId, QString accessToken) {
  return gateway(
      api::resolveTelegramWidgetSession(client_, std::move(accessToken), std::move(sessionId), std::move(request)),
      "resolveTelegramWidgetSession");
}

QCoro::Task<TelegramAuthCompleteData> MobileApiClient::completeTelegramSession(QString sessionId, QString accessToken) {
  return gateway(api::completeTelegramSession(client_, std::move(accessToken), std::move(sessionId)),
                 "completeTelegramSession");
}

QCoro::Task<std::vector<ManagedServer>> MobileApiClient::getServers(QString accessToken) {
  return gateway(api::servers(client_, std::move(accessToken)), "servers");
}

QCoro::Task<OptimalServerSummary> MobileApiClient::getOptimalServer(QString accessToken) {
  return gateway(api::optimalServer(client_, std::move(accessToken)), "optimalServer");
}

// Recorded as "reachability_run", not under the method name, and only for a KelvoException; other
// failures are left to the caller.
QCoro::Task<bool> MobileApiClient::sendReachabilityRun(Json run, QString accessToken) {
  return gateway(api::sendReachabilityRun(client_, std::move(accessToken), std::move(run)), "reachability_run",
                 Logging::apiErrorsOnly);
}

QCoro::Task<SubscriptionData> MobileApiClient::getAccess(QString accessToken) {
  return gateway(api::access(client_, std::move(accessToken)), "access");
}

// The code and the optional name travel inside the request, so only the token remains as a
// separate string in the api call.
QCoro::Task<PromoRedeemData> MobileApiClient::redeemPromo(QString code, std::optional<QString> displayName,
                                                          QString accessToken) {
  PromoRedeemRequest request;
  request.code = std::move(code);
  request.displayName = std::move(displayName);
  return gateway(api::redeemPromo(client_, std::move(accessToken), std::move(request)), "redeemPromo");
}

QCoro::Task<std::vector<PromoRedemptionItem>> MobileApiClient::getAccessPromoRedemptions(QString accessToken) {
  return gateway(api::accessPromoRedemptions(client_, std::move(accessToken)), "accessPromoRedemptions");
}

// The log label is "paidPlans", shorter than both the method and the api function.
QCoro::Task<PaidPlansData> MobileApiClient::getPaidPlansData(QString accessToken) {
  return gateway(api::paidPlansData(client_, std::move(accessToken)), "paidPlans");
}

QCoro::Task<SubscriptionHistoryData> MobileApiClient::getSubscriptionHistory(QString accessToken) {
  return gateway(api::subscriptionHistory(client_, std::move(accessToken)), "subscriptionHistory");
}

QCoro::Task<CheckoutSessionData> MobileApiClient::createCheckoutSession(CheckoutSessionRequest request,
                                                                        QString accessToken) {
  return gateway(api::createCheckoutSession(client_, std::move(accessToken), std::move(request)),
                 "createCheckoutSession");
}

QCoro::Task<CheckoutStatusData> MobileApiClient::checkoutStatus(QString checkoutToken, QString accessToken) {
  return gateway(api::checkoutStatus(client_, std::move(accessToken), std::move(checkoutToken)), "checkoutStatus");
}

QCoro::Task<ReactivateResponse> MobileApiClient::reactivate(QString subscriptionId, QString accessToken) {
  return gateway(api::reactivate(client_, std::move(accessToken), std::move(subscriptionId)), "reactivate");
}

// An exception does not prove that nothing changed: if the change is accepted and the history read
// then gives 500, the caller sees only a MobileApiException with 500.
QCoro::Task<SubscriptionHistoryData> MobileApiClient::cancelAutoRenew(QString subscriptionId, QString accessToken) {
  return gateway(api::cancelAutoRenew(client_, std::move(accessToken), std::move(subscriptionId)), "cancelAutoRenew");
}

QCoro::Task<SubscriptionHistoryData> MobileApiClient::enableAutoRenew(QString subscriptionId, QString accessToken) {
  return gateway(api::enableAutoRenew(client_, std::move(accessToken), std::move(subscriptionId)), "enableAutoRenew");
}

QCoro::Task<ReferralData> MobileApiClient::getReferral(QString accessToken) {
  return gateway(api::getReferral(client_, std::move(accessToken)), "getReferral");
}

// The lambda holds its own shared_ptr, so the returned function keeps the KelvoClient alive and
// stays usable after this object is gone. Capturing this would tie it to the object's life.
std::function<QCoro::Task<ReferralData>(QString)> MobileApiClient::getReferralFunction() {
  return [client = client_](QString accessToken) {
    return gateway(api::getReferral(client, std::move(accessToken)), "getReferral");
  };
}

// Here the token comes first and the code second, the reverse of redeemPromo; both are QString.
QCoro::Task<ReferralApplyData> MobileApiClient::applyReferral(QString accessToken, QString code) {
  return gateway(api::applyReferral(client_, std::move(accessToken), std::move(code)), "applyReferral");
}

// Uses the default logging, so unexpected failures are recorded as errors here, unlike in
// matchDevicePairingFingerprint.
QCoro::Task<ReferralMatchData> MobileApiClient::matchReferralFingerprint(ReferralMatchRequest request) {
  return gateway(api::matchReferralFingerprint(client_, std::move(request)), "matchReferralFingerprint");
}

// Logging::none silences the records only; a KelvoException is still converted, so callers catch
// MobileApiException as elsewhere.
QCoro::Task<Json> MobileApiClient::uploadDiagnosticReport(Json payload, QString accessToken) {
  return gateway(api::uploadDiagnosticReport(client_, std::move(accessToken), std::move(payload)), "uploadDiagnosticReport",
                 Logging::none);
}

}  // namespace tovrin
