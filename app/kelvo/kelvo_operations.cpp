/*
 * Maps each backend operation to one function that builds a request, sends it through the client
 * and turns the answer into a typed result. Small helpers do the shared work: request, withBody
 * and authorized build up the options, and declared, handBuilt, telegramSessionAnswer and
 * ignoringAnswer send them, differing in what they make of a missing body. Operations that need
 * the status, the headers or a tolerant reading call send themselves. Tokens come in as arguments
 * and are not kept here, but servers leaves its mirror keys on the client, and the auto-renew
 * changes issue a second request.
 */
#include "kelvo/kelvo_operations.h"

#include "kelvo/transport/api_path.h"

namespace tovrin::kelvo::api {
namespace {

// Starts with method and path only. The path is relative to the base URL that the client put into
// the pipeline's defaults.
RequestOptions request(const char* method, QString path) {
  RequestOptions r;
  r.method = method;
  r.path = std::move(path);
  return r;
}

// Keeps the body in two forms, the serialized bytes and the JSON value.
RequestOptions withBody(RequestOptions r, Json body) {
  // The bytes have to be made first, since the value is moved away two lines further down.
  r.body = json::dumpBytes(body);
  r.headers.set("Content-Type", "application/json");
  r.data = std::move(body);
  return r;
}

// Takes and returns the options by value, so it can be wrapped around request or withBody in one
// expression.
RequestOptions authorized(RequestOptions r, const QString& accessToken) {
  r.headers.set("Authorization", KelvoClient::bearer(accessToken).toUtf8());
  return r;
}

// Bearer only when a non-empty token is given.
RequestOptions authorizedIfAny(RequestOptions r, const std::optional<QString>& accessToken) {
  if (accessToken && !accessToken->isEmpty()) return authorized(std::move(r), *accessToken);
  return r;
}

// Ids and tokens that become part of a path go through here before they are joined to it. Fixed
// path parts are written out directly.
QString segment(const QString& parameter) { return encodePathSegment(parameter); }

// Carries no HTTP status, although an answer did arrive. The message is read as Latin-1, so
// literals passed here should stay within ASCII.
KelvoException emptyResponse(const char* message) {
  return KelvoException(QStringLiteral("EMPTY_RESPONSE"), QString::fromLatin1(message));
}

// Declared operations: an empty success body of an operation with a result is a format error.
QCoro::Task<Json> declared(Client client, RequestOptions r) {
  // No cancellation token is passed, so the default one applies. The same holds for the other
  // sending helpers.
  auto body = co_await client->sendForObject(std::move(r));
  if (!body) throw FormatError("Empty response body");
  co_return std::move(*body);
}

// Hand-built operations check for a body themselves.
QCoro::Task<Json> handBuilt(Client client, RequestOptions r, const char* emptyMessage) {
  // Sends exactly as declared does. The difference lies in the error for a missing body: a
  // KelvoException with code EMPTY_RESPONSE and the given message, where declared throws a
  // FormatError.
  auto body = co_await client->sendForObject(std::move(r));
  if (!body) throw emptyResponse(emptyMessage);
  co_return std::move(*body);
}

// A Telegram sign-in session answer, with the service's clock at the time it answered: the
// session's expiry only means something against that clock. Without a body: the hand-built
// operations' `emptyMessage`, the declared ones' format error.
QCoro::Task<TelegramAuthSessionData> telegramSessionAnswer(Client client, RequestOptions r,
                                                           const char* emptyMessage = nullptr) {
  // Set by hand because this goes through send, not sendForObject, which would return the body
  // alone and lose the Date header needed below.
  r.expectsObject = true;
  ApiResponse response = co_await client->send(std::move(r));
  const auto* body = std::get_if<Json>(&response.data);
  // A null message selects the FormatError, so passing or omitting it decides which kind of
  // failure the caller sees.
  if (!body) {
    if (emptyMessage) throw emptyResponse(emptyMessage);
    throw FormatError("Empty response body");
  }
  TelegramAuthSessionData data = TelegramAuthSessionEnvelope::fromJson(*body).data;
  // An answer without a Date header leaves answeredAt as fromJson set it, so readers must be ready
  // for a session without a server time.
  if (const auto date = response.headers.value("Date")) data.answeredAt = parseHttpDate(*date);
  co_return data;
}

// The answer's JSON object, or an empty object for any other body (none, text, another shape):
// for operations whose answer is optional.
const Json& objectOf(const ApiResponse& response) {
  // Static, so the returned reference stays valid when there is no object to point to. Otherwise
  // the result refers into the response, which the caller has to keep alive while using it.
  static const Json empty = Json::object();
  const auto* body = std::get_if<Json>(&response.data);
  return body && body->is_object() ? *body : empty;
}

// Operations whose answer is ignored.
QCoro::Task<void> ignoringAnswer(Client client, RequestOptions r) { co_await client->send(std::move(r)); }

}  // namespace

// Fetches the bootstrap document, conditionally when an etag is given. The etag in the result is
// meant to be handed back on the next call: after a 200 it comes from the answer, after a 304 it
// is the one that was sent.
QCoro::Task<BootstrapFetchResult> fetchBootstrap(Client client, std::optional<QString> etag) {
  auto r = request("GET", QStringLiteral("/bootstrap"));
  const bool sendsEtag = etag && !etag->isEmpty();
  if (sendsEtag) r.headers.set("If-None-Match", etag->toUtf8());
  // A 304 has to count as a valid status, because the branch below reads it from the response and
  // not from a failure.
  r.validateStatus = [](int status) { return status == 200 || status == 304; };
  ApiResponse response = co_await client->send(std::move(r));
  BootstrapFetchResult result;
  if (response.statusCode == 304) {
    result.notModified = true;
    // A 304 to a request that sent no etag leaves the result without one, as there is nothing to
    // repeat.
    if (sendsEtag) result.etag = etag;
    co_return result;
  }
  // The document may arrive as JSON or as text, and both are moved out of the response. With
  // neither, the data keeps its default value.
  if (auto* j = std::get_if<Json>(&response.data)) {
    result.data = std::move(*j);
  } else if (auto* t = std::get_if<QString>(&response.data)) {
    result.data = std::move(*t);
  }
  if (auto value = response.headers.value("etag")) result.etag = QString::fromUtf8(*value);
  co_return result;
}

// The platform value is percent-encoded, so "a&b" is sent as platform=a%26b and cannot start a
// second parameter. A given but empty platform still sends "platform=", whereas none sends no
// query.
QCoro::Task<RemoteConfigData> config(Client client, std::optional<QString> platform) {
  auto r = request("GET", QStringLiteral("/config"));
  if (platform) r.query = QStringLiteral("platform=") + QString::fromUtf8(QUrl::toPercentEncoding(*platform));
  co_return RemoteConfigEnvelope::fromJson(co_await declared(client, std::move(r))).data;
}

// Sent without a bearer token, as this call is one of those that obtain credentials.
QCoro::Task<DeviceLoginResponse> loginDevice(Client client, DeviceLoginRequest req) {
  auto r = withBody(request("POST", QStringLiteral("/auth/device/login")), req.toJson());
  co_return DeviceLoginEnvelope::fromJson(co_await declared(client, std::move(r))).data;
}

// The idempotency key comes from the caller, so a repeated attempt at the same refresh can carry
// the same key. The refresh token travels in the body and no bearer token is set.
QCoro::Task<MobileSessionCredentials> refreshSession(Client client, QString idempotencyKey, QString refreshToken) {
  auto r = withBody(request("POST", QStringLiteral("/auth/session/refresh")),
                    MobileSessionRefreshRequest{refreshToken}.toJson());
  r.headers.set("Idempotency-Key", idempotencyKey.toUtf8());
  auto body = co_await handBuilt(client, std::move(r), "Empty response from mobile session refresh");
  auto credentials = MobileSessionEnvelope::fromJson(body).data;
  // An answer that parses but has an empty access token is turned into a failure here, so a caller
  // storing the result does not replace a working token with an empty one.
  if (credentials.token.isEmpty()) {
    throw KelvoException(QStringLiteral("INVALID_RESPONSE"),
                         QStringLiteral("Mobile session refresh did not return an access token"));
  }
  co_return credentials;
}

// The refresh token in the body names the session, so an empty access token is allowed: the
// request then goes out without an Authorization header.
QCoro::Task<void> logoutSession(Client client, QString accessToken, QString refreshToken,
                                std::optional<QString> scope) {
  auto r = authorizedIfAny(withBody(request("POST", QStringLiteral("/auth/session/logout")),
                                    MobileSessionLogoutRequest{refreshToken, scope}.toJson()),
                           accessToken);
  co_await ignoringAnswer(client, std::move(r));
}

// The answer is parsed and then dropped. Parsing still matters, because a missing body or one that
// LogoutEnvelope rejects fails the call, unlike in logoutSession, which ignores the answer.
QCoro::Task<void> logout(Client client, QString accessToken) {
  auto body = co_await declared(client, authorized(request("POST", QStringLiteral("/auth/logout")), accessToken));
  (void)LogoutEnvelope::fromJson(body);
}

QCoro::Task<MeProfile> me(Client client, QString accessToken) {
  auto body = co_await declared(client, authorized(request("GET", QStringLiteral("/me")), accessToken));
  co_return MeProfileEnvelope::fromJson(body).data;
}

// Returns the profile from the answer, so the caller need not call me again to see the stored
// state.
QCoro::Task<MeProfile> updateMe(Client client, QString accessToken, UpdateMeRequest req) {
  auto r = authorized(withBody(request("PATCH", QStringLiteral("/me")), req.toJson()), accessToken);
  co_return MeProfileEnvelope::fromJson(co_await declared(client, std::move(r))).data;
}

// A DELETE with a JSON body: the mode is fixed here and callers cannot choose another. Success
// means that the request did not fail, since the answer is not read.
QCoro::Task<void> deleteMe(Client client, QString accessToken) {
  Json body = Json::object();
  body["mode"] = "allow_reregistration";
  co_await ignoringAnswer(client, authorized(withBody(request("DELETE", QStringLiteral("/me")), body), accessToken));
}

// Unwraps two levels, the envelope's data and its items, and returns the list alone.
QCoro::Task<std::vector<MeDeviceItem>> meDevices(Client client, QString accessToken) {
  auto body = co_await handBuilt(client, authorized(request("GET", QStringLiteral("/me/devices")), accessToken),
                                 "Empty response from me devices");
  co_return MeDevicesEnvelope::fromJson(body).data.items;
}

// The device id is encoded as one path segment. Nothing checks it for being empty, so an empty id
// would leave the path ending in a slash.
QCoro::Task<void> deleteMeDevice(Client client, QString accessToken, QString deviceId) {
  co_await ignoringAnswer(
      client, authorized(request("DELETE", QStringLiteral("/me/devices/") + segment(deviceId)), accessToken));
}

// Creates a pairing without a bearer token and describes the device in the body.
// createMeDevicePairing is the counterpart for a signed-in user, and both read the same envelope.
QCoro::Task<DevicePairingCreateData> createDevicePairing(Client client, DevicePairingCreateRequest req) {
  auto r = withBody(request("POST", QStringLiteral("/auth/device/pairings")), req.toJson());
  auto body = co_await handBuilt(client, std::move(r), "Empty response from create device pairing");
  co_return DevicePairingCreateEnvelope::fromJson(body).data;
}

// Sends no body at all: the access token is the one thing that tells the backend whose pairing
// this is.
QCoro::Task<DevicePairingCreateData> createMeDevicePairing(Client client, QString accessToken) {
  auto r = authorized(request("POST", QStringLiteral("/me/devices/pairings")), accessToken);
  auto body = co_await handBuilt(client, std::move(r), "Empty response from device pairing creation");
  co_return DevicePairingCreateEnvelope::fromJson(body).data;
}

// The pairing token goes into a header, which keeps it out of the URL, and so no path encoding is
// needed.
QCoro::Task<DevicePairingStatusData> getDevicePairingStatus(Client client, QString pairingToken) {
  auto r = request("GET", QStringLiteral("/auth/device/pairings/status"));
  r.headers.set("X-Pairing-Token", pairingToken.toUtf8());
  auto body = co_await handBuilt(client, std::move(r), "Empty response from pairing status");
  co_return DevicePairingStatusEnvelope::fromJson(body).data;
}

// Approval reports nothing back beyond the absence of a failure. The variant by code below differs
// in its path and request type alone.
QCoro::Task<void> approveDevicePairing(Client client, QString accessToken, DevicePairingApproveRequest req) {
  co_await ignoringAnswer(client, authorized(withBody(request("POST", QStringLiteral("/me/devices/pairings/approve")),
                                                      req.toJson()),
                                             accessToken));
}

QCoro::Task<void> approveDevicePairingByCode(Client client, QString accessToken,
                                             DevicePairingApproveByCodeRequest req) {
  co_await ignoringAnswer(
      client, authorized(withBody(request("POST", QStringLiteral("/me/devices/pairings/approve-by-code")), req.toJson()),
                         accessToken));
}

// Tolerates an answer without usable data, where most operations here fail. For a text body,
// objectOf gives an empty object, no "data" is found in it, and the result is built from {}.
// Transport failures are still thrown.
QCoro::Task<DevicePairingMatchData> matchDevicePairingFingerprint(Client client, DevicePairingMatchRequest req) {
  auto r = withBody(request("POST", QStringLiteral("/auth/device/pairings/match")), req.toJson());
  const ApiResponse response = co_await client->send(std::move(r));
  // This points into the response or into the static empty object, so the response stays in a
  // local variable until the result is built.
  const Json* data = json::find(objectOf(response), "data");
  co_return DevicePairingMatchData::fromJson((data && data->is_object()) ? *data : Json::object());
}

// Works with or without a signed-in user: an absent or empty token sends no Authorization header.
// The answer has the same envelope as loginDevice, so both ways of signing in a device give the
// same result type.
QCoro::Task<DeviceLoginResponse> pairDevice(Client client, DevicePairingAuthRequest req,
                                            std::optional<QString> accessToken) {
  auto r = authorizedIfAny(withBody(request("POST", QStringLiteral("/auth/device/pair")), req.toJson()), accessToken);
  auto body = co_await handBuilt(client, std::move(r), "Empty response from device pairing auth");
  co_return DeviceLoginEnvelope::fromJson(body).data;
}

// Shares its result type with socialLoginWithGoogleToken, which differs in endpoint and request. A
// caller can treat both results alike.
QCoro::Task<SocialAuthResponse> socialLogin(Client client, SocialAuthRequest req) {
  auto body = co_await handBuilt(client, withBody(request("POST", QStringLiteral("/auth/social")), req.toJson()),
                                 "Empty response from social login");
  co_return SocialAuthEnvelope::fromJson(body).data;
}

QCoro::Task<SocialAuthResponse> socialLoginWithGoogleToken(Client client, GoogleTokenAuthRequest req) {
  auto body = co_await handBuilt(client, withBody(request("POST", QStringLiteral("/auth/social/google")), req.toJson()),
                                 "Empty response from Google token login");
  co_return SocialAuthEnvelope::fromJson(body).data;
}

// First of two steps: this asks for the code, and verifyEmailCode then sends it in for checking.
// Neither carries a bearer token.
QCoro::Task<EmailAuthCodeData> requestEmailCode(Client client, EmailAuthCodeRequest req) {
  auto body = co_await handBuilt(client, withBody(request("POST", QStringLiteral("/auth/email/code")), req.toJson()),
                                 "Empty response from email code request");
  co_return EmailAuthCodeEnvelope::fromJson(body).data;
}

QCoro::Task<EmailAuthVerifyResponse> verifyEmailCode(Client client, EmailAuthVerifyRequest req) {
  auto body = co_await handBuilt(client, withBody(request("POST", QStringLiteral("/auth/email/verify")), req.toJson()),
                                 "Empty response from email code verification");
  co_return EmailAuthVerifyEnvelope::fromJson(body).data;
}

// Not a coroutine itself: it hands on the task of telegramSessionAnswer. That works because client
// and options are moved into that coroutine's own parameters, and nothing in it refers back to
// this function's locals.
QCoro::Task<TelegramAuthSessionData> createGuestTelegramSession(Client client, TelegramAuthSessionRequest req) {
  auto r = withBody(request("POST", QStringLiteral("/auth/telegram/guest-sessions")), req.toJson());
  return telegramSessionAnswer(std::move(client), std::move(r), "Empty response from Telegram guest session");
}

// The client token travels in a header and the session id in the path. A guest has no access
// token, so no Authorization header is set.
QCoro::Task<TelegramAuthSessionData> guestTelegramSession(Client client, QString sessionId, QString clientToken) {
  auto r = request("GET", QStringLiteral("/auth/telegram/guest-sessions/") + segment(sessionId));
  r.headers.set("X-Telegram-Client-Token", clientToken.toUtf8());
  return telegramSessionAnswer(std::move(client), std::move(r), "Empty response from Telegram guest session");
}

// Answers with the session, like guestTelegramSession, so it also records the server's time along
// with the data.
QCoro::Task<TelegramAuthSessionData> resolveGuestTelegramWidgetSession(Client client, QString sessionId,
                                                                       TelegramAuthWidgetResolveRequest req) {
  auto r = withBody(
      request("POST", QStringLiteral("/auth/telegram/guest-sessions/") + segment(sessionId) +
                          QStringLiteral("/resolve-widget")),
      req.toJson());
  return telegramSessionAnswer(std::move(client), std::move(r), "Empty response from Telegram guest widget resolution");
}

// Here the client token is sent in the body, not in the header that guestTelegramSession uses. The
// answer is a completion and not a session, so it goes through handBuilt and no Date header is
// read.
QCoro::Task<TelegramAuthCompleteData> completeGuestTelegramSession(Client client, QString sessionId,
                                                                   QString clientToken) {
  auto r = withBody(request("POST", QStringLiteral("/auth/telegram/guest-sessions/") + segment(sessionId) +
                                        QStringLiteral("/complete")),
                    TelegramAuthClientTokenRequest{clientToken}.toJson());
  auto body = co_await handBuilt(client, std::move(r), "Empty response from Telegram guest session completion");
  co_return TelegramAuthCompleteEnvelope::fromJson(body).data;
}

// Passes no message, so an empty body ends in a FormatError. The guest version and the widget
// resolution below throw a KelvoException in that case.
QCoro::Task<TelegramAuthSessionData> telegramSession(Client client, QString accessToken, QString sessionId) {
  auto r = authorized(request("GET", QStringLiteral("/auth/telegram/sessions/") + segment(sessionId)), accessToken);
  return telegramSessionAnswer(std::move(client), std::move(r));
}

// The signed-in form of resolveGuestTelegramWidgetSession: same request type, but under the
// sessions path and with a bearer token.
QCoro::Task<TelegramAuthSessionData> resolveTelegramWidgetSession(Client client, QString accessToken,
                                                                  QString sessionId,
                                                                  TelegramAuthWidgetResolveRequest req) {
  auto r = authorized(withBody(request("POST", QStringLiteral("/auth/telegram/sessions/") + segment(sessionId) +
                                                   QStringLiteral("/resolve-widget")),
                               req.toJson()),
                      accessToken);
  return telegramSessionAnswer(std::move(client), std::move(r), "Empty response from Telegram widget resolution");
}

// Needs no client token and no body, since the bearer token stands in for the one that the guest
// version sends. An empty answer is a FormatError here.
QCoro::Task<TelegramAuthCompleteData> completeTelegramSession(Client client, QString accessToken, QString sessionId) {
  auto r = authorized(request("POST", QStringLiteral("/auth/telegram/sessions/") + segment(sessionId) +
                                          QStringLiteral("/complete")),
                      accessToken);
  co_return TelegramAuthCompleteEnvelope::fromJson(co_await declared(client, std::move(r))).data;
}

// Besides returning the servers it replaces the client's mirror keys, so calling it changes state
// that other users of the same client can read through mirrorKeys.
QCoro::Task<std::vector<ManagedServer>> servers(Client client, QString accessToken) {
  auto body = co_await declared(client, authorized(request("GET", QStringLiteral("/servers")), accessToken));
  auto data = ManagedServersEnvelope::fromJson(body).data;
  // Runs after the answer has been parsed, so a failed call leaves the earlier keys in place. The
  // map is replaced as a whole: keys missing from the new answer are gone afterwards.
  client->replaceMirrorKeys(std::move(data.mirrorKeys));
  // The explicit move is needed because a member of a local object is not moved from by itself on
  // return.
  co_return std::move(data.servers);
}

QCoro::Task<OptimalServerSummary> optimalServer(Client client, QString accessToken) {
  auto body = co_await declared(client, authorized(request("GET", QStringLiteral("/servers/optimal")), accessToken));
  co_return OptimalServerEnvelope::fromJson(body).data;
}

// The flag is looked up at the top level of the answer, not under "data" as in
// matchDevicePairingFingerprint. An answer that is not an object is not an error: the lookup then
// runs on an empty object.
QCoro::Task<bool> sendReachabilityRun(Client client, QString accessToken, Json run) {
  auto r = authorized(withBody(request("POST", QStringLiteral("/me/reachability-probes")), std::move(run)),
                      accessToken);
  const ApiResponse response = co_await client->send(std::move(r));
  co_return read::trueOnly(json::find(objectOf(response), "accepted"));
}

// Reads the current access state. The plans, the history and the checkout have their own calls
// further down.
QCoro::Task<SubscriptionData> access(Client client, QString accessToken) {
  auto body = co_await declared(client, authorized(request("GET", QStringLiteral("/me/access")), accessToken));
  co_return SubscriptionEnvelope::fromJson(body).data;
}

// The redemption's own result is returned. Access is not fetched again here, in contrast to the
// auto-renew changes, which read the history after the change.
QCoro::Task<PromoRedeemData> redeemPromo(Client client, QString accessToken, PromoRedeemRequest req) {
  auto r = authorized(withBody(request("POST", QStringLiteral("/me/access/redeem-promo")), req.toJson()), accessToken);
  co_return PromoRedeemEnvelope::fromJson(co_await declared(client, std::move(r))).data;
}

QCoro::Task<std::vector<PromoRedemptionItem>> accessPromoRedemptions(Client client, QString accessToken) {
  auto r = authorized(request("GET", QStringLiteral("/me/access/promo-redemptions")), accessToken);
  co_return PromoRedemptionsEnvelope::fromJson(co_await declared(client, std::move(r))).data.items;
}

QCoro::Task<PaidPlansData> paidPlansData(Client client, QString accessToken) {
  auto r = authorized(request("GET", QStringLiteral("/me/subscriptions/plans")), accessToken);
  co_return PaidPlansEnvelope::fromJson(co_await declared(client, std::move(r))).data;
}

// Also serves as the second half of changeAutoRenew, so a change to its result affects
// cancelAutoRenew and enableAutoRenew too.
QCoro::Task<SubscriptionHistoryData> subscriptionHistory(Client client, QString accessToken) {
  auto r = authorized(request("GET", QStringLiteral("/me/subscriptions/history")), accessToken);
  co_return SubscriptionHistoryEnvelope::fromJson(co_await declared(client, std::move(r))).data;
}

// Opens a checkout. Its progress is asked for separately through checkoutStatus, which identifies
// the checkout by a token in the path.
QCoro::Task<CheckoutSessionData> createCheckoutSession(Client client, QString accessToken,
                                                       CheckoutSessionRequest req) {
  auto r =
      authorized(withBody(request("POST", QStringLiteral("/me/subscriptions/checkout")), req.toJson()), accessToken);
  co_return CheckoutSessionEnvelope::fromJson(co_await declared(client, std::move(r))).data;
}

// A single query, not a loop: a caller waiting for a checkout to finish has to repeat it.
QCoro::Task<CheckoutStatusData> checkoutStatus(Client client, QString accessToken, QString checkoutToken) {
  auto r = authorized(request("GET", QStringLiteral("/me/subscriptions/checkout/") + segment(checkoutToken) +
                                         QStringLiteral("/status")),
                      accessToken);
  co_return CheckoutStatusEnvelope::fromJson(co_await declared(client, std::move(r))).data;
}

// Sends an empty POST: the subscription is named by the path alone. The answer is required and
// parsed, unlike that of the auto-renew changes.
QCoro::Task<ReactivateResponse> reactivate(Client client, QString accessToken, QString subscriptionId) {
  auto r = authorized(request("POST", QStringLiteral("/me/subscriptions/") + segment(subscriptionId) +
                                          QStringLiteral("/reactivate")),
                      accessToken);
  co_return ReactivateEnvelope::fromJson(co_await declared(client, std::move(r))).data;
}

namespace {
// Makes two requests in a row: the change, whose answer is ignored, and then a fresh read of the
// history, which becomes the result. If the change fails, the history is not read. If only the
// read fails, the caller gets an exception although the change has gone through, so an exception
// does not prove that nothing changed.
QCoro::Task<SubscriptionHistoryData> changeAutoRenew(Client client, QString accessToken, QString subscriptionId,
                                                     const char* action) {
  auto r = authorized(
      request("POST", QStringLiteral("/me/subscriptions/") + segment(subscriptionId) + u'/' + QLatin1String(action)),
      accessToken);
  // The client is copied here, not moved, because the next line still needs it. Awaiting the
  // change before asking for the history makes the history reflect it.
  co_await ignoringAnswer(client, std::move(r));
  co_return co_await subscriptionHistory(client, accessToken);
}
}  // namespace

// Differs from enableAutoRenew in the last path part alone. For the id 42 the request goes to
// /me/subscriptions/42/cancel-auto-renew. The action is appended without encoding, so it has to be
// a literal that is fit for a URL.
QCoro::Task<SubscriptionHistoryData> cancelAutoRenew(Client client, QString accessToken, QString subscriptionId) {
  co_return co_await changeAutoRenew(std::move(client), std::move(accessToken), std::move(subscriptionId),
                                     "cancel-auto-renew");
}

QCoro::Task<SubscriptionHistoryData> enableAutoRenew(Client client, QString accessToken, QString subscriptionId) {
  co_return co_await changeAutoRenew(std::move(client), std::move(accessToken), std::move(subscriptionId),
                                     "enable-auto-renew");
}

// An empty answer is reported as EMPTY_RESPONSE, not as a missing referral.
QCoro::Task<ReferralData> getReferral(Client client, QString accessToken) {
  auto body = co_await handBuilt(client, authorized(request("GET", QStringLiteral("/me/referral")), accessToken),
                                 "Empty response from referral");
  co_return ReferralEnvelope::fromJson(body).data;
}

// The body is built by hand with the code as its one field, and the code is sent as given, without
// trimming or a check for emptiness.
QCoro::Task<ReferralApplyData> applyReferral(Client client, QString accessToken, QString code) {
  Json payload = Json::object();
  payload["code"] = code.toStdString();
  auto r = authorized(withBody(request("POST", QStringLiteral("/me/referral/apply")), payload), accessToken);
  auto body = co_await handBuilt(client, std::move(r), "Empty response from apply referral");
  co_return ReferralApplyEnvelope::fromJson(body).data;
}

// Stricter than matchDevicePairingFingerprint: an answer without a body is thrown as
// EMPTY_RESPONSE and does not become a default result.
QCoro::Task<ReferralMatchData> matchReferralFingerprint(Client client, ReferralMatchRequest req) {
  auto r = withBody(request("POST", QStringLiteral("/auth/referral/match")), req.toJson());
  auto body = co_await handBuilt(client, std::move(r), "Empty response from referral match");
  co_return ReferralMatchEnvelope::fromJson(body).data;
}

QCoro::Task<Json> uploadDiagnosticReport(Client client, QString accessToken, Json payload) {
  // Read before the payload is moved into the request below, after which the id could no longer be
  // looked up in it.
  const auto reportId = json::stringAt(payload, "client_report_id");
  auto r = authorized(withBody(request("POST", QStringLiteral("/me/diagnostic-reports")), std::move(payload)),
                      accessToken);
  // A blank key would make every report without an id the same report.
  if (reportId && !reportId->trimmed().isEmpty()) r.headers.set("Idempotency-Key", reportId->toUtf8());
  const ApiResponse response = co_await client->send(std::move(r));
  const Json* data = json::find(objectOf(response), "data");
  // The report counts as delivered only when the answer has an object under "data" with a readable
  // "report_id". For {"data": {}} the call fails with INVALID_RESPONSE even though the HTTP status
  // was a success, so a caller does not drop a report that was never acknowledged.
  if (!data || !data->is_object() || !json::stringAt(*data, "report_id")) {
    throw KelvoException(QStringLiteral("INVALID_RESPONSE"), QStringLiteral("Invalid diagnostic acknowledgement"));
  }
  // Copies the object out, since data points into the response, which ends with this coroutine.
  co_return *data;
}

}  // namespace tovrin::kelvo::api
