/*
 * Value types for pairing a device. The request structs are filled by the caller and only write
 * JSON, while the answer structs are built by their static fromJson and the envelope aliases wrap
 * two of them. A status answer may carry a session, which sessionCredentials hands on in the
 * sign-in form.
 */
#pragma once

#include "kelvo/models/signin_models.h"

namespace tovrin::kelvo {

struct DevicePairingCreateRequest {
  DeviceBlock device;
  Json toJson() const;
};

struct DevicePairingCreateData {
  // Empty when the answer lacks the key; the optional members below keep absent apart from empty.
  QString token;
  QString qrPayload;
  std::optional<QString> shortCode;
  std::optional<QString> expiresAt;
  std::optional<QString> linkUrl;
  static DevicePairingCreateData fromJson(const Json& json);
  QString toString() const;
};

struct DevicePairingStatusData {
  // Same word as the fallback in fromJson, so a fresh struct and an answer without "status" agree;
  // change both together.
  QString status = QStringLiteral("pending");
  std::optional<QString> token;
  std::optional<QString> sessionId;
  std::optional<QString> tokenExpiresAt;
  std::optional<QString> refreshToken;
  std::optional<QString> refreshTokenExpiresAt;
  std::optional<QString> vpnExtensionToken;

  // "auth_token", else "token"; every token member by the session-text rule.
  static DevicePairingStatusData fromJson(const Json& json);
  // Absent without a token; asked for only once the status is "approved".
  std::optional<MobileSessionCredentials> sessionCredentials() const;
  QString toString() const;
};

struct DevicePairingApproveRequest {
  QString pairingToken;
  Json toJson() const;
};

struct DevicePairingApproveByCodeRequest {
  QString shortCode;
  Json toJson() const;
};

struct DevicePairingMatchRequest {
  std::int64_t screenWidth = 0;
  std::int64_t screenHeight = 0;
  QString language;
  std::optional<QString> platform;
  Json toJson() const;
};

struct DevicePairingMatchData {
  // Repeats the fallback used in fromJson for a missing or null status.
  QString status = QStringLiteral("not_found");
  std::optional<QString> pairingToken;
  static DevicePairingMatchData fromJson(const Json& json);
};

struct DevicePairingAuthRequest {
  QString pairingToken;
  DeviceBlock device;
  Json toJson() const;
};

using DevicePairingCreateEnvelope =
    Envelope<DevicePairingCreateData, "DevicePairingCreateEnvelope", EnvelopeForm::Optional>;
using DevicePairingStatusEnvelope =
    Envelope<DevicePairingStatusData, "DevicePairingStatusEnvelope", EnvelopeForm::Optional>;

}  // namespace tovrin::kelvo
