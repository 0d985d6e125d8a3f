#pragma once

#include "data/remote/mobile_api_exception.h"
#include "kelvo/kelvo_operations.h"

#include <functional>
#include <memory>

namespace tovrin {

// The application's one door to the backend: one method per operation in the application's own
// terms. A KelvoException becomes a MobileApiException (logged as a warning); any other failure,
// such as an unreadable answer, passes on unchanged (logged as an error). Holds no session state:
// authorised methods take the access token, which callers get from the authorised-request wrapper.
class MobileApiClient {
 public:
  explicit MobileApiClient(std::shared_ptr<kelvo::KelvoClient> client);

  // The client, so that the catalog sync can read its mirror keys right after getServers.
  kelvo::KelvoClient& client() { return *client_; }

  QCoro::Task<kelvo::DeviceLoginResponse> loginDevice(kelvo::DeviceLoginRequest request);
  QCoro::Task<kelvo::MobileSessionCredentials> refreshSession(QString idempotencyKey, QString refreshToken);
  QCoro::Task<void> logoutSession(QString accessToken, QString refreshToken, std::optional<QString> scope = {});
  QCoro::Task<void> logout(QString accessToken);

  QCoro::Task<kelvo::MeProfile> me(QString accessToken);
  QCoro::Task<kelvo::MeProfile> updateMe(std::optional<QString> displayName, QString accessToken);
  QCoro::Task<void> deleteAccount(QString accessToken);
  QCoro::Task<std::vector<kelvo::MeDeviceItem>> getMeDevices(QString accessToken);
  QCoro::Task<void> deleteMeDevice(QString deviceId, QString accessToken);

  QCoro::Task<kelvo::DevicePairingCreateData> createDevicePairingUnauthenticated(
      kelvo::DevicePairingCreateRequest request);
  QCoro::Task<kelvo::DevicePairingCreateData> createMeDevicePairing(QString accessToken);
  QCoro::Task<kelvo::DevicePairingStatusData> getDevicePairingStatus(QString pairingToken);
  QCoro::Task<void> approveDevicePairing(QString pairingToken, QString accessToken);
  QCoro::Task<void> approveDevicePairingByCode(QString shortCode, QString accessToken);
  QCoro::Task<kelvo::DevicePairingMatchData> matchDevicePairingFingerprint(kelvo::DevicePairingMatchRequest request);
  QCoro::Task<kelvo::DeviceLoginResponse> pairDevice(kelvo::DevicePairingAuthRequest request,
                                                     std::optional<QString> accessToken = {});

  QCoro::Task<kelvo::SocialAuthResponse> socialLogin(kelvo::SocialAuthRequest request);
  QCoro::Task<kelvo::SocialAuthResponse> socialLoginWithGoogleToken(kelvo::GoogleTokenAuthRequest request);
  QCoro::Task<kelvo::EmailAuthCodeData> requestEmailCode(kelvo::EmailAuthCodeRequest request);
  QCoro::Task<kelvo::EmailAuthVerifyResponse> verifyEmailCode(kelvo::EmailAuthVerifyRequest request);
  QCoro::Task<kelvo::TelegramAuthSessionData> createGuestTelegramSession(kelvo::TelegramAuthSessionRequest request);
  QCoro::Task<kelvo::TelegramAuthSessionData> getGuestTelegramSession(QString clientToken, QString sessionId);
  QCoro::Task<kelvo::TelegramAuthSessionData> resolveGuestTelegramWidgetSession(
      kelvo::TelegramAuthWidgetResolveRequest request, QString sessionId);
  QCoro::Task<kelvo::TelegramAuthCompleteData> completeGuestTelegramSession(QString clientToken, QString sessionId);
  QCoro::Task<kelvo::TelegramAuthSessionData> getTelegramSession(QString sessionId, QString accessToken);
  QCoro::Task<kelvo::TelegramAuthSessionData> resolveTelegramWidgetSession(kelvo::TelegramAuthWidgetResolveRequest request,
                                                                           QString sessionId, QString accessToken);
  QCoro::Task<kelvo::TelegramAuthCompleteData> completeTelegramSession(QString sessionId, QString accessToken);

  QCoro::Task<std::vector<kelvo::ManagedServer>> getServers(QString accessToken);
  QCoro::Task<kelvo::OptimalServerSummary> getOptimalServer(QString accessToken);
  QCoro::Task<bool> sendReachabilityRun(Json run, QString accessToken);

  QCoro::Task<kelvo::SubscriptionData> getAccess(QString accessToken);
  QCoro::Task<kelvo::PromoRedeemData> redeemPromo(QString code, std::optional<QString> displayName,
                                                  QString accessToken);
  QCoro::Task<std::vector<kelvo::PromoRedemptionItem>> getAccessPromoRedemptions(QString accessToken);
  QCoro::Task<kelvo::PaidPlansData> getPaidPlansData(QString accessToken);
  QCoro::Task<kelvo::SubscriptionHistoryData> getSubscriptionHistory(QString accessToken);
  QCoro::Task<kelvo::CheckoutSessionData> createCheckoutSession(kelvo::CheckoutSessionRequest request,
                                                                QString accessToken);
  QCoro::Task<kelvo::CheckoutStatusData> checkoutStatus(QString checkoutToken, QString accessToken);
  QCoro::Task<kelvo::ReactivateResponse> reactivate(QString subscriptionId, QString accessToken);
  // Fail when only the history read after the change failed; callers reload after an error.
  QCoro::Task<kelvo::SubscriptionHistoryData> cancelAutoRenew(QString subscriptionId, QString accessToken);
  QCoro::Task<kelvo::SubscriptionHistoryData> enableAutoRenew(QString subscriptionId, QString accessToken);

  QCoro::Task<kelvo::ReferralData> getReferral(QString accessToken);
  // getReferral as a value the authorised-request wrapper can call with a token.
  std::function<QCoro::Task<kelvo::ReferralData>(QString)> getReferralFunction();
  QCoro::Task<kelvo::ReferralApplyData> applyReferral(QString accessToken, QString code);
  QCoro::Task<kelvo::ReferralMatchData> matchReferralFingerprint(kelvo::ReferralMatchRequest request);

  QCoro::Task<Json> uploadDiagnosticReport(Json payload, QString accessToken);

 private:
  std::shared_ptr<kelvo::KelvoClient> client_;
};

}  // namespace tovrin
