#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "common/time/instant.h"

namespace tovrin {

enum class AuthSessionEvent { signedOut };

// "AuthSessionEvent.signedOut".
QString toString(AuthSessionEvent event);

// The answer of an e-mail code request.
struct EmailAuthChallenge {
  QString challengeId;              // empty when the backend sent none
  std::int64_t resendAfterSeconds = 0;
  bool operator==(const EmailAuthChallenge&) const = default;
};

// The answer of an e-mail code verification, after the new session was stored.
struct EmailAuthVerificationResult {
  std::optional<QString> displayName;
  bool displayNamePromptRequired = false;
  bool operator==(const EmailAuthVerificationResult&) const = default;
};

// The signed-in account as the rest of the client sees it. Texts are trimmed; empty is absent.
struct AuthProfile {
  std::optional<QString> id;
  std::optional<QString> displayName;
  QString authProvider = QStringLiteral("anonymous");
  std::optional<QString> socialUsername;
  bool telegramLinked = false;
  std::optional<QString> telegramUsername;
  std::optional<QString> telegramPhotoUrl;
  std::int64_t deviceCount = 0;
  std::optional<std::int64_t> deviceLimit;
  bool operator==(const AuthProfile&) const = default;
};

// One device of the account.
struct AuthDevice {
  QString id;
  QString platform;
  QString formFactor;
  std::optional<QString> model;
  std::optional<QString> marketingModel;
  std::optional<QString> marketingName;
  std::optional<QString> deviceKind;
  std::optional<QString> appVersion;
  std::optional<Instant> lastSeenAt;
  std::optional<Instant> createdAt;
  bool isCurrent = false;
  bool isPrimary = false;
  bool canDelete = false;
  bool operator==(const AuthDevice&) const = default;
};

}  // namespace tovrin
