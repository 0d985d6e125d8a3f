#pragma once

#include "kelvo/kelvo_client.h"
#include "kelvo/models/access_models.h"
#include "kelvo/models/billing_models.h"
#include "kelvo/models/pairing_models.h"
#include "kelvo/models/promo_models.h"
#include "kelvo/models/remote_config.h"
#include "kelvo/models/server_models.h"

#include <memory>
#include <variant>

// Every backend operation of the API client. Each takes the client it runs on (kept alive for the
// call), sends through its pipeline (failover, interceptors) and reads the answer into its record.
// Transport failures arrive as KelvoException; an unreadable success answer as FormatError.
namespace tovrin::kelvo::api {

using Client = std::shared_ptr<KelvoClient>;

struct BootstrapFetchResult {
  // The 200 answer's body as received (parsed JSON or text); absent on 304.
  std::variant<NoBody, Json, QString> data;
  std::optional<QString> etag;
  bool notModified = false;
};

// Bootstrap and configuration.
QCoro::Task<BootstrapFetchResult> fetchBootstrap(Client client, std::optional<QString> etag);
QCoro::Task<RemoteConfigData> config(Client client, std::optional<QString> platform);

// Session.
QCoro::Task<DeviceLoginResponse> loginDevice(Client client, DeviceLoginRequest request);
QCoro::Task<MobileSessionCredentials> refreshSession(Client client, QString idempotencyKey, QString refreshToken);
QCoro::Task<void> logoutSession(Client client, QString accessToken, QString refreshToken,
                                std::optional<QString> scope);
QCoro::Task<void> logout(Client client, QString accessToken);

// Account and devices.
QCoro::Task<MeProfile> me(Client client, QString accessToken);
QCoro::Task<MeProfile> updateMe(Client client, QString accessToken, UpdateMeRequest request);
QCoro::Task<void> deleteMe(Client client, QString accessToken);
QCoro::Task<std::vector<MeDeviceItem>> meDevices(Client client, QString accessToken);
QCoro::Task<void> deleteMeDevice(Client client, QString accessToken, QString deviceId);

// Device pairing.
QCoro::Task<DevicePairingCreateData> createDevicePairing(Client client, DevicePairingCreateRequest request);
QCoro::Task<DevicePairingCreateData> createMeDevicePairing(Client client, QString accessToken);
QCoro::Task<DevicePairingStatusData> getDevicePairingStatus(Client client, QString pairingToken);
QCoro::Task<void> approveDevicePairing(Client client, QString accessToken, DevicePairingApproveRequest request);
QCoro::Task<void> approveDevicePairingByCode(Client client, QString accessToken,
                                             DevicePairingApproveByCodeRequest request);
QCoro::Task<DevicePairingMatchData> matchDevicePairingFingerprint(Client client, DevicePairingMatchRequest request);
QCoro::Task<DeviceLoginResponse> pairDevice(Client client, DevicePairingAuthRequest request,
                                            std::optional<QString> accessToken);

// Sign-in.
QCoro::Task<SocialAuthResponse> socialLogin(Client client, SocialAuthRequest request);
QCoro::Task<SocialAuthResponse> socialLoginWithGoogleToken(Client client, GoogleTokenAuthRequest request);
QCoro::Task<EmailAuthCodeData> requestEmailCode(Client client, EmailAuthCodeRequest request);
QCoro::Task<EmailAuthVerifyResponse> verifyEmailCode(Client client, EmailAuthVerifyRequest request);
QCoro::Task<TelegramAuthSessionData> createGuestTelegramSession(Client client, TelegramAuthSessionRequest request);
QCoro::Task<TelegramAuthSessionData> guestTelegramSession(Client client, QString sessionId, QString clientToken);
QCoro::Task<TelegramAuthSessionData> resolveGuestTelegramWidgetSession(Client client, QString sessionId,
                                                                       TelegramAuthWidgetResolveRequest request);
QCoro::Task<TelegramAuthCompleteData> completeGuestTelegramSession(Client client, QString sessionId,
                                                                   QString clientToken);
QCoro::Task<TelegramAuthSessionData> telegramSession(Client client, QString accessToken, QString sessionId);
QCoro::Task<TelegramAuthSessionData> resolveTelegramWidgetSession(Client client, QString accessToken,
                                                                  QString sessionId,
                                                                  TelegramAuthWidgetResolveRequest request);
QCoro::Task<TelegramAuthCompleteData> completeTelegramSession(Client client, QString accessToken, QString sessionId);

// Servers. `servers` replaces the client's mirror keys with the answer's before returning.
QCoro::Task<std::vector<ManagedServer>> servers(Client client, QString accessToken);
QCoro::Task<OptimalServerSummary> optimalServer(Client client, QString accessToken);
QCoro::Task<bool> sendReachabilityRun(Client client, QString accessToken, Json run);

// Access, plans and subscriptions.
QCoro::Task<SubscriptionData> access(Client client, QString accessToken);
QCoro::Task<PromoRedeemData> redeemPromo(Client client, QString accessToken, PromoRedeemRequest request);
QCoro::Task<std::vector<PromoRedemptionItem>> accessPromoRedemptions(Client client, QString accessToken);
QCoro::Task<PaidPlansData> paidPlansData(Client client, QString accessToken);
QCoro::Task<SubscriptionHistoryData> subscriptionHistory(Client client, QString accessToken);
QCoro::Task<CheckoutSessionData> createCheckoutSession(Client client, QString accessToken,
                                                       CheckoutSessionRequest request);
QCoro::Task<CheckoutStatusData> checkoutStatus(Client client, QString accessToken, QString checkoutToken);
QCoro::Task<ReactivateResponse> reactivate(Client client, QString accessToken, QString subscriptionId);
// Both read the history after their own request; a failure of that read is the operation's
// failure even though the change was made on the server, so callers reload after an error.
QCoro::Task<SubscriptionHistoryData> cancelAutoRenew(Client client, QString accessToken, QString subscriptionId);
QCoro::Task<SubscriptionHistoryData> enableAutoRenew(Client client, QString accessToken, QString subscriptionId);

// Referral.
QCoro::Task<ReferralData> getReferral(Client client, QString accessToken);
QCoro::Task<ReferralApplyData> applyReferral(Client client, QString accessToken, QString code);
QCoro::Task<ReferralMatchData> matchReferralFingerprint(Client client, ReferralMatchRequest request);

// Diagnostics: the answer's "data" object, which must hold a text "report_id".
QCoro::Task<Json> uploadDiagnosticReport(Client client, QString accessToken, Json payload);

}  // namespace tovrin::kelvo::api
