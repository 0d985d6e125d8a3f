#pragma once

#include "common/time/instant.h"
#include "kelvo/models/session_models.h"

namespace tovrin::kelvo {

// The device identity block of sign-in requests; "platform" is always "windows" and
// "form_factor" always "desktop".
struct DeviceBlock {
  QString uid;
  QString platform = QStringLiteral("windows");
  QString model;
  QString osVersion;
  QString appVersion;
  QString formFactor = QStringLiteral("desktop");
  // Writes the six keys in their fixed order.
  void writeTo(Json& out) const;
};

struct EmailAuthCodeRequest {
  QString email;
  Json toJson() const;
};

struct EmailAuthCodeData {
  QString challengeId;
  std::optional<QString> expiresAt;
  std::int64_t resendAfterSeconds = 0;
  static EmailAuthCodeData fromJson(const Json& json);
};

struct EmailAuthVerifyRequest {
  QString challengeId;
  QString code;
  DeviceBlock device;
  Json toJson() const;
};

struct EmailAuthVerifyAccount {
  std::optional<QString> displayName;
  bool displayNamePromptRequired = false;
  static EmailAuthVerifyAccount fromJson(const Json& json);
};

// The answers of the e-mail verify and social operations share their token members.
struct SignInTokens {
  QString token;
  std::optional<QString> sessionId;
  std::optional<QString> tokenExpiresAt;
  std::optional<QString> refreshToken;
  std::optional<QString> refreshTokenExpiresAt;
  std::optional<QString> vpnExtensionToken;

  // Copies the six token members unchanged.
  MobileSessionCredentials sessionCredentials() const;
  QString toString(const char* name) const;

 protected:
  // "token" as text or empty (trimmed for the Telegram completion); "token_type" is checked and dropped.
  void readTokens(const Json& json, bool trimToken);
};

struct EmailAuthVerifyResponse : SignInTokens {
  std::optional<EmailAuthVerifyAccount> account;
  static EmailAuthVerifyResponse fromJson(const Json& json);
  QString toString() const { return SignInTokens::toString("EmailAuthVerifyResponse"); }
};

struct SocialAuthResponse : SignInTokens {
  static SocialAuthResponse fromJson(const Json& json);
  QString toString() const { return SignInTokens::toString("SocialAuthResponse"); }
};

// Sent when the Google sign-in produced an identity-provider token.
struct SocialAuthRequest {
  QString firebaseIdToken;
  DeviceBlock device;
  std::optional<QString> displayName;
  Json toJson() const;
};

// Sent otherwise, with the bare Google id token ("" when none).
struct GoogleTokenAuthRequest {
  QString googleIdToken;
  DeviceBlock device;
  std::optional<QString> displayName;
  Json toJson() const;
};

struct TelegramAuthSessionRequest {
  QString intent = QStringLiteral("signin");
  std::optional<QString> uid;
  std::optional<QString> platform;
  std::optional<QString> model;
  std::optional<QString> osVersion;
  std::optional<QString> appVersion;
  std::optional<QString> firebaseUid;
  Json toJson() const;
};

struct TelegramAuthSessionError {
  std::optional<QString> code;
  std::optional<QString> message;
};

struct TelegramAuthSessionTelegramUser {
  std::optional<QString> name;
  std::optional<QString> username;
  std::optional<QString> photoUrl;
};

struct TelegramAuthSessionData {
  QString id;
  QString status;
  std::optional<QString> authUrl;
  // Secret of a guest session, sent back as "X-Telegram-Client-Token".
  std::optional<QString> clientToken;
  std::optional<QString> expiresAt;
  std::optional<TelegramAuthSessionError> error;
  std::optional<TelegramAuthSessionTelegramUser> telegram;
  // Not in the JSON: the service's own clock when it answered (the answer's Date field), against
  // which its `expiresAt` is measured.
  std::optional<Instant> answeredAt;
  static TelegramAuthSessionData fromJson(const Json& json);
  QString toString() const;
};

struct TelegramAuthWidgetResolveRequest {
  QString tgAuthResult;
  std::optional<QString> clientToken;
  Json toJson() const;
};

struct TelegramAuthClientTokenRequest {
  QString clientToken;
  Json toJson() const;
};

struct TelegramAuthCompleteData : SignInTokens {
  static TelegramAuthCompleteData fromJson(const Json& json);
  QString toString() const { return SignInTokens::toString("TelegramAuthCompleteData"); }
};

using EmailAuthCodeEnvelope = Envelope<EmailAuthCodeData, "EmailAuthCodeEnvelope", EnvelopeForm::DataOrBody>;
using EmailAuthVerifyEnvelope = Envelope<EmailAuthVerifyResponse, "EmailAuthVerifyEnvelope", EnvelopeForm::DataOrBody>;
using SocialAuthEnvelope = Envelope<SocialAuthResponse, "SocialAuthEnvelope", EnvelopeForm::DataOrBody>;
using TelegramAuthSessionEnvelope = Envelope<TelegramAuthSessionData, "TelegramAuthSessionEnvelope">;
using TelegramAuthCompleteEnvelope = Envelope<TelegramAuthCompleteData, "TelegramAuthCompleteEnvelope">;

}  // namespace tovrin::kelvo
