/*
 * Fetches the home banners over HTTP, turns them into records and keeps the last list in the
 * preferences. A fetch first resolves a scope of account and language: with one it calls the
 * account's endpoint through the authorized wrapper and caches the result, without one it calls
 * the public endpoint and caches nothing. The same parse serves service answers and cache entries,
 * so toJson and fromJson must agree. Reading the cache resolves the scope without a profile sync
 * and drops an entry that cannot be read. Hiding advertising is a separate step for the caller.
 */
#include "data/repository/mobile_banners_repository.h"

#include <QDateTime>

#include <chrono>
#include <cmath>
#include <exception>

#include "common/async/scoped_request.h"
#include "common/logging/app_logger.h"
#include "common/storage/preferences_store.h"
#include "common/text/text.h"
#include "common/time/clock.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/auth_repository.h"
#include "data/repository/mobile_access.h"
#include "kelvo/kelvo_client.h"
#include "kelvo/kelvo_exception.h"
#include "kelvo/transport/api_failover_adapter.h"
#include "kelvo/transport/http_pipeline.h"

namespace tovrin {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kReceiveTimeout = std::chrono::seconds(10);
constexpr auto kCacheLifetime = std::chrono::seconds(600);
constexpr char kDefaultBackground[] = "#1F2937";
constexpr char kDefaultLocale[] = "ru";

// Text, trimmed; none when absent, not text or blank.
std::optional<QString> optionalTrimmed(const Json& object, const char* key) {
  // A value of another type counts as absent here rather than throwing, so a malformed optional
  // field does not cost the whole banner.
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const QString value = text::trim(QString::fromStdString(it->get<std::string>()));
  if (value.isEmpty()) return std::nullopt;
  return value;
}

// Writes local time without a zone suffix. readCache parses it with NoZone::Local to match;
// changing only one side would shift the entry's age by the UTC offset.
QString localIsoMillis(Instant at) {
  return QDateTime::fromMSecsSinceEpoch(at.millis()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

}  // namespace

MobileBanner MobileBanner::fromJson(const Json& object) {
  MobileBanner b;
  const auto id = object.find("id");
  // The id is the one field without a fallback. Since parse does not catch this, a single banner
  // without it fails the whole list.
  if (id == object.end() || !id->is_number()) throw JsonParseError("Banner without a numeric id");
  if (id->is_number_float()) {
    const double value = id->get<double>();
    if (!std::isfinite(value)) throw JsonParseError("Banner without a numeric id");
    b.id = static_cast<std::int64_t>(std::trunc(value));
  } else {
    b.id = id->get<std::int64_t>();
  }
  b.title = optionalTrimmed(object, "title").value_or(QString());
  b.subtitle = optionalTrimmed(object, "subtitle");
  b.iconSvg = optionalTrimmed(object, "icon_svg");
  // The default color stands in only when the field is absent or not text; a blank string stays an
  // empty string.
  if (const auto bg = object.find("background_color"); bg != object.end() && bg->is_string()) {
    b.backgroundColor = text::trim(QString::fromStdString(bg->get<std::string>()));
  } else {
    b.backgroundColor = QString::fromLatin1(kDefaultBackground);
  }
  b.textColor = optionalTrimmed(object, "text_color");
  b.linkUrl = optionalTrimmed(object, "link_url");
  // The two flags lean opposite ways when absent or not boolean: only a literal false turns the
  // web view off, and only a literal true marks advertising.
  b.openInWebview = !(object.contains("open_in_webview") && object["open_in_webview"] == Json(false));
  b.isAdvertising = object.contains("is_advertising") && object["is_advertising"] == Json(true);
  return b;
}

Json MobileBanner::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["title"] = title.toStdString();
  out["subtitle"] = textOrNull(subtitle);
  out["icon_svg"] = textOrNull(iconSvg);
  out["background_color"] = backgroundColor.toStdString();
  out["text_color"] = textOrNull(textColor);
  out["link_url"] = textOrNull(linkUrl);
  out["open_in_webview"] = openInWebview;
  out["is_advertising"] = isAdvertising;
  return out;
}

bool MobileBannerVisibilityFilter::hidesAdvertising(const std::optional<MobileAccess>& access, Instant now) {
  // Both conditions are needed: active access from another source, or a purchase that has ended,
  // still shows advertising.
  return access && access->isActive(now) && access->isPaidSource();
}

std::vector<MobileBanner> MobileBannerVisibilityFilter::filterVisibleBanners(const std::optional<MobileAccess>& access,
                                                                             std::vector<MobileBanner> banners,
                                                                             Instant now) {
  // The list is taken by value, so it passes through whole here, or its banners are moved out
  // below in their original order.
  if (!hidesAdvertising(access, now)) return banners;
  std::vector<MobileBanner> visible;
  for (auto& banner : banners) {
    if (!banner.isAdvertising) visible.push_back(std::move(banner));
  }
  return visible;
}

QString MobileBannersRepository::Scope::cacheKey() const {
  // Account "42" with locale "de" gives "cached_mobile_banners_v2:42:de".
  return QString::fromLatin1(kCachePrefix) + QLatin1Char(':') + accountId + QLatin1Char(':') + locale;
}

MobileBannersRepository::MobileBannersRepository(Dependencies deps)
    : deps_(std::move(deps)), pipeline_(std::make_unique<kelvo::HttpPipeline>()) {
  auto& defaults = pipeline_->defaults();
  // Request paths start with a slash, so trailing slashes are cut from the base address to avoid
  // doubling them.
  defaults.baseUrl = text::trim(deps_.baseUrl);
  while (defaults.baseUrl.endsWith(QLatin1Char('/'))) defaults.baseUrl.chop(1);
  defaults.connectTimeout = kConnectTimeout;
  defaults.receiveTimeout = kReceiveTimeout;
  pipeline_->interceptors().push_back(
      std::make_shared<kelvo::DeviceHeadersInterceptor>(deps_.deviceHeaders, deps_.isVpnConnected));
  pipeline_->setAdapter(std::make_shared<kelvo::DirectAdapter>(deps_.transport));
}

// Defined here, where HttpPipeline is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
MobileBannersRepository::~MobileBannersRepository() = default;

// Gives none when no account id is known, which callers treat as signed out. With refreshProfile a
// missing id triggers one profile sync before giving up; without it only the cached profile is
// consulted.
ScopedTask<std::optional<MobileBannersRepository::Scope>> MobileBannersRepository::resolveScope(QString language,
                                                                                                 bool refreshProfile) {
  auto profile = co_await deps_.auth.getCachedProfile();
  std::optional<QString> accountId = text::trimmedOrNone(profile.id);
  if (!accountId && refreshProfile) {
    try {
      profile = co_await deps_.auth.syncProfileFromMe();
      accountId = text::trimmedOrNone(profile.id);
    } catch (const CancelledException&) {
      // Passed on so that a cancellation stops the caller instead of being taken for a failed sync
      // and continuing as signed out.
      throw;
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
  }
  if (!accountId) co_return std::nullopt;
  QString locale = text::trim(language).toLower();
  // Keeps only the language part: "de-DE" and "pt_BR" become "de" and "pt", so regional variants
  // share one cache entry. Nothing left, as with an empty language, falls back to the default
  // locale.
  const qsizetype cut = locale.indexOf(QRegularExpression(QStringLiteral("[-_]")));
  if (cut >= 0) locale.truncate(cut);
  if (locale.isEmpty()) locale = QString::fromLatin1(kDefaultLocale);
  co_return Scope{*accountId, locale};
}

// Returns the "data" member of the answer, or null when there is no body or no such member; parse
// turns that null into an empty list. A body that is not a JSON object throws.
ScopedTask<Json> MobileBannersRepository::get(QString path, QString language, std::optional<QString> accessToken) {
  kelvo::RequestOptions request = pipeline_->defaults();
  request.method = "GET";
  request.path = std::move(path);
  // The service gets the language as the caller gave it, not the shortened locale of the cache
  // key.
  request.headers.set("Accept-Language", language.toUtf8());
  if (accessToken) request.headers.set("Authorization", kelvo::KelvoClient::bearer(*accessToken).toUtf8());
  kelvo::ApiResponse response;
  std::optional<MobileApiException> failure;
  try {
    response = co_await pipeline_->fetch(std::move(request));
  } catch (const kelvo::TransportFailure& e) {
    // As an API failure, so that the authorised wrapper recovers a rejected session.
    const auto parsed = kelvo::KelvoClient::parseError(e);
    failure.emplace(parsed.code(), parsed.message(), parsed.statusCode());
  }
  if (failure) throw *failure;
  if (std::holds_alternative<kelvo::NoBody>(response.data)) co_return Json(nullptr);
  const auto* body = std::get_if<Json>(&response.data);
  if (!body || !body->is_object()) throw JsonParseError("Banner answer is not an object");
  co_return body->contains("data") ? (*body)["data"] : Json(nullptr);
}

ScopedTask<std::vector<MobileBanner>> MobileBannersRepository::fetchFor(QString language, std::optional<Scope> scope) {
  Json data;
  // No scope means no account id, so the public list is requested without a token.
  if (!scope) {
    data = co_await get(QStringLiteral("/mobile/banners"), language, std::nullopt);
  } else {
    // The wrapper calls the request again after a refresh, by which time this may be gone.
    auto request = scopedRequest(lifetime_, [this, language](QString token) {
      return get(QStringLiteral("/me/mobile/banners"), language, std::move(token));
    });
    data = co_await deps_.auth.withAuthorizedRequest(request);
  }
  co_return parse(data);
}

// Scope and request share one try block, so a failure in either gives the empty list. That path
// returns before the cache write, leaving the previously cached list in place; a successful but
// empty answer does overwrite it.
ScopedTask<std::vector<MobileBanner>> MobileBannersRepository::fetchBanners(QString language) {
  std::optional<Scope> scope;
  std::vector<MobileBanner> banners;
  try {
    scope = co_await resolveScope(language, true);
    banners = co_await fetchFor(language, scope);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception& e) {
    AppLogger::error("Failed to fetch mobile banners", LogError(e));
    co_return std::vector<MobileBanner>{};
  }
  if (scope) {
    // The cache is only a convenience: a failed write is ignored and the fetched list is still
    // returned.
    try {
      cacheBanners(banners, *scope);
    } catch (const std::exception&) {
    }
  }
  co_return banners;
}

// Anything but an array gives an empty list, and array items that are not objects are skipped.
std::vector<MobileBanner> MobileBannersRepository::parse(const Json& value) {
  std::vector<MobileBanner> out;
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    if (item.is_object()) out.push_back(MobileBanner::fromJson(item));
  }
  return out;
}

void MobileBannersRepository::cacheBanners(const std::vector<MobileBanner>& banners, const Scope& scope) {
  Json entry = Json::object();
  entry["cached_at"] = localIsoMillis(deps_.clock.now()).toStdString();
  Json list = Json::array();
  // The list is stored unfiltered, advertising included, because whether to hide it depends on the
  // access at display time.
  for (const auto& banner : banners) list.push_back(banner.toJson());
  entry["data"] = std::move(list);
  deps_.preferences.setString(scope.cacheKey(), QString::fromStdString(json::dump(entry)));
}

// None means no usable entry, which differs from a cached empty list. Exceptions are left to
// fetchCachedBanners, which then removes the entry.
std::optional<std::vector<MobileBanner>> MobileBannersRepository::readCache(const Scope& scope) {
  const auto text = deps_.preferences.getString(scope.cacheKey());
  if (!text || text->isEmpty()) return std::nullopt;
  const Json entry = json::parse(text->toUtf8());
  if (!entry.is_object()) return std::nullopt;
  const auto cachedAt = json::stringAt(entry, "cached_at");
  if (!cachedAt) return std::nullopt;
  const auto at = Instant::parseIso8601(*cachedAt, Instant::NoZone::Local);
  if (!at) return std::nullopt;
  // An entry exactly 600 seconds old is still used. An older one is ignored but stays stored until
  // the next successful fetch overwrites it.
  if (deps_.clock.now() - *at > kCacheLifetime) return std::nullopt;
  return parse(entry.contains("data") ? entry["data"] : Json(nullptr));
}

ScopedTask<std::optional<std::vector<MobileBanner>>> MobileBannersRepository::fetchCachedBanners() {
  const QString language = deps_.systemLanguage ? deps_.systemLanguage() : QString();
  // The cleanup has to await resolveScope, and co_await is not allowed inside a catch handler, so
  // the handler only sets this flag.
  bool failed = false;
  try {
    const auto scope = co_await resolveScope(language, false);
    if (!scope) co_return std::nullopt;
    co_return readCache(*scope);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) {
    try {
      // The scope is resolved again because the first one was local to the try block. Without the
      // removal, a broken entry would fail again on each read until a fetch replaced it.
      const auto scope = co_await resolveScope(language, false);
      if (scope) deps_.preferences.remove(scope->cacheKey());
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
    }
  }
  co_return std::nullopt;
}

}  // namespace tovrin
