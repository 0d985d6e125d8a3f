// The account profile and devices of the auth repository.
#include "data/repository/auth_repository_impl.h"
#include "data/repository/mobile_access.h"

#include "common/analytics/app_metrica_service.h"
#include "common/text/text.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/token_storage.h"

namespace tovrin {

using text::trim;
using text::trimmedOrNone;

namespace {

// Blank text counts as no date. A timestamp that names no zone is read as local time, so
// "2024-05-01T10:00:00" means ten o'clock on this machine, not UTC.
std::optional<Instant> parseDate(const std::optional<QString>& text) {
  const auto value = trimmedOrNone(text);
  if (!value) return std::nullopt;
  return Instant::parseIso8601(*value, Instant::NoZone::Local);
}

// The optional texts go through trimmedOrNone, so a model of "  " becomes absent and callers need
// only test for presence. The id, platform and form factor are taken exactly as received;
// deleteDeviceScoped likewise passes its id on without trimming.
AuthDevice deviceFrom(const kelvo::MeDeviceItem& item) {
  AuthDevice device;
  device.id = item.id;
  device.platform = item.platform;
  device.formFactor = item.formFactor;
  device.model = trimmedOrNone(item.model);
  device.marketingModel = trimmedOrNone(item.marketingModel);
  device.marketingName = trimmedOrNone(item.marketingName);
  device.deviceKind = trimmedOrNone(item.deviceKind);
  device.appVersion = trimmedOrNone(item.appVersion);
  device.lastSeenAt = parseDate(item.lastSeenAt);
  device.createdAt = parseDate(item.createdAt);
  device.isCurrent = item.isCurrent;
  device.isPrimary = item.isPrimary;
  device.canDelete = item.canDelete;
  return device;
}

// Whether the cached access record is active: "active" with an end after now. Absent when
// there is no readable record.
// Whether the cached access record is active; none when there is none or it cannot be read.
std::optional<bool> cachedAccessActive(const std::optional<QString>& text, Instant now) {
  // None means "unknown" and is kept apart from false: the caller leaves the flag out of the
  // analytics profile instead of reporting inactive access.
  if (!text || text->isEmpty()) return std::nullopt;
  const auto parsed = json::tryParse(text->toStdString());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  try {
    // The text may be sound JSON and still not fit an access record; that parse error also becomes
    // "unknown", so a damaged cache cannot fail a profile sync.
    return MobileAccess::fromJson(*parsed).isActive(now);
  } catch (const JsonParseError&) {
    return std::nullopt;
  }
}

}  // namespace

// Reads storage only and sends no request. The device count and limit are not stored, so they are
// left unset here; only syncProfileFromMeScoped fills them.
ScopedTask<AuthProfile> AuthRepositoryImpl::getCachedProfileScoped() {
  TokenStorage& storage = deps_.storage;
  const auto id = co_await storage.readAccountId();
  const auto displayName = co_await storage.readDisplayName();
  const auto provider = co_await storage.readAuthProvider();
  const auto social = co_await storage.readSocialUsername();
  const bool telegramLinked = co_await storage.readTelegramLinked();
  const auto telegramUsername = co_await storage.readTelegramUsername();
  const auto telegramPhotoUrl = co_await storage.readTelegramPhotoUrl();
  AuthProfile profile;
  profile.id = trimmedOrNone(id);
  profile.displayName = trimmedOrNone(displayName);
  // The provider is never blank in the result: a missing or blank one becomes "anonymous", the
  // value getProfileScoped tests to decide whether to ask the service.
  profile.authProvider = trimmedOrNone(provider).value_or(QStringLiteral("anonymous"));
  profile.socialUsername = trimmedOrNone(social);
  profile.telegramLinked = telegramLinked;
  profile.telegramUsername = trimmedOrNone(telegramUsername);
  profile.telegramPhotoUrl = trimmedOrNone(telegramPhotoUrl);
  co_return profile;
}

ScopedTask<AuthProfile> AuthRepositoryImpl::getProfileScoped() {
  AuthProfile cached = co_await getCachedProfile();
  // One sign of a linked account is enough to trust the cache. With provider "anonymous" but
  // telegramLinked true, for example, the cached profile is returned and no request is made.
  if (cached.authProvider != QLatin1String("anonymous") || cached.socialUsername || cached.telegramLinked) {
    co_return cached;
  }
  try {
    co_return co_await syncProfileFromMe();
  } catch (...) {
    // Offline or signed out: the cached profile is what there is.
  }
  co_return cached;
}

// The request comes first, so when it fails the exception leaves before this method has written
// any profile field, and getProfileScoped can still return its cached copy.
ScopedTask<AuthProfile> AuthRepositoryImpl::syncProfileFromMeScoped() {
  MobileApiClient& api = deps_.api;
  const kelvo::MeProfile me =
      co_await withAuthorizedRequest([&api](QString token) { return api.me(std::move(token)); });

  AuthProfile profile;
  profile.id = trimmedOrNone(me.id);
  profile.displayName = trimmedOrNone(me.displayName);
  // The plain name is a fallback, used only when the display name is missing or blank.
  if (!profile.displayName) profile.displayName = trimmedOrNone(me.name);
  profile.authProvider = trimmedOrNone(me.authProvider).value_or(QStringLiteral("anonymous"));
  profile.socialUsername = trimmedOrNone(me.socialUsername);
  profile.telegramLinked = me.telegramLinked.value_or(false);
  profile.telegramUsername = trimmedOrNone(me.telegramUsername);
  profile.telegramPhotoUrl = trimmedOrNone(me.telegramPhotoUrl);
  profile.deviceCount = me.deviceCount.value_or(0);
  profile.deviceLimit = me.deviceLimit;

  // The activity flag comes from the access record already in storage, not from the answer just
  // received, so it is as old as that cache.
  const auto cachedAccess = co_await deps_.storage.readAccessCacheJson();
  const auto active = cachedAccessActive(cachedAccess, deps_.clock.now());
  Json analyticsProfile = Json::object();
  if (active) analyticsProfile["active"] = *active;
  co_await AppMetricaService::setBackendUserProfile(analyticsProfile);

  TokenStorage& storage = deps_.storage;
  // An answer without a name leaves the stored name alone, so a later cached read may show a name
  // that this returned profile lacks. The other optional fields are written even when absent,
  // which lets an unlinked account replace old values.
  if (profile.displayName) co_await storage.writeDisplayName(*profile.displayName);
  co_await storage.writeAuthProvider(profile.authProvider);
  co_await storage.writeSocialUsername(profile.socialUsername);
  co_await storage.writeTelegramLinked(profile.telegramLinked);
  co_await storage.writeTelegramUsername(profile.telegramUsername);
  co_await storage.writeTelegramPhotoUrl(profile.telegramPhotoUrl);
  // The id is stored as received; getCachedProfileScoped trims it on reading, so both paths give
  // the same profile id.
  co_await storage.writeAccountId(me.id);
  co_return profile;
}

// The name is trimmed but not checked for being empty; a blank one is still sent, and an error
// from the service reaches the caller before storage changes.
ScopedTask<QString> AuthRepositoryImpl::updateDisplayNameScoped(QString name) {
  const QString trimmed = trim(name);
  MobileApiClient& api = deps_.api;
  // Named before the await: g++ 12 mishandles temporaries with owning captures in an await.
  auto request = [&api, trimmed](QString token) { return api.updateMe(trimmed, std::move(token)); };
  const kelvo::MeProfile me = co_await withAuthorizedRequest(request);
  // The service has the last word on the name. If "  Anna " is sent as "Anna" and the answer says
  // "Anna K", the latter is stored and returned; a blank answer falls back to "Anna".
  const QString stored = trimmedOrNone(me.displayName).value_or(trimmed);
  co_await deps_.storage.writeDisplayName(stored);
  co_return stored;
}

ScopedTask<std::optional<QString>> AuthRepositoryImpl::getDisplayNameScoped() {
  const AuthProfile profile = co_await getCachedProfile();
  co_return profile.displayName;
}

ScopedTask<std::vector<AuthDevice>> AuthRepositoryImpl::getDevicesScoped() {
  MobileApiClient& api = deps_.api;
  const auto items =
      co_await withAuthorizedRequest([&api](QString token) { return api.getMeDevices(std::move(token)); });
  std::vector<AuthDevice> devices;
  devices.reserve(items.size());
  for (const auto& item : items) devices.push_back(deviceFrom(item));
  co_return devices;
}

ScopedTask<void> AuthRepositoryImpl::deleteDeviceScoped(QString id) {
  MobileApiClient& api = deps_.api;
  // The id is captured by value and the token arrives as a parameter, so the same closure can be
  // called again with a fresh token.
  auto request = [&api, id](QString token) { return api.deleteMeDevice(id, std::move(token)); };
  co_await withAuthorizedRequest(request);
}

QString toString(AuthSessionEvent event) {
  switch (event) {
    case AuthSessionEvent::signedOut:
      return QStringLiteral("AuthSessionEvent.signedOut");
  }
  // An enum value may lie outside the named ones, so the function still needs a result after the
  // switch.
  return QStringLiteral("AuthSessionEvent.unknown");
}

}  // namespace tovrin
