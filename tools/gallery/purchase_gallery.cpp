// The purchase screens and sheets in their main states, in English and Russian.
#include "purchase_gallery.h"

#include <QApplication>
#include <QLabel>

#include "common/async/guarded.h"
#include "common/l10n/app_localizations.h"
#include "feature/profile/purchase_flows.h"
#include "feature/profile/subscription_checkout_screen.h"
#include "feature/profile/subscription_plan_picker_sheet.h"
#include "feature/profile/subscription_purchase_success_screen.h"
#include "support/shell_fake_url_launcher.h"
#include "widgets/navigator.h"
#include "widgets/trial_grant_promo_sheet.h"

namespace tovrin {

namespace {

using namespace std::chrono_literals;

MobilePaidPlansData samplePlans() {
  MobilePaidPlansData data;
  data.plans = {{QStringLiteral("m"), QStringLiteral("Monthly"), 30, 29900, 39900, 25},
                {QStringLiteral("q"), QStringLiteral("Quarter"), 90, 79900, 0, 0},
                {QStringLiteral("y"), QStringLiteral("Best value"), 365, 199000, 358800, 45}};
  MobilePaidPlanAdvantage a;
  a.id = QStringLiteral("servers");
  a.title = QStringLiteral("All locations");
  a.subtitle = QStringLiteral("Fast servers in 30+ countries");
  a.backgroundColor = QStringLiteral("#1D4ED8");
  data.advantages = {a};
  return data;
}

QCoro::Task<MobilePaidPlansData> neverLoads(Timers* timers) {
  co_await timers->sleep(std::chrono::hours(1));
  co_return MobilePaidPlansData{};
}

struct Shot {
  const UiContext& ui;
  testing::ManualClock& clock;
  const std::function<void(QWidget*, const QString&)>& save;

  void settle(std::chrono::milliseconds span = 1500ms) {
    for (auto t = 0ms; t < span; t += 50ms) {
      clock.advance(50ms);
      QApplication::processEvents();
    }
  }

  std::unique_ptr<Navigator> navigator() {
    auto nav = std::make_unique<Navigator>(ui);
    nav->resize(390, 780);
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("app-page"));
    root->setAttribute(Qt::WA_StyledBackground);
    nav->setRoot(root);
    nav->show();
    return nav;
  }

  void picker(const AppLocalizations& l10n, const QString& suffix, const QString& state) {
    auto nav = navigator();
    SubscriptionPlanPickerSheetLoader::PlansLoader plans;
    if (state == u"loading") {
      plans = [timers = &ui.timers] { return neverLoads(timers); };
    } else if (state == u"failed") {
      plans = []() -> QCoro::Task<MobilePaidPlansData> {
        throw std::runtime_error("offline");
        co_return MobilePaidPlansData{};
      };
    } else if (state == u"empty") {
      plans = []() -> QCoro::Task<MobilePaidPlansData> { co_return MobilePaidPlansData{}; };
    } else {
      plans = []() -> QCoro::Task<MobilePaidPlansData> { co_return samplePlans(); };
    }
    auto* loader = new SubscriptionPlanPickerSheetLoader(
        ui, l10n, plans, []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, std::nullopt,
        nav->height());
    spawnGuarded(nav->showCustomBottomSheet<MobilePaidPlan>(loader));
    settle();
    save(nav.get(), QStringLiteral("purchase_picker_") + state + suffix);
  }

  void checkout(const AppLocalizations& l10n, const QString& suffix, bool withSecuritySheet) {
    auto nav = navigator();
    testing::FakeUrlLauncher launcher;
    launcher.result = false;
    auto* page = new SubscriptionCheckoutWebViewScreen(ui, l10n, launcher, QUrl(QStringLiteral("https://pay.example/c")),
                                                       true);
    spawnGuarded(nav->push<SubscriptionCheckoutResult>(page));
    settle();
    if (withSecuritySheet) {
      page->showPaymentSecuritySheet();
      settle();
    }
    save(nav.get(), QStringLiteral(withSecuritySheet ? "purchase_security_sheet" : "purchase_checkout_failed") + suffix);
  }

  void success(const AppLocalizations& l10n, const QString& suffix) {
    auto nav = navigator();
    MobilePaidSubscription s;
    s.id = QStringLiteral("sub");
    s.status = QStringLiteral("active");
    s.autoRenew = true;
    s.hasSavedPaymentMethod = true;
    s.currentPeriodEndsAt = Instant::parseIso8601(u"2027-01-14T10:00:00Z");
    s.nextChargeAt = Instant::parseIso8601(u"2027-01-13T10:00:00Z");
    auto* page = new SubscriptionPurchaseSuccessScreen(ui, l10n, s, true, {});
    spawnGuarded(nav->push<bool>(page));
    settle();
    save(nav.get(), QStringLiteral("purchase_success") + suffix);
  }

  void trial(const AppLocalizations& l10n, const QString& suffix) {
    auto nav = navigator();
    MobileAccess access;
    access.status = QStringLiteral("active");
    access.source = QStringLiteral("trial");
    access.durationDays = 7;
    access.startsAt = Instant::parseIso8601(u"2027-01-01T10:00:00Z");
    access.endsAt = Instant::parseIso8601(u"2027-01-11T10:00:00Z");
    spawnGuarded(nav->showCustomBottomSheet<TrialGrantPromoAction>(new TrialGrantPromoSheet(l10n, access, 30)));
    settle();
    save(nav.get(), QStringLiteral("trial_grant_sheet") + suffix);
  }
};

}  // namespace

void renderPurchaseGallery(const UiContext& ui, testing::ManualClock& clock,
                           const std::function<void(QWidget*, const QString&)>& save) {
  Shot shot{ui, clock, save};
  for (const char* tag : {"en", "ru"}) {
    const auto l10n = lookupAppLocalizations(AppLocale::fromTag(QString::fromLatin1(tag)));
    const QString suffix = QStringLiteral("_") + QString::fromLatin1(tag);
    for (const char* state : {"loaded", "loading", "failed", "empty"}) shot.picker(*l10n, suffix, QString::fromLatin1(state));
    shot.checkout(*l10n, suffix, false);
    shot.checkout(*l10n, suffix, true);
    shot.success(*l10n, suffix);
    shot.trial(*l10n, suffix);
  }
}

}  // namespace tovrin
