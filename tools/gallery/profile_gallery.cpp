// The profile for the gallery, over scripted repositories that answer at once or never.
#include "profile_gallery.h"

#include "common/async/errors.h"
#include "common/async/future.h"
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/storage/preferences_store.h"
#include "common/utils/app_update_url_utils.h"
#include "data/repository/auth_repository.h"
#include "data/repository/billing_repository.h"
#include "data/repository/subscription_repository.h"
#include "data/repository/token_storage.h"
#include "data/services/access_update_service.h"
#include "data/services/remote_config/remote_config_service.h"
#include "feature/profile/profile_referral.h"
#include "feature/profile/profile_screen.h"
#include "feature/profile/profile_sheets.h"
#include "feature/profile/info_links_screen.h"
#include "feature/profile/profile_texts.h"
#include "support/manual_clock.h"
#include "support/shell_fake_url_launcher.h"
#include "support/storage_fake_secure_storage.h"
#include "widgets/navigator.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>

namespace tovrin {

namespace {

using namespace std::chrono_literals;
constexpr QSize kWindow{390, 844};

// Holds the waits that do not end while the pictures are taken, so the screen shows its loading
// look; at the end they fail as a dropped request would, so that no frame waits on past the gallery.
struct Pending {
  // Each closure owns a copy of a completer that some coroutine is still awaiting, so calling it
  // ends exactly that wait.
  std::vector<std::function<void()>> drops;
  Pending() = default;
  // A copy would carry the same closures and complete every completer a second time when it was
  // destroyed too.
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  // In a Rig this runs after the navigator and GalleryAuth are destroyed, because members go in
  // reverse order of declaration. The exception therefore reaches waiting coroutines when the
  // screen no longer exists to draw it.
  ~Pending() {
    for (const auto& drop : drops) drop();
  }
  // Parks the caller on a fresh completer that is completed only by the destructor. The closure
  // and this coroutine's frame each hold the completer, so neither depends on the other's
  // lifetime. T only has to match what the caller returns, as no value is ever delivered.
  template <class T>
  QCoro::Task<T> never() {
    Completer<T> c;
    drops.push_back([c]() mutable { c.completeError(CancelledException("gallery ended")); });
    co_return co_await c.future();
  }
};

// Account side of the script. The three flags choose how the two profile loads behave, and the
// other calls answer at once. The flags are read when a load is called, so a picture must set them
// before Rig::open() builds the screen.
class GalleryAuth final : public AuthRepository {
 public:
  // Borrowed, so the Pending must be constructed before this object and outlive it.
  Pending& pending;
  // False leaves getCachedProfile() waiting, so not even the stored profile arrives.
  bool cachedLoads = true;
  // False leaves syncProfileFromMe() waiting. This is tested before syncFails, so a sync that
  // hangs never gets to fail.
  bool syncs = true;
  // Takes effect only while syncs is true; the sync then throws instead of returning the profile.
  bool syncFails = false;
  AuthProfile profile;
  std::vector<AuthDevice> devices;

  explicit GalleryAuth(Pending& p) : pending(p) {}
  QCoro::Task<QString> loginAsGuest() override { co_return QString(); }
  QCoro::Task<QString> loginWithSocial(SocialSignInResult) override { co_return QString(); }
  QCoro::Task<EmailAuthChallenge> requestEmailCode(QString) override { co_return EmailAuthChallenge{}; }
  QCoro::Task<EmailAuthVerificationResult> verifyEmailCode(QString, QString) override {
    co_return EmailAuthVerificationResult{};
  }
  QCoro::Task<void> applyAuthorizedSession(kelvo::MobileSessionCredentials) override { co_return; }
  QCoro::Task<void> logout() override { co_return; }
  QCoro::Task<void> deleteAccount() override { co_return; }
  QCoro::Task<bool> consumeSkipAutoBootstrap() override { co_return true; }
  QCoro::Task<void> schedulePushPermissionPromptAfterLogin() override { co_return; }
  QCoro::Task<AuthProfile> getCachedProfile() override {
    if (!cachedLoads) co_return co_await pending.never<AuthProfile>();
    co_return AuthProfile(profile);
  }
  QCoro::Task<AuthProfile> getProfile() override { co_return AuthProfile(profile); }
  QCoro::Task<AuthProfile> syncProfileFromMe() override {
    if (!syncs) co_return co_await pending.never<AuthProfile>();
    // Thrown inside a coroutine, so it is stored in the task and appears where the caller awaits
    // it.
    if (syncFails) throw std::runtime_error("gallery");
    co_return AuthProfile(profile);
  }
  QCoro::Task<QString> updateDisplayName(QString name) override { co_return name; }
  QCoro::Task<std::optional<QString>> getDisplayName() override { co_return std::optional<QString>(profile.displayName); }
  QCoro::Task<std::vector<AuthDevice>> getDevices() override { co_return std::vector<AuthDevice>(devices); }
  QCoro::Task<void> deleteDevice(QString) override { co_return; }
  Broadcast<AuthSessionEvent>& events() override { return events_; }

 protected:
  // Runs the step once, ignoring the flag. There is no retry, and an exception from the step
  // passes straight on to the caller.
  QCoro::Task<void> runAuthorized(AuthorizedStep step, bool) override { co_await step(QString()); }

 private:
  Broadcast<AuthSessionEvent> events_;
};

// Access side of the script. The cached and the refreshed answers are copies of the same field, so
// a refresh cannot change what the screen showed first. Redeeming any code also succeeds with that
// same access.
class GalleryAccess final : public SubscriptionRepository {
 public:
  MobileAccess access;
  QCoro::Task<MobileAccess> refreshAccess() override { co_return MobileAccess(access); }
  QCoro::Task<std::optional<MobileAccess>> getCachedAccess() override { co_return std::optional<MobileAccess>(access); }
  QCoro::Task<PromoApplyResult> redeemPromo(QString, std::optional<QString>) override {
    co_return PromoApplyResult{access, 7};
  }
  QCoro::Task<std::vector<MobilePromoRedemption>> getPromoRedemptions() override { co_return {}; }
  void markAccessOutdated() override {}
  bool accessOutdated() const override { return false; }
};

// Billing side of the script: empty plans and history, no subscription after switching renewal,
// and an error for the two calls that would start a payment session.
class GalleryBilling final : public BillingRepository {
 public:
  QCoro::Task<MobilePaidPlansData> getPaidPlansData() override { co_return MobilePaidPlansData{}; }
  // The body has no co_return, so it is an ordinary function and not a coroutine: the exception
  // leaves at the call itself, before there is a task to await. The same holds for reactivate().
  QCoro::Task<MobileCheckoutSession> createCheckout(QString) override { throw std::runtime_error("gallery"); }
  QCoro::Task<QString> getCheckoutStatus(QString) override { co_return QString(); }
  QCoro::Task<MobileSubscriptionHistory> getHistory() override { co_return MobileSubscriptionHistory{}; }
  QCoro::Task<std::optional<MobilePaidSubscription>> cancelAutoRenew(QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<MobilePaidSubscription>> enableAutoRenew(QString) override { co_return std::nullopt; }
  QCoro::Task<MobileReactivateSession> reactivate(QString) override { throw std::runtime_error("gallery"); }
};

class GalleryReferral final : public ReferralRepository {
 public:
  QCoro::Task<ReferralInfo> getReferral() override { co_return info(); }
  QCoro::Task<ReferralApplyResult> applyReferral(QString) override { co_return ReferralApplyResult{}; }
  QCoro::Task<std::optional<QString>> matchFingerprint() override { co_return std::nullopt; }
  // Static so that the referral sheet's picture can take the same data without a repository call;
  // getReferral() returns it too, which keeps both in step.
  static ReferralInfo info() {
    // The values are matched to the fields by position, so a change in the field order of
    // ReferralInfo changes their meaning here without a compile error between the numbers.
    return ReferralInfo{QStringLiteral("DANA7"), QStringLiteral("https://tovrin.example/r/DANA7"), 7, 3, 2, 14};
  }
};

// Builds the remote configuration that Rig::deps() hands out as the fetched one. Each document's
// address is the common folder plus its id, so the id "terms" gives an address ending in
// docs/terms.
QCoro::Task<kelvo::RemoteConfigData> galleryConfig() {
  kelvo::RemoteConfigData config;
  config.latestVersion = QStringLiteral("1.4.2");
  // Deduction turns the literals into const char*, so all three pairs have one type despite their
  // different lengths, which the braced list needs.
  for (const auto& [id, name] : {std::pair{"privacy", "privacy policy"}, std::pair{"terms", "user agreement"},
                                 std::pair{"refunds", "refund rules"}}) {
    kelvo::RemoteConfigFile file;
    file.id = QString::fromLatin1(id);
    file.name = QString::fromLatin1(name);
    file.url = QStringLiteral("https://tovrin.example/docs/") + file.id;
    config.files.push_back(file);
  }
  co_return config;
}

AuthDevice galleryDevice(const char* id, const char* name, const char* platform, bool current, bool primary,
                         Instant seen) {
  AuthDevice d;
  d.id = QString::fromLatin1(id);
  d.marketingName = QString::fromLatin1(name);
  d.platform = QString::fromLatin1(platform);
  d.formFactor = QStringLiteral("desktop");
  d.appVersion = QStringLiteral("1.4.2");
  d.lastSeenAt = seen;
  d.isCurrent = current;
  d.isPrimary = primary;
  // Derived rather than passed in: the device in use cannot be removed, so of the two sample
  // devices only "d2" can be deleted.
  d.canDelete = !current;
  return d;
}

// One complete set of fakes plus the navigator and screen built on them. A picture makes a Rig,
// adjusts the fakes, calls open() and saves. The order of the members matters: later ones are
// built from references to earlier ones and are destroyed before them.
struct Rig {
  const UiContext& ui;
  testing::ManualClock& clock;
  // Declared before the preferences so that the folder exists when their path is formed and is
  // removed only after they are gone.
  QTemporaryDir dir;
  PreferencesStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
  testsupport::FakeSecureStorage secure;
  TokenStorage tokens{prefs, secure};
  Pending pending;
  // Needs pending to be constructed already, hence its place right after it.
  GalleryAuth auth{pending};
  GalleryAccess access;
  GalleryBilling billing;
  GalleryReferral referral;
  AccessUpdateService updates;
  AppUpdateUrlUtils urls;
  testing::FakeUrlLauncher launcher;
  LocalizationScope l10n;
  std::unique_ptr<Navigator> nav;
  // Null until open(); a plain pointer to the page handed to the navigator, kept to reach its
  // controller.
  ProfileScreen* screen = nullptr;

  Rig(const UiContext& u, testing::ManualClock& c, const QString& language)
      : ui(u), clock(c), l10n({AppLocale::fromTag(language)}) {
    auth.profile.displayName = QStringLiteral("Dana Scully");
    auth.profile.authProvider = QStringLiteral("google");
    auth.profile.socialUsername = QStringLiteral("dana@tovrin.example");
    auth.profile.deviceCount = 2;
    auth.profile.deviceLimit = 5;
    // Read once, so that all the sample times are measured from the same instant. The access below
    // started 20 days earlier and ends 10 days later, which makes a 30-day period with a third
    // left.
    const Instant now = clock.now();
    // The second name is longer than its line: it is cut with an ellipsis, never mid-word.
    auth.devices = {galleryDevice("d1", "Work PC", "windows", true, true, now - 5min),
                    galleryDevice("d2", "Pixel 8 Pro of the research department's travelling team", "android", false,
                                  false, now - 26h)};
    access.access.status = QStringLiteral("active");
    access.access.source = QStringLiteral("purchase");
    access.access.startsAt = now - std::chrono::hours(24 * 20);
    access.access.endsAt = now + std::chrono::hours(24 * 10);
    access.access.deviceLimit = 5;
  }

  // Collects the fakes for a screen. The repositories are passed by reference to this Rig's
  // members, so the result must not outlive it. Every call makes a new RemoteConfigService, which
  // means that two calls do not share a loaded configuration.
  ProfileDeps deps() {
    PreferencesStore* store = &prefs;
    AppUpdateUrlUtils* u = &urls;
    testing::ManualClock* c = &clock;
    // One manual clock serves as both time source and timers, so settle() moves the two together.
    return ProfileDeps{
        .auth = auth,
        .access = access,
        .billing = billing,
        .referral = referral,
        .tokens = tokens,
        .accessUpdates = updates,
        .preferences = prefs,
        .launcher = launcher,
        .updateUrls = urls,
        .localization = l10n,
        .clock = clock,
        .timers = clock,
        .remoteConfig = std::make_shared<RemoteConfigService>(RemoteConfigService::Dependencies{
            .fetchRemote = [](std::optional<QString>) { return galleryConfig(); },
            .prepareBootstrap = {},
            .refreshBootstrap = {},
            .mirrorConfig = {},
            .preferences = *store,
            .updateUrls = *u,
            .clock = *c,
        }),
        .appVersion = QStringLiteral("1.4.2"),
        .buildNumber = QStringLiteral("57"),
    };
  }

  // Builds the navigator and the screen and lets 800 ms of manual time pass. Passing no access
  // shows the screen as it starts without any; passing one lets it start with it. Changes to the
  // fakes' flags after this call come too late for the first load.
  void open(std::optional<MobileAccess> initial) {
    nav = std::make_unique<Navigator>(ui);
    nav->resize(kWindow);
    screen = new ProfileScreen(ui, *nav, deps(), {}, std::move(initial));
    nav->setRoot(screen);
    nav->show();
    settle();
  }

  // Moves time in steps of 100 ms and handles events after each, so 8 rounds make 800 ms and 10
  // make one second. The small steps let a timer that is started by one round's events fire in a
  // later round, which a single jump would not do.
  void settle(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) {
      clock.advance(100ms);
      QApplication::processEvents();
    }
  }

  // The navigator goes first, and events left by its teardown are handled here, while the fakes
  // still exist. Left to the members' own destruction, those events would run after the fakes were
  // gone.
  ~Rig() {
    nav.reset();
    QApplication::processEvents();
  }
};

}  // namespace

// Every block below makes its own Rig, so a flag set for one picture cannot reach the next. The
// clock is shared by all of them and only moves forward; sample times are taken from it, so they
// stay correct relative to "now".
void renderProfilePictures(const UiContext& ui, testing::ManualClock& clock,
                           const std::function<QImage(QWidget*, const QString&)>& save) {
  for (const char* language : {"en", "ru"}) {
    const QString suffix = QStringLiteral("_") + QString::fromLatin1(language);
    {
      Rig rig(ui, clock, QString::fromLatin1(language));
      rig.auth.cachedLoads = false;
      rig.open(std::nullopt);
      save(rig.nav.get(), QStringLiteral("profile_loading") + suffix);
    }
    {
      Rig rig(ui, clock, QString::fromLatin1(language));
      // The cached profile still arrives, so only the part that waits for the sync is left
      // loading.
      rig.auth.syncs = false;
      rig.open(std::nullopt);
      save(rig.nav.get(), QStringLiteral("profile_details_loading") + suffix);
    }
    {
      // The service could not give the profile: the failure where the details would be.
      Rig rig(ui, clock, QString::fromLatin1(language));
      rig.auth.syncFails = true;
      rig.open(rig.access.access);
      // With the 800 ms in open() this makes 1.8 s of manual time before the picture.
      rig.settle(10);
      save(rig.nav.get(), QStringLiteral("profile_details_failed") + suffix);
    }
    {
      // The system asks for large text: the menu's tiles stand in one column.
      UiContext large = ui;
      // Replaces the scale in a copy of the context, so the other pictures keep theirs. The copy
      // is declared before the Rig because the Rig keeps a reference to it.
      large.textScale = std::make_shared<TextScale>(1.3);
      Rig rig(large, clock, QString::fromLatin1(language));
      rig.open(rig.access.access);
      rig.settle(10);
      auto* scroll = rig.nav->findChild<QScrollArea*>();
      auto* tile = rig.nav->findChild<QWidget*>(QStringLiteral("profile-support-tile"));
      // Brings the tile into view first, since the picture shows only what fits in the window.
      if (scroll && tile) scroll->ensureWidgetVisible(tile);
      rig.settle(2);
      save(rig.nav.get(), QStringLiteral("profile_large_text") + suffix);
    }
    {
      Rig rig(ui, clock, QString::fromLatin1(language));
      rig.open(rig.access.access);
      rig.settle(10);
      save(rig.nav.get(), QStringLiteral("profile_content") + suffix);
      // The hero card reached with the keyboard: its focus outline.
      if (QWidget* hero = rig.nav->findChild<QWidget*>(QStringLiteral("profile-hero-tap"))) {
        // The reason tells the widget that focus came from the keyboard; a plain setFocus() would
        // report another reason.
        hero->setFocus(Qt::TabFocusReason);
        rig.settle(2);
        save(rig.nav.get(), QStringLiteral("profile_hero_focused") + suffix);
        // Takes the focus away again so that the outline is not in the pictures that follow.
        hero->clearFocus();
      }

      const ProfileTexts& t = kProfileTexts.of(rig.l10n.localizations());
      // Shows one sheet over the content page, saves it and takes it down. The show call is
      // started without awaiting it, because the pop that closes the sheet comes later in this
      // same function. The last settle gives the closing 600 ms, so the next sheet starts over a
      // settled page.
      const auto sheet = [&](QWidget* child, const QString& name) {
        spawnGuarded(rig.nav->showCustomBottomSheet<bool>(child), "gallery sheet");
        rig.settle(6);
        save(rig.nav.get(), name + suffix);
        rig.nav->pop();
        rig.settle(6);
      };
      sheet(makeAccountSheet(ui, t), QStringLiteral("profile_account_sheet"));
      sheet(makeNameDialog(ui, t, QStringLiteral("Dana Scully")), QStringLiteral("profile_name_dialog"));
      auto* devices = new ProfileDevicesSheet(ui, t, QString::fromLatin1(language) == u"ru");
      // Filled from the state the screen has already loaded, so the sheet lists the Rig's two
      // devices' data as the controller holds it.
      devices->rebuild(rig.screen->controller().state());
      sheet(devices, QStringLiteral("profile_devices_sheet"));
      auto* promo = makePromoDialog(ui, t, true);
      // Typed in before the sheet opens, so the picture has a filled field. The lookup relies on
      // the dialog using this object name.
      promo->findChild<QLineEdit*>(QStringLiteral("profile-promo-code-field"))->setText(QStringLiteral("SPRING25"));
      sheet(promo, QStringLiteral("profile_promo_dialog"));
      sheet(makeConfirmDialog(ui, QStringLiteral("profile-delete-account"), t.deleteTitle, t.deleteText, t.cancel,
                              t.deleteButton),
            QStringLiteral("profile_delete_dialog"));
      sheet(new ReferralSheet(ui, rig.l10n.localizations(), GalleryReferral::info()), QStringLiteral("profile_referral_sheet"));

      // The temporary deps end with this statement, but the shared pointer keeps their
      // configuration service alive. That service refers to members of the Rig, which outlives the
      // page.
      InfoLinksDeps infoDeps{rig.l10n, rig.launcher, rig.deps().remoteConfig, QStringLiteral("1.4.2"),
                             QStringLiteral("57"), {}};
      auto* info = new InfoLinksScreen(ui, std::move(infoDeps));
      // Pushed and not popped, so the page is still there for the failed-link picture below.
      spawnGuarded(rig.nav->push<bool>(info), "gallery info");
      rig.settle(10);
      save(rig.nav.get(), QStringLiteral("profile_information") + suffix);
      // A document the browser could not open: the page says so and offers its link.
      rig.launcher.result = false;
      if (auto* document = info->findChild<QAbstractButton*>(QStringLiteral("info-document-0"))) document->click();
      rig.settle(10);
      save(rig.nav.get(), QStringLiteral("profile_information_not_opened") + suffix);
      rig.launcher.result = true;
    }
  }
}

}  // namespace tovrin
