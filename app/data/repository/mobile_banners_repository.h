#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/async/lifetime_scope.h"
#include "common/json/json.h"
#include "common/time/instant.h"
#include "kelvo/transport/header_interceptors.h"

namespace tovrin {

class AuthRepository;
class Clock;
class PreferencesStore;
struct MobileAccess;

namespace kelvo {
class AttemptTransport;
class HttpPipeline;
}  // namespace kelvo

// One home banner.
struct MobileBanner {
  std::int64_t id = 0;
  QString title;
  std::optional<QString> subtitle;
  std::optional<QString> iconSvg;
  QString backgroundColor = QStringLiteral("#1F2937");
  std::optional<QString> textColor;
  std::optional<QString> linkUrl;
  bool openInWebview = true;
  bool isAdvertising = false;

  // Throws JsonParseError without a numeric "id".
  static MobileBanner fromJson(const Json& object);
  Json toJson() const;

  bool operator==(const MobileBanner&) const = default;
};

// Paid access hides advertising.
class MobileBannerVisibilityFilter {
 public:
  static bool hidesAdvertising(const std::optional<MobileAccess>& access, Instant now);
  static std::vector<MobileBanner> filterVisibleBanners(const std::optional<MobileAccess>& access,
                                                        std::vector<MobileBanner> banners, Instant now);
};

// The home banners from the service, on a client of its own (one base address, no failover),
// with the last list kept per account and language for an instant first paint.
class MobileBannersRepository {
 public:
  static constexpr char kCachePrefix[] = "cached_mobile_banners_v2";

  struct Dependencies {
    AuthRepository& auth;
    PreferencesStore& preferences;
    const Clock& clock;
    // The production API base address.
    QString baseUrl;
    // The platform's primary language (not the display language), e.g. "de-DE".
    std::function<QString()> systemLanguage;
    kelvo::DeviceHeadersResolver deviceHeaders;
    std::function<bool()> isVpnConnected;
    // The connection layer; ordinary certificate verification.
    std::shared_ptr<kelvo::AttemptTransport> transport;
  };

  explicit MobileBannersRepository(Dependencies deps);
  ~MobileBannersRepository();

  // Never fails: any failure is logged and gives an empty list. The end of this repository or
  // of the account store during the fetch reaches the caller as a cancellation.
  ScopedTask<std::vector<MobileBanner>> fetchBanners(QString language);
  // The list cached within the last ten minutes for this account and system language.
  ScopedTask<std::optional<std::vector<MobileBanner>>> fetchCachedBanners();

  struct Scope {
    QString accountId;
    QString locale;
    QString cacheKey() const;
  };

 private:
  ScopedTask<std::optional<Scope>> resolveScope(QString language, bool refreshProfile);
  ScopedTask<Json> get(QString path, QString language, std::optional<QString> accessToken);
  ScopedTask<std::vector<MobileBanner>> fetchFor(QString language, std::optional<Scope> scope);
  void cacheBanners(const std::vector<MobileBanner>& banners, const Scope& scope);
  std::optional<std::vector<MobileBanner>> readCache(const Scope& scope);
  static std::vector<MobileBanner> parse(const Json& value);

  Dependencies deps_;
  std::unique_ptr<kelvo::HttpPipeline> pipeline_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
