// The support chat opener: where its link comes from, what it carries, and which links open.
#include "feature/support/support_chat.h"

#include "support/manual_clock.h"
#include "support/shell_fake_url_launcher.h"
#include "support/wait_task.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace tovrin;
using namespace std::chrono_literals;
using tovrin::testing::ManualClock;

namespace {

// The scripted service behind the tests. fetchRemote reads it through a pointer at each fetch, so
// changing a field between two opens changes what the next one is told.
struct Remote {
  std::optional<QString> chat;
  bool down = false;
};

[[noreturn]] void unreachable() { throw std::runtime_error("service unreachable"); }

// The chat address travels in subscriptionCancelUrl, so that field is what the opener's base link
// depends on here. When the service is down the throw happens inside the coroutine, so it reaches
// whoever awaits the fetch and not the code that started it.
QCoro::Task<kelvo::RemoteConfigData> fetchRemote(Remote* remote) {
  if (remote->down) unreachable();
  kelvo::RemoteConfigData config;
  config.latestVersion = QStringLiteral("1.0.0");
  config.subscriptionCancelUrl = remote->chat;
  co_return config;
}
QCoro::Task<AuthProfile> profile() {
  AuthProfile p;
  p.id = QStringLiteral("3f2a-91");
  p.displayName = QStringLiteral("Ann");
  p.telegramUsername = QStringLiteral("ann_t");
  p.authProvider = QStringLiteral("telegram");
  co_return p;
}
// An hour of virtual time is far more than open() ever spends (at most 10 s), so the opener has to
// finish without this answer.
QCoro::Task<AuthProfile> slowProfile(ManualClock* clock) {
  co_await clock->sleep(1h);
  co_return AuthProfile{};
}
// 36'500 days is about a hundred years. The end date is filled in as well, so a link without
// sub_to shows that it was left out on purpose and was not simply unknown.
QCoro::Task<std::optional<MobileAccess>> lifetimeAccess() {
  MobileAccess access;
  access.status = QStringLiteral("active");
  access.durationDays = 36'500;
  access.planName = QStringLiteral("Forever");
  access.endsAt = Instant::fromSeconds(4'000'000'000);
  co_return access;
}

class SupportChatTest : public ::testing::Test {
 protected:
  SupportChatTest() {
    memory->markDelivered(QStringLiteral("01HX"));
  }
  // Wakes a slowProfile still asleep in its one-hour sleep while the clock and the other members
  // exist; they are destroyed only after this body.
  ~SupportChatTest() override { clock.advance(2h); }

  std::shared_ptr<SupportChatSources> sources() {
    auto s = std::make_shared<SupportChatSources>(SupportChatSources{
        .cachedProfile = [] { return profile(); },
        .cachedAccess = [] { return lifetimeAccess(); },
        .packageInfo = {},
        .vpnState = [] { return std::optional<model::VpnState>(model::VpnState::waitingForNetwork); },
        .networkType = [] { return QStringLiteral("wifi"); },
        .localeName = [] { return QStringLiteral("ru_RU.UTF-8"); },
        .remoteConfig = config(),
        .memory = memory,
        .launcher = launcher,
        .clock = clock,
        .timers = clock});
    return s;
  }

  // Builds a new service each time around the same prefs. A configuration fetched by one instance
  // can therefore serve a later one, which the base link test needs.
  std::shared_ptr<RemoteConfigService> config() {
    return std::make_shared<RemoteConfigService>(RemoteConfigService::Dependencies{
        .fetchRemote = [this](std::optional<QString>) { return fetchRemote(&remote); },
        .prepareBootstrap = {},
        .refreshBootstrap = {},
        .mirrorConfig = {},
        .preferences = prefs,
        .updateUrls = updateUrls,
        .clock = clock});
  }

  // Opens the chat, moving virtual time until it is done.
  SupportChatOpening open(std::shared_ptr<SupportChatSources> s) {
    auto done = toFuture(openSupportChat(std::move(s)));
    // At most 100 steps of 100 ms, so 10 s of virtual time: an opener that hangs fails the check
    // below instead of blocking the run.
    for (int i = 0; i < 100 && !done.isReady(); ++i) clock.advance(100ms);
    EXPECT_TRUE(done.isReady());
    // get() rethrows what the opener threw, which is how the invalid link test sees
    // SupportLinkInvalid.
    return done.isReady() ? done.get() : SupportChatOpening{};
  }

  // Declared first because prefs takes its path from it; memory in turn needs prefs and clock, so
  // the order of these members matters.
  QTemporaryDir dir;
  ManualClock clock;
  PreferencesStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
  AppUpdateUrlUtils updateUrls;
  tovrin::testing::FakeUrlLauncher launcher;
  std::shared_ptr<SupportReportMemory> memory = std::make_shared<SupportReportMemory>(prefs, clock);
  Remote remote;
};

}  // namespace

TEST_F(SupportChatTest, ConfiguredTelegramLinkCarriesWhoIsWriting) {
  // The spaces around the address must be trimmed and its own ref parameter must survive next to
  // the added ones.
  remote.chat = QStringLiteral("  https://t.me/TovrinHelp?ref=app  ");
  open(sources());
  ASSERT_EQ(launcher.launched.size(), 1);
  const QUrl link = launcher.launched.front();
  EXPECT_EQ(link.host(), QStringLiteral("t.me"));
  const QUrlQuery query(link);
  EXPECT_EQ(query.queryItemValue(QStringLiteral("ref")), QStringLiteral("app"));
  // Made of "a" with the account id without its hyphen, then "-r" with the last report's number:
  // 3f2a-91 and 01HX give a3f2a91-r01HX.
  EXPECT_EQ(query.queryItemValue(QStringLiteral("start")), QStringLiteral("a3f2a91-r01HX"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("account_id")), QStringLiteral("3f2a-91"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("contact")), QStringLiteral("ann_t"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("subscription")), QStringLiteral("active"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("lifetime")), QStringLiteral("1"));
  EXPECT_FALSE(query.hasQueryItem(QStringLiteral("sub_to")));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("platform")), QStringLiteral("windows"));
  // The encoding suffix of ru_RU.UTF-8 is cut off.
  EXPECT_EQ(query.queryItemValue(QStringLiteral("locale")), QStringLiteral("ru_RU"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("network")), QStringLiteral("wifi"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("vpn")), QStringLiteral("waiting_for_network"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("report_id")), QStringLiteral("01HX"));
}

TEST_F(SupportChatTest, WhereTheBaseLinkComesFrom) {
  // Unreachable service, nothing cached: the built-in bot.
  remote.down = true;
  open(sources());
  // Unreachable, with a configuration cached earlier: its value.
  remote = Remote{.chat = QStringLiteral("https://support.example/chat"), .down = false};
  // A throwaway service fetches while the remote is up, which fills the cache that the next open
  // falls back on.
  testsupport::waitTask(config()->fetchConfig());
  remote.down = true;
  open(sources());
  // Reachable with a blank value: the built-in bot, without looking at the cache.
  remote = Remote{.chat = QStringLiteral("   "), .down = false};
  open(sources());
  // One launch for each of the three opens above, in order. It is an ASSERT because the lines
  // below index the list.
  ASSERT_EQ(launcher.launched.size(), 3);
  EXPECT_TRUE(launcher.launched[0].toString().startsWith(QLatin1String(kDefaultSupportChatUrl)));
  EXPECT_TRUE(launcher.launched[1].toString().startsWith(QStringLiteral("https://support.example/chat?account_id=")));
  // Not a Telegram link: no start value.
  EXPECT_FALSE(QUrlQuery(launcher.launched[1]).hasQueryItem(QStringLiteral("start")));
  EXPECT_TRUE(launcher.launched[2].toString().startsWith(QLatin1String(kDefaultSupportChatUrl)));
}

TEST_F(SupportChatTest, OnlyWebAndMessengerLinksOpen) {
  for (const char* chat : {"tg://resolve?domain=TovrinHelp", "http://support.example/chat"}) {
    remote.chat = QString::fromLatin1(chat);
    launcher.launched.clear();
    open(sources());
    ASSERT_EQ(launcher.launched.size(), 1) << chat;
    EXPECT_TRUE(launcher.launched.front().toString().startsWith(QString::fromLatin1(chat))) << chat;
  }
  // requests also holds attempts that failed, unlike launched, so an empty list proves that the
  // launcher was not even asked.
  launcher.requests.clear();
  for (const char* chat : {"file:///etc/passwd", "javascript:alert(1)", "ftp://support.example/chat"}) {
    remote.chat = QString::fromLatin1(chat);
    open(sources());
    EXPECT_TRUE(launcher.requests.isEmpty()) << chat;
  }
  // The space in the host makes the address unparsable. That ends in an exception, while a refused
  // scheme returns quietly.
  remote.chat = QStringLiteral("https://exa mple.com/%%");
  EXPECT_THROW(open(sources()), SupportLinkInvalid);
  EXPECT_TRUE(launcher.requests.isEmpty());
}

// The page offers the link when nothing took it; an address this client refuses is not offered.
TEST_F(SupportChatTest, WhatBecameOfTheOpeningIsReported) {
  remote.chat = QStringLiteral("https://t.me/TovrinHelp");
  SupportChatOpening opening = open(sources());
  EXPECT_TRUE(opening.opened);
  ASSERT_EQ(launcher.launched.size(), 1);
  EXPECT_EQ(opening.link, launcher.launched.front());
  // Two ways to fail, the launcher answering false and the launcher failing outright, must look
  // the same to the caller: not opened, with the link kept.
  for (const bool throws : {false, true}) {
    launcher.result = false;
    launcher.fail = throws;
    opening = open(sources());
    EXPECT_FALSE(opening.opened) << throws;
    EXPECT_EQ(opening.link, launcher.requests.back()) << throws;
  }
  // The launcher is still set to fail from the loop, so the empty link is what tells a refused
  // address from a failed launch.
  remote.chat = QStringLiteral("file:///etc/passwd");
  opening = open(sources());
  EXPECT_FALSE(opening.opened);
  EXPECT_TRUE(opening.link.isEmpty());
}

TEST_F(SupportChatTest, SlowProfileLeavesOnlyItsPartEmpty) {
  auto s = sources();
  // Replaced before open(), which hands these same sources to the opener.
  s->cachedProfile = [this] { return slowProfile(&clock); };
  open(s);
  ASSERT_EQ(launcher.launched.size(), 1);
  const QUrlQuery query(launcher.launched.front());
  EXPECT_FALSE(query.hasQueryItem(QStringLiteral("account_id")));
  // Report 01HX is still remembered, yet without an account id no start value is made from it
  // alone.
  EXPECT_FALSE(query.hasQueryItem(QStringLiteral("start")));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("plan")), QStringLiteral("Forever"));
}
