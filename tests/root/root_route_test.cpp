/*
 * Drives RootRouteController through its start decision (update screen, home or login) with a
 * scripted configuration, a scripted session and virtual time. RouteWorld holds the folder,
 * preferences, clock and fake sources, and its service() builds a RemoteConfigService whose
 * fetches take the entries of answers in turn. A test fills the world first, then builds the
 * controller, starts resolveRoute(), moves the clock where a wait is involved and waits for the
 * task. Results are read from record(), the recordChanged count and the fakes' counters. The last
 * test checks version comparison by itself.
 */
#include "feature/root/root_route_controller.h"

#include "common/async/future.h"
#include "kelvo/kelvo_exception.h"
#include "support/manual_clock.h"
#include "support/shell_recording_log_sink.h"
#include "support/wait_task.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tovrin;

namespace {

// signedOut still has a cached name, so the login it leads to comes from the skip flag alone;
// anonymous has no name; slow has no name either and answers its account read after 600 ms.
enum class Session { signedOut, named, anonymous, slow };

struct FakeSources final : RootRouteSources {
  Session session = Session::anonymous;
  tovrin::testing::ManualClock* clock = nullptr;
  int stops = 0;
  int referralRuns = 0;
  std::optional<ReferralActivationResult> referral;
  bool paired = false;
  // When set, the match answers only once this is ready.
  std::optional<Future<void>> pairingAnswer;
  int syncs = 0;
  int cachedReads = 0;

  QCoro::Task<bool> tryPairDeferredDevice() override {
    // paired is read after the wait, so a test can decide the match late: set paired, then
    // complete the answer.
    if (pairingAnswer) co_await *pairingAnswer;
    co_return paired;
  }
  QCoro::Task<void> refreshAccess() override { co_return; }
  QCoro::Task<void> syncManagedServers() override {
    ++syncs;
    co_return;
  }
  QCoro::Task<bool> consumeSkipAutoBootstrap() override { co_return session == Session::signedOut; }
  QCoro::Task<CachedAccountFacts> cachedAccount() override {
    // Counted before the sleep, so a test can see that the slow read has begun while it is still
    // waiting.
    ++cachedReads;
    if (session == Session::slow) co_await clock->sleep(600ms);
    CachedAccountFacts facts;
    if (session == Session::named || session == Session::signedOut) facts.displayName = QStringLiteral("Ann");
    co_return facts;
  }
  QCoro::Task<std::optional<ReferralActivationResult>> applyPendingReferral() override {
    ++referralRuns;
    co_return referral;
  }
  QCoro::Task<void> stopVpn() override {
    ++stops;
    co_return;
  }
};

// failed leaves answers empty, so the first fetch already gets the 500; failedThenMirror does the
// same but gives the mirror a section to answer with.
enum class Config { cached, fresh, failed, failedThenMirror };

// Member order matters: preferences takes its path from folder, so folder must be built first and
// go last.
struct RouteWorld {
  QTemporaryDir folder;
  PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
  tovrin::testing::ManualClock clock;
  AppUpdateUrlUtils urls;
  FakeSources sources;
  std::vector<std::function<QCoro::Task<kelvo::RemoteConfigData>()>> answers;
  std::optional<RemoteConfigService::MirrorSection> mirror;
  int fetches = 0;
  Completer<void> hang;

  RouteWorld() { sources.clock = &clock; }
  // Resumes a fetch still suspended in hanging(), so its coroutine frame runs to its end while the
  // members are still alive.
  ~RouteWorld() { hang.complete(); }

  // Takes latest by value: the copy lives in the coroutine frame, while a reference could outlast
  // the caller's string. Google login is off here and on in the fallback, which lets a test tell a
  // fetched record from the fallback.
  static QCoro::Task<kelvo::RemoteConfigData> record(QString latest, bool force) {
    kelvo::RemoteConfigData d;
    d.latestVersion = latest;
    d.forceUpdate = force;
    d.googleLoginEnabled = false;
    co_return d;
  }
  static QCoro::Task<kelvo::RemoteConfigData> failing(std::optional<int> status) {
    // The co_return after the throw is never reached, but it makes this a coroutine, so the
    // exception is kept in the task and reaches whoever awaits it instead of leaving the call
    // itself.
    throw kelvo::KelvoException(QStringLiteral("HTTP_500"), QStringLiteral("boom"), status);
    co_return {};
  }
  static QCoro::Task<std::optional<RemoteConfigService::MirrorSection>> mirrorOf(
      std::optional<RemoteConfigService::MirrorSection> section) {
    co_return section;
  }
  // The Completer copy shares its state with the world's, so hang.complete() ends the wait. The
  // fetch then fails rather than giving a record, so a late end cannot pass for a good answer.
  static QCoro::Task<kelvo::RemoteConfigData> hanging(Completer<void> hang) {
    co_await hang.future();
    throw std::runtime_error("ended");
  }

  // The callbacks capture this, and preferences, urls and clock are the world's own, so the world
  // must outlive the service.
  std::shared_ptr<RemoteConfigService> service() {
    return std::make_shared<RemoteConfigService>(RemoteConfigService::Dependencies{
        .fetchRemote =
            [this](std::optional<QString>) {
              const std::size_t i = static_cast<std::size_t>(fetches++);
              return i < answers.size() ? answers[i]() : failing(500);
            },
        .prepareBootstrap = {},
        .refreshBootstrap = {},
        .mirrorConfig = [this](std::optional<QString>) { return mirrorOf(mirror); },
        .preferences = preferences,
        .updateUrls = urls,
        .clock = clock,
    });
  }
  // Has to run before resolveRoute(): it stores the record as JSON text under the service's own
  // cache key, as if an earlier run had left it there.
  void cache(const QString& latest, bool force) {
    RemoteConfigData d;
    d.latestVersion = latest;
    d.forceUpdate = force;
    preferences.setString(QString::fromLatin1(RemoteConfigService::kCacheKey),
                          QString::fromStdString(cachedConfigToJson(d).dump()));
  }
};

// openHome false with route main means the login screen. softUpdate is the newer version offered
// without force, so it is empty both when nothing is newer and when the update is forced.
struct RouteCase {
  const char* name;
  Config config;
  Session session;
  const char* latest;
  bool force;
  RootRouteState route;
  bool openHome;
  std::optional<QString> softUpdate;
};

class RouteTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTable, Decides) {
  const RouteCase& c = GetParam();
  RouteWorld world;
  world.sources.session = c.session;
  const QString latest = QString::fromLatin1(c.latest);
  switch (c.config) {
    case Config::cached:
      world.cache(latest, c.force);
      world.answers.push_back([&] { return RouteWorld::record(latest, c.force); });  // background refresh, same
      break;
    case Config::fresh:
      world.answers.push_back([&] { return RouteWorld::record(latest, c.force); });
      break;
    case Config::failed:
      break;
    case Config::failedThenMirror:
      world.mirror = RemoteConfigService::MirrorSection{{{"latest_version", c.latest}, {"force_update", c.force}},
                                                        world.clock.now()};
      break;
  }
  // The app version comes with blanks around it, which the comparison must ignore:
  // CachedEqualForcedIsMain holds only if this version equals 1.4.
  RootRouteController controller(world.service(), world.sources, QStringLiteral(" 1.4.0 "), world.clock, [] { return false; });
  int changes = 0;
  QObject::connect(&controller, &RootRouteController::recordChanged, [&] { ++changes; });
  auto run = controller.resolveRoute();
  world.clock.advance(600ms);
  testsupport::waitTask(std::move(run));
  world.clock.advance(11s);

  const RootRouteRecord& r = controller.record();
  EXPECT_EQ(r.route, c.route);
  EXPECT_EQ(r.openHome, c.openHome);
  EXPECT_EQ(r.softUpdateVersion, c.softUpdate);
  EXPECT_EQ(changes, 1);  // an equal background record causes no second update
  EXPECT_EQ(world.sources.stops, c.route == RootRouteState::forceUpdate ? 1 : 0);
  EXPECT_EQ(world.sources.referralRuns, c.openHome ? 1 : 0);
  if (c.route == RootRouteState::forceUpdate) {
    EXPECT_EQ(r.forcedUpdateVersion, latest);
  }
  if (c.config == Config::failed) {
    EXPECT_TRUE(r.googleLoginEnabled);  // the fallback offers Google and Apple
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteTable,
    ::testing::Values(
        RouteCase{"CachedOlderForced", Config::cached, Session::named, "1.5", true, RootRouteState::forceUpdate, false, {}},
        RouteCase{"CachedEqualForcedIsMain", Config::cached, Session::named, "1.4", true, RootRouteState::main, true, {}},
        RouteCase{"CachedOlderSoft", Config::cached, Session::anonymous, "1.10.0", false, RootRouteState::main, false,
                  QStringLiteral("1.10.0")},
        RouteCase{"FreshNamedOpensHome", Config::fresh, Session::named, "1.3.9", false, RootRouteState::main, true, {}},
        RouteCase{"FreshSignedOutShowsLogin", Config::fresh, Session::signedOut, "1.4.0", false, RootRouteState::main,
                  false, {}},
        RouteCase{"FreshForced", Config::fresh, Session::anonymous, "2.0-beta", true, RootRouteState::forceUpdate, false,
                  {}},
        RouteCase{"SlowCacheDecisionShowsLogin", Config::fresh, Session::slow, "1.4.0", false, RootRouteState::main,
                  false, {}},
        RouteCase{"FailedGivesFallbackLogin", Config::failed, Session::named, "", false, RootRouteState::main, false, {}},
        RouteCase{"FailedThenMirror", Config::failedThenMirror, Session::named, "9.0", true,
                  RootRouteState::forceUpdate, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RootRoute, NetworkFailureGetsOneShortRetryOthersNone) {
  RouteWorld world;
  world.answers.push_back([&] { return RouteWorld::hanging(world.hang); });
  world.answers.push_back([&] { return RouteWorld::record(QStringLiteral("1.4.0"), false); });
  RootRouteController controller(world.service(), world.sources, QStringLiteral("1.4.0"), world.clock, [] { return false; });
  auto run = controller.resolveRoute();
  // The first answer never comes by itself, so only the clock can end it: its time-out and the
  // second fetch have to fit into 1500 ms.
  world.clock.advance(1500ms);
  testsupport::waitTask(std::move(run));
  EXPECT_EQ(world.fetches, 2);
  EXPECT_EQ(controller.record().route, RootRouteState::main);
  EXPECT_FALSE(controller.record().googleLoginEnabled);  // from the fresh record, not the fallback

  RouteWorld http500;
  RootRouteController second(http500.service(), http500.sources, QStringLiteral("1.4.0"), http500.clock, [] { return false; });
  testsupport::waitTask(second.resolveRoute());
  EXPECT_EQ(http500.fetches, 1);
  EXPECT_TRUE(second.record().googleLoginEnabled);  // fallback
}

// No configuration at all: the record says the service is unreachable (the login screen says so
// and offers to try again) instead of quietly offering fewer ways to sign in; a try that reads
// the configuration brings its ways back, a failed one leaves the record as it is.
TEST(RootRoute, UnreachableServiceIsSaidAndATryAgainReadsTheConfiguration) {
  RouteWorld world;
  // Three answers for three reads: resolveRoute() takes the 500, the first retry the 503 and the
  // second retry the good record.
  world.answers.push_back([] { return RouteWorld::failing(500); });
  world.answers.push_back([] { return RouteWorld::failing(503); });
  world.answers.push_back([]() -> QCoro::Task<kelvo::RemoteConfigData> {
    kelvo::RemoteConfigData d;
    d.latestVersion = QStringLiteral("1.4.0");
    d.emailLoginEnabled = true;
    d.telegramLoginEnabled = true;
    co_return d;
  });
  RootRouteController controller(world.service(), world.sources, QStringLiteral("1.4.0"), world.clock, [] { return false; });
  testsupport::waitTask(controller.resolveRoute());
  EXPECT_EQ(controller.record().route, RootRouteState::main);
  EXPECT_TRUE(controller.record().serviceUnreachable);
  EXPECT_FALSE(controller.record().emailLoginEnabled);

  int changes = 0;
  QObject::connect(&controller, &RootRouteController::recordChanged, [&] { ++changes; });
  testsupport::waitTask(controller.retryConfiguration());  // still failing
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(controller.record().serviceUnreachable);

  testsupport::waitTask(controller.retryConfiguration());
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(controller.record().serviceUnreachable);
  EXPECT_TRUE(controller.record().emailLoginEnabled);
  EXPECT_TRUE(controller.record().telegramLoginEnabled);
  EXPECT_EQ(world.fetches, 3);

  // Reachable now: a further try reads nothing.
  testsupport::waitTask(controller.retryConfiguration());
  EXPECT_EQ(world.fetches, 3);
}

// The decision waits at most kDeferredPairingWait for the match, then shows login; a match that
// comes later still syncs the servers, applies the referral and opens home, in a second record
// change.
TEST(RootRoute, PairingMatchIsWaitedForAsLongAsAFreshConfigAndAppliedWhenItComesLate) {
  struct Row {
    const char* name;
    std::optional<bool> lateMatch;  // none: the match never answers
    bool home;
  };
  for (const Row& row : {Row{"never answers", std::nullopt, false}, Row{"no match", false, false},
                         Row{"match", true, true}}) {
    SCOPED_TRACE(row.name);
    RouteWorld world;
    Completer<void> answer;
    world.sources.pairingAnswer = answer.future();
    world.answers.push_back([&] { return RouteWorld::record(QStringLiteral("1.4.0"), false); });
    {
      RootRouteController controller(world.service(), world.sources, QStringLiteral("1.4.0"), world.clock,
                                     [] { return false; });
      int changes = 0;
      QObject::connect(&controller, &RootRouteController::recordChanged, [&] { ++changes; });
      auto run = controller.resolveRoute();
      // Stops 1 ms short of the limit to pin it from both sides: still loading here, decided after
      // the next step.
      world.clock.advance(RootRouteController::kDeferredPairingWait - 1ms);
      EXPECT_EQ(controller.record().route, RootRouteState::loading);
      world.clock.advance(1ms);
      testsupport::waitTask(std::move(run));
      EXPECT_EQ(controller.record().route, RootRouteState::main);
      EXPECT_FALSE(controller.record().openHome);
      EXPECT_EQ(world.sources.referralRuns, 0);

      if (row.lateMatch) {
        // Set before complete(), since completing may resume tryPairDeferredDevice() at once, and
        // it then reads paired.
        world.sources.paired = *row.lateMatch;
        // A confirmed pairing stored the account's profile.
        if (*row.lateMatch) world.sources.session = Session::named;
        world.clock.advance(2s);
        answer.complete();
      }
      world.clock.advance(30s);
      EXPECT_EQ(controller.record().route, RootRouteState::main);
      EXPECT_EQ(controller.record().openHome, row.home);
      EXPECT_FALSE(controller.record().googleLoginEnabled);  // the fresh record's switches stay
      EXPECT_EQ(world.sources.syncs, row.home ? 1 : 0);
      EXPECT_EQ(world.sources.referralRuns, row.home ? 1 : 0);
      EXPECT_EQ(changes, row.home ? 2 : 1);
    }
    answer.complete();  // a match still pending ends after its controller is gone
  }
}

// The controller destroyed while the decision waits: the decision ends with it at once, and
// what lands afterwards (the fetch, the cached-account read, their time-outs) changes nothing.
TEST(RootRoute, ControllerGoneMidDecisionEndsTheDecisionAtOnce) {
  struct Row {
    const char* name;
    bool cached;  // true: waits for the slow cached-account read; false: for the fresh fetch
  };
  for (const Row& row : {Row{"fresh fetch", false}, Row{"cached-account read", true}}) {
    SCOPED_TRACE(row.name);
    RouteWorld world;
    world.sources.session = Session::slow;
    if (row.cached) world.cache(QStringLiteral("1.4.0"), false);
    world.answers.push_back([&] { return RouteWorld::hanging(world.hang); });
    auto controller = std::make_unique<RootRouteController>(world.service(), world.sources, QStringLiteral("1.4.0"),
                                                            world.clock, [] { return false; });
    int changes = 0;
    QObject::connect(controller.get(), &RootRouteController::recordChanged, [&] { ++changes; });
    auto run = controller->resolveRoute();
    // A real-time wait until the decision is at the point the row names; the virtual clock stands
    // still, so no virtual time-out can end it first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.cached ? world.sources.cachedReads == 1 : world.fetches == 1; }));
    EXPECT_FALSE(run.isReady());
    controller.reset();
    // Checked without moving the clock or waiting, so the end has to come from the controller's
    // destruction itself.
    EXPECT_TRUE(run.isReady());
    EXPECT_TRUE(run.endedQuietly());
    world.clock.advance(30s);
    world.hang.complete();
    world.clock.advance(30s);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(world.fetches, row.cached ? 0 : 1) << "no recovery fetch";
    EXPECT_EQ(world.sources.referralRuns, 0);
  }
}

// The cached record is not forced and equals the app version, so it gives main; the refresh behind
// it brings 1.5.0 with force, which has to replace the screen and stop the VPN once.
TEST(RootRoute, BackgroundRecordThatForcesAnUpdateSwitchesTheScreen) {
  RouteWorld world;
  world.sources.session = Session::named;
  world.cache(QStringLiteral("1.4.0"), false);
  world.answers.push_back([&] { return RouteWorld::record(QStringLiteral("1.5.0"), true); });
  RootRouteController controller(world.service(), world.sources, QStringLiteral("1.4.0"), world.clock, [] { return false; });
  testsupport::waitTask(controller.resolveRoute());
  world.clock.flush();
  EXPECT_EQ(controller.record().route, RootRouteState::forceUpdate);
  EXPECT_EQ(world.sources.stops, 1);
}

// A default result still means a code was applied, so it gets the plain text; 7 adds the days to
// the text; no result gives no snack, which the empty QString stands for.
TEST(RootRoute, ReferralSnackOnlyWhenSomethingWasApplied) {
  for (const auto& [referral, expected] : std::vector<std::pair<std::optional<ReferralActivationResult>, QString>>{
           {std::nullopt, QString()},
           {ReferralActivationResult{}, QStringLiteral("Referral code applied!")},
           {ReferralActivationResult{7}, QStringLiteral("Referral code applied! +7 free days added.")}}) {
    RouteWorld world;
    world.sources.session = Session::named;
    world.sources.referral = referral;
    world.answers.push_back([&] { return RouteWorld::record(QStringLiteral("1.4.0"), false); });
    RootRouteController controller(world.service(), world.sources, QStringLiteral("1.4.0"), world.clock, [] { return false; });
    QStringList snacks;
    QObject::connect(&controller, &RootRouteController::snackRequested,
                     [&](AppSnackKind, const QString& text) { snacks << text; });
    testsupport::waitTask(controller.resolveRoute());
    EXPECT_EQ(snacks, expected.isEmpty() ? QStringList() : QStringList{expected});
  }
}

TEST(VersionComparator, Table) {
  struct Row {
    const char* a;
    const char* b;
    int expected;
  };
  // Missing parts count as 0, so 1.2 equals 1.2.0 and is below 1.2.1. A suffix such as -beta is
  // dropped and blanks are trimmed. A part that is no number, or is too big to convert, counts as
  // 0; that is why x.1 equals 0.1 and the row of nines equals 0.
  for (const Row& row : {Row{"1.2", "1.2.0", 0}, Row{"1.10", "1.9", 1}, Row{"2.0-beta", "2.0", 0},
                         Row{" 1.3 ", "1.3", 0}, Row{"x.1", "0.1", 0}, Row{"1.2", "1.2.1", -1},
                         Row{"99999999999999999999", "0", 0}}) {
    EXPECT_EQ(VersionComparator::compare(QString::fromLatin1(row.a), QString::fromLatin1(row.b)), row.expected)
        << row.a << " vs " << row.b;
  }
}

}  // namespace
