/*
 * Converts the signed-in session to and from its JSON record, compares credentials, and gives a
 * text form without secrets. Writing puts every field out, while reading returns a session only
 * when the access token and the epoch are usable; the other fields may be absent. Small helpers
 * map optional texts and times to JSON null and back.
 */
#include "data/repository/stored_auth_session.h"

#include "common/text/text.h"
#include "kelvo/models/session_models.h"

#include <stdexcept>

namespace tovrin {

using text::trim;

namespace {

constexpr int kJsonVersion = 1;

// Text made up only of whitespace counts as absent, just like a missing value.
bool present(const std::optional<QString>& text) { return text && !trim(*text).isEmpty(); }

Json textOrNull(const std::optional<QString>& text) {
  return text ? Json(text->toStdString()) : Json(nullptr);
}

// Microseconds only when there are any, as the record was always written.
Json timeOrNull(const std::optional<Instant>& time) {
  if (!time) return nullptr;
  // A time ending in .123456 s leaves a remainder of 456 and is written with six digits; .123000
  // leaves 0 and gets three.
  return time->toIso8601Utc(time->micros() % 1000 != 0 ? 6 : 3).toStdString();
}

std::optional<QString> readText(const Json& json, const char* key) { return kelvo::mobileSessionString(json, key); }

std::optional<Instant> readTime(const Json& json, const char* key) {
  auto text = readText(json, key);
  if (!text) return std::nullopt;
  // A text without a time zone is taken as local time, although timeOrNull writes UTC.
  return Instant::parseIso8601(*text, Instant::NoZone::Local);
}

}  // namespace

bool StoredAuthSession::isRefreshCapable() const { return present(sessionId) && present(refreshToken); }

StoredAuthSession StoredAuthSession::copyWith(std::optional<std::int64_t> newEpoch,
                                              std::optional<QString> newIdempotencyKey) const {
  StoredAuthSession copy = *this;
  if (newEpoch) copy.epoch = *newEpoch;
  if (newIdempotencyKey) copy.refreshIdempotencyKey = std::move(newIdempotencyKey);
  return copy;
}

// Expiry times, the idempotency key and the epoch are left out, so a copy that copyWith gave a new
// epoch still matches here, while operator== tells the two apart.
bool StoredAuthSession::hasSameCredentials(const StoredAuthSession& other) const {
  return accessToken == other.accessToken && sessionId == other.sessionId && refreshToken == other.refreshToken &&
         vpnExtensionToken == other.vpnExtensionToken;
}

Json StoredAuthSession::toJson() const {
  Json out = Json::object();
  out["version"] = kJsonVersion;
  out["access_token"] = accessToken.toStdString();
  out["session_id"] = textOrNull(sessionId);
  out["token_expires_at"] = timeOrNull(tokenExpiresAt);
  out["refresh_token"] = textOrNull(refreshToken);
  out["refresh_token_expires_at"] = timeOrNull(refreshTokenExpiresAt);
  out["vpn_extension_token"] = textOrNull(vpnExtensionToken);
  out["refresh_idempotency_key"] = textOrNull(refreshIdempotencyKey);
  out["epoch"] = epoch;
  return out;
}

std::optional<StoredAuthSession> StoredAuthSession::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const Json* token = json::find(json, "access_token");
  // A missing or null token passes this check and ends as an empty result below; a number or an
  // object throws instead.
  if (token != nullptr && !token->is_string() && !token->is_null()) {
    throw std::invalid_argument("stored session: access_token is neither text nor null");
  }
  StoredAuthSession session;
  session.accessToken = (token != nullptr && token->is_string()) ? trim(QString::fromStdString(token->get<std::string>()))
                                                                  : QString();
  // The token was trimmed first, so one of spaces only also counts as no session.
  if (session.accessToken.isEmpty()) return std::nullopt;
  const Json* epoch = json::find(json, "epoch");
  // The type is tested before the value is read, so a fraction or a text is refused, not
  // converted. A session still at epoch 0 can be written but does not read back.
  if (epoch == nullptr || !epoch->is_number_integer() || epoch->get<std::int64_t>() <= 0) return std::nullopt;
  session.epoch = epoch->get<std::int64_t>();
  session.sessionId = readText(json, "session_id");
  session.tokenExpiresAt = readTime(json, "token_expires_at");
  session.refreshToken = readText(json, "refresh_token");
  session.refreshTokenExpiresAt = readTime(json, "refresh_token_expires_at");
  session.vpnExtensionToken = readText(json, "vpn_extension_token");
  session.refreshIdempotencyKey = readText(json, "refresh_idempotency_key");
  return session;
}

QString StoredAuthSession::toString() const {
  // Receives only whether a value exists, so the secret itself cannot reach the text.
  auto mark = [](bool has) { return has ? QStringLiteral("<set>") : QStringLiteral("null"); };
  auto time = [](const std::optional<Instant>& t) { return t ? t->toIso8601() : QStringLiteral("null"); };
  // The arguments go in through a single arg call, which replaces all markers at once; chained
  // calls could substitute a "%2" occurring inside the session id.
  return QStringLiteral(
             "StoredAuthSession(accessToken: <hidden>, sessionId: %1, tokenExpiresAt: %2, refreshToken: %3, "
             "refreshTokenExpiresAt: %4, vpnExtensionToken: %5, refreshIdempotencyKey: %6, epoch: %7)")
      .arg(sessionId.value_or(QStringLiteral("null")), time(tokenExpiresAt), mark(refreshToken.has_value()),
           time(refreshTokenExpiresAt), mark(vpnExtensionToken.has_value()),
           mark(refreshIdempotencyKey.has_value()), QString::number(epoch));
}

}  // namespace tovrin
