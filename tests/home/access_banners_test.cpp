/*
 * Checks which cards the home banner strip shows for an access record, what a tap on them starts,
 * and what home offers by itself: a soft update, the what's-new link and a deferred referral. A
 * test first sets the fakes, then openHome() hands them to a real home screen inside a navigator
 * and returns once access is initialised. From there the test taps cards, pushes records or moves
 * the clock, and reads the strip back as keys. Preferences outlive each home, so a second home in
 * one test sees what the first stored. A separate test feeds the SVG icon renderer directly.
 */
#include "home_fixture.h"

#include "common/async/future.h"
#include "common/async/guarded_zone.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/subscription_access_state.h"
#include "data/repository/subscription_repository.h"
#include "data/services/access_update_service.h"
#include "data/services/remote_config/remote_config_service.h"
#include "feature/vpn_home/home_access_controller.h"
#include "feature/vpn_home/widgets/mobile_app_banner_card.h"
#include "kelvo/transport/qt_attempt_transport.h"
#include "support/fake_backend.h"
#include "support/login_idle_auth.h"
#include "support/shell_fake_url_launcher.h"
#include "widgets/banner_carousel.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "support/outside_text.h"
#include "support/shell_recording_log_sink.h"

#include <QPushButton>

namespace tovrin::home_test {
namespace {

using tovrin::HomeAccessController;
using tovrin::MobileAccess;
using Kind = tovrin::HomeBannerItem::Kind;

// The fixture owns what the home is given, mostly by reference or raw pointer, so these members
// have to outlive each home that openHome() builds. Set the fakes a case needs before that call,
// because the home reads them while it starts.
class AccessBannersTest : public HomeTest {
 protected:
  FakeSubscriptionRepository subscriptions;
  tovrin::testsupport::IdleAuthRepository auth;
  // Made once per test rather than once per home, so a test can close the home and still ask what
  // was recorded here.
  std::unique_ptr<tovrin::SubscriptionAccessState> accessState;
  tovrin::AccessUpdateService updates;
  tovrin::testing::FakeUrlLauncher launcher;
  std::unique_ptr<tovrin::WhatsNewDisplayState> whatsNew;
  // Stays null unless withBackendBanners() ran; openHome() passes the raw pointer on as it is at
  // that moment.
  std::unique_ptr<tovrin::MobileBannersRepository> banners;
  std::unique_ptr<tovrin::testing::FakeBackend> backend;
  std::unique_ptr<tovrin::Navigator> nav;
  // Owned by the navigator through setRoot(); this is only a view of it and must be cleared
  // whenever nav is reset.
  tovrin::VpnHomeScreen* home = nullptr;
  int plansFlows = 0;
  // Holds each plans flow open until a test or closeHome() completes it. It is not renewed, so
  // once completed it holds back no later flow of the same test.
  tovrin::Completer<void> plansFlowDone;
  // Read when the sheet is asked for, so a test can change the answer between two taps on the same
  // home. Empty stands for a sheet that closed without a choice.
  std::optional<tovrin::TrialGrantPromoAction> trialAnswer;
  int trialSheets = 0;
  // The hooks of the last plans flow, kept by the flow as the purchase road keeps them.
  std::shared_ptr<std::optional<tovrin::HomePlansFlowRequest>> plansRequest =
      std::make_shared<std::optional<tovrin::HomePlansFlowRequest>>();
  // Watches the dependencies without keeping them alive: openHome() drops its own strong reference
  // on return, so this expires as soon as the home and all it started have let go.
  std::weak_ptr<const tovrin::HomeAccessDeps> accessDeps;

  void SetUp() override {
    HomeTest::SetUp();
    accessState = std::make_unique<tovrin::SubscriptionAccessState>(*prefs);
    whatsNew = std::make_unique<tovrin::WhatsNewDisplayState>(*prefs);
    // One server by default, so the list in memory is not empty when home starts. The failed-sync
    // test clears it to reach the other start-up path.
    serverRepository.servers = {server(1, 4001)};
  }
  // The order follows who uses whom: the home holds a raw pointer to the banner repository, and
  // the repository was built on the address of the backend, so each goes before what it depends
  // on.
  void TearDown() override {
    closeHome();
    banners.reset();
    backend.reset();
    HomeTest::TearDown();
  }

  // Call this before openHome(), which reads the repository pointer once. The requests go through
  // the real transport to the local fake backend, so the banners arrive some time after the home
  // is up and a test has to wait for them.
  void withBackendBanners(const std::string& json) {
    backend = std::make_unique<tovrin::testing::FakeBackend>();
    backend->on("GET", "/api/v1/mobile/banners", tovrin::testing::FakeBackend::Answer::json(json));
    banners = std::make_unique<tovrin::MobileBannersRepository>(tovrin::MobileBannersRepository::Dependencies{
        auth, *prefs, clock, backend->url(), [] { return QStringLiteral("en-US"); },
        []() -> QCoro::Task<tovrin::kelvo::DeviceHeaderValues> { co_return tovrin::kelvo::DeviceHeaderValues{}; },
        [] { return false; }, std::make_shared<tovrin::kelvo::QtAttemptTransport>()});
  }

  // Builds a fresh home over the fixture's fakes and returns once its access start-up is over. The
  // assertion at the end leaves only this helper when it fails, not the calling test. Call
  // closeHome() before a second call, so the old home is gone before its pointers are overwritten.
  void openHome(std::optional<QString> softUpdate = std::nullopt, std::optional<QString> whatsNewUrl = std::nullopt) {
    auto access = std::make_shared<tovrin::HomeAccessDeps>(tovrin::HomeAccessDeps{
        .subscriptions = subscriptions,
        .auth = auth,
        .accessState = *accessState,
        .accessUpdates = updates,
        .preferences = *prefs,
        .urlLauncher = launcher,
        .softUpdateVersion = std::move(softUpdate),
        .whatsNewUrl = std::move(whatsNewUrl),
        .banners = banners.get(),
        .whatsNew = whatsNew.get(),
        .applyPendingReferral = [this] { return applyReferral(); },
        .appVersion = QStringLiteral("2.0.0"),
        .plansFlow =
            [this, kept = plansRequest](tovrin::HomePlansFlowRequest request) {
              *kept = std::move(request);
              // The request is stored before the flow starts, so the hooks are already there when
              // plansFlows has gone up. The closure shares ownership of that slot, which puts the
              // hooks in reach of the dependencies: a hook that owned the dependencies in turn
              // would close a cycle and accessDeps would never expire.
              return runPlansFlow();
            },
        .trialPromoSheet = [this](LifetimeScope&, MobileAccess) { return answerTrialSheet(); }});
    accessDeps = access;
    auto d = deps();
    d.access = access;
    // The list is loaded before the screen exists, so its start-up finds servers in memory and
    // does not have to wait for a catalog sync.
    servers.fetchServers();
    settle();
    nav = std::make_unique<tovrin::Navigator>(ui);
    nav->resize(390, 800);
    home = new tovrin::VpnHomeScreen(ui, d);
    nav->setRoot(home);
    nav->show();
    // Initialised access does not yet mean a drawn strip; the settle() after it lets the banner
    // update run, so callers can read keys() and card() straight away.
    ASSERT_TRUE(stepUntil([&] { return home->access()->managedAccessInitialized(); }));
    settle();
  }
  // What the deferred referral gives: a reward, nothing, or a refusal.
  std::optional<tovrin::ReferralApplyResult> referralResult;
  // When set, it wins over referralResult. A test that runs several cases has to assign both each
  // time, or the last refusal carries over.
  std::optional<tovrin::MobileApiException> referralFailure;
  // The body is a coroutine because of its co_return, so the exception is kept in the task and
  // comes out where the home awaits it, not at the call.
  QCoro::Task<std::optional<tovrin::ReferralApplyResult>> applyReferral() {
    if (referralFailure) throw tovrin::MobileApiException(*referralFailure);
    co_return std::optional<tovrin::ReferralApplyResult>(referralResult);
  }
  // Joins every label of the current bar, which may hold more than the message, so callers look
  // for a part of the text. Without a bar the result is an empty string.
  QString snackText() const {
    tovrin::CustomSnackBar* bar = home->snackBars()->current();
    QStringList texts;
    if (bar != nullptr) {
      for (auto* label : bar->findChildren<QLabel*>()) texts << label->text();
    }
    return texts.join(QLatin1Char('|'));
  }
  // Counts before it suspends: plansFlows gives the flows opened, whether or not they have ended.
  QCoro::Task<void> runPlansFlow() {
    ++plansFlows;
    co_await plansFlowDone.future();
  }
  QCoro::Task<std::optional<tovrin::TrialGrantPromoAction>> answerTrialSheet() {
    ++trialSheets;
    co_return std::optional<tovrin::TrialGrantPromoAction>(trialAnswer);
  }
  // Completing the flow first lets a suspended runPlansFlow() finish instead of staying parked
  // after the home is gone. It runs after each case of a loop and again from TearDown(), so every
  // step here has to bear being repeated, the completion included.
  void closeHome() {
    plansFlowDone.complete();
    nav.reset();
    home = nullptr;
    settle();
  }

  std::vector<tovrin::HomeBannerItem> items() const { return home->access()->bannerItems(); }
  // Empty parts are skipped so that a strip without cards gives an empty list; a plain split of an
  // empty signature would give one empty string and fail the comparison with {}.
  QStringList keys() const { return home->banners()->signature().split(QLatin1Char('|'), Qt::SkipEmptyParts); }
  // Null both when the strip shows nothing and when the current widget is of another type.
  tovrin::MobileAppBannerCard* card() const {
    return qobject_cast<tovrin::MobileAppBannerCard*>(home->banners()->currentCard());
  }
  // Sends a real mouse click to the card on show, so it covers the card's own click handling as
  // well as the controller. The second step lets what the tap started run up to its next wait.
  void tapCard() {
    ASSERT_NE(card(), nullptr);
    QTest::mouseClick(card(), Qt::LeftButton);
    settle();
  }
  QWidget* find(const char* key) const { return nav->findChild<QWidget*>(QString::fromLatin1(key)); }

  // Times are relative to the test clock at the moment of the call, and a negative left puts the
  // end in the past: -2 h gives a record that ended two hours ago. The length in days is stored as
  // given and not derived from the dates, so a case can pair 20 remaining hours with 36500 days.
  MobileAccess record(QString status, QString source, std::chrono::hours left, std::int64_t days = 30) const {
    MobileAccess a;
    a.status = std::move(status);
    a.source = std::move(source);
    a.startsAt = clock.now() - std::chrono::hours(24);
    a.endsAt = clock.now() + left;
    a.durationDays = days;
    return a;
  }
};

TEST_F(AccessBannersTest, BannersFollowTheAccessRecord) {
  struct Case {
    const char* name;
    std::optional<MobileAccess> fresh;
    bool namedAccount;
    QStringList keys;
    QString title;
    QString message;
  };
  // Only the record and the account name vary. With 20 h left a purchase says today and with 30 h
  // tomorrow, while 72 h is far enough away for no banner. The same 20 h give no banner for a
  // 36500-day record and the trial card for a trial, so length and source are weighed before the
  // time left.
  const Case cases[] = {
      {"none, guest", std::nullopt, false, {"system:subscription-blocked"}, "No active access",
       "Subscription · Promo code · Invite"},
      {"none, named account", std::nullopt, true, {"system:subscription-blocked"}, "No active access",
       "Apply promo code or activate access from admin panel."},
      {"expired", record("expired", "purchase", std::chrono::hours(-2)), false, {"system:subscription-blocked"},
       "No active access", "Apply promo code or activate access from admin panel."},
      {"ends in 20 h", record("active", "purchase", std::chrono::hours(20)), false, {"system:expiring"},
       "Access expires soon", "Your access expires today."},
      {"ends in 30 h", record("active", "purchase", std::chrono::hours(30)), false, {"system:expiring"},
       "Access expires soon", "Your access expires tomorrow."},
      {"ends in 3 days", record("active", "purchase", std::chrono::hours(72)), false, {}, {}, {}},
      {"lifetime", record("active", "purchase", std::chrono::hours(20), 36500), false, {}, {}, {}},
      {"trial", record("active", "trial", std::chrono::hours(20), 3), false, {"system:trial"}, "Trial is active",
       "Full access until "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    subscriptions.fresh = c.fresh;
    // A display name of one blank has to count as no name: the guest case expects the guest text
    // with exactly this value.
    auth.cachedProfile.displayName =
        c.namedAccount ? std::optional<QString>(QStringLiteral("Ann")) : std::optional<QString>(QStringLiteral(" "));
    openHome();
    EXPECT_EQ(keys(), c.keys);
    // Cases without keys leave title and message empty, and there is no card to compare them with.
    if (!c.keys.isEmpty()) {
      ASSERT_NE(card(), nullptr);
      EXPECT_EQ(card()->params().title, c.title);
      // Compared as a beginning because the trial text goes on with a date that depends on the
      // clock.
      EXPECT_TRUE(card()->params().subtitle->startsWith(c.message)) << card()->params().subtitle->toStdString();
      // The trial card has an object name of its own; the blocked and the expiring cards share
      // one, so only the key tells those two apart.
      EXPECT_EQ(card()->objectName(), c.keys[0] == "system:trial" ? QStringLiteral("vpn-home-trial-banner")
                                                                  : QStringLiteral("vpn-home-subscription-banner"));
    }
    // Each case needs a home of its own, since the record is set before start-up and read during
    // it.
    closeHome();
  }
}

// No list in memory and the first catalog sync fails: the access start-up that waited on it ends
// there (no access refresh), initialised, its banner on the cached record. The failure is noted
// once as a warning; nothing reaches the guarded zone as uncaught.
TEST_F(AccessBannersTest, FailedFirstCatalogSyncEndsTheAccessStartUpWithOneWarning) {
  // Counts what reaches the global handler. The handler captures this object, so the destructor
  // takes it out again on every way out of the test, a failed assertion included.
  struct ZoneCount {
    int reports = 0;
    ZoneCount() {
      tovrin::GuardedZone::setHandler([this](std::string_view, std::exception_ptr) { ++reports; });
    }
    ~ZoneCount() { tovrin::GuardedZone::resetHandler(); }
  } zone;
  tovrin::RecordingLogScope log;
  // Undoes the server from SetUp(), so the fetch in openHome() loads an empty list and the access
  // start-up depends on the sync that fails next.
  serverRepository.servers.clear();
  managed.syncFailure = std::make_exception_ptr(std::runtime_error("service answered 500"));
  openHome();
  settle();
  EXPECT_EQ(zone.reports, 0);
  // Zero shows that the start-up ended at the failed sync: a start-up that completes refreshes
  // once, as the trial test counts.
  EXPECT_EQ(subscriptions.refreshes, 0);
  EXPECT_EQ(keys(), QStringList{"system:subscription-blocked"});
  int notes = 0;
  for (const tovrin::LogRecord& r : log.records()) {
    EXPECT_EQ(r.message.find("Uncaught"), std::string::npos) << r.message;
    // Other records are allowed at any level; only the one about the catalog has to be a warning
    // and has to come once.
    if (r.message.find("server catalog could not be synced") == std::string::npos) continue;
    ++notes;
    EXPECT_EQ(r.level, tovrin::LogLevel::warning);
  }
  EXPECT_EQ(notes, 1);
}

TEST_F(AccessBannersTest, TrialSheetLeadsToOnePlansFlow) {
  subscriptions.fresh = record("active", "trial", std::chrono::hours(48), 3);
  openHome();
  // The first tap shows the sheet but leaves it at that: a dismissed sheet must not open the
  // plans.
  trialAnswer = tovrin::TrialGrantPromoAction::dismiss;
  tapCard();
  EXPECT_EQ(trialSheets, 1);
  EXPECT_EQ(plansFlows, 0);
  trialAnswer = tovrin::TrialGrantPromoAction::getUnlimited;
  tapCard();
  // The second tap arrives while the first flow is still held open by plansFlowDone, so it has to
  // be ignored and the count stays at one.
  tapCard();
  // Active access: the flow opens without a refresh, and only once while it runs.
  EXPECT_EQ(plansFlows, 1);
  // This one refresh belongs to the start-up of the home; none of the three taps has added to it.
  EXPECT_EQ(subscriptions.refreshes, 1);
  EXPECT_TRUE(home->access()->isPlansFlowRunning());
  plansFlowDone.complete();
  settle();
  EXPECT_FALSE(home->access()->isPlansFlowRunning());
}

// The road keeps its hooks for as long as the home's dependencies keep the road: closing home
// while the flow is open frees both, and the hooks called afterwards reach nothing of home.
TEST_F(AccessBannersTest, HomeClosedDuringThePlansFlowLetsItsDependenciesGo) {
  openHome();
  ASSERT_EQ(keys(), QStringList{"system:subscription-blocked"});
  tapCard();
  // The blocked card asks for the access again before it opens the plans, so the flow may start
  // some steps after the tap.
  ASSERT_TRUE(stepUntil([&] { return plansFlows == 1; }));
  ASSERT_TRUE(plansRequest->has_value());
  // The navigator is reset directly because closeHome() would complete the flow first, and this
  // test needs the flow still open while the home goes away.
  nav.reset();
  home = nullptr;
  settle();

  // A reference into the slot the fixture owns, so it stays valid although the home that made the
  // hooks is destroyed.
  const tovrin::HomePlansFlowRequest& hooks = **plansRequest;
  EXPECT_FALSE(hooks.isMounted());
  hooks.onAccess(record("active", "purchase", std::chrono::hours(24 * 30)));
  hooks.onActiveAccess();
  // The hook still does the part that does not need the home: the active access is noted in
  // accessState, which belongs to the fixture.
  EXPECT_TRUE(accessState->hasSeenActiveSubscription());
  // The suspended flow is let finish before the check, so a reference kept only by its coroutine
  // does not count as a leak.
  plansFlowDone.complete();
  settle();
  EXPECT_TRUE(accessDeps.expired());
}

TEST_F(AccessBannersTest, BlockedBannerRefreshesFirstAndOpensNothingWhenAccessIsBack) {
  openHome();
  ASSERT_EQ(keys(), QStringList{"system:subscription-blocked"});
  // Changed after the home has drawn the blocked card: the card is out of date now, and only the
  // refresh behind the tap can find that out.
  subscriptions.fresh = record("active", "purchase", std::chrono::hours(24 * 30));
  tapCard();
  ASSERT_TRUE(stepUntil([&] { return !home->access()->isPlansFlowRunning(); }));
  EXPECT_EQ(plansFlows, 0);
  EXPECT_TRUE(accessState->hasSeenActiveSubscription());
  settle();
  // With 30 days left the new record is neither blocked nor close to its end, so the strip
  // empties.
  EXPECT_TRUE(keys().isEmpty());
}

TEST_F(AccessBannersTest, ServerBannersFollowAccessAndOpenOnlyHttpsLinks) {
  // The three entries differ in what the test needs: one https link, one advertisement without a
  // link, and one plain http link.
  withBackendBanners(R"({"data":[
    {"id":1,"title":"News","link_url":"https://example.org/news","open_in_webview":false},
    {"id":2,"title":"Offer","is_advertising":true},
    {"id":3,"title":"Plain","link_url":"http://example.org/plain","open_in_webview":false}]})");
  openHome();
  ASSERT_TRUE(stepUntil([&] { return home->access()->serverBanners().size() == 3; }));
  settle();
  EXPECT_EQ(keys(), (QStringList{"system:subscription-blocked", "server:1", "server:2", "server:3"}));
  // Four cards are on the strip, so it has something to advance to.
  EXPECT_TRUE(home->banners()->hasAdvanceTimer());

  // A copy, so the indexes hold even if the strip changes during the taps: 0 is the blocked card,
  // 1 the https banner, 3 the http one.
  const auto itemsNow = items();
  home->access()->tapItem(itemsNow[1]);
  home->access()->tapItem(itemsNow[3]);
  ASSERT_TRUE(stepUntil([&] { return launcher.launched.size() == 1; }));
  // The wait above ends with the first launch; this gives a launch of the http link time to show
  // up before the requests are compared with the one expected.
  settle();
  EXPECT_EQ(launcher.requests, QList<QUrl>{QUrl(QStringLiteral("https://example.org/news"))});

  // A bought active record arrives from elsewhere: the blocked banner and the advertising go.
  updates.emitAccess(record("active", "purchase", std::chrono::hours(24 * 30)));
  settle();
  EXPECT_EQ(keys(), (QStringList{"server:1", "server:3"}));
}

TEST_F(AccessBannersTest, SoftUpdateLaterSnoozesForFourHours) {
  subscriptions.fresh = record("active", "purchase", std::chrono::hours(24 * 30));
  // Looks through the navigator of the moment, so the same check serves all three homes opened
  // below.
  const auto dialogShown = [&] { return find("vpn-home-soft-update-dialog") != nullptr; };
  openHome(QStringLiteral("3.1.0"));
  ASSERT_TRUE(stepUntil(dialogShown));
  const QString key = QString::fromLatin1(HomeAccessController::kSoftUpdateDismissedKey);
  QTest::mouseClick(find("vpn-home-soft-update-later"), Qt::LeftButton);
  ASSERT_TRUE(stepUntil([&] { return prefs->getInt(key).has_value(); }));
  // The stored time is taken as the base instead of the current clock, which may have moved on
  // while the test was waiting.
  const tovrin::Instant laterAt = tovrin::Instant::fromMillis(*prefs->getInt(key));
  EXPECT_LE(laterAt, clock.now());
  closeHome();

  // The snooze is tried on both sides of its end: pressed at 12:00, it still hides the dialog at
  // 15:59 and no longer at 16:00.
  clock.setNow(laterAt + std::chrono::hours(4) - std::chrono::minutes(1));
  openHome(QStringLiteral("3.1.0"));
  settle();
  EXPECT_FALSE(dialogShown());
  closeHome();

  clock.setNow(laterAt + std::chrono::hours(4));
  openHome(QStringLiteral("3.1.0"));
  ASSERT_TRUE(stepUntil(dialogShown));
  QTest::mouseClick(find("vpn-home-soft-update-update"), Qt::LeftButton);
  ASSERT_TRUE(stepUntil([&] { return launcher.launched.size() == 1; }));
  EXPECT_EQ(launcher.launched[0].scheme(), QStringLiteral("https"));
  // The key still holds the time of the earlier Later press, so an unchanged value shows that
  // Update wrote nothing.
  EXPECT_EQ(prefs->getInt(key), laterAt.millis()) << "Update does not snooze";
}

// A configuration refresh while home shows hands it the new values: a soft update or what's-new
// link that arrives then is offered at once, each only once, and the screen is not rebuilt.
TEST_F(AccessBannersTest, NewValuesOfARefreshReachTheOpenHome) {
  subscriptions.fresh = record("active", "purchase", std::chrono::hours(24 * 30));
  // The home runs as 2.0.0, so an older stored version makes the what's-new message due as soon as
  // a link for it arrives.
  prefs->setString(QString::fromLatin1(tovrin::WhatsNewDisplayState::kLastAppVersionKey), QStringLiteral("1.0.0"));
  // Being in the widget tree is not enough here, the dialog must also be visible.
  const auto dialogShown = [&] {
    QWidget* dialog = find("vpn-home-soft-update-dialog");
    return dialog != nullptr && dialog->isVisible();
  };
  openHome();
  settle();
  EXPECT_FALSE(dialogShown());
  // Turns null if the screen is deleted, so the comparison at the end fails for a rebuilt home
  // even if the raw pointer was not updated.
  QPointer<tovrin::VpnHomeScreen> same(home);

  home->setInputs(QStringLiteral("3.1.0"), std::nullopt);
  ASSERT_TRUE(stepUntil(dialogShown));
  EXPECT_TRUE(qobject_cast<QLabel*>(find("vpn-home-soft-update-text"))->text().contains(QStringLiteral("3.1.0")));
  // Also guarded: if the first dialog has been deleted by the end this is null, and any dialog
  // found then counts as a second one.
  const QPointer<QWidget> first(find("vpn-home-soft-update-dialog"));
  QTest::mouseClick(find("vpn-home-soft-update-later"), Qt::LeftButton);
  const QString snoozeKey = QString::fromLatin1(HomeAccessController::kSoftUpdateDismissedKey);
  ASSERT_TRUE(stepUntil([&] { return prefs->getInt(snoozeKey).has_value(); }));
  // Snoozed long ago: a second offer of the same version would show.
  prefs->setInt(snoozeKey, (clock.now() - std::chrono::hours(5)).millis());

  // The same values again (a later refresh): nothing is offered twice.
  home->setInputs(QStringLiteral("3.1.0"), QStringLiteral("https://example.org/changes"));
  // The message can only come from the second setInputs(), so seeing it proves that the repeated
  // version was handled too before the dialogs are looked at.
  ASSERT_TRUE(stepUntil([&] { return snackText().contains(QStringLiteral("What's new in this version")); }));
  settle();
  for (QWidget* dialog : nav->findChildren<QWidget*>(QStringLiteral("vpn-home-soft-update-dialog"))) {
    EXPECT_EQ(dialog, first.data()) << "a second soft-update dialog";
  }
  EXPECT_EQ(home, same.data());
}

// The version a soft update names comes from the remote configuration: shown as it is.
TEST_F(AccessBannersTest, SoftUpdateVersionIsNeverReadAsMarkup) {
  subscriptions.fresh = record("active", "purchase", std::chrono::hours(24 * 30));
  openHome(tovrin::testsupport::kMarkupValue);
  ASSERT_TRUE(stepUntil([&] { return find("vpn-home-soft-update-text") != nullptr; }));
  const auto* text = qobject_cast<QLabel*>(find("vpn-home-soft-update-text"));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->text().contains(tovrin::testsupport::kMarkupValue));
  EXPECT_FALSE(tovrin::testsupport::drawsAsMarkup(text));
}

TEST_F(AccessBannersTest, WhatsNewShowsOncePerNewVersion) {
  prefs->setString(QString::fromLatin1(tovrin::WhatsNewDisplayState::kLastAppVersionKey), QStringLiteral("1.0.0"));
  // The first home shows the message and uses it up for version 2.0.0. The second one gets the
  // same link and version and has to stay silent.
  openHome(std::nullopt, QStringLiteral("https://example.org/changes"));
  ASSERT_TRUE(stepUntil([&] { return snackText().contains(QStringLiteral("What's new in this version")); }));
  EXPECT_EQ(home->snackBars()->current()->duration(), std::chrono::seconds(10));
  closeHome();
  openHome(std::nullopt, QStringLiteral("https://example.org/changes"));
  settle();
  EXPECT_FALSE(snackText().contains(QStringLiteral("What's new")));
}

TEST_F(AccessBannersTest, DeferredReferralSaysWhatItGave) {
  struct Case {
    const char* name;
    std::optional<tovrin::ReferralApplyResult> result;
    std::optional<tovrin::MobileApiException> failure;
    QString snack;
  };
  // An empty result and a result without days differ: the first means that nothing was applied and
  // shows no message at all, the second still confirms the code. For a refusal the text follows
  // the error code, and the "x" carried by the exception does not appear.
  const Case cases[] = {
      {"reward", tovrin::ReferralApplyResult{7, std::nullopt}, std::nullopt,
       "Referral code applied! +7 free days added."},
      {"no reward", tovrin::ReferralApplyResult{}, std::nullopt, "Referral code applied!"},
      {"nothing applied", std::nullopt, std::nullopt, ""},
      {"refused", std::nullopt, tovrin::MobileApiException("REFERRAL_NOT_FOUND", "x"), "Referral code not found."},
  };
  subscriptions.fresh = record("active", "purchase", std::chrono::hours(24 * 30));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are assigned in every round, so no case inherits the outcome of the one before.
    referralResult = c.result;
    referralFailure = c.failure;
    openHome();
    settle();
    if (c.snack.isEmpty()) {
      EXPECT_EQ(snackText(), QString());
    } else {
      EXPECT_TRUE(snackText().contains(c.snack)) << snackText().toStdString();
    }
    closeHome();
  }
}

TEST(BannerSvg, HostileDocumentsGiveNoIcon) {
  const QString ok = QStringLiteral(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>)");
  // The control case: a plain document has to render, or the refusals below would prove nothing.
  // The rectangle names no fill and fills the whole view box, so the middle pixel of the 34-pixel
  // icon shows the requested colour.
  ASSERT_TRUE(tovrin::renderBannerSvgIcon(ok, 34, Qt::white));
  const QImage icon = *tovrin::renderBannerSvgIcon(ok, 34, Qt::red);
  EXPECT_EQ(icon.pixelColor(17, 17), QColor(Qt::red));

  // A real image at a real path, so the cases that refer to it cannot fail merely because the file
  // is absent.
  QTemporaryDir dir;
  QImage png(4, 4, QImage::Format_ARGB32);
  png.fill(Qt::blue);
  const QString file = dir.filePath(QStringLiteral("secret.png"));
  png.save(file);
  // Leaves the svg element open; each case adds its own content and closing tag.
  const QString head = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10">)");
  struct Case {
    const char* name;
    QString svg;
  };
  // Most cases refer to something outside the document, by element, style or entity; the others
  // are cut off, have another root, or are too long, with 70 * 1024 = 71680 characters in one
  // element. The css case needs its own raw-string delimiter, because the text contains a bracket
  // followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {"file image", head + QStringLiteral(R"(<image xlink:href="file://%1" width="10" height="10"/></svg>)").arg(file)},
      {"relative image", head + QStringLiteral(R"(<image href="%1" width="10" height="10"/></svg>)").arg(file)},
      {"remote use", head + QStringLiteral(R"(<use href="https://evil.example/x.svg#a"/></svg>)")},
      {"css url", head + QStringLiteral(R"svg(<rect style="fill:url(https://evil.example/p)" width="9" height="9"/></svg>)svg")},
      {"style import", head + QStringLiteral(R"(<style>@import "https://evil.example/s.css";</style></svg>)")},
      {"entity", QStringLiteral(R"(<!DOCTYPE svg [<!ENTITY x SYSTEM "file:///etc/passwd">]>)") + head +
                     QStringLiteral("<text>&x;</text></svg>")},
      {"malformed", head + QStringLiteral("<rect width=\"10\"")},
      {"not svg", QStringLiteral("<html><body/></html>")},
      {"huge", head + QStringLiteral("<desc>") + QString(70 * 1024, QLatin1Char('a')) + QStringLiteral("</desc></svg>")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(tovrin::renderBannerSvgIcon(c.svg, 34, Qt::white)) << c.name;
  }
  // A data: image carries its bytes inside the document and reaches for nothing outside, so the
  // document check has to accept it.
  const QString dataImage = head +
      QStringLiteral(R"(<image href="data:image/png;base64,iVBORw0KGgo=" width="10" height="10"/><rect width="5" height="5"/></svg>)");
  EXPECT_TRUE(tovrin::isSafeBannerSvg(dataImage.toUtf8()));
  tovrin::MobileAppBannerCard::Params params;
  params.title = QStringLiteral("x");
  // The card has to apply the same refusal when it is given the text directly, and it is still
  // built, only without an icon.
  params.iconSvg = cases[0].svg;
  tovrin::MobileAppBannerCard hostile(params);
  EXPECT_FALSE(hostile.hasIcon());
}

}  // namespace
}  // namespace tovrin::home_test
