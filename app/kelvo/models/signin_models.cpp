/*
 * Turns sign-in requests into JSON bodies and reads the JSON answers into value types, for the
 * e-mail code, social and Telegram flows. Request types build a fresh object, put the device
 * values flat into it and leave out optionals that hold nothing. The answers that carry tokens
 * share readTokens, and sessionCredentials then hands those values on. Some members are only
 * checked for their type and not stored. Nothing here keeps state between calls.
 */
#include "kelvo/models/signin_models.h"

#include "common/text/text.h"

namespace tovrin::kelvo {
namespace {

// Strict optional text, trimmed; an empty result stays empty.
std::optional<QString> trimmedOptText(const Json& j, std::string_view key) {
  auto v = read::strictOptionalText(j, key);
  if (v) *v = text::trim(*v);
  return v;
}

// Checks that every key holds text (or nothing); the values are not kept.
void dropTexts(const Json& j, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) (void)read::strictOptionalText(j, key);
}

// A member that is read only when it is an object.
const Json* objectIfPresent(const Json& j, std::string_view key) {
  // A missing member and one of another type, such as an "error" that is a string, both give
  // nullptr, so callers treat the block as absent.
  const Json* v = read::at(j, key);
  return (v && v->is_object()) ? v : nullptr;
}

// Without a value the key is left out rather than written as null; a value that is empty text is
// still written as "".
void putIf(Json& o, const char* key, const std::optional<QString>& v) {
  if (v) o[key] = v->toStdString();
}

}  // namespace

// Writes into the caller's own object, not into a nested "device" member, so a body must not use
// these six names for anything else.
void DeviceBlock::writeTo(Json& out) const {
  out["uid"] = uid.toStdString();
  out["platform"] = platform.toStdString();
  out["model"] = model.toStdString();
  out["os_version"] = osVersion.toStdString();
  out["app_version"] = appVersion.toStdString();
  out["form_factor"] = formFactor.toStdString();
}

Json EmailAuthCodeRequest::toJson() const {
  Json o = Json::object();
  o["email"] = email.toStdString();
  return o;
}

EmailAuthCodeData EmailAuthCodeData::fromJson(const Json& j) {
  // The braces fill the struct in declaration order, so reordering its fields means reordering
  // these reads. Without "resend_after_seconds" the wait is 0.
  return {read::strictTextOr(j, "challenge_id", {}), read::strictOptionalText(j, "expires_at"),
          read::strictOptionalNumber(j, "resend_after_seconds").value_or(0)};
}

Json EmailAuthVerifyRequest::toJson() const {
  Json o = Json::object();
  o["challenge_id"] = challengeId.toStdString();
  o["code"] = code.toStdString();
  device.writeTo(o);
  return o;
}

EmailAuthVerifyAccount EmailAuthVerifyAccount::fromJson(const Json& j) {
  // These three are checked but have no field; only the display name and its prompt flag are kept.
  dropTexts(j, {"id", "status", "auth_provider"});
  return {read::strictOptionalText(j, "display_name"), read::strictFlagOr(j, "display_name_prompt_required", false)};
}

// The flag affects "token" and "token_type" only. With trimming, a token of nothing but blanks
// ends up empty, just like a missing one, so callers test for empty text.
void SignInTokens::readTokens(const Json& j, bool trimToken) {
  if (trimToken) {
    token = trimmedOptText(j, "token").value_or(QString());
    (void)trimmedOptText(j, "token_type");
  } else {
    token = read::strictTextOr(j, "token", {});
    (void)read::strictOptionalText(j, "token_type");
  }
  sessionId = mobileSessionString(j, "session_id");
  tokenExpiresAt = mobileSessionString(j, "token_expires_at");
  refreshToken = mobileSessionString(j, "refresh_token");
  refreshTokenExpiresAt = mobileSessionString(j, "refresh_token_expires_at");
  vpnExtensionToken = mobileSessionString(j, "vpn_extension_token");
}

// A new token member has to be added here, in readTokens and in toString; leaving it out here
// loses it between the answer and the session.
MobileSessionCredentials SignInTokens::sessionCredentials() const {
  MobileSessionCredentials c;
  c.token = token;
  c.sessionId = sessionId;
  c.tokenExpiresAt = tokenExpiresAt;
  c.refreshToken = refreshToken;
  c.refreshTokenExpiresAt = refreshTokenExpiresAt;
  c.vpnExtensionToken = vpnExtensionToken;
  return c;
}

// The three token values go through masked() and the session id and times through field(); a new
// secret belongs with the masked ones.
QString SignInTokens::toString(const char* name) const {
  return RecordText(name)
      .masked("token", token)
      .field("sessionId", sessionId)
      .field("tokenExpiresAt", tokenExpiresAt)
      .masked("refreshToken", refreshToken)
      .field("refreshTokenExpiresAt", refreshTokenExpiresAt)
      .masked("vpnExtensionToken", vpnExtensionToken)
      .str();
}

EmailAuthVerifyResponse EmailAuthVerifyResponse::fromJson(const Json& j) {
  EmailAuthVerifyResponse r;
  r.readTokens(j, false);
  // Without an "account" object the field stays empty, which differs from an account that is
  // present but has no display name.
  if (const Json* a = read::optionalObject(j, "account")) r.account = EmailAuthVerifyAccount::fromJson(*a);
  return r;
}

SocialAuthResponse SocialAuthResponse::fromJson(const Json& j) {
  SocialAuthResponse r;
  r.readTokens(j, false);
  // The social answer has no account field, so even "display_name" is only checked here.
  if (const Json* a = read::optionalObject(j, "account")) dropTexts(*a, {"id", "status", "display_name", "auth_provider"});
  return r;
}

namespace {
// Both social requests send the same body apart from the name of the token key. The token is
// written even when empty, the display name only when set.
Json socialBody(const char* tokenKey, const QString& token, const DeviceBlock& device,
                const std::optional<QString>& displayName) {
  Json o = Json::object();
  o[tokenKey] = token.toStdString();
  device.writeTo(o);
  putIf(o, "display_name", displayName);
  return o;
}
}  // namespace

Json SocialAuthRequest::toJson() const { return socialBody("firebase_id_token", firebaseIdToken, device, displayName); }

Json GoogleTokenAuthRequest::toJson() const { return socialBody("google_id_token", googleIdToken, device, displayName); }

Json TelegramAuthSessionRequest::toJson() const {
  Json o = Json::object();
  // Only the intent is certain to be sent; the device values are separate optionals here, so a
  // DeviceBlock, which writes all its keys, would not fit.
  o["intent"] = intent.toStdString();
  putIf(o, "uid", uid);
  putIf(o, "platform", platform);
  putIf(o, "model", model);
  putIf(o, "os_version", osVersion);
  putIf(o, "app_version", appVersion);
  putIf(o, "firebase_uid", firebaseUid);
  return o;
}

TelegramAuthSessionData TelegramAuthSessionData::fromJson(const Json& j) {
  TelegramAuthSessionData d;
  // For id and status, missing and blank both become empty text. The optionals below stay
  // distinct: a blank "auth_url" gives a set but empty value, so has_value() alone does not prove
  // there is a link.
  d.id = trimmedOptText(j, "id").value_or(QString());
  d.status = trimmedOptText(j, "status").value_or(QString());
  d.authUrl = trimmedOptText(j, "auth_url");
  d.clientToken = trimmedOptText(j, "client_token");
  d.expiresAt = trimmedOptText(j, "expires_at");
  if (const Json* e = objectIfPresent(j, "error")) {
    d.error = TelegramAuthSessionError{read::strictOptionalText(*e, "code"), read::strictOptionalText(*e, "message")};
  }
  if (const Json* t = objectIfPresent(j, "telegram")) {
    d.telegram = TelegramAuthSessionTelegramUser{read::strictOptionalText(*t, "name"),
                                                 read::strictOptionalText(*t, "username"),
                                                 read::strictOptionalText(*t, "photo_url")};
  }
  return d;
}

// Leaves out error, telegram and answeredAt; the link and the client token are masked.
QString TelegramAuthSessionData::toString() const {
  return RecordText("TelegramAuthSessionData")
      .field("id", id)
      .field("status", status)
      .masked("authUrl", authUrl)
      .masked("clientToken", clientToken)
      .field("expiresAt", expiresAt)
      .str();
}

Json TelegramAuthWidgetResolveRequest::toJson() const {
  Json o = Json::object();
  o["tg_auth_result"] = tgAuthResult.toStdString();
  putIf(o, "client_token", clientToken);
  return o;
}

Json TelegramAuthClientTokenRequest::toJson() const {
  Json o = Json::object();
  o["client_token"] = clientToken.toStdString();
  return o;
}

TelegramAuthCompleteData TelegramAuthCompleteData::fromJson(const Json& j) {
  TelegramAuthCompleteData d;
  d.readTokens(j, true);
  // Both blocks are only checked, and only when they are objects; any other type is passed over
  // without a check.
  if (const Json* a = objectIfPresent(j, "account")) {
    dropTexts(*a, {"id", "status", "display_name", "auth_provider", "telegram_username"});
  }
  if (const Json* dev = objectIfPresent(j, "device")) dropTexts(*dev, {"id", "uid", "platform"});
  return d;
}

}  // namespace tovrin::kelvo
