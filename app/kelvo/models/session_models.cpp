/*
 * Reads and writes the session token bundle, builds the refresh and logout bodies and reads the
 * device list. The bundle is filled in two ways: from JSON by the session-text rule, or copied
 * unchanged from a DeviceLoginResponse.
 */
#include "kelvo/models/session_models.h"

namespace tovrin::kelvo {

std::optional<QString> mobileSessionString(const Json& object, std::string_view key) {
  return read::sessionText(read::at(object, key));
}

MobileSessionCredentials MobileSessionCredentials::fromJson(const Json& j) {
  MobileSessionCredentials c;
  // A blank "token" reads as absent, so {"token": " ", "access_token": "abc"} gives "abc".
  c.token = mobileSessionString(j, "token").value_or(mobileSessionString(j, "access_token").value_or(QString()));
  c.sessionId = mobileSessionString(j, "session_id");
  c.tokenExpiresAt = mobileSessionString(j, "token_expires_at");
  c.refreshToken = mobileSessionString(j, "refresh_token");
  c.refreshTokenExpiresAt = mobileSessionString(j, "refresh_token_expires_at");
  c.vpnExtensionToken = mobileSessionString(j, "vpn_extension_token");
  return c;
}

Json MobileSessionCredentials::toJson() const {
  Json o = Json::object();
  o["token"] = token.toStdString();
  // Tests presence, not content: an empty text that is present is still written, and an absent one
  // leaves no key rather than a null.
  auto put = [&o](const char* key, const std::optional<QString>& v) {
    if (v) o[key] = v->toStdString();
  };
  put("session_id", sessionId);
  put("token_expires_at", tokenExpiresAt);
  put("refresh_token", refreshToken);
  put("refresh_token_expires_at", refreshTokenExpiresAt);
  put("vpn_extension_token", vpnExtensionToken);
  return o;
}

MobileSessionCredentials DeviceLoginResponse::sessionCredentials() const {
  MobileSessionCredentials c;
  c.token = token;
  // The copy skips the session-text rule, so an empty sessionId stays present; isRefreshCapable()
  // tests for that.
  c.sessionId = sessionId;
  c.tokenExpiresAt = tokenExpiresAt;
  c.refreshToken = refreshToken;
  c.refreshTokenExpiresAt = refreshTokenExpiresAt;
  c.vpnExtensionToken = vpnExtensionToken;
  return c;
}

Json MobileSessionRefreshRequest::toJson() const {
  Json o = Json::object();
  o["refresh_token"] = refreshToken.toStdString();
  return o;
}

Json MobileSessionLogoutRequest::toJson() const {
  Json o = Json::object();
  o["refresh_token"] = refreshToken.toStdString();
  if (scope) o["scope"] = scope->toStdString();
  return o;
}

MeDevicesData MeDevicesData::fromJson(const Json& j) {
  MeDevicesData d;
  const Json* items = read::at(j, "items");
  if (!items) return d;
  if (!items->is_array()) throw FormatError("Invalid value for 'items': expected list");
  for (const Json& e : *items) {
    // Skipped entries leave no gap, so positions can differ from the JSON list.
    if (e.is_object()) d.items.push_back(MeDeviceItem::fromJson(e));
  }
  return d;
}

}  // namespace tovrin::kelvo
