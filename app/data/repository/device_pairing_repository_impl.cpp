/*
 * Creates, caches, approves and joins device pairings, and offers a fresh installation the account
 * the backend matched to it. Creating a pairing tries the stored record first, then the stored
 * rate-limit cooldown, and only then the network, using one endpoint when signed in and another
 * when not. Joining goes through pairDevice, which hands the new session to the auth repository
 * with a generation number so that it cannot overwrite a newer sign-in. The deferred path ends in
 * the same method once the user has agreed. Storage and the auth repository hold the shared state,
 * so checks are repeated after long waits.
 */
#include "data/repository/device_pairing_repository_impl.h"

#include <QGuiApplication>
#include <QLocale>
#include <QWindow>

#include <cmath>
#include <exception>
#include <stdexcept>

#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/auth_repository_impl.h"
#include "data/repository/token_storage.h"

namespace tovrin {

using text::trim;

namespace {

constexpr char kStatusApproved[] = "approved";
constexpr char kStatusMatched[] = "matched";

// Text made only of spaces counts as missing, which matters for stored tokens: such a token is
// treated as signed out.
bool hasText(const std::optional<QString>& value) { return value && !trim(*value).isEmpty(); }

std::optional<Instant> parseTimestamp(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  const QString trimmed = trim(*value);
  if (trimmed.isEmpty()) return std::nullopt;
  return Instant::parseIso8601(trimmed);
}

// A string member, absent or null as nothing; another type is an unreadable record.
std::optional<QString> optionalString(const Json& json, const char* key) {
  const Json* member = json::find(json, key);
  if (!member || member->is_null()) return std::nullopt;
  // The throw separates a damaged record from one that merely lacks a member.
  // readCachedDevicePairing catches it and clears the cache.
  if (!member->is_string()) throw std::invalid_argument("device pairing record member of the wrong type");
  return json::toQString(member->get<std::string>());
}

// An absent value is written as null, so the key is always there; optionalString reads that null
// back as absent.
Json textOrNull(const std::optional<QString>& value) {
  if (!value) return nullptr;
  return json::fromQString(*value);
}

// std::lround moves halves away from zero: 540.5 becomes 541 and -540.5 becomes -541.
int roundHalfAwayFromZero(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

// --- DevicePairingQr

DevicePairingQr DevicePairingQr::fromCreateData(const kelvo::DevicePairingCreateData& data) {
  DevicePairingQr pairing;
  pairing.token = data.token;
  pairing.qrPayload = data.qrPayload;
  pairing.shortCode = data.shortCode;
  pairing.expiresAt = parseTimestamp(data.expiresAt);
  pairing.linkUrl = text::trimmedOrNone(data.linkUrl);
  return pairing;
}

Json DevicePairingQr::toJson() const {
  Json out = Json::object();
  out["token"] = json::fromQString(token);
  out["qr_payload"] = json::fromQString(qrPayload);
  out["short_code"] = textOrNull(shortCode);
  out["expires_at"] = expiresAt ? Json(json::fromQString(expiresAt->toIso8601())) : Json(nullptr);
  out["link_url"] = textOrNull(linkUrl);
  return out;
}

// Two kinds of failure: a wrong JSON type throws, while a blank token or payload gives none. The
// cache reader treats both as unusable.
std::optional<DevicePairingQr> DevicePairingQr::fromJson(const Json& json) {
  if (!json.is_object()) throw std::invalid_argument("device pairing record is not an object");
  DevicePairingQr pairing;
  // The token and payload are trimmed before the emptiness test, unlike the short code and link,
  // which come back as stored.
  pairing.token = trim(optionalString(json, "token").value_or(QString()));
  pairing.qrPayload = trim(optionalString(json, "qr_payload").value_or(QString()));
  if (pairing.token.isEmpty() || pairing.qrPayload.isEmpty()) return std::nullopt;
  pairing.shortCode = optionalString(json, "short_code");
  pairing.expiresAt = parseTimestamp(optionalString(json, "expires_at"));
  pairing.linkUrl = optionalString(json, "link_url");
  return pairing;
}

// --- Fingerprint source

QSize logicalWindowSize(QSize physical, double devicePixelRatio) {
  // Written as a negated comparison so that NaN is refused as well as zero and negative ratios;
  // NaN > 0 is false.
  if (!(devicePixelRatio > 0)) return QSize(0, 0);
  return QSize(roundHalfAwayFromZero(physical.width() / devicePixelRatio),
               roundHalfAwayFromZero(physical.height() / devicePixelRatio));
}

PairingFingerprintSource systemPairingFingerprint() {
  PairingFingerprintSource source;
  // The first visible top-level window decides. With none, the result is 0 x 0, which makes the
  // deferred match stop before any request.
  source.windowLogicalSize = [] {
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
      if (!window->isVisible()) continue;
      const double ratio = window->devicePixelRatio();
      // The logical size is scaled to whole pixels and then back, so both steps round. A width of
      // 411 at ratio 2.625 gives 1078.875, hence 1079 pixels, and 1079 / 2.625 returns to 411.
      const QSize physical(roundHalfAwayFromZero(window->width() * ratio),
                           roundHalfAwayFromZero(window->height() * ratio));
      return logicalWindowSize(physical, ratio);
    }
    return QSize(0, 0);
  };
  // Qt writes the locale as "ru_RU"; the underscore is replaced to give "ru-RU".
  source.language = [] { return QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-')); };
  return source;
}

// --- Repository

DevicePairingRepositoryImpl::DevicePairingRepositoryImpl(DevicePairingRepositoryDependencies deps)
    : deps_(std::move(deps)) {}

// Either sign is enough: the HTTP status, or one of the known codes after trimming and
// upper-casing, so "rate_limited" with another status also starts the cooldown.
bool DevicePairingRepositoryImpl::isRateLimitError(const MobileApiException& error) {
  if (error.statusCode() == 429) return true;
  const QString code = trim(error.code()).toUpper();
  return code == QLatin1String("HTTP_429") || code == QLatin1String("RATE_LIMITED") ||
         code == QLatin1String("TOO_MANY_ATTEMPTS");
}

ScopedTask<bool> DevicePairingRepositoryImpl::hasStoredToken() {
  const auto token = co_await deps_.storage.readToken();
  co_return hasText(token);
}

ScopedTask<DevicePairingQr> DevicePairingRepositoryImpl::createDevicePairingScoped(std::chrono::seconds minLifetime) {
  // Read once and used for the cache lookup, the endpoint and the stored record, so that all three
  // agree even if the session changes during the awaits.
  const bool authenticated = co_await hasStoredToken();
  AppLogger::info("Device pairing QR creation started", {{"has_existing_auth", authenticated}});

  // The cache is consulted before the cooldown, so a pairing that is still good can be shown while
  // new ones are blocked.
  const auto cached = co_await readCachedDevicePairing(authenticated, minLifetime);
  if (cached) {
    AppLogger::info("Device pairing QR creation reused cached session",
                    {{"has_short_code", hasText(cached->shortCode)}, {"expires_at_present", cached->expiresAt.has_value()}});
    co_return *cached;
  }

  const auto blockedUntil = co_await readCreateBlockedUntil();
  if (blockedUntil) {
    AppLogger::warning("Device pairing QR creation blocked by local rate-limit cooldown",
                       {{"blocked_until", json::fromQString(blockedUntil->toIso8601())}});
    // Has the same code and status as a real rate-limit answer, so callers handle both alike. It
    // is thrown outside the try below and therefore does not extend the cooldown.
    throw MobileApiException(QStringLiteral("HTTP_429"), QStringLiteral("Too Many Attempts."), 429);
  }

  // A coroutine cannot co_await inside a catch handler. The exception is kept here so that the
  // cooldown can be stored afterwards and the original error rethrown unchanged.
  std::exception_ptr failure;
  bool rateLimited = false;
  kelvo::DevicePairingCreateData data;
  try {
    data = co_await requestPairing(authenticated);
  } catch (const MobileApiException& error) {
    rateLimited = isRateLimitError(error);
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (rateLimited) co_await writeCreateBlockedUntil();
    std::rethrow_exception(failure);
  }
  // A successful creation ends any cooldown left in storage.
  co_await deps_.storage.clearDevicePairingCreateBlockedUntil();

  // Only presence flags and the payload length are logged, because the token, payload and code are
  // secrets.
  AppLogger::info("Device pairing QR creation completed",
                  {{"has_token", !trim(data.token).isEmpty()},
                   {"has_qr_payload", !trim(data.qrPayload).isEmpty()},
                   {"qr_payload_length", data.qrPayload.size()},
                   {"has_short_code", hasText(data.shortCode)},
                   {"has_expires_at", hasText(data.expiresAt)}});

  DevicePairingQr pairing = DevicePairingQr::fromCreateData(data);
  // The pairing is returned even when it cannot be cached, for instance because it has no expiry;
  // the next creation then asks the service again.
  co_await writeCachedDevicePairing(pairing, authenticated);
  co_return pairing;
}

// The signed-in endpoint identifies the account by its token, while the other has to send a device
// description. The identity is therefore resolved only on the second path, and its failure cannot
// block a signed-in device.
ScopedTask<kelvo::DevicePairingCreateData> DevicePairingRepositoryImpl::requestPairing(bool authenticated) {
  if (authenticated) {
    AppLogger::info("Device pairing QR creation uses authenticated endpoint", {{"endpoint", "/me/devices/pairings"}});
    // The closure holds the client rather than this repository, so running it again does not touch
    // the repository.
    MobileApiClient* api = &deps_.api;
    co_return co_await deps_.auth.withAuthorizedRequest(
        [api](QString token) { return api->createMeDevicePairing(std::move(token)); });
  }
  AppLogger::info("Device pairing QR creation resolving device identity", {{"endpoint", "/auth/device/pairings"}});
  const DeviceIdentity identity = co_await resolveDeviceIdentityForPairing();
  AppLogger::info("Device pairing QR creation resolved device identity",
                  {{"platform", json::fromQString(identity.platform)},
                   {"has_model", !trim(identity.model).isEmpty()},
                   {"has_os_version", !trim(identity.osVersion).isEmpty()},
                   {"has_app_version", !trim(identity.appVersion).isEmpty()}});
  kelvo::DevicePairingCreateRequest request;
  request.device = deviceBlock(identity);
  co_return co_await deps_.api.createDevicePairingUnauthenticated(std::move(request));
}

// Returns a record only if it was made in the same signed-in state and outlives minLifetime. With
// 60 seconds required, one with 45 left gives none but stays stored, since a caller asking for 30
// could still use it. Unreadable, expired or mismatched records are cleared.
ScopedTask<std::optional<DevicePairingQr>> DevicePairingRepositoryImpl::readCachedDevicePairing(
    bool authenticated, std::chrono::seconds minLifetime) {
  const auto text = co_await deps_.storage.readDevicePairingQrCacheJson();
  if (!text || text->isEmpty()) co_return std::nullopt;

  std::optional<DevicePairingQr> pairing;
  bool usable = false;
  try {
    const auto decoded = json::tryParse(json::fromQString(*text));
    if (decoded && decoded->is_object()) {
      const Json* stored = json::find(*decoded, "authenticated");
      // A missing or null flag is read as signed out; any other non-boolean marks the whole record
      // as damaged.
      if (stored && !stored->is_null() && !stored->is_boolean()) {
        throw std::invalid_argument("device pairing record member of the wrong type");
      }
      const bool storedAuthenticated = stored && stored->is_boolean() && stored->get<bool>();
      // A pairing made while signed out is never reused once a session exists, nor the reverse.
      if (storedAuthenticated == authenticated) {
        pairing = DevicePairingQr::fromJson(*decoded);
        // A pairing without an expiry is never reused, as its remaining life cannot be known. This
        // also makes the later dereference of expiresAt valid.
        usable = pairing && pairing->expiresAt && *pairing->expiresAt > deps_.clock.now();
      }
    }
  } catch (const std::exception&) {
    usable = false;
  }
  if (!usable) {
    // Clearing waits until after the try block because it is a co_await, which a handler may not
    // contain.
    co_await deps_.storage.clearDevicePairingQrCache();
    co_return std::nullopt;
  }
  // Too short-lived for this caller, yet still valid: the next creation overwrites it.
  if (*pairing->expiresAt <= deps_.clock.now() + minLifetime) co_return std::nullopt;
  co_return pairing;
}

ScopedTask<void> DevicePairingRepositoryImpl::writeCachedDevicePairing(DevicePairingQr pairing, bool authenticated) {
  // Mirrors the conditions under which the record could be read back. If they fail, the older
  // record is removed too, so it cannot be served in place of the newer pairing.
  const bool cacheable = !trim(pairing.token).isEmpty() && !trim(pairing.qrPayload).isEmpty() && pairing.expiresAt &&
                         *pairing.expiresAt > deps_.clock.now();
  if (!cacheable) {
    co_await deps_.storage.clearDevicePairingQrCache();
    co_return;
  }
  Json record = pairing.toJson();
  // Added outside toJson because it describes how the pairing was made; readCachedDevicePairing
  // compares it with the current state.
  record["authenticated"] = authenticated;
  co_await deps_.storage.writeDevicePairingQrCacheJson(json::toQString(json::dump(record)));
}

ScopedTask<std::optional<Instant>> DevicePairingRepositoryImpl::readCreateBlockedUntil() {
  const auto millis = co_await deps_.storage.readDevicePairingCreateBlockedUntilMs();
  if (!millis) co_return std::nullopt;
  const Instant end = Instant::fromMillis(*millis);
  // A cooldown ending exactly now is already over, and the stale value is then removed from
  // storage.
  if (end > deps_.clock.now()) co_return end;
  co_await deps_.storage.clearDevicePairingCreateBlockedUntil();
  co_return std::nullopt;
}

ScopedTask<void> DevicePairingRepositoryImpl::writeCreateBlockedUntil() {
  const Instant end = deps_.clock.now() + kCreateCooldown;
  // Whole milliseconds, rounded down.
  const std::int64_t micros = end.micros();
  // Integer division in C++ cuts toward zero, so negative values need their own branch to round
  // down: 1999 micros gives 1, and -1500 gives -(2499 / 1000) = -2.
  const std::int64_t millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
  co_await deps_.storage.writeDevicePairingCreateBlockedUntilMs(millis);
  AppLogger::warning("Device pairing QR creation stored local rate-limit cooldown",
                     {{"blocked_until", json::fromQString(end.toIso8601())}});
}

ScopedTask<DeviceIdentity> DevicePairingRepositoryImpl::resolveDeviceIdentityForPairing() {
  try {
    co_return co_await deps_.auth.resolveDeviceIdentityForSignIn();
  } catch (const DeviceIdentityUnavailableException&) {
    // Reported below, outside the handler.
  }
  // The identity error becomes a MobileApiException, so pairing callers meet the same exception
  // type as for failed requests.
  throw MobileApiException(QStringLiteral("DEVICE_UID_UNAVAILABLE"), QStringLiteral("Device UID unavailable"));
}

ScopedTask<std::optional<kelvo::MobileSessionCredentials>> DevicePairingRepositoryImpl::checkDevicePairingSessionApprovedScoped(
    QString pairingToken) {
  const auto status = co_await deps_.api.getDevicePairingStatus(std::move(pairingToken));
  // Any status other than the exact "approved" reads as still waiting, so a caller that polls must
  // decide for itself when to stop.
  if (status.status != QLatin1String(kStatusApproved)) co_return std::nullopt;
  co_return status.sessionCredentials();
}

ScopedTask<void> DevicePairingRepositoryImpl::approveDevicePairingScoped(QString pairingToken) {
  MobileApiClient* api = &deps_.api;
  // A named local: the closure owns a QString (see withAuthorizedRequest).
  auto request = [api, pairingToken](QString token) { return api->approveDevicePairing(pairingToken, std::move(token)); };
  co_await deps_.auth.withAuthorizedRequest(std::move(request));
}

ScopedTask<void> DevicePairingRepositoryImpl::discardCachedDevicePairingScoped() {
  co_await deps_.storage.clearDevicePairingQrCache();
}

ScopedTask<void> DevicePairingRepositoryImpl::approveDevicePairingByCodeScoped(QString shortCode) {
  MobileApiClient* api = &deps_.api;
  // The code goes out exactly as typed, without trimming or a change of case.
  auto request = [api, shortCode](QString token) { return api->approveDevicePairingByCode(shortCode, std::move(token)); };
  co_await deps_.auth.withAuthorizedRequest(std::move(request));
}

ScopedTask<QString> DevicePairingRepositoryImpl::pairDeviceScoped(QString pairingToken) {
  // Raised before anything is sent: a sign-in or sign-out made while the answer is on its way
  // wins, and this session is then revoked instead of replacing it.
  const std::uint64_t generation = deps_.auth.raiseGeneration();
  const DeviceIdentity identity = co_await resolveDeviceIdentityForPairing();
  const auto stored = co_await deps_.storage.readAuthSession();

  kelvo::DevicePairingAuthRequest request;
  request.pairingToken = std::move(pairingToken);
  request.device = deviceBlock(identity);
  std::optional<QString> bearer;
  // A device that already has a session sends its token along; a blank stored token is left out
  // instead of being sent as an empty bearer.
  if (stored && !trim(stored->accessToken).isEmpty()) bearer = stored->accessToken;
  const auto answer = co_await deps_.api.pairDevice(std::move(request), std::move(bearer));

  const auto credentials = answer.sessionCredentials();
  // Checked before applyIssuedSession, so an answer without a token never reaches the stored
  // session.
  if (trim(credentials.token).isEmpty()) {
    throw MobileApiException(QStringLiteral("UNAUTHORIZED"), QStringLiteral("Device pairing succeeded without token"));
  }
  // The generation raised at the start lets the auth repository notice a session change made since
  // then. The prompt is scheduled only after this succeeds.
  const StoredAuthSession written = co_await deps_.auth.applyIssuedSession(credentials, generation);
  co_await deps_.auth.schedulePushPermissionPromptAfterLogin();
  // The token comes from the session as written, not from the answer.
  co_return written.accessToken;
}

ScopedTask<bool> DevicePairingRepositoryImpl::tryPairDeferredDeviceScoped(DeferredPairingConfirmation confirm) {
  // Checked first, so a signed-in installation sends no fingerprint.
  if (co_await hasStoredToken()) co_return false;

  // Both fingerprint functions may be unset. A missing size function gives 0 x 0 and ends the
  // attempt below; a missing language function only leaves the language empty.
  const QSize size = deps_.fingerprint.windowLogicalSize ? deps_.fingerprint.windowLogicalSize() : QSize(0, 0);
  if (size.width() < 1 || size.height() < 1) co_return false;

  kelvo::DevicePairingMatchRequest request;
  request.screenWidth = size.width();
  request.screenHeight = size.height();
  request.language = deps_.fingerprint.language ? deps_.fingerprint.language() : QString();
  const auto match = co_await deps_.api.matchDevicePairingFingerprint(request);
  // A "matched" status without a usable token counts as no match, which also makes the later
  // dereference of pairingToken valid.
  if (match.status != QLatin1String(kStatusMatched) || !hasText(match.pairingToken)) co_return false;

  // The match rests on window size and language alone and may be someone else's account: the
  // user decides. Without a way to ask, nothing happens.
  const std::uint64_t generation = deps_.auth.generation();
  bool accepted = false;
  // An unset callback leaves accepted false, so no answer is treated as a refusal.
  if (confirm) {
    DeferredPairingOffer offer;
    offer.screenWidth = size.width();
    offer.screenHeight = size.height();
    offer.language = request.language;
    accepted = co_await confirm(std::move(offer));
  }
  if (!accepted) {
    AppLogger::info("Deferred device pairing declined by the user");
    co_return false;
  }
  // The user may have signed in while the question was open; that session stays.
  const bool signedInMeanwhile = co_await hasStoredToken();
  // Two checks are needed: a sign-in followed by a sign-out leaves no token but may have moved the
  // generation, while a stored token shows a session directly.
  if (deps_.auth.generation() != generation || signedInMeanwhile) {
    AppLogger::info("Deferred device pairing dropped: the session changed while confirming");
    co_return false;
  }

  // Must follow the generation comparison, because pairDevice raises the generation itself. Its
  // exceptions are not caught here, so false means "not attempted" and a failed join is thrown.
  co_await pairDevice(trim(*match.pairingToken));
  // Runs after the join because it needs the new session; it fills the stored profile with the
  // data of the account just joined.
  co_await deps_.auth.syncProfileFromMe();
  co_return true;
}

}  // namespace tovrin
