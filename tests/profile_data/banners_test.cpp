// Home banners: anonymous and account fetches, the ten-minute cache per account and language,
// reading rules and the advertising filter.
#include "data/repository/mobile_access.h"
#include "data/repository/mobile_banners_repository.h"
#include "kelvo/transport/api_failover_adapter.h"
#include "kelvo/transport/qt_attempt_transport.h"

#include "session/auth_fixture.h"

using namespace tovrin;
using tovrin::sessiontest::errorAnswer;
using tovrin::testing::FakeBackend;
using tovrin::testsupport::waitTask;

namespace {

// Drives the banner repository against a scripted fake backend and a clock moved by hand, and the
// advertising filter as a plain function. A repository test scripts an answer with fake.on, runs
// the fetch to its end with waitTask, then looks at the returned list, the request sent or the
// stored preference entry. With a session and an account id the requests go to the account's own
// route and the list is cached; without them the public route is used and nothing is kept. Scripts
// stay in force until replaced, so a test can change the backend's answer between two fetches.
constexpr char kMine[] = "/api/v1/me/mobile/banners";
constexpr char kPublic[] = "/api/v1/mobile/banners";

// Three entries that give two banners: the bare string is skipped without spoiling the rest. The
// padded texts, the blank subtitle, the fractional id and the quoted "true" each have a check in
// the first test, so changing this body changes what those checks prove.
const std::string kTwoBanners = R"({"data":[
  {"id":1,"title":" News ","subtitle":"  ","is_advertising":"true"},
  {"id":2.7,"title":"Ad","background_color":" #000 ","open_in_webview":false,"is_advertising":true,"link_url":"https://x"},
  "not a banner"]})";

class BannersTest : public tovrin::sessiontest::AuthFixture {
 public:
  // The language callback reads systemLanguage at each call, which lets a test switch the language
  // later. That member is declared below and initialised after this one, so the callback must not
  // run while the repository is being constructed.
  MobileBannersRepository banners{{repository, *prefs.store, clock, fake.url(), [this] { return systemLanguage; },
                                   tovrin::sessiontest::noDeviceHeaders, [] { return false; },
                                   std::make_shared<kelvo::QtAttemptTransport>()}};
  QString systemLanguage = QStringLiteral("ru-RU");

  // The account id is needed besides the session, because it is part of the cache key.
  void signIn() {
    storeSession(QStringLiteral("t"), QStringLiteral("r"));
    waitTask(storage.writeAccountId(QStringLiteral("acc-1")));
  }
  // Reads the raw entry past the repository, so a test can tell an entry that is gone from one
  // that is present but too old to be served.
  std::optional<QString> entry(const char* locale) const {
    return prefs.store->getString(QStringLiteral("cached_mobile_banners_v2:acc-1:") + QLatin1String(locale));
  }
};

TEST_F(BannersTest, AccountListIsReadCachedAndExpiresAfterTenMinutes) {
  signIn();
  fake.on("GET", kMine, FakeBackend::Answer::json(kTwoBanners));
  const auto list = waitTask(banners.fetchBanners(QStringLiteral("ru")));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].title, "News");
  EXPECT_FALSE(list[0].subtitle);
  // The first banner has neither background_color nor open_in_webview, so this check and the next
  // pin the defaults.
  EXPECT_EQ(list[0].backgroundColor, "#1F2937");
  EXPECT_TRUE(list[0].openInWebview);
  EXPECT_FALSE(list[0].isAdvertising) << "the text \"true\" is not the JSON true";
  // The id 2.7 is cut to 2, not rounded to 3.
  EXPECT_EQ(list[1].id, 2);
  EXPECT_EQ(list[1].backgroundColor, "#000");
  EXPECT_FALSE(list[1].openInWebview);
  EXPECT_TRUE(list[1].isAdvertising);

  const auto request = sent(kMine).at(0);
  EXPECT_EQ(request.header("Authorization"), "Bearer t");
  EXPECT_EQ(request.header("Accept-Language"), "ru");
  EXPECT_EQ(request.header("X-VPN-Connected"), "0");
  ASSERT_TRUE(entry("ru"));

  EXPECT_EQ(waitTask(banners.fetchCachedBanners()), list);
  // The limit is inclusive: at an age of exactly 600 s the list is still served, at 601 s it is
  // not.
  clock.advance(std::chrono::seconds(600));
  EXPECT_EQ(waitTask(banners.fetchCachedBanners()), list);
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(waitTask(banners.fetchCachedBanners()));
  EXPECT_TRUE(entry("ru")) << "a stale entry stays until it is overwritten";
}

TEST_F(BannersTest, CacheIsPerAccountAndLanguage) {
  signIn();
  fake.on("GET", kMine, FakeBackend::Answer::json(kTwoBanners));
  systemLanguage = QStringLiteral("de-DE");
  // The fetch stores under the language it is given, cut to "ru", while the cached read goes by
  // the system language, here "de". The two keys differ, so the read finds nothing.
  waitTask(banners.fetchBanners(QStringLiteral("ru_RU")));
  EXPECT_TRUE(entry("ru"));
  EXPECT_FALSE(waitTask(banners.fetchCachedBanners())) << "looked up under de";

  waitTask(banners.fetchBanners(QStringLiteral("en-GB")));
  EXPECT_TRUE(entry("en"));
  waitTask(banners.fetchBanners(QString()));
  EXPECT_TRUE(prefs.store->getString(QStringLiteral("cached_mobile_banners_v2:acc-1:ru")));

  // Another account does not see this account's list.
  systemLanguage = QStringLiteral("ru");
  // The system language is "ru" again and acc-1 has an entry for it, so the account id is the only
  // thing left that can make the lookup miss.
  waitTask(storage.writeAccountId(QStringLiteral("acc-2")));
  EXPECT_FALSE(waitTask(banners.fetchCachedBanners()));
}

TEST_F(BannersTest, FailuresGiveAnEmptyListAndLeaveTheCache) {
  signIn();
  fake.on("GET", kMine, FakeBackend::Answer::json(kTwoBanners));
  waitTask(banners.fetchBanners(QStringLiteral("ru")));
  const auto before = entry("ru");
  // An object without an id fails the whole answer, unlike the bare string in kTwoBanners, which
  // is merely skipped. A server error and a top-level array count as failures too, so none of the
  // three may overwrite the good entry.
  for (const auto& answer : {FakeBackend::Answer::json(R"({"data":[{"title":"no id"}]})"), errorAnswer(500, "INTERNAL"),
                             FakeBackend::Answer::json("[1]")}) {
    fake.on("GET", kMine, answer);
    EXPECT_TRUE(waitTask(banners.fetchBanners(QStringLiteral("ru"))).empty());
    EXPECT_EQ(entry("ru"), before);
  }
  // A "data" object is no list: an empty list, and that is cached.
  fake.on("GET", kMine, FakeBackend::Answer::json(R"({"data":{"id":1}})"));
  EXPECT_TRUE(waitTask(banners.fetchBanners(QStringLiteral("ru"))).empty());
  EXPECT_EQ(json::parse(entry("ru")->toUtf8())["data"], Json::array());

  prefs.store->setString(QStringLiteral("cached_mobile_banners_v2:acc-1:ru"), QStringLiteral("{broken"));
  EXPECT_FALSE(waitTask(banners.fetchCachedBanners()));
  EXPECT_FALSE(entry("ru")) << "an unreadable entry is removed";
}

// The banner client has no endpoint pool, and still the API's answer cap.
TEST_F(BannersTest, AnAnswerAboveTheCapIsRefusedLikeOnEveryOtherRoute) {
  // Trailing spaces leave the JSON valid, so size is the only difference between the two answers.
  // The size must not be below that of kTwoBanners, or the unsigned subtraction wraps to a huge
  // count.
  const auto padded = [](std::size_t size) {
    std::string body = kTwoBanners;
    body.append(size - body.size(), ' ');
    return FakeBackend::Answer::json(body);
  };
  const auto cap = std::size_t(kelvo::kApiResponseCapBytes);
  // With login refused no account comes into being, which sends the fetch to the public route.
  fake.on("POST", kLogin, errorAnswer(503, "UNAVAILABLE"));
  fake.on("GET", kPublic, padded(cap));
  EXPECT_EQ(waitTask(banners.fetchBanners(QStringLiteral("en"))).size(), 2u);
  fake.on("GET", kPublic, padded(cap + 1));
  EXPECT_TRUE(waitTask(banners.fetchBanners(QStringLiteral("en"))).empty());
}

TEST_F(BannersTest, WithoutAnAccountBannersAreFetchedAnonymouslyAndNotCached) {
  fake.on("POST", kLogin, errorAnswer(503, "UNAVAILABLE"));
  fake.on("GET", kPublic, FakeBackend::Answer::json(kTwoBanners));
  EXPECT_EQ(waitTask(banners.fetchBanners(QStringLiteral("en-US"))).size(), 2u);
  const auto request = sent(kPublic).at(0);
  // The header carries the tag as given; only the cache key is shortened to the bare language.
  EXPECT_EQ(request.header("Accept-Language"), "en-US");
  EXPECT_FALSE(request.header("Authorization"));
  // Without an account there is no exact key to look up, so all keys are searched for the cache
  // prefix.
  for (const QString& key : prefs.store->keys()) EXPECT_FALSE(key.startsWith(QStringLiteral("cached_mobile_banners_v2"))) << key.toStdString();
}

TEST(BannerFilterTest, PaidActiveAccessHidesAdvertising) {
  const Instant now = Instant::fromSeconds(1'700'000'000);
  MobileBanner news;
  news.id = 1;
  MobileBanner ad;
  ad.id = 2;
  ad.isAdvertising = true;
  MobileAccess paid;
  paid.status = QStringLiteral("active");
  paid.source = QStringLiteral("purchase");
  paid.endsAt = now + std::chrono::hours(1);
  MobileAccess trial = paid;
  trial.source = QStringLiteral("trial");
  MobileAccess lapsed = paid;
  // The status is still "active" here; only the end time in the past makes the access count as
  // lapsed.
  lapsed.endsAt = now - std::chrono::hours(1);
  struct Case {
    const char* name;
    std::optional<MobileAccess> access;
    std::size_t visible;
  };
  for (const auto& c : {Case{"paid", paid, 1}, Case{"trial", trial, 2}, Case{"lapsed", lapsed, 2},
                        Case{"none", std::nullopt, 2}}) {
    // The advertising banner goes only for a purchase that is still running, leaving 1 of 2. The
    // news banner comes first in the input and has to be first in the result in all four cases.
    const auto shown = MobileBannerVisibilityFilter::filterVisibleBanners(c.access, {news, ad}, now);
    EXPECT_EQ(shown.size(), c.visible) << c.name;
    EXPECT_EQ(shown.front().id, 1) << c.name;
  }
}

}  // namespace
