#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "common/json/json.h"
#include "common/time/instant.h"

namespace tovrin {

// The signed-in session as the client keeps it. `epoch` is the storage generation of the
// record: 0 while it is only built, greater than 0 once stored.
struct StoredAuthSession {
  QString accessToken;
  std::optional<QString> sessionId;
  std::optional<Instant> tokenExpiresAt;
  std::optional<QString> refreshToken;
  std::optional<Instant> refreshTokenExpiresAt;
  std::optional<QString> vpnExtensionToken;
  // Key of the refresh attempt in progress; reused until a refresh succeeds.
  std::optional<QString> refreshIdempotencyKey;
  std::int64_t epoch = 0;

  // A session with a server session id and a refresh token; the others are legacy sessions.
  bool isRefreshCapable() const;

  // Each given argument replaces its field; a key cannot be cleared this way.
  StoredAuthSession copyWith(std::optional<std::int64_t> newEpoch,
                             std::optional<QString> newIdempotencyKey = std::nullopt) const;

  // Access token, session id, refresh token and VPN extension token all equal.
  bool hasSameCredentials(const StoredAuthSession& other) const;

  // Version 1: every key written, absent values as null.
  Json toJson() const;
  // Nothing for an empty access token or an epoch that is missing, not an integer or not
  // above 0. Throws std::invalid_argument when "access_token" is neither text nor null.
  static std::optional<StoredAuthSession> fromJson(const Json& json);

  // Tokens and the idempotency key are never part of the text form.
  QString toString() const;

  bool operator==(const StoredAuthSession&) const = default;
};

}  // namespace tovrin
