/*
 * Reads the remote configuration, keeps a copy in the preferences and decides when the what's-new
 * page is due. fetchConfig() asks the service, passes the download URLs on and caches the record
 * as JSON text beside its time. fetchCachedConfig() works without that request: it reads the copy
 * back and lets a newer mirror section replace it. The two JSON functions define the cached form
 * and have to agree on their keys. WhatsNewDisplayState works separately, on two version texts in
 * the preferences.
 */
#include "data/services/remote_config/remote_config_service.h"

#include "common/async/errors.h"
#include "common/text/text.h"
#include "kelvo/models/json_read.h"

#include <algorithm>

namespace tovrin {
namespace {

namespace read = kelvo::read;

constexpr std::int64_t kMaxProbePercent = 100;
constexpr std::int64_t kDefaultProbeIntervalHours = 6;
constexpr std::int64_t kMaxProbeIntervalHours = 168;

QString plainText(const Json& o, std::string_view key) { return text::trim(read::strictTextOr(o, key, {})); }

// Blank text counts as missing, so callers need to test only for presence.
std::optional<QString> optionalText(const Json& o, std::string_view key) {
  const std::optional<QString> value = read::strictOptionalText(o, key);
  if (!value) return std::nullopt;
  QString trimmed = text::trim(*value);
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

Json optionalTextJson(const std::optional<QString>& value) { return kelvo::write::text(value); }

}  // namespace

// Throws when the record is unusable; fetchCachedApiConfig() answers that by removing the cached
// text.
RemoteConfigData cachedConfigFromJson(const Json& json) {
  RemoteConfigData d;
  d.latestVersion = plainText(json, "latest_version");
  // The one field a record cannot do without.
  if (d.latestVersion.isEmpty()) throw kelvo::FormatError("Missing latest_version in /config response");
  d.forceUpdate = read::trueOnly(read::at(json, "force_update"));
  d.reviewVersion = plainText(json, "review_version");
  d.whatsNewUrl = optionalText(json, "whats_new_url");
  d.loginTitle = optionalText(json, "login_title");
  d.loginSubtitle = optionalText(json, "login_subtitle");
  d.iosStoreUrl = plainText(json, "ios_store_url");
  d.androidStoreUrl = plainText(json, "android_store_url");
  d.windowsDownloadUrl = plainText(json, "windows_download_url");
  d.macosDownloadUrl = plainText(json, "macos_download_url");
  d.telegramLoginEnabled = read::trueOnly(read::at(json, "telegram_login_enabled"));
  d.googleLoginEnabled = read::trueOnly(read::at(json, "google_login_enabled"));
  d.appleLoginEnabled = read::trueOnly(read::at(json, "apple_login_enabled"));
  d.emailLoginEnabled = read::trueOnly(read::at(json, "email_login_enabled"));
  d.reviewFreeVpnEnabled = read::trueOnly(read::at(json, "review_free_vpn_enabled"));
  d.reviewFreeVpnIpOverrideEnabled = read::trueOnly(read::at(json, "review_free_vpn_ip_override_enabled"));
  if (const Json* files = read::at(json, "files")) {
    // A wrong type here rejects the whole record, while a single entry that is not an object is
    // just skipped.
    if (!files->is_array()) throw kelvo::FormatError("files: expected a list");
    for (const Json& item : *files) {
      if (item.is_object()) {
        d.files.push_back(RemoteConfigFile{.id = plainText(item, "id"), .name = plainText(item, "name"),
                                           .url = plainText(item, "url")});
      }
    }
  }
  d.subscriptionCancelUrl = optionalText(json, "subscription_cancel_url");
  d.subscriptionCheckoutExternalBrowserEnabled =
      read::trueOnly(read::at(json, "subscription_checkout_external_browser_enabled"));
  d.defaultPlanId = optionalText(json, "default_plan_id");
  // Limited to 0 to 100: 250 becomes 100, and a missing value becomes 0, which turns the probes
  // off.
  d.reachabilityProbePercent =
      std::clamp<std::int64_t>(read::strictOptionalNumber(json, "reachability_probe_percent").value_or(0), 0,
                               kMaxProbePercent);
  // The lower limit of 1 matters because the scheduler divides by the interval. A missing value
  // gives 6, 0 gives 1 and 1000 gives 168.
  d.reachabilityProbeIntervalHours = std::clamp<std::int64_t>(
      read::strictOptionalNumber(json, "reachability_probe_interval_hours").value_or(kDefaultProbeIntervalHours), 1,
      kMaxProbeIntervalHours);
  d.freeDailyActiveTimeLimitMinutes =
      read::strictOptionalNumber(json, "free_daily_active_time_limit_minutes").value_or(0);
  const Json* diagnostics = read::at(json, "diagnostics");
  // Anything but an object becomes an empty object, so users of the field need not check its type.
  d.diagnostics = diagnostics != nullptr && diagnostics->is_object() ? *diagnostics : Json::object();
  d.androidRuBypassPackages = kelvo::readBypassPackages(read::at(json, "android_ru_bypass_packages"));
  return d;
}

// A key spelled differently from the one cachedConfigFromJson() reads would lose its value at the
// next start.
Json cachedConfigToJson(const RemoteConfigData& c) {
  Json o = Json::object();
  o["latest_version"] = c.latestVersion.toStdString();
  o["force_update"] = c.forceUpdate;
  o["review_version"] = c.reviewVersion.toStdString();
  o["whats_new_url"] = optionalTextJson(c.whatsNewUrl);
  o["login_title"] = optionalTextJson(c.loginTitle);
  o["login_subtitle"] = optionalTextJson(c.loginSubtitle);
  o["ios_store_url"] = c.iosStoreUrl.toStdString();
  o["android_store_url"] = c.androidStoreUrl.toStdString();
  o["windows_download_url"] = c.windowsDownloadUrl.toStdString();
  o["macos_download_url"] = c.macosDownloadUrl.toStdString();
  o["telegram_login_enabled"] = c.telegramLoginEnabled;
  o["google_login_enabled"] = c.googleLoginEnabled;
  o["apple_login_enabled"] = c.appleLoginEnabled;
  o["email_login_enabled"] = c.emailLoginEnabled;
  o["review_free_vpn_enabled"] = c.reviewFreeVpnEnabled;
  Json list = Json::array();
  for (const RemoteConfigFile& file : c.files) {
    list.push_back(Json{{"id", file.id.toStdString()}, {"name", file.name.toStdString()}, {"url", file.url.toStdString()}});
  }
  o["files"] = list;
  o["subscription_cancel_url"] = optionalTextJson(c.subscriptionCancelUrl);
  o["subscription_checkout_external_browser_enabled"] = c.subscriptionCheckoutExternalBrowserEnabled;
  o["default_plan_id"] = optionalTextJson(c.defaultPlanId);
  o["reachability_probe_percent"] = c.reachabilityProbePercent;
  o["reachability_probe_interval_hours"] = c.reachabilityProbeIntervalHours;
  o["free_daily_active_time_limit_minutes"] = c.freeDailyActiveTimeLimitMinutes;
  o["diagnostics"] = c.diagnostics;
  // No list at all is written as null and an empty one as {}, which keeps the two apart in the
  // stored text.
  if (c.androidRuBypassPackages) {
    Json packages = Json::object();
    for (const auto& [key, items] : *c.androidRuBypassPackages) packages[key.toStdString()] = kelvo::write::texts(items);
    o["android_ru_bypass_packages"] = packages;
  } else {
    o["android_ru_bypass_packages"] = nullptr;
  }
  return o;
}

// A failed request passes on to the caller and leaves the cached record as it was.
ScopedTask<RemoteConfigData> RemoteConfigService::fetchConfig() {
  // Awaited before the request, unlike the refresh on the next line, which is only called.
  if (deps_.prepareBootstrap) co_await deps_.prepareBootstrap();
  if (deps_.refreshBootstrap) deps_.refreshBootstrap();
  // A weak pointer that was never set also looks expired. Noting that it was alive before the wait
  // tells "gone meanwhile" from "not used". The locked pointer is released at once and does not
  // prolong the object's life.
  const bool watched = deps_.referencesAlive.lock() != nullptr;
  const kelvo::RemoteConfigData api = co_await deps_.fetchRemote(QString::fromLatin1(kPlatformName));
  // Has to come before remember() and cacheConfig(), which use objects held by reference that may
  // have ended during the wait.
  if (watched && deps_.referencesAlive.expired()) throw CancelledException("The application ended");
  RemoteConfigData config = remember(api);
  cacheConfig(config);
  co_return config;
}

ScopedTask<std::optional<RemoteConfigData>> RemoteConfigService::fetchCachedConfig() {
  std::optional<RemoteConfigData> cached = fetchCachedApiConfig();
  // The cached record is the answer unless the mirror is proven newer; an exception on the way
  // brings it back.
  std::optional<RemoteConfigData> answer = cached;
  try {
    std::optional<MirrorSection> mirror;
    if (deps_.mirrorConfig) mirror = co_await deps_.mirrorConfig(QString::fromLatin1(kPlatformName));
    if (mirror) {
      // Stays empty when no time is stored, and then an existing cached record is kept. With a
      // cache from 10:00, a section issued at 09:00 loses and one issued at 11:00 wins.
      std::optional<Instant> cachedAt;
      if (const auto text = deps_.preferences.getString(QString::fromLatin1(kCacheTimeKey))) {
        cachedAt = Instant::parseIso8601(*text, Instant::NoZone::Utc);
      }
      // The mirror's copy wins only when it was issued after the cache was written.
      if (!cached || (cachedAt && mirror->issuedAt > *cachedAt)) {
        // The mirror's record is used for this answer only and is not written to the cache.
        answer = kelvo::RemoteConfigData::fromJson(mirror->config);
      }
    }
  } catch (...) {
    answer = cached;
  }
  if (answer) answer = remember(std::move(*answer));
  co_return answer;
}

// A text that does not parse or lacks a required field is removed, so it does not fail again at
// each start. Valid JSON that is not an object gives none but stays stored.
std::optional<RemoteConfigData> RemoteConfigService::fetchCachedApiConfig() {
  const QString key = QString::fromLatin1(kCacheKey);
  try {
    const std::optional<QString> text = deps_.preferences.getString(key);
    if (!text || text->isEmpty()) return std::nullopt;
    const Json json = Json::parse(text->toStdString());
    if (!json.is_object()) return std::nullopt;
    return cachedConfigFromJson(json);
  } catch (...) {
    try {
      deps_.preferences.remove(key);
    } catch (...) {
      // The next read tries again.
    }
    return std::nullopt;
  }
}

// The stored time is what fetchCachedConfig() compares with the mirror's issue time.
void RemoteConfigService::cacheConfig(const RemoteConfigData& config) {
  try {
    // The record and its time in one write: never a new record beside an old time.
    deps_.preferences.update({{QString::fromLatin1(kCacheKey), Json(cachedConfigToJson(config).dump())},
                              {QString::fromLatin1(kCacheTimeKey), Json(deps_.clock.now().toIso8601Utc(6).toStdString())}},
                             {});
  } catch (...) {
    // The fetched record is still good to use.
  }
}

// Records from the service, the cache and the mirror all pass through here, so the update URLs
// follow whichever one is returned.
RemoteConfigData RemoteConfigService::remember(RemoteConfigData config) {
  deps_.updateUrls.rememberDesktopDownloadUrls(config.macosDownloadUrl, config.windowsDownloadUrl);
  return config;
}

// True when the version differs from the last one noted and was not seen yet. Nothing is stored in
// that case, so the answer stays true until markSeen() or noteLaunch() is called with this
// version.
ScopedTask<bool> WhatsNewDisplayState::shouldShow(QString appVersion, std::optional<QString> whatsNewUrl) {
  const QString version = text::trim(appVersion);
  // Returns before any write: if the URL arrives later for the same version, the page can still be
  // shown.
  if (!whatsNewUrl || text::trim(*whatsNewUrl).isEmpty() || version.isEmpty()) co_return false;
  const QString last = preferences_.getString(QString::fromLatin1(kLastAppVersionKey)).value_or(QString());
  // No earlier version is known, as on a first launch: the current one becomes the starting point
  // and nothing is shown.
  if (last.isEmpty()) {
    preferences_.setString(QString::fromLatin1(kLastAppVersionKey), version);
    co_return false;
  }
  if (last == version) co_return false;
  // The page was seen, but the last version says otherwise, for example when markSeen() got only
  // its first write done. The last version is brought up to date.
  if (preferences_.getString(QString::fromLatin1(kSeenVersionKey)) == version) {
    preferences_.setString(QString::fromLatin1(kLastAppVersionKey), version);
    co_return false;
  }
  co_return true;
}

ScopedTask<void> WhatsNewDisplayState::markSeen(QString appVersion) {
  const QString version = text::trim(appVersion);
  if (version.isEmpty()) co_return;
  preferences_.setString(QString::fromLatin1(kSeenVersionKey), version);
  preferences_.setString(QString::fromLatin1(kLastAppVersionKey), version);
}

// Makes shouldShow() false for this version without marking it seen, so shouldShow() has to be
// asked first.
ScopedTask<void> WhatsNewDisplayState::noteLaunch(QString appVersion) {
  const QString version = text::trim(appVersion);
  if (version.isEmpty()) co_return;
  preferences_.setString(QString::fromLatin1(kLastAppVersionKey), version);
}

}  // namespace tovrin
