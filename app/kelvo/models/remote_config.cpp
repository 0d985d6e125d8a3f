/*
 * Turns the backend's JSON configuration into typed values and writes it back as JSON. A few small
 * readers fix how a loosely typed member becomes text, a flag or a number;
 * RemoteConfigData::fromJson applies them key by key and hands file entries and bypass lists to
 * their own readers. The version is checked before the rest, so a body without one throws before
 * another member is read. The envelope unwraps the body on the way in and puts it under "data" on
 * the way out.
 */
#include "kelvo/models/remote_config.h"

#include "common/text/text.h"

#include <algorithm>

namespace tovrin::kelvo {
namespace {

// Bounds and fallback for the reachability probe settings, applied in RemoteConfigData::fromJson;
// 168 hours is one week.
constexpr std::int64_t kMaxProbePercent = 100;
constexpr std::int64_t kDefaultProbeIntervalHours = 6;
constexpr std::int64_t kMaxProbeIntervalHours = 168;

// Rule T: text unchanged, absent gives "", anything else its text form.
QString ruleT(const Json& o, std::string_view k) { return read::requiredString(read::at(o, k)); }
QString ruleTTrimmed(const Json& o, std::string_view k) { return text::trim(ruleT(o, k)); }
// Rule O: rule T trimmed; empty gives none.
std::optional<QString> ruleO(const Json& o, std::string_view k) {
  QString t = ruleTTrimmed(o, k);
  if (t.isEmpty()) return std::nullopt;
  return t;
}
// Rule S: only a text value counts, trimmed.
QString ruleS(const Json& o, std::string_view k) {
  const Json* v = read::at(o, k);
  // The number 42 gives empty text here, where rule T would give "42".
  if (!v || !v->is_string()) return {};
  return text::trim(QString::fromStdString(v->get_ref<const std::string&>()));
}
bool ruleB(const Json& o, std::string_view k) { return read::boolean(read::at(o, k), false); }
std::int64_t ruleI(const Json& o, std::string_view k) { return read::requiredInt(read::at(o, k)); }

// Null becomes empty text before textForm sees it, and readBypassPackages then drops it like a
// blank item.
QString itemText(const Json& v) { return v.is_null() ? QString() : text::trim(read::textForm(v)); }

}  // namespace

std::optional<std::vector<std::pair<QString, QStringList>>> readBypassPackages(const Json* v) {
  if (!v || !v->is_object()) return std::nullopt;
  std::vector<std::pair<QString, QStringList>> out;
  for (const auto& [rawKey, value] : v->items()) {
    const QString key = text::trim(QString::fromStdString(rawKey));
    if (key.isEmpty() || !value.is_array()) continue;
    QStringList items;
    for (const Json& item : value) {
      const QString t = itemText(item);
      // The comparison is made after trimming and minds case, so [" a", "a", "A"] gives "a", "A".
      if (!t.isEmpty() && !items.contains(t)) items << t;
    }
    // Leaving before the lookup matters: a later empty list must not wipe the items an earlier
    // entry stored under the same trimmed key.
    if (items.isEmpty()) continue;
    // Keys that differ in the JSON can be equal once trimmed, such as "ru" and " ru ". Replacing
    // in place keeps the position of the first one.
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == key; });
    if (same != out.end()) {
      same->second = items;
    } else {
      out.emplace_back(key, items);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}


RemoteConfigFile RemoteConfigFile::fromJson(const Json& j) {
  RemoteConfigFile f;
  f.id = ruleTTrimmed(j, "id");
  f.name = ruleTTrimmed(j, "name");
  // Needs the id to be read already; with both blank the name stays empty.
  if (f.name.isEmpty()) f.name = f.id;
  f.url = ruleTTrimmed(j, "url");
  return f;
}

RemoteConfigData RemoteConfigData::fromJson(const Json& j) {
  RemoteConfigData d;
  d.latestVersion = ruleTTrimmed(j, "latest_version");
  if (d.latestVersion.isEmpty()) throw FormatError("Missing latest_version in /config response");
  d.forceUpdate = ruleB(j, "force_update");
  d.reviewVersion = ruleTTrimmed(j, "review_version");
  d.whatsNewUrl = ruleO(j, "whats_new_url");
  d.loginTitle = ruleO(j, "login_title");
  d.loginSubtitle = ruleO(j, "login_subtitle");
  d.iosStoreUrl = ruleTTrimmed(j, "ios_store_url");
  d.androidStoreUrl = ruleTTrimmed(j, "android_store_url");
  // The desktop links take text values only, while the store links above also accept the text form
  // of other values.
  d.windowsDownloadUrl = ruleS(j, "windows_download_url");
  d.macosDownloadUrl = ruleS(j, "macos_download_url");
  d.telegramLoginEnabled = ruleB(j, "telegram_login_enabled");
  d.googleLoginEnabled = ruleB(j, "google_login_enabled");
  d.appleLoginEnabled = ruleB(j, "apple_login_enabled");
  d.emailLoginEnabled = ruleB(j, "email_login_enabled");
  d.reviewFreeVpnEnabled = ruleB(j, "review_free_vpn_enabled");
  d.reviewFreeVpnIpOverrideEnabled = ruleB(j, "review_free_vpn_ip_override_enabled");
  if (const Json* files = read::at(j, "files"); files && files->is_array()) {
    for (const Json& e : *files) {
      if (!e.is_object()) continue;
      auto f = RemoteConfigFile::fromJson(e);
      // An entry needs both an id and a url. A missing name is no reason to drop it, and entries
      // with equal ids all stay, in list order.
      if (!f.id.isEmpty() && !f.url.isEmpty()) d.files.push_back(std::move(f));
    }
  }
  d.subscriptionCancelUrl = ruleO(j, "subscription_cancel_url");
  d.subscriptionCheckoutExternalBrowserEnabled = ruleB(j, "subscription_checkout_external_browser_enabled");
  d.defaultPlanId = ruleO(j, "default_plan_id");
  if (const Json* probes = read::at(j, "reachability_probes"); probes && probes->is_object()) {
    // A percent of 150 becomes 100 and -5 becomes 0. Without the block both probe members keep
    // their defaults, 0 percent and 6 hours.
    d.reachabilityProbePercent = std::clamp<std::int64_t>(ruleI(*probes, "percent"), 0, kMaxProbePercent);
    const std::int64_t hours = ruleI(*probes, "interval_hours");
    // Zero or a negative value counts as not set: 0 gives 6, 24 stays 24 and 200 gives 168.
    d.reachabilityProbeIntervalHours =
        hours <= 0 ? kDefaultProbeIntervalHours : std::min(hours, kMaxProbeIntervalHours);
  }
  d.freeDailyActiveTimeLimitMinutes = ruleI(j, "free_daily_active_time_limit_minutes");
  // The object is copied whole with its contents unchecked; a value of another type leaves the
  // empty object in place.
  if (const Json* diag = read::at(j, "diagnostics"); diag && diag->is_object()) d.diagnostics = *diag;
  d.androidRuBypassPackages = readBypassPackages(read::at(j, "android_ru_bypass_packages"));
  return d;
}

// Uses the same keys as fromJson and puts the probe pair back into its nested object, so a new
// member has to be added in both methods.
Json RemoteConfigData::toJson() const {
  Json o = Json::object();
  o["latest_version"] = write::text(latestVersion);
  o["force_update"] = forceUpdate;
  o["review_version"] = write::text(reviewVersion);
  o["whats_new_url"] = write::text(whatsNewUrl);
  o["login_title"] = write::text(loginTitle);
  o["login_subtitle"] = write::text(loginSubtitle);
  o["ios_store_url"] = write::text(iosStoreUrl);
  o["android_store_url"] = write::text(androidStoreUrl);
  o["windows_download_url"] = write::text(windowsDownloadUrl);
  o["macos_download_url"] = write::text(macosDownloadUrl);
  o["telegram_login_enabled"] = telegramLoginEnabled;
  o["google_login_enabled"] = googleLoginEnabled;
  o["apple_login_enabled"] = appleLoginEnabled;
  o["email_login_enabled"] = emailLoginEnabled;
  o["review_free_vpn_enabled"] = reviewFreeVpnEnabled;
  o["review_free_vpn_ip_override_enabled"] = reviewFreeVpnIpOverrideEnabled;
  o["files"] = toJsonValue(files);
  o["subscription_cancel_url"] = write::text(subscriptionCancelUrl);
  o["subscription_checkout_external_browser_enabled"] = subscriptionCheckoutExternalBrowserEnabled;
  o["default_plan_id"] = write::text(defaultPlanId);
  Json probes = Json::object();
  probes["percent"] = reachabilityProbePercent;
  probes["interval_hours"] = reachabilityProbeIntervalHours;
  o["reachability_probes"] = probes;
  o["free_daily_active_time_limit_minutes"] = freeDailyActiveTimeLimitMinutes;
  o["diagnostics"] = diagnostics;
  if (androidRuBypassPackages) {
    Json packages = Json::object();
    for (const auto& [key, items] : *androidRuBypassPackages) packages[key.toStdString()] = write::texts(items);
    o["android_ru_bypass_packages"] = packages;
  } else {
    // The key is written even when there are no packages; readBypassPackages reads null back as
    // none because it is not an object.
    o["android_ru_bypass_packages"] = nullptr;
  }
  return o;
}

// A FormatError from the record passes through to the caller, so an envelope built here always has
// a non-blank version.
RemoteConfigEnvelope RemoteConfigEnvelope::fromJson(const Json& j) { return {RemoteConfigData::fromJson(read::dataOrBody(j))}; }

Json RemoteConfigEnvelope::toJson() const {
  Json o = Json::object();
  o["data"] = data.toJson();
  return o;
}

}  // namespace tovrin::kelvo
