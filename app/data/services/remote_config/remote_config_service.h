#pragma once

#include "common/async/lifetime_scope.h"
#include "common/json/json.h"
#include "common/storage/preferences_store.h"
#include "common/time/clock.h"
#include "common/utils/app_update_url_utils.h"
#include "kelvo/models/remote_config.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace tovrin {

// The application keeps the backend's record as it is; only its cached form is its own.
using RemoteConfigFile = kelvo::RemoteConfigFile;
using RemoteConfigData = kelvo::RemoteConfigData;

// The cached form of a configuration in the preferences: flat reachability fields, no
// `review_free_vpn_ip_override_enabled`. The reader is strict: a blank latest version or a value
// of the wrong type fails.
Json cachedConfigToJson(const RemoteConfigData& config);
RemoteConfigData cachedConfigFromJson(const Json& json);

// Fetches the platform's configuration, caches it and answers from the cache or from a newer copy
// in the signed mirror document. Every user builds its own; they share only the preference keys.
class RemoteConfigService {
 public:
  static constexpr char kCacheKey[] = "cached_remote_config_v1";
  static constexpr char kCacheTimeKey[] = "cached_remote_config_at_v1";
  static constexpr char kPlatformName[] = "windows";

  // The mirror document's configuration section for a platform, with the document's issue time.
  struct MirrorSection {
    Json config;
    Instant issuedAt;
  };

  struct Dependencies {
    // GET "/config" for the platform, as the backend's record.
    std::function<QCoro::Task<kelvo::RemoteConfigData>(std::optional<QString> platform)> fetchRemote;
    // Loads the stored endpoint document once; never fails. May be empty.
    std::function<QCoro::Task<void>()> prepareBootstrap;
    // Starts an unforced refresh of the endpoint document; never fails. May be empty.
    std::function<void()> refreshBootstrap;
    // The mirror's section; none when there is none. May be empty.
    std::function<QCoro::Task<std::optional<MirrorSection>>(std::optional<QString> platform)> mirrorConfig;
    PreferencesStore& preferences;
    AppUpdateUrlUtils& updateUrls;
    const Clock& clock;
    // Expires with the owner of the references above; a fetch that ends later touches none of them.
    std::weak_ptr<void> referencesAlive = {};
  };

  explicit RemoteConfigService(Dependencies deps) : deps_(std::move(deps)) {}

  // Fails with the API client's error; nothing is cached then.
  ScopedTask<RemoteConfigData> fetchConfig();
  // Never fails.
  ScopedTask<std::optional<RemoteConfigData>> fetchCachedConfig();

 private:
  std::optional<RemoteConfigData> fetchCachedApiConfig();
  void cacheConfig(const RemoteConfigData& config);
  RemoteConfigData remember(RemoteConfigData config);

  Dependencies deps_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  LifetimeScope lifetime_;
};

// Whether the home screen shows the release notes of a version: once per new version, never on a
// first installation.
class WhatsNewDisplayState {
 public:
  static constexpr char kLastAppVersionKey[] = "whats_new_last_app_version";
  static constexpr char kSeenVersionKey[] = "whats_new_seen_version";

  explicit WhatsNewDisplayState(PreferencesStore& preferences) : preferences_(preferences) {}

  ScopedTask<bool> shouldShow(QString appVersion, std::optional<QString> whatsNewUrl);
  ScopedTask<void> markSeen(QString appVersion);
  ScopedTask<void> noteLaunch(QString appVersion);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  PreferencesStore& preferences_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
