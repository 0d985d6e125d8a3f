/*
 * Puts a signed-in client, a fake backend and a 390 by 780 navigator together, so that a test can
 * walk a purchase as a user would. A test scripts the backend's answers, starts a flow built from
 * deps(), then drives it with click() and waitVisible(). Those helpers wait through
 * advanceUntil(), which moves the shared clock and then pumps Qt events; virtual time stands still
 * between waits. The flows of one test share the guard, the deep links and the launcher, so what
 * one flow does to a token is seen by the others.
 */
#pragma once

// The purchase roads over a real navigator, the real billing and access repositories and the
// loopback fake backend, which plays the payment provider; virtual time for every wait.

#include "common/analytics/app_metrica_service.h"
#include "common/analytics/stored_text_preferences.h"
#include "common/l10n/localization_scope.h"
#include "common/theme/dark_theme.h"
#include "data/repository/billing_repository.h"
#include "data/repository/managed_server_repository.h"
#include "support/counting_managed_servers.h"
#include "data/repository/subscription_repository_impl.h"
#include "data/services/checkout_deep_link_service.h"
#include "data/services/checkout_flow_guard.h"
#include "data/services/subscription_checkout_flow.h"
#include "feature/profile/purchase_flows.h"
#include "feature/profile/purchase_texts.h"
#include "feature/profile/subscription_checkout_screen.h"
#include "feature/profile/subscription_plan_picker_sheet.h"
#include "feature/profile/subscription_purchase_success_screen.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

#include "session/auth_fixture.h"
#include "support/shell_fake_url_launcher.h"
#include "common/async/guarded.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

namespace tovrin::purchasetest {

using namespace std::chrono_literals;
using tovrin::testing::FakeBackend;

inline constexpr char kPlans[] = "/api/v1/me/subscriptions/plans";
// A POST here creates a checkout, and statusPath() builds on the same stem: token "tok1" is polled
// at /api/v1/me/subscriptions/checkout/tok1/status.
inline constexpr char kCheckout[] = "/api/v1/me/subscriptions/checkout";
inline constexpr char kHistory[] = "/api/v1/me/subscriptions/history";
inline constexpr char kAccess[] = "/api/v1/me/access";

inline std::string statusPath(const std::string& token) { return std::string(kCheckout) + "/" + token + "/status"; }

// The yearly plan costs 199000 instead of 358800 minor units, 45 % off, while the monthly one has
// no old price. The picker therefore preselects the year, and a test that presses buy at once buys
// the yearly plan.
inline FakeBackend::Answer plansAnswer() {
  return FakeBackend::Answer::json(R"({"data":{"items":[
    {"id":"month","name":"Monthly","duration_days":30,"price_minor":29900,"compare_at_price_minor":0,"discount_percent":0},
    {"id":"year","name":"Yearly","duration_days":365,"price_minor":199000,"compare_at_price_minor":358800,"discount_percent":45}],
    "advantages":[{"id":"a1","title":"All servers","background_color":"#1D4ED8"}]}})");
}

// The payment id is "pay-" plus the token, so the matching history is paidHistory("pay-" + token).
// The values are pasted into the JSON unescaped and must hold no quotes or backslashes.
inline FakeBackend::Answer checkoutAnswer(const std::string& token, const std::string& url,
                                          const std::string& provider = "yookassa") {
  return FakeBackend::Answer::json(R"({"data":{"payment_id":"pay-)" + token + R"(","checkout_token":")" + token +
                                   R"(","checkout_url":")" + url + R"(","provider":")" + provider + R"("}})");
}

inline FakeBackend::Answer statusAnswer(const std::string& status) {
  return FakeBackend::Answer::json(R"({"data":{"status":")" + status + R"("}})");
}

// The constructor sets this as the standing answer, so the backend reports purchased access even
// before a payment. A test has to prove a purchase by the polls, hooks and pages it caused, not by
// this answer.
inline FakeBackend::Answer accessAnswer() {
  return FakeBackend::Answer::json(R"({"data":{"status":"active","source":"purchase","starts_at":"2024-01-01T00:00:00Z",)"
                                   R"("ends_at":"2099-01-01T00:00:00Z","plan":{"id":"year","name":"Yearly",)"
                                   R"("device_limit":5,"duration_days":365}}})");
}

// The history once the payment `paymentId` went through.
inline FakeBackend::Answer paidHistory(const std::string& paymentId) {
  // The next charge lies one day before the period's end, so a test can tell which of the two
  // dates a page shows.
  return FakeBackend::Answer::json(
      R"({"data":{"current_subscription":{"id":"sub-1","status":"active","plan_id":"year","auto_renew":true,)"
      R"("has_saved_payment_method":true,"current_period_ends_at":"2099-01-01T00:00:00Z","next_charge_at":"2098-12-31T00:00:00Z"},)"
      R"("subscriptions":[{"payment_id":")" + paymentId + R"(","status":"paid","billing_reason":"initial","currency":"RUB","amount_minor":199000}]}})");
}

using CountingServers = tovrin::testsupport::CountingManagedServers;

// The purchase memos' preferences, whose writes can be made to fail as on a full disk.
class FlakyTextPreferences final : public TextPreferences {
 public:
  explicit FlakyTextPreferences(TextPreferences& inner) : inner_(inner) {}
  bool failWrites = false;

  QCoro::Task<std::optional<QString>> getString(const QString& key) override { return inner_.getString(key); }
  QCoro::Task<void> setString(const QString& key, const QString& value) override {
    // The failure travels inside the returned task and surfaces where the caller awaits it, as a
    // failed disk write would. The flag is read at each write, so a test can switch it between two
    // steps.
    if (failWrites) return fail();
    return inner_.setString(key, value);
  }
  QCoro::Task<void> remove(const QString& key) override {
    if (failWrites) return fail();
    return inner_.remove(key);
  }

 private:
  // The co_return is not reached, but it makes this function a coroutine; without it the exception
  // would leave at the call itself instead of at the await.
  static QCoro::Task<void> fail() {
    throw std::runtime_error("no space left on the disk");
    co_return;
  }
  TextPreferences& inner_;
};

class PurchaseFixture : public tovrin::sessiontest::AuthFixture {
 public:
  // These answers stand for the whole test. One that a test enqueues for the same path is served
  // first and once, after which the standing one is back.
  PurchaseFixture() {
    storeSession(QStringLiteral("t"), QStringLiteral("r"));
    fake.on("GET", kMe, tovrin::sessiontest::meAnswer());
    fake.on("GET", kPlans, plansAnswer());
    fake.on("GET", kAccess, accessAnswer());
  }

  void SetUp() override {
    nav = std::make_unique<Navigator>(ui);
    nav->resize(390, 780);
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("app-page"));
    nav->setRoot(root);
    nav->show();
    // A page can live through several route changes, so the property marks it at its first
    // sighting and it is counted once. Counting here also catches a page that opens and closes
    // within a single wait.
    QObject::connect(nav.get(), &Navigator::routesChanged, nav.get(), [this] {
      for (auto* page : nav->findChildren<SubscriptionPurchaseSuccessScreen*>()) {
        if (page->property("counted").toBool()) continue;
        page->setProperty("counted", true);
        ++successPagesSeen;
      }
    });
  }

  void TearDown() override {
    // The pages go first; settle() then lets work that their end has woken run out while the
    // repositories, guard and clock are still there.
    nav.reset();
    settle();
    AuthFixture::TearDown();
  }

  // Needs SetUp() to have made the navigator. Choose the language first, because useRussian()
  // replaces the scope that is handed over here.
  PurchaseFlowDeps deps() {
    return PurchaseFlowDeps{.ui = ui,
                            .navigator = *nav,
                            .localization = *l10n,
                            .billing = billing,
                            .access = access,
                            .analytics = analytics,
                            .checkout = checkoutFlow,
                            .guard = guard,
                            .deepLinks = deepLinks,
                            .launcher = launcher,
                            .clock = clock,
                            .defaultPlanId = {},
                            .guestLink = {},
                            .refreshServerList =
                                [this] {
                                  // Counted before the throw, so a failing refresh shows up too.
                                  // The flag is read at the call, which lets a test break the
                                  // server list after the flow was built.
                                  ++serverListRefreshes;
                                  if (serverListFails) throw std::runtime_error("server list unavailable");
                                },
                            .trialFallbackMinutes = {},
                            .openSupportChat = {}};
  }

  void useRussian() {
    l10n = std::make_unique<LocalizationScope>(std::vector<AppLocale>{AppLocale::fromTag(QStringLiteral("ru"))});
  }

  // Moves virtual time in small steps, giving loopback answers a few real milliseconds to
  // arrive after each, until `done`.
  template <class Pred>
  bool advanceUntil(Pred done, std::chrono::milliseconds step = 250ms, std::chrono::seconds limit = 200s) {
    // The limit is virtual: 200 s in steps of 250 ms are at most 800 rounds, each with about 3
    // real milliseconds for the loopback. A condition that already holds costs no time.
    for (std::chrono::milliseconds passed{0}; passed < limit; passed += step) {
      if (done()) return true;
      clock.advance(step);
      QElapsedTimer real;
      real.start();
      do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        // No event loop runs, so closed routes are only deleted when asked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      } while (real.elapsed() < 3);
    }
    // The loop checks before each step, so the outcome of the last step still has to be looked at.
    return done();
  }
  // Runs its full 20 steps of 100 ms because the condition cannot come true. Use it before
  // checking that something did not happen.
  void settle() { advanceUntil([] { return false; }, 100ms, std::chrono::seconds(2)); }

  // The newest visible widget of that name (an older route may still be on its way out).
  template <class T = QWidget>
  T* visible(const QString& name) const {
    // No early return: the last visible match wins. A widget counts as visible only if its
    // ancestors are shown, which is why SetUp() shows the navigator.
    T* found = nullptr;
    for (T* w : nav->findChildren<T*>(name)) {
      if (w->isVisible()) found = w;
    }
    return found;
  }
  // Waits until no widget of that name is shown any more.
  bool waitGone(const QString& name) {
    return advanceUntil([&] { return visible(name) == nullptr; });
  }
  // Null once the limit has passed. The widget belongs to the page, and a later wait may delete
  // it, so don't keep the pointer across steps that close the route.
  template <class T = QWidget>
  T* waitVisible(const QString& name) {
    T* found = nullptr;
    advanceUntil([&] { return (found = visible<T>(name)) != nullptr; });
    return found;
  }
  bool click(const QString& name) {
    auto* button = waitVisible<QAbstractButton>(name);
    if (!button) return false;
    // Qt ignores a click on a disabled button, so true means found and pressed; check the effect
    // separately.
    button->click();
    return true;
  }
  // The text of the snack bar on screen, empty without one.
  QString snackText() const {
    auto* bar = nav->messenger().current();
    if (!bar) return {};
    QStringList parts;
    for (auto* label : bar->findChildren<QLabel*>()) parts << label->text();
    return parts.join(QLatin1Char(' '));
  }
  // Success pages created so far (each stays counted after it closed).
  int successScreens() const { return successPagesSeen; }
  int successPagesSeen = 0;

  MotionSettings motion;
  ThemeData theme = DarkTheme::data();
  AppHaptics haptics;
  UiContext ui{clock, clock, motion, theme, haptics};
  std::unique_ptr<LocalizationScope> l10n =
      std::make_unique<LocalizationScope>(std::vector<AppLocale>{AppLocale::fromTag(QStringLiteral("en"))});
  BillingRepositoryImpl billing{api, repository};
  SubscriptionRepositoryImpl access{api, repository, storage, clock};
  StoredTextPreferences storedPrefs{*prefs.store};
  // Sits between the store and the analytics, so that failWrites reaches the memos written through
  // the latter. Members that take others by name are declared after them.
  FlakyTextPreferences textPrefs{storedPrefs};
  AppMetricaService analytics{textPrefs};
  CheckoutFlowGuard guard;
  CheckoutDeepLinkService deepLinks{guard};
  CountingServers servers;
  SubscriptionCheckoutFlow checkoutFlow{{billing, repository, servers, analytics, guard, clock, clock}};
  tovrin::testing::FakeUrlLauncher launcher;
  int serverListRefreshes = 0;
  bool serverListFails = false;
  std::unique_ptr<Navigator> nav;
};

// Runs a road in the background and notes when it ended.
inline QCoro::Task<void> runRoad(QCoro::Task<void> road, std::shared_ptr<bool> done) {
  // The moved task lives in this coroutine's frame while it runs. The flag is shared because the
  // road may outlast the test's local variables; it stays false if the road throws or is left
  // suspended.
  co_await std::move(road);
  *done = true;
}

}  // namespace tovrin::purchasetest
