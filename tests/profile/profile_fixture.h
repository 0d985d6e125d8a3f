/*
 * Supplies canned backend answers and a fixture that opens the profile screen and operates it
 * through its visible widgets. The constructor sets the virtual time and registers an answer for
 * each request the screen is expected to load. A test adjusts answers or members and then calls
 * build, which makes sure a session is stored, creates the localization scope and the navigator,
 * and pushes the screen. The helpers for clicking, typing and snack bars work on whatever is
 * showing and let pending work settle first. TearDown closes the screen before the base fixture
 * takes the client away.
 */
#pragma once

// The profile screen over the real repositories, the real API client and the loopback fake
// backend, with a navigator, virtual time and a recording URL launcher.

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/theme/dark_theme.h"
#include "common/utils/app_update_url_utils.h"
#include "data/repository/billing_repository.h"
#include "data/repository/referral_repository.h"
#include "data/repository/subscription_repository_impl.h"
#include "data/services/access_update_service.h"
#include "data/services/remote_config/remote_config_service.h"
#include "feature/profile/profile_screen.h"
#include "feature/profile/profile_texts.h"
#include "kelvo/kelvo_operations.h"
#include "session/auth_fixture.h"
#include "support/shell_fake_url_launcher.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_context.h"

namespace tovrin::profiletest {

using tovrin::sessiontest::errorAnswer;
using tovrin::testing::FakeBackend;

inline constexpr char kMe[] = "/api/v1/me";
inline constexpr char kDevices[] = "/api/v1/me/devices";
inline constexpr char kHistory[] = "/api/v1/me/subscriptions/history";
inline constexpr char kAccess[] = "/api/v1/me/access";
inline constexpr char kRedeem[] = "/api/v1/me/access/redeem-promo";
inline constexpr char kReferral[] = "/api/v1/me/referral";
inline constexpr char kReferralApply[] = "/api/v1/me/referral/apply";
inline constexpr char kConfig[] = "/api/v1/config";

// The values are spliced into the JSON as they are, without escaping. extra goes in right after
// the device limit, so it has to begin with a comma, for example ,"key":1.
inline FakeBackend::Answer meAnswer(const std::string& name = "Dana Scully", const std::string& provider = "google",
                                    const std::string& extra = "") {
  return FakeBackend::Answer::json(R"({"data":{"id":"acc-1","status":"active","display_name":")" + name +
                                   R"(","auth_provider":")" + provider +
                                   R"(","social_username":"dana@example.org","device_count":2,"device_limit":5)" +
                                   extra + "}}");
}

// With an empty name the marketing_name field is left out altogether instead of being sent as an
// empty string.
inline std::string deviceJson(const std::string& id, bool current, bool primary, bool canDelete,
                          const std::string& name = "") {
  std::string d = R"({"id":")" + id + R"(","platform":"windows","form_factor":"desktop","app_version":"1.2.3",)"
                  R"("last_seen_at":"2025-06-01T10:00:00Z")";
  if (!name.empty()) d += R"(,"marketing_name":")" + name + "\"";
  d += std::string(R"(,"is_current":)") + (current ? "true" : "false");
  d += std::string(R"(,"is_primary":)") + (primary ? "true" : "false");
  d += std::string(R"(,"can_delete":)") + (canDelete ? "true" : "false");
  return d + "}";
}

inline FakeBackend::Answer devicesAnswer(const std::vector<std::string>& items) {
  std::string body = R"({"data":{"items":[)";
  // The comma goes before each item but the first, so two items give [a,b] and an empty list gives
  // [].
  for (std::size_t i = 0; i < items.size(); ++i) body += (i ? "," : "") + items[i];
  return FakeBackend::Answer::json(body + "]}}");
}

// The default end in 2099 lies far beyond the fixture's virtual time; pass an earlier endsAt for a
// period that has run out.
inline FakeBackend::Answer accessAnswer(const std::string& status = "active", const std::string& source = "purchase",
                                        const std::string& endsAt = "2099-01-01T00:00:00Z") {
  return FakeBackend::Answer::json(R"({"data":{"status":")" + status + R"(","source":")" + source +
                                   R"(","starts_at":"2024-01-01T00:00:00Z","ends_at":")" + endsAt +
                                   R"(","plan":{"id":"p","name":"Year","device_limit":5,"duration_days":365}}})");
}

// A period around now: with the fixture's clock at 2025-06-01 12:00 UTC it runs from 22 May to 21
// June. Meant for the initial access that build accepts.
inline MobileAccess activeAccess(Instant now) {
  MobileAccess a;
  a.status = QStringLiteral("active");
  a.source = QStringLiteral("purchase");
  a.startsAt = now - std::chrono::hours(24 * 10);
  a.endsAt = now + std::chrono::hours(24 * 20);
  a.deviceLimit = 5;
  return a;
}

// Adds nothing to AppHaptics; it only gives UiContext an object to work with.
struct Haptics : AppHaptics {};

class ProfileFixture : public tovrin::sessiontest::AuthFixture {
 protected:
  ProfileFixture() {
    clock.setNow(*Instant::parseIso8601(QStringLiteral("2025-06-01T12:00:00Z")));
    fake.on("GET", kMe, meAnswer());
    // d1 is the current and primary device and cannot be deleted; d2 is neither and can be. The
    // two also agree with the device count in the account answer.
    fake.on("GET", kDevices, devicesAnswer({deviceJson("d1", true, true, false, "Work PC"),
                                            deviceJson("d2", false, false, true, "Laptop")}));
    fake.on("GET", kHistory, FakeBackend::Answer::json(R"({"data":{"subscriptions":[],"payments":[]}})"));
    fake.on("GET", kReferral, FakeBackend::Answer::json(
                                  R"({"data":{"code":"DANA7","link":"https://invite.example/DANA7","plan":{"name":"ref",)"
                                  R"("reward_days_referrer":7,"reward_days_referred":3},"redemptions_count":2,)"
                                  R"("total_days_earned":14}})"));
    fake.on("GET", kAccess, accessAnswer());
  }

  void TearDown() override {
    // A plain pointer to a widget shown by the navigator, so it is cleared before the navigator is
    // destroyed.
    screen = nullptr;
    nav.reset();
    // Requests of the closed screen may still be on the wire; let them land while the client
    // and its sinks exist.
    QElapsedTimer quiet;
    // Real time, since traffic over loopback does not follow the virtual clock.
    quiet.start();
    while (quiet.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    AuthFixture::TearDown();
  }

  // Needs scope to be set, so build creates that first. The VPN state is read through a callback
  // at each request, which lets a test change vpnState after the screen is open.
  ProfileDeps deps() {
    return ProfileDeps{
        .auth = repository,
        .access = access,
        .billing = billing,
        .referral = referral,
        .tokens = storage,
        .accessUpdates = accessUpdates,
        .preferences = *prefs.store,
        .launcher = launcher,
        .updateUrls = updateUrls,
        .localization = *scope,
        .clock = clock,
        .timers = clock,
        .remoteConfig = makeRemoteConfig(),
        .appVersion = QStringLiteral("1.4.2"),
        .buildNumber = QStringLiteral("57"),
        .vpnState = [this] { return vpnState; },
        .syncManagedServers = {},
        .fetchServers = [this] { ++serverFetches; },
    };
  }

  std::shared_ptr<RemoteConfigService> makeRemoteConfig() {
    // A local copy for the lambda to capture by value: the service then keeps the client alive by
    // itself and does not reach back into the fixture.
    std::shared_ptr<kelvo::KelvoClient> client = configClient;
    return std::make_shared<RemoteConfigService>(RemoteConfigService::Dependencies{
        .fetchRemote = [client](std::optional<QString> platform) { return kelvo::api::config(client, platform); },
        .prepareBootstrap = {},
        .refreshBootstrap = {},
        .mirrorConfig = {},
        .preferences = *prefs.store,
        .updateUrls = updateUrls,
        .clock = clock,
    });
  }

  // A signed-in session, the navigator with a "login-page" root and the profile pushed on it.
  void build(std::optional<MobileAccess> initial = std::nullopt, bool russian = false, bool hide = false) {
    // Stores a session only if there is none, so a test can put its own in place before calling
    // build.
    if (!tovrin::testsupport::waitTask(storage.readAuthSession())) storeSession(QStringLiteral("tok"), QStringLiteral("refresh"));
    screen = nullptr;
    // On a second build the old navigator has to go before the scope is replaced, because its
    // screen was made with the old one.
    nav.reset();
    scope = std::make_unique<LocalizationScope>(
        std::vector{AppLocale::fromTag(russian ? QStringLiteral("ru-RU") : QStringLiteral("en-US"))});
    nav = std::make_unique<Navigator>(ui);
    nav->resize(420, 860);
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("login-page"));
    nav->setRoot(root);
    nav->show();
    screen = new ProfileScreen(ui, *nav, deps(), routes, std::move(initial), hide);
    if (onBuilt) onBuilt();
    // Spawned rather than awaited: the route stays open while build goes on and lets the first
    // loading settle.
    spawnGuarded(nav->push<bool>(screen), "profile route");
    settle();
  }
  // Runs once the screen exists, before anything of it has run.
  std::function<void()> onBuilt;

  template <class Pred>
  bool settleUntil(Pred done) {
    return AuthFixture::settleUntil(done, std::chrono::milliseconds(50));
  }

  bool loaded() { return screen && screen->controller().state().profileLoaded; }

  // Looks up a visible widget by its object name. Returns null before build and when nothing
  // matches, so callers have to check or wait.
  template <class T = QWidget>
  T* find(const QString& name) const {
    if (!nav) return nullptr;
    // The top route first: a closed sheet stays visible while it slides out.
    for (QWidget* scope : {nav->topRoute(), static_cast<QWidget*>(nav.get())}) {
      if (!scope) continue;
      for (T* w : scope->findChildren<T*>(name)) {
        if (w->isVisible()) return w;
      }
    }
    return nullptr;
  }

  void click(const QString& name) {
    QWidget* w = nullptr;
    // Searches again on each pass, since a widget may be replaced or still disabled while the
    // screen loads. A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(settleUntil([&] { return (w = find(name)) != nullptr && w->isEnabled(); })) << name.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QCoreApplication::processEvents();
  }

  void type(const QString& name, const QString& text) {
    QLineEdit* edit = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (edit = find<QLineEdit>(name)) != nullptr; })) << name.toStdString();
    edit->setFocus();
    // Keys go in at the cursor and nothing is cleared first, so text already in the field stays.
    QTest::keyClicks(edit, text);
  }

  QString snackText() const {
    auto* bar = nav ? nav->findChild<CustomSnackBar*>() : nullptr;
    // Once a screen exists its own current bar decides, even if that is null; the search through
    // the navigator counts only without one.
    if (screen) bar = screen->snackBars().current();
    if (!bar) return {};
    QStringList parts;
    for (auto* label : bar->findChildren<QLabel*>()) parts << label->text();
    return parts.join(u' ');
  }

  bool waitSnack(const QString& text) {
    return settleUntil([&] { return snackText().contains(text); });
  }

  // Compares method and path exactly, over all requests the fake backend has received so far.
  std::size_t count(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (auto& r : fake.requests()) n += (r.method == method && r.path == path) ? 1 : 0;
    return n;
  }

  // Always the English texts, so they do not match a screen built with russian set.
  const ProfileTexts& en = kProfileTexts.en;
  MotionSettings motion;
  ThemeData theme = DarkTheme::data();
  Haptics haptics;
  // Stands after motion, theme and haptics because it is built from them, and members are
  // initialised in declaration order.
  UiContext ui{clock, clock, motion, theme, haptics};
  SubscriptionRepositoryImpl access{api, repository, storage, clock};
  BillingRepositoryImpl billing{api, repository};
  ReferralRepositoryImpl referral{api, repository, [] { return ReferralFingerprint{}; }};
  AccessUpdateService accessUpdates;
  AppUpdateUrlUtils updateUrls;
  tovrin::testing::FakeUrlLauncher launcher;
  std::shared_ptr<kelvo::KelvoClient> configClient = makeClient();
  model::VpnState vpnState = model::VpnState::disconnected;
  int serverFetches = 0;
  ProfileRoutes routes;
  // Declared before nav and therefore destroyed after it, so the widgets never outlive their
  // localization.
  std::unique_ptr<LocalizationScope> scope;
  std::unique_ptr<Navigator> nav;
  ProfileScreen* screen = nullptr;
};

}  // namespace tovrin::profiletest
