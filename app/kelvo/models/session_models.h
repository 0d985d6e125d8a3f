/*
 * Holds the records for signing in, refreshing and ending a session, and for the account profile
 * and its devices. A DeviceLoginRequest describes the device, and the DeviceLoginResponse is
 * reduced to the token bundle by sessionCredentials(); MobileSessionEnvelope reads such a bundle
 * straight from JSON. The refresh and logout requests carry a refresh token back. Strictness
 * differs between records: the bundle treats blank text as absent, the sign-in answer keeps it,
 * and device items fall back to defaults.
 */
#pragma once

#include "kelvo/models/record.h"

namespace tovrin::kelvo {

// The token bundle every sign-in road ends in. The access token is never absent (empty instead);
// callers reject an empty one.
struct MobileSessionCredentials : Record<MobileSessionCredentials, "MobileSessionCredentials"> {
  QString token;
  // Useful for a refresh only together with the refresh token, see isRefreshCapable().
  std::optional<QString> sessionId;
  // Expiry times stay as the server's text; nothing here parses them or compares them with the
  // clock.
  std::optional<QString> tokenExpiresAt;
  std::optional<QString> refreshToken;
  std::optional<QString> refreshTokenExpiresAt;
  std::optional<QString> vpnExtensionToken;

  // The table knows only the key "token"; the fallback to "access_token" lives in fromJson. A new
  // member has to be added here and also in fromJson, toJson and
  // DeviceLoginResponse::sessionCredentials(), which list the members by hand.
  static constexpr auto fields() {
    using R = MobileSessionCredentials;
    return std::tuple{secret("token", "token", &R::token, rule::looseText),
                      field("session_id", "sessionId", &R::sessionId, rule::sessionText),
                      field("token_expires_at", "tokenExpiresAt", &R::tokenExpiresAt, rule::sessionText),
                      secret("refresh_token", "refreshToken", &R::refreshToken, rule::sessionText),
                      field("refresh_token_expires_at", "refreshTokenExpiresAt", &R::refreshTokenExpiresAt,
                            rule::sessionText),
                      secret("vpn_extension_token", "vpnExtensionToken", &R::vpnExtensionToken, rule::sessionText)};
  }
  // "token", else "access_token"; every member by the session-text rule.
  static MobileSessionCredentials fromJson(const Json& json);
  // "token" always, every other key only when present.
  Json toJson() const;
  // Both values must be present and non-empty. The test for empty is needed because a bundle
  // copied from a sign-in answer can hold empty text: session id "s1" with refresh token "" gives
  // false. Expiry is not looked at, so true does not mean that the refresh token is still valid.
  bool isRefreshCapable() const {
    return sessionId && !sessionId->isEmpty() && refreshToken && !refreshToken->isEmpty();
  }
  bool operator==(const MobileSessionCredentials&) const = default;
};

// Session text of one key: trimmed; empty, absent or not text gives absent.
std::optional<QString> mobileSessionString(const Json& object, std::string_view key);

// The device block every device-bound sign-in request carries.
struct DeviceLoginRequest : Record<DeviceLoginRequest, "DeviceLoginRequest"> {
  QString uid;
  // This and the form factor describe a Windows desktop unless the caller sets them, so a client
  // of another kind must overwrite both.
  QString platform = QStringLiteral("windows");
  QString formFactor = QStringLiteral("desktop");
  QString model;
  QString osVersion;
  QString appVersion;
  // This and the intent are the only members that can be absent; the others start as text and are
  // empty until the caller fills them.
  std::optional<QString> firebaseUid;
  std::optional<QString> intent;

  static constexpr auto fields() {
    using R = DeviceLoginRequest;
    return std::tuple{field("uid", "uid", &R::uid, rule::text), field("platform", "platform", &R::platform, rule::text),
                      field("form_factor", "formFactor", &R::formFactor, rule::text),
                      field("model", "model", &R::model, rule::text),
                      field("os_version", "osVersion", &R::osVersion, rule::text),
                      field("app_version", "appVersion", &R::appVersion, rule::text),
                      field("firebase_uid", "firebaseUid", &R::firebaseUid, rule::optText),
                      field("intent", "intent", &R::intent, rule::optText)};
  }
  bool operator==(const DeviceLoginRequest&) const = default;
};

// The account part of a sign-in answer. The status is plain text with no check against known
// values, so callers must cope with a word they do not know.
struct DeviceLoginAccount : Record<DeviceLoginAccount, "DeviceLoginAccount"> {
  QString id;
  QString status;
  static constexpr auto fields() {
    using R = DeviceLoginAccount;
    return std::tuple{field("id", "id", &R::id, rule::text), field("status", "status", &R::status, rule::text)};
  }
  bool operator==(const DeviceLoginAccount&) const = default;
};

// The server's view of the device that signed in, with the server's id next to the uid.
struct DeviceLoginDevice : Record<DeviceLoginDevice, "DeviceLoginDevice"> {
  QString id;
  QString uid;
  QString platform;
  // Absent stays absent here, while MeDeviceItem turns it into "unknown"; code handling both
  // records has to treat the two alike.
  std::optional<QString> formFactor;
  bool active = false;
  static constexpr auto fields() {
    using R = DeviceLoginDevice;
    return std::tuple{field("id", "id", &R::id, rule::text), field("uid", "uid", &R::uid, rule::text),
                      field("platform", "platform", &R::platform, rule::text),
                      field("form_factor", "formFactor", &R::formFactor, rule::optText),
                      field("active", "active", &R::active, rule::flag)};
  }
  bool operator==(const DeviceLoginDevice&) const = default;
};

// The full answer to a device sign-in. Its token members use the plain text rules, not the
// session-text rule, so blank values survive and reach the bundle as they are.
struct DeviceLoginResponse : Record<DeviceLoginResponse, "DeviceLoginResponse"> {
  QString token;
  // Not part of the token bundle, like the account and the device below: code that needs them must
  // take them from this record before keeping only sessionCredentials().
  std::optional<QString> tokenType;
  std::optional<QString> sessionId;
  std::optional<QString> tokenExpiresAt;
  std::optional<QString> refreshToken;
  std::optional<QString> refreshTokenExpiresAt;
  std::optional<QString> vpnExtensionToken;
  std::optional<DeviceLoginAccount> account;
  std::optional<DeviceLoginDevice> device;

  // The token rows have the same keys as those of MobileSessionCredentials but other rules, so
  // reading one body through both records can give different results, for example for a refresh
  // token of " ".
  static constexpr auto fields() {
    using R = DeviceLoginResponse;
    return std::tuple{secret("token", "token", &R::token, rule::text),
                      field("token_type", "tokenType", &R::tokenType, rule::optText),
                      field("session_id", "sessionId", &R::sessionId, rule::optText),
                      field("token_expires_at", "tokenExpiresAt", &R::tokenExpiresAt, rule::optText),
                      secret("refresh_token", "refreshToken", &R::refreshToken, rule::optText),
                      field("refresh_token_expires_at", "refreshTokenExpiresAt", &R::refreshTokenExpiresAt,
                            rule::optText),
                      secret("vpn_extension_token", "vpnExtensionToken", &R::vpnExtensionToken, rule::optText),
                      field("account", "account", &R::account, rule::nested<DeviceLoginAccount>),
                      field("device", "device", &R::device, rule::nested<DeviceLoginDevice>)};
  }
  // The six token members exactly as read: no trimming, empty stays empty.
  MobileSessionCredentials sessionCredentials() const;
  bool operator==(const DeviceLoginResponse&) const = default;
};

// Written but never read, so it has no field table. toJson does not check the token and sends an
// empty one as it stands; test isRefreshCapable() before building this.
struct MobileSessionRefreshRequest {
  QString refreshToken;
  Json toJson() const;
};

// "scope" is sent only when set ("session" revokes one superseded session).
struct MobileSessionLogoutRequest {
  QString refreshToken;
  std::optional<QString> scope;
  Json toJson() const;
};

// The answer to a logout. With the false default, an answer that leaves out the flag does not
// count as a confirmed logout.
struct LogoutData : Record<LogoutData, "LogoutData"> {
  bool loggedOut = false;
  static constexpr auto fields() {
    return std::tuple{field("logged_out", "loggedOut", &LogoutData::loggedOut, rule::flagOr<false>)};
  }
  bool operator==(const LogoutData&) const = default;
};

// The signed-in account. Only the id and the status are plain members; the rest can be absent, and
// callers need a fallback for each value they show.
struct MeProfile : Record<MeProfile, "MeProfile"> {
  QString id;
  QString status;
  std::optional<QString> tokenExpiresAt;
  // Separate from the name member at the end; neither one fills the other here.
  std::optional<QString> displayName;
  std::optional<QString> authProvider;
  std::optional<QString> socialUsername;
  // Has three states: absent means the server did not say, which is not the same as false.
  std::optional<bool> telegramLinked;
  std::optional<QString> telegramUsername;
  std::optional<QString> telegramPhotoUrl;
  // Absent is not zero. Check both this and the limit before comparing them, or a missing limit
  // could look like one already reached.
  std::optional<std::int64_t> deviceCount;
  std::optional<std::int64_t> deviceLimit;
  std::optional<QString> name;

  static constexpr auto fields() {
    using R = MeProfile;
    return std::tuple{field("id", "id", &R::id, rule::text), field("status", "status", &R::status, rule::text),
                      field("token_expires_at", "tokenExpiresAt", &R::tokenExpiresAt, rule::optText),
                      field("display_name", "displayName", &R::displayName, rule::optText),
                      field("auth_provider", "authProvider", &R::authProvider, rule::optText),
                      field("social_username", "socialUsername", &R::socialUsername, rule::optText),
                      field("telegram_linked", "telegramLinked", &R::telegramLinked, rule::optFlag),
                      field("telegram_username", "telegramUsername", &R::telegramUsername, rule::optText),
                      field("telegram_photo_url", "telegramPhotoUrl", &R::telegramPhotoUrl, rule::optText),
                      field("device_count", "deviceCount", &R::deviceCount, rule::optNumber),
                      field("device_limit", "deviceLimit", &R::deviceLimit, rule::optNumber),
                      field("name", "name", &R::name, rule::optText)};
  }
  bool operator==(const MeProfile&) const = default;
};

// {"display_name": text or null}; the key is always written.
struct UpdateMeRequest : Record<UpdateMeRequest, "UpdateMeRequest"> {
  // Absent and empty text are different requests: the first is sent as null, the second as "".
  std::optional<QString> displayName;
  static constexpr auto fields() {
    return std::tuple{field("display_name", "displayName", &UpdateMeRequest::displayName, rule::optText)};
  }
  bool operator==(const UpdateMeRequest&) const = default;
};

// One row of the account's device list. The reading rules prefer a default to a failure, so a row
// with gaps is still listed.
struct MeDeviceItem : Record<MeDeviceItem, "MeDeviceItem"> {
  // Can be empty after reading, as can the uid and the platform, so check it before using it to
  // address a device.
  QString id;
  QString uid;
  QString platform;
  // The same word as the fallback in the table row below; change both together, or items built in
  // code and items read from JSON would differ.
  QString formFactor = QStringLiteral("unknown");
  std::optional<QString> model;
  std::optional<QString> marketingBrand;
  std::optional<QString> marketingModel;
  std::optional<QString> marketingName;
  std::optional<QString> deviceKind;
  std::optional<QString> osVersion;
  std::optional<QString> appVersion;
  std::optional<QString> lastSeenAt;
  std::optional<QString> createdAt;
  // This and the two flags below start false and use the trueOnly rule, so a missing value neither
  // marks a device as current or primary nor makes it deletable.
  bool isCurrent = false;
  bool isPrimary = false;
  bool canDelete = false;

  static constexpr auto fields() {
    using R = MeDeviceItem;
    return std::tuple{field("id", "id", &R::id, rule::textOrEmpty), field("uid", "uid", &R::uid, rule::textOrEmpty),
                      field("platform", "platform", &R::platform, rule::textOrEmpty),
                      field("form_factor", "formFactor", &R::formFactor, rule::textOr<"unknown">),
                      field("model", "model", &R::model, rule::optText),
                      field("marketing_brand", "marketingBrand", &R::marketingBrand, rule::optText),
                      field("marketing_model", "marketingModel", &R::marketingModel, rule::optText),
                      field("marketing_name", "marketingName", &R::marketingName, rule::optText),
                      field("device_kind", "deviceKind", &R::deviceKind, rule::optText),
                      field("os_version", "osVersion", &R::osVersion, rule::optText),
                      field("app_version", "appVersion", &R::appVersion, rule::optText),
                      field("last_seen_at", "lastSeenAt", &R::lastSeenAt, rule::optText),
                      field("created_at", "createdAt", &R::createdAt, rule::optText),
                      field("is_current", "isCurrent", &R::isCurrent, rule::trueOnly),
                      field("is_primary", "isPrimary", &R::isPrimary, rule::trueOnly),
                      field("can_delete", "canDelete", &R::canDelete, rule::trueOnly)};
  }
  // Includes lastSeenAt, so the same device read twice can compare unequal; match by id to find it
  // again.
  bool operator==(const MeDeviceItem&) const = default;
};

// "items": a list (entries that are not objects are skipped) or absent; anything else fails.
struct MeDevicesData {
  // Keeps the server's order; nothing here moves the current or primary device to the front.
  std::vector<MeDeviceItem> items;
  static MeDevicesData fromJson(const Json& json);
};

using DeviceLoginEnvelope = Envelope<DeviceLoginResponse, "DeviceLoginEnvelope">;
using MobileSessionEnvelope = Envelope<MobileSessionCredentials, "MobileSessionEnvelope", EnvelopeForm::DataOrBody>;
using LogoutEnvelope = Envelope<LogoutData, "LogoutEnvelope">;
using MeProfileEnvelope = Envelope<MeProfile, "MeProfileEnvelope">;
using MeDevicesEnvelope = Envelope<MeDevicesData, "MeDevicesEnvelope", EnvelopeForm::Optional>;

}  // namespace tovrin::kelvo
