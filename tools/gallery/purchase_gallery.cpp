// The purchase screens and sheets in their main states, in English and Russian.
#include "purchase_gallery.h"

#include <QApplication>
#include <QLabel>

#include "common/async/guarded.h"
#include "common/l10n/app_localizations.h"
#include "feature/profile/purchase_flows.h"
#include "feature/profile/subscription_checkout_screen.h"
#include "feature/profile/subscription_history_sheet.h"
#include "feature/profile/subscription_payment_history_screen.h"
#include "feature/profile/subscription_plan_picker_sheet.h"
#include "feature/profile/subscription_purchase_success_screen.h"
#include "support/shell_fake_url_launcher.h"
#include "widgets/navigator.h"
#include "widgets/trial_grant_promo_sheet.h"

namespace tovrin {

namespace {

using namespace std::chrono_literals;

// The plan rows are filled by position and must follow the field order of the plan type. The
// middle row has zeros in its last two places, so the loaded picture covers plans both with and
// without those values.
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

// Builds a subscription and two payments whose dates join up. The loop puts the newer payment
// first: index 0 is the renewal for 1 February to 1 March, index 1 the initial one for 1 January
// to 1 February. The renewal's period ends exactly when the subscription's current period does,
// and the next charge falls one day earlier.
MobileSubscriptionHistory sampleHistory() {
  MobileSubscriptionHistory h;
  MobilePaidSubscription s;
  s.id = QStringLiteral("sub-1");
  s.status = QStringLiteral("active");
  s.autoRenew = true;
  s.hasSavedPaymentMethod = true;
  s.currentPeriodEndsAt = Instant::parseIso8601(u"2027-03-01T10:00:00Z");
  s.nextChargeAt = Instant::parseIso8601(u"2027-02-28T10:00:00Z");
  h.currentSubscription = s;
  for (int i = 0; i < 2; ++i) {
    MobileSubscriptionPayment p;
    // The index becomes the last digit, giving ids that end in 0000 and 0001, so the two payments
    // stay distinct.
    p.paymentId = QStringLiteral("2f9c41d0-000%1").arg(i);
    p.subscriptionId = QStringLiteral("sub-1");
    p.planName = QStringLiteral("Monthly");
    p.billingReason = i == 0 ? QStringLiteral("renewal") : QStringLiteral("initial");
    p.status = QStringLiteral("paid");
    p.paymentMethodType = QStringLiteral("bank_card");
    // The older payment in pounds: amounts show the currency's common symbol.
    p.currency = i == 0 ? QStringLiteral("RUB") : QStringLiteral("GBP");
    p.amountMinor = i == 0 ? 29900 : 149000;
    p.paidAt = Instant::parseIso8601(i == 0 ? u"2027-02-01T10:00:00Z" : u"2027-01-01T10:00:00Z");
    p.periodStartsAt = p.paidAt;
    p.periodEndsAt = Instant::parseIso8601(i == 0 ? u"2027-03-01T10:00:00Z" : u"2027-02-01T10:00:00Z");
    h.payments.push_back(p);
  }
  return h;
}

// The promo's access runs from 20 December to 1 January and ends at the instant the first sample
// payment's period starts, so the combined history has no gap or overlap.
std::vector<MobilePromoRedemption> samplePromos() {
  MobilePromoRedemption r;
  r.promoCode = QStringLiteral("WELCOME");
  r.subscriptionStatus = QStringLiteral("active");
  r.subscriptionStartsAt = Instant::parseIso8601(u"2026-12-20T10:00:00Z");
  r.subscriptionEndsAt = Instant::parseIso8601(u"2027-01-01T10:00:00Z");
  r.appliedAt = r.subscriptionStartsAt;
  return {r};
}

QCoro::Task<MobileSubscriptionHistory> historyNow() { co_return sampleHistory(); }
QCoro::Task<std::vector<MobilePromoRedemption>> promosNow() { co_return samplePromos(); }

// Sleeps for an hour of manual time, far longer than the 1.5 s a picture settles for, so the sheet
// is caught loading. The pointer is copied into the coroutine's frame and stays usable after the
// lambda that made the call is gone.
QCoro::Task<MobilePaidPlansData> neverLoads(Timers* timers) {
  co_await timers->sleep(std::chrono::hours(1));
  co_return MobilePaidPlansData{};
}

// Shared context for the pictures. Each method builds its own navigator, shows one screen or
// sheet, settles and saves; the navigator is a local, so nothing stays open for the next picture.
// The members are references, so a Shot must not outlive the arguments it was made from.
struct Shot {
  const UiContext& ui;
  testing::ManualClock& clock;
  const std::function<void(QWidget*, const QString&)>& save;

  // Advances in steps of 50 ms and handles events after each, 30 steps for the default span. A
  // span that is not a multiple is rounded up: 120 ms takes three steps and moves the clock by 150
  // ms.
  void settle(std::chrono::milliseconds span = 1500ms) {
    for (auto t = 0ms; t < span; t += 50ms) {
      clock.advance(50ms);
      QApplication::processEvents();
    }
  }

  // Makes a window with an empty page for sheets and screens to appear over. The caller owns it
  // and must keep it until the picture is saved.
  std::unique_ptr<Navigator> navigator() {
    auto nav = std::make_unique<Navigator>(ui);
    nav->resize(390, 780);
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("app-page"));
    // Asks Qt to paint the plain widget's background from the style sheet.
    root->setAttribute(Qt::WA_StyledBackground);
    nav->setRoot(root);
    nav->show();
    return nav;
  }

  // Chooses a plans loader by state, and the same word goes into the picture's name. An unknown
  // state falls through to the sample plans, so a misspelt one would give a loaded picture under
  // the wrong name.
  void picker(const AppLocalizations& l10n, const QString& suffix, const QString& state) {
    auto nav = navigator();
    SubscriptionPlanPickerSheetLoader::PlansLoader plans;
    if (state == u"loading") {
      // This lambda is not a coroutine itself; it passes the pointer on as an argument, so the
      // waiting frame does not depend on the captures.
      plans = [timers = &ui.timers] { return neverLoads(timers); };
    } else if (state == u"failed") {
      plans = []() -> QCoro::Task<MobilePaidPlansData> {
        throw std::runtime_error("offline");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // at the call instead of being stored in the task and thrown where the loader awaits it.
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
    // The loading picture's load never ends by itself: let it run out once the sheet is gone.
    nav.reset();
    // The sleep began at most 1.5 s earlier, so two hours carry the clock well past its one-hour
    // end. All four states take this jump, which leaves the shared clock over eight hours further
    // on after one language.
    clock.advance(std::chrono::hours(2));
    QApplication::processEvents();
  }

  // Saves the checkout page as it looks when its address cannot be opened, or the same page with
  // the security sheet on top.
  void checkout(const AppLocalizations& l10n, const QString& suffix, bool withSecuritySheet) {
    auto nav = navigator();
    testing::FakeUrlLauncher launcher;
    // Set before the page is created, so its first attempt to open the address is already refused.
    launcher.result = false;
    auto* page = new SubscriptionCheckoutWebViewScreen(ui, l10n, launcher, QUrl(QStringLiteral("https://pay.example/c")),
                                                       true);
    spawnGuarded(nav->push<SubscriptionCheckoutResult>(page));
    settle();
    if (withSecuritySheet) {
      // Called only after the page has been pushed and settled, so the sheet opens over a finished
      // page.
      page->showPaymentSecuritySheet();
      settle();
    }
    save(nav.get(), QString::fromLatin1(withSecuritySheet ? "purchase_security_sheet" : "purchase_checkout_failed") + suffix);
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

  // Shows the history sheet with its two sources answering at once. The access dates, 1 January to
  // 1 March, cover exactly the two payment periods of sampleHistory().
  void history(const AppLocalizations& l10n, const QString& suffix) {
    auto nav = navigator();
    SubscriptionHistorySources sources;
    sources.loadHistory = [] { return historyNow(); };
    sources.loadPromos = [] { return promosNow(); };
    MobileAccess access;
    access.status = QStringLiteral("active");
    access.source = QStringLiteral("purchase");
    access.startsAt = Instant::parseIso8601(u"2027-01-01T10:00:00Z");
    access.endsAt = Instant::parseIso8601(u"2027-03-01T10:00:00Z");
    spawnGuarded(nav->showCustomBottomSheet<SubscriptionHistoryAction>(
        new SubscriptionHistoryLoaderSheet(ui, l10n, access, sources, nav->height())));
    settle();
    save(nav.get(), QStringLiteral("subscription_history_sheet") + suffix);
  }

  // Saves the payment page full or empty. The access entries are derived from both the payments
  // and the promos; in the empty case only the two lists are dropped, and the current subscription
  // is still passed.
  void payments(const AppLocalizations& l10n, const QString& suffix, bool empty) {
    auto nav = navigator();
    const auto h = sampleHistory();
    // A fixed instant inside the renewal's period, not the manual clock, which the picker pictures
    // have moved by hours. The text is a well-formed constant, so the parsed value can be
    // dereferenced directly.
    const Instant now = *Instant::parseIso8601(u"2027-02-10T10:00:00Z");
    const auto items = access_history::buildAccessItems(h.payments, samplePromos(), std::nullopt, l10n.isRussian(), now);
    auto* page = new SubscriptionPaymentHistoryScreen(
        ui, l10n, h.currentSubscription, empty ? std::vector<MobileSubscriptionPayment>{} : h.payments,
        empty ? std::vector<AccessGrantEntry>{} : access_history::buildGrantEntries(items, l10n.isRussian(), now),
        []() -> QCoro::Task<SupportChatOpening> { co_return SupportChatOpening{.opened = true}; });
    spawnGuarded(nav->push<bool>(page));
    settle();
    save(nav.get(), QString::fromLatin1(empty ? "payment_history_empty" : "payment_history") + suffix);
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

// Takes 11 pictures for each language, 22 in all, one after another on the same clock. Names join
// the state and the language, for example purchase_picker_loading_en.
void renderPurchaseGallery(const UiContext& ui, testing::ManualClock& clock,
                           const std::function<void(QWidget*, const QString&)>& save) {
  Shot shot{ui, clock, save};
  for (const char* tag : {"en", "ru"}) {
    // Owned by this pass of the loop; the methods borrow it, and their navigators are gone before
    // it is released.
    const auto l10n = lookupAppLocalizations(AppLocale::fromTag(QString::fromLatin1(tag)));
    const QString suffix = QStringLiteral("_") + QString::fromLatin1(tag);
    for (const char* state : {"loaded", "loading", "failed", "empty"}) shot.picker(*l10n, suffix, QString::fromLatin1(state));
    shot.checkout(*l10n, suffix, false);
    shot.checkout(*l10n, suffix, true);
    shot.success(*l10n, suffix);
    shot.trial(*l10n, suffix);
    shot.history(*l10n, suffix);
    shot.payments(*l10n, suffix, false);
    shot.payments(*l10n, suffix, true);
  }
}

}  // namespace tovrin
