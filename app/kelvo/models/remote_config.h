#pragma once

#include "kelvo/models/record.h"

namespace tovrin::kelvo {

struct RemoteConfigFile : Record<RemoteConfigFile, "RemoteConfigFile"> {
  QString id;
  QString name;  // the id when the server gives none
  QString url;

  static constexpr auto fields() {
    using R = RemoteConfigFile;
    return std::tuple{field("id", "id", &R::id, rule::looseText), field("name", "name", &R::name, rule::looseText),
                      field("url", "url", &R::url, rule::looseText)};
  }
  static RemoteConfigFile fromJson(const Json& json);
  bool operator==(const RemoteConfigFile&) const = default;
};

// Per-region package lists: entries with a non-blank key and a list value; items trimmed, empty
// ones and later repeats dropped; empty lists dropped; none when nothing is left or `value` is
// not an object.
std::optional<std::vector<std::pair<QString, QStringList>>> readBypassPackages(const Json* value);

// The backend's steering object. Tolerant: apart from the latest version every field has a
// default, so one malformed value never costs the whole configuration.
struct RemoteConfigData {
  QString latestVersion;
  bool forceUpdate = false;
  QString reviewVersion;
  std::optional<QString> whatsNewUrl;
  std::optional<QString> loginTitle;
  std::optional<QString> loginSubtitle;
  QString iosStoreUrl;
  QString androidStoreUrl;
  QString windowsDownloadUrl;
  QString macosDownloadUrl;
  bool telegramLoginEnabled = false;
  bool googleLoginEnabled = false;
  bool appleLoginEnabled = false;
  bool emailLoginEnabled = false;
  bool reviewFreeVpnEnabled = false;
  bool reviewFreeVpnIpOverrideEnabled = false;
  std::vector<RemoteConfigFile> files;
  std::optional<QString> subscriptionCancelUrl;
  bool subscriptionCheckoutExternalBrowserEnabled = false;
  std::optional<QString> defaultPlanId;
  std::int64_t reachabilityProbePercent = 0;
  std::int64_t reachabilityProbeIntervalHours = 6;
  // Free minutes of VPN use per day for accounts without access; 0 when not configured.
  std::int64_t freeDailyActiveTimeLimitMinutes = 0;
  Json diagnostics = Json::object();
  // Ordered by first appearance of each key; a later entry with the same key replaces the earlier one.
  std::optional<std::vector<std::pair<QString, QStringList>>> androidRuBypassPackages;

  // Throws FormatError "Missing latest_version in /config response" when the version is blank.
  static RemoteConfigData fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const RemoteConfigData&) const = default;
};

// {"data": record}; an answer without the envelope is read as the record itself.
struct RemoteConfigEnvelope {
  RemoteConfigData data;
  static RemoteConfigEnvelope fromJson(const Json& json);
  Json toJson() const;
};

}  // namespace tovrin::kelvo
