/*
 * Writes the pairing request bodies and reads the pairing answers. Requests put in the object just
 * the keys their operation sends. Answers go through the strict reading rules, where a value of
 * the wrong type fails the whole answer, or through mobileSessionString for session members. A
 * status answer is first read into a struct, and sessionCredentials then copies its session
 * members into the sign-in type.
 */
#include "kelvo/models/pairing_models.h"

namespace tovrin::kelvo {

Json DevicePairingCreateRequest::toJson() const {
  Json o = Json::object();
  device.writeTo(o);
  return o;
}

DevicePairingCreateData DevicePairingCreateData::fromJson(const Json& j) {
  // The braces fill the members in declaration order, so swapping token and qrPayload in the
  // struct would compile and exchange the two. A missing or null "token" or "qr_payload" reads as
  // empty text, not as an error.
  return {read::strictTextOr(j, "token", {}), read::strictTextOr(j, "qr_payload", {}),
          read::strictOptionalText(j, "short_code"), read::strictOptionalText(j, "expires_at"),
          read::strictOptionalText(j, "link_url")};
}

QString DevicePairingCreateData::toString() const {
  return RecordText("DevicePairingCreateData")
      .masked("token", token)
      .masked("qrPayload", qrPayload)
      .masked("shortCode", shortCode)
      .field("expiresAt", expiresAt)
      .masked("linkUrl", linkUrl)
      .str();
}

DevicePairingStatusData DevicePairingStatusData::fromJson(const Json& j) {
  DevicePairingStatusData d;
  d.status = read::strictTextOr(j, "status", QStringLiteral("pending"));
  d.token = mobileSessionString(j, "auth_token");
  // "token" is looked at only when "auth_token" gave nothing, so with both present "auth_token"
  // wins.
  if (!d.token) d.token = mobileSessionString(j, "token");
  d.sessionId = mobileSessionString(j, "session_id");
  d.tokenExpiresAt = mobileSessionString(j, "token_expires_at");
  d.refreshToken = mobileSessionString(j, "refresh_token");
  d.refreshTokenExpiresAt = mobileSessionString(j, "refresh_token_expires_at");
  d.vpnExtensionToken = mobileSessionString(j, "vpn_extension_token");
  return d;
}

std::optional<MobileSessionCredentials> DevicePairingStatusData::sessionCredentials() const {
  // The session-text rule has already trimmed the token.
  if (!token || token->isEmpty()) return std::nullopt;
  // The status is not checked here; that is left to the caller.
  MobileSessionCredentials c;
  c.token = *token;
  c.sessionId = sessionId;
  c.tokenExpiresAt = tokenExpiresAt;
  c.refreshToken = refreshToken;
  c.refreshTokenExpiresAt = refreshTokenExpiresAt;
  c.vpnExtensionToken = vpnExtensionToken;
  return c;
}

QString DevicePairingStatusData::toString() const {
  return RecordText("DevicePairingStatusData")
      .field("status", status)
      .masked("token", token)
      .field("sessionId", sessionId)
      .masked("refreshToken", refreshToken)
      .str();
}

Json DevicePairingApproveRequest::toJson() const {
  Json o = Json::object();
  o["pairing_token"] = pairingToken.toStdString();
  return o;
}

Json DevicePairingApproveByCodeRequest::toJson() const {
  Json o = Json::object();
  o["short_code"] = shortCode.toStdString();
  return o;
}

Json DevicePairingMatchRequest::toJson() const {
  Json o = Json::object();
  o["screen_width"] = screenWidth;
  o["screen_height"] = screenHeight;
  o["language"] = language.toStdString();
  // An unset platform leaves the key out of the body instead of sending null.
  if (platform) o["platform"] = platform->toStdString();
  return o;
}

// "expires_at" is read and dropped, yet reading it keeps the type check: a value that is not text
// still fails the answer.
DevicePairingMatchData DevicePairingMatchData::fromJson(const Json& j) {
  DevicePairingMatchData d;
  d.status = read::strictTextOr(j, "status", QStringLiteral("not_found"));
  d.pairingToken = read::strictOptionalText(j, "pairing_token");
  (void)read::strictOptionalText(j, "expires_at");
  return d;
}

Json DevicePairingAuthRequest::toJson() const {
  Json o = Json::object();
  o["pairing_token"] = pairingToken.toStdString();
  device.writeTo(o);
  return o;
}

}  // namespace tovrin::kelvo
