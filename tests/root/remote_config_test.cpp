/*
 * Runs the remote configuration service over a real preferences file in a temporary folder, with
 * the fetch, the mirror and the clock under the test's control. A successful fetch returns the
 * configuration, remembers its download address and writes the cache; a cached read then chooses
 * between that stored text and a mirror section by age. What one step leaves for the next travels
 * through the preferences and the address holder, because a new service is made for each call. The
 * remaining tests check when release notes are shown and which download addresses may be opened.
 */
#include "data/services/remote_config/remote_config_service.h"

#include "support/manual_clock.h"
#include "support/wait_task.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tovrin;

namespace {

// Services made here hold callbacks that capture this object, so the world must outlive them.
struct ConfigWorld {
  QTemporaryDir folder;
  // Must stay declared after the folder: members are initialised in declaration order and the path
  // comes from it. In reverse, the store goes before the folder is deleted.
  PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
  tovrin::testing::ManualClock clock;
  AppUpdateUrlUtils urls;
  std::optional<RemoteConfigService::MirrorSection> mirror;
  std::function<kelvo::RemoteConfigData()> answer = [] {
    kelvo::RemoteConfigData d;
    d.latestVersion = QStringLiteral("2.0.0");
    // The blanks around the address are deliberate: the fetch test expects it back without them.
    d.windowsDownloadUrl = QStringLiteral(" https://dl.example/win ");
    d.reviewFreeVpnIpOverrideEnabled = true;
    d.freeDailyActiveTimeLimitMinutes = 45;
    return d;
  };
  int bootstrapRefreshes = 0;

  // The section is taken by value, so the coroutine answers from its own copy even if a test
  // changes the mirror later.
  static QCoro::Task<std::optional<RemoteConfigService::MirrorSection>> mirrorOf(
      std::optional<RemoteConfigService::MirrorSection> section) {
    co_return section;
  }
  // A static coroutine with a by-value parameter keeps the callable in its own frame, so no
  // lambda's captures can go too early. An exception from the callable is kept in the task and
  // thrown again to whoever waits for it.
  static QCoro::Task<kelvo::RemoteConfigData> respond(std::function<kelvo::RemoteConfigData()> answer) {
    co_return answer();
  }

  RemoteConfigService service() {
    return RemoteConfigService({
        .fetchRemote = [this](std::optional<QString>) { return respond(answer); },
        .prepareBootstrap = {},
        .refreshBootstrap = [this] { ++bootstrapRefreshes; },
        .mirrorConfig = [this](std::optional<QString>) { return mirrorOf(mirror); },
        .preferences = preferences,
        .updateUrls = urls,
        .clock = clock,
    });
  }
  // Stores raw text under the cache key without a matching time, so malformed forms can be planted
  // without a fetch.
  void cache(const std::string& json) {
    preferences.setString(QString::fromLatin1(RemoteConfigService::kCacheKey), QString::fromStdString(json));
  }
  // The temporary service lives until the end of the full expression, so it is still there while
  // the task is being waited for.
  std::optional<RemoteConfigData> cached() { return testsupport::waitTask(service().fetchCachedConfig()); }
};

// A readable case must carry a check, since calling an empty std::function throws. Unreadable ones
// leave it empty.
struct CachedCase {
  const char* name;
  std::string json;
  bool readable;
  std::function<void(const RemoteConfigData&)> check;
};

class CachedFormTest : public ::testing::TestWithParam<CachedCase> {};

TEST_P(CachedFormTest, ReadsStrictly) {
  ConfigWorld world;
  world.cache(GetParam().json);
  const auto config = world.cached();
  // The assertion ends the test on a mismatch, so an empty check is not called when an unreadable
  // case is read after all.
  ASSERT_EQ(config.has_value(), GetParam().readable);
  if (config) {
    GetParam().check(*config);
  } else {
    // An unreadable cache is removed.
    EXPECT_FALSE(world.preferences.contains(QString::fromLatin1(RemoteConfigService::kCacheKey)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CachedFormTest,
    ::testing::Values(
        CachedCase{"BlankVersion", R"({"latest_version":"   "})", false, {}},
        CachedCase{"NumberAsText", R"({"latest_version":"1","reachability_probe_percent":"5"})", false, {}},
        CachedCase{"FreeDailyMinutes", R"({"latest_version":"1","free_daily_active_time_limit_minutes":45})", true,
                   [](const RemoteConfigData& c) { EXPECT_EQ(c.freeDailyActiveTimeLimitMinutes, 45); }},
        CachedCase{"TextWhereNumberExpected", R"({"latest_version":"1","login_title":5})", false, {}},
        CachedCase{"QuotedTrueIsFalse", R"({"latest_version":" 1.2 ","force_update":"true"})", true,
                   [](const RemoteConfigData& c) {
                     // A flag of the wrong type reads as false and leaves the rest usable, whereas
                     // quoted text in a number field rejects the whole cache.
                     EXPECT_FALSE(c.forceUpdate);
                     EXPECT_EQ(c.latestVersion, QStringLiteral("1.2"));
                   }},
        CachedCase{"ClampsHigh",
                   R"({"latest_version":"1","reachability_probe_percent":250,"reachability_probe_interval_hours":1000})",
                   true,
                   [](const RemoteConfigData& c) {
                     EXPECT_EQ(c.reachabilityProbePercent, 100);
                     // 1000 hours is cut to 168, which is seven days.
                     EXPECT_EQ(c.reachabilityProbeIntervalHours, 168);
                   }},
        CachedCase{"ClampsLowAndTruncates",
                   R"({"latest_version":"1","reachability_probe_percent":-5,"reachability_probe_interval_hours":0})",
                   true,
                   [](const RemoteConfigData& c) {
                     EXPECT_EQ(c.reachabilityProbePercent, 0);
                     // The interval's lower bound is 1, so 0 is raised, while the percentage
                     // accepts 0 as its own lower bound.
                     EXPECT_EQ(c.reachabilityProbeIntervalHours, 1);
                   }},
        CachedCase{"FractionAndDefaults",
                   R"({"latest_version":"1","reachability_probe_percent":12.9,"login_title":"  ","files":[{"id":" a "},3]})",
                   true,
                   [](const RemoteConfigData& c) {
                     // The fraction is dropped: 12.9 gives 12, where rounding would give 13.
                     EXPECT_EQ(c.reachabilityProbePercent, 12);
                     // The key is missing here, so this is the default of 6, not the clamp's
                     // minimum of 1.
                     EXPECT_EQ(c.reachabilityProbeIntervalHours, 6);
                     EXPECT_EQ(c.freeDailyActiveTimeLimitMinutes, 0);
                     EXPECT_FALSE(c.loginTitle);
                     // The bare 3 in the list is skipped without rejecting the configuration. The
                     // assertion also guards the index below.
                     ASSERT_EQ(c.files.size(), 1u);
                     EXPECT_EQ(c.files[0].id, QStringLiteral("a"));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteConfig, FetchCachesRemembersAndLosesTheOverrideFlag) {
  ConfigWorld world;
  const RemoteConfigData fetched = testsupport::waitTask(world.service().fetchConfig());
  EXPECT_TRUE(fetched.reviewFreeVpnIpOverrideEnabled);
  EXPECT_EQ(world.bootstrapRefreshes, 1);
  EXPECT_EQ(world.urls.resolve({}, {}), QStringLiteral("https://dl.example/win"));
  // Read through a second service, so the values come from the preferences and not from the first
  // one's memory.
  const auto back = world.cached();
  ASSERT_TRUE(back);
  // The fetched value was true; the flag does not survive the cache, while the version and the
  // minutes do.
  EXPECT_FALSE(back->reviewFreeVpnIpOverrideEnabled);
  EXPECT_EQ(back->latestVersion, QStringLiteral("2.0.0"));
  EXPECT_EQ(back->freeDailyActiveTimeLimitMinutes, 45);
  EXPECT_TRUE(world.preferences.contains(QString::fromLatin1(RemoteConfigService::kCacheTimeKey)));
}

TEST(RemoteConfig, FailedFetchCachesNothing) {
  ConfigWorld world;
  // Thrown inside the coroutine, so it reaches the test through the awaited fetch.
  world.answer = []() -> kelvo::RemoteConfigData { throw std::runtime_error("offline"); };
  EXPECT_THROW(testsupport::waitTask(world.service().fetchConfig()), std::runtime_error);
  EXPECT_FALSE(world.cached());
  EXPECT_EQ(world.urls.resolve({}, {}), QString::fromLatin1(AppUpdateUrlUtils::kFallbackDownloadUrl));
}

TEST(RemoteConfig, MirrorWinsOnlyWhenIssuedAfterTheCache) {
  ConfigWorld world;
  testsupport::waitTask(world.service().fetchConfig());  // cache written at clock.now()
  Json section = {{"latest_version", "3.0.0"}};
  // The manual clock has not moved since the fetch, so both times are equal, and a tie goes to the
  // cache.
  world.mirror = RemoteConfigService::MirrorSection{section, world.clock.now()};
  EXPECT_EQ(world.cached()->latestVersion, QStringLiteral("2.0.0"));
  world.mirror->issuedAt = world.clock.now() + 1s;
  EXPECT_EQ(world.cached()->latestVersion, QStringLiteral("3.0.0"));
  world.mirror->config = Json::object();  // unreadable section: the cache stands
  EXPECT_EQ(world.cached()->latestVersion, QStringLiteral("2.0.0"));
}

TEST(RemoteConfig, MirrorWithoutCacheIsUsedButNotCached) {
  ConfigWorld world;
  // With no cache there is no time to compare with, so a section issued at this very instant is
  // enough.
  world.mirror = RemoteConfigService::MirrorSection{{{"latest_version", "3.1"}}, world.clock.now()};
  EXPECT_EQ(world.cached()->latestVersion, QStringLiteral("3.1"));
  EXPECT_FALSE(world.preferences.contains(QString::fromLatin1(RemoteConfigService::kCacheKey)));
}

TEST(WhatsNew, ShownOncePerNewVersionNeverOnFirstInstall) {
  ConfigWorld world;
  WhatsNewDisplayState state(world.preferences);
  const std::optional<QString> url = QStringLiteral("https://notes");
  // The address stays the same in each call, so only the version can change the answer.
  auto show = [&](const char* v) { return testsupport::waitTask(state.shouldShow(QString::fromLatin1(v), url)); };
  EXPECT_FALSE(testsupport::waitTask(state.shouldShow(QStringLiteral("1.0"), std::nullopt)));
  EXPECT_FALSE(show("1.0"));  // first installation: stored, not shown
  EXPECT_FALSE(show("1.0"));
  EXPECT_TRUE(show("1.1"));
  EXPECT_TRUE(show("1.1"));  // until seen
  // Asking does not count as seeing: 1.1 was offered twice above, and this call is what ends it.
  testsupport::waitTask(state.markSeen(QStringLiteral("1.1")));
  EXPECT_FALSE(show("1.1"));
}

}  // namespace

// The forced update's button must open something: a download address that is not an https page
// gives way to the compiled one.
TEST(AppUpdateUrls, OnlyAnHttpsDownloadPageIsOpened) {
  const QString fallback = QString::fromLatin1(AppUpdateUrlUtils::kFallbackDownloadUrl);
  struct Case {
    const char* remembered;
    QString opened;
  };
  // The scheme alone is not enough: the address with an empty host also gives way to the fallback.
  for (const Case& c : {Case{"https://dl.example/win", QStringLiteral("https://dl.example/win")},
                        Case{" https://dl.example/win ", QStringLiteral("https://dl.example/win")},
                        Case{"http://dl.example/win", fallback}, Case{"ftp://dl.example/win", fallback},
                        Case{"tovrin://update", fallback}, Case{"https:///no-host", fallback},
                        Case{"not a link", fallback}, Case{"", fallback}}) {
    // A new object for each case, so an address accepted earlier cannot answer for a rejected one.
    AppUpdateUrlUtils urls;
    urls.rememberDesktopDownloadUrls(QString(), QString::fromLatin1(c.remembered));
    EXPECT_EQ(urls.resolve({}, {}), c.opened) << c.remembered;
  }
}
