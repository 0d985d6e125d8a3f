// Buying over the assembled program and the development backend: a plan from home, the payment
// page in the browser, the way back by the page's return link, the success page; the profile then
// shows the purchase. Reactivation with the saved card, and promo codes.
#include "road.h"

#include "common/l10n/localization_scope.h"
#include "feature/profile/profile_texts.h"
#include "feature/profile/purchase_texts.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "platform/fake_file_system.h"
#include "widgets/snack_bar.h"

#include <QDir>
#include <QLabel>

#include <cerrno>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

// The development backend takes this long to see a checkout paid; the client asks every 3 s.
constexpr auto kPaymentLimit = 60s;
// Virtual time moves by this between looks while the payment is checked.
constexpr auto kPaymentStep = 500ms;
constexpr auto kMonth = std::chrono::hours(24) * 30;

// The program speaks the system's language (Russian when the system names none it knows).
const PurchaseTexts& purchaseTexts(Program& run) { return kPurchaseTexts.of(run.root().localization().localizations()); }
const ProfileTexts& profileTexts(Program& run) { return kProfileTexts.of(run.root().localization().localizations()); }
bool russian(Program& run) { return run.root().localization().localizations().isRussian(); }

std::size_t requestsEndingWith(const Service& service, const std::string& suffix) {
  std::size_t n = 0;
  for (const devbackend::HttpRequest& request : service.requests()) {
    if (request.path.size() >= suffix.size() && request.path.ends_with(suffix)) ++n;
  }
  return n;
}

// What the snack bars on show say: the profile keeps its own beside the application's.
QString snacksOnShow(Program& run) {
  QStringList texts{run.snackText()};
  for (CustomSnackBar* bar : run.window().findChildren<CustomSnackBar*>()) {
    if (!bar->isVisible()) continue;
    for (QLabel* label : bar->findChildren<QLabel*>()) texts << label->text();
  }
  return texts.join(u'\n');
}

bool waitForSnackSaying(Program& run, const QString& text) {
  return run.waitUntil([&] { return snacksOnShow(run).contains(text); }, testing::WidgetDriver::kDefaultWait,
                       QStringLiteral("a snack bar saying ") + text);
}

// Picks `plan` in the open plan picker and pays on the page that opens in the browser; the
// program has said where the checkout went. Gives the page's way back to the program.
QString payForPlan(Program& run, Service& service, const QString& plan) {
  const qsizetype opened = run.browser().launched.size();
  if (!run.click(QStringLiteral("plan-card-") + plan) || !run.click(QStringLiteral("plan-picker-buy"))) return {};
  if (!run.waitUntil([&] { return run.browser().launched.size() == opened + 1; }, 10s, QStringLiteral("the browser"))) {
    return {};
  }
  return returnLinkOn(service, run.browser().launched.back());
}

// The user comes back by the page's link: the payment is checked and the success page shows.
void returnAndSeeSuccess(Program& run, const QString& link) {
  ASSERT_FALSE(link.isEmpty());
  run.openLink(link);
  ASSERT_TRUE(run.advanceUntil([&] { return run.sees(QStringLiteral("subscription-success-screen")); }, kPaymentLimit,
                               kPaymentStep, QStringLiteral("the success page")));
  EXPECT_EQ(run.textOf(QStringLiteral("subscription-success-title")), purchaseTexts(run).successTitle);
  EXPECT_TRUE(run.sees(QStringLiteral("subscription-success-active-until")));
  EXPECT_FALSE(snacksOnShow(run).contains(purchaseTexts(run).checkoutFailed));
}

// A guest at home buys `plan` through home's trial banner and returns by the page's link.
void buyFromHome(Program& run, Service& service, const QString& plan) {
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-trial-banner")));
  ASSERT_TRUE(run.click(QStringLiteral("trial-grant-get-unlimited")));
  const QString link = payForPlan(run, service, plan);
  returnAndSeeSuccess(run, link);
  ASSERT_TRUE(run.click(QStringLiteral("subscription-success-back")));
  ASSERT_TRUE(run.waitGone(QStringLiteral("subscription-success-screen")));
}

void openProfile(Program& run) {
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-profile-button")));
  ASSERT_TRUE(run.waitUntil([&] { return run.onPage(QStringLiteral("profile-screen")); }));
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-menu-card")));
}

void signInAtHome(Program& run) {
  run.start();
  run.signInAsGuest(QStringLiteral("Ada"));
  auto* home = run.waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(run.waitUntil([&] { return home->view().hasServers; }));
}

TEST(PurchaseRoads, GuestBuysFromHomeAndTheProfileShowsTheAccessAndThePayment) {
  Service service;
  Computer computer(service);
  Program run(computer, {.virtualTime = true});
  signInAtHome(run);
  buyFromHome(run, service, QStringLiteral("plan-month"));
  EXPECT_EQ(service.count("POST", "/me/subscriptions/checkout"), 1u);

  openProfile(run);
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-access-card")));
  EXPECT_EQ(run.textOf(QStringLiteral("profile-access-title")), profileTexts(run).subscription);

  // History lists the payment.
  ASSERT_TRUE(run.click(QStringLiteral("profile-hero-tap")));
  ASSERT_TRUE(run.click(QStringLiteral("subscription-history-open-payments")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("payment-card")));
  EXPECT_TRUE(run.textOf(QStringLiteral("payment-id")).startsWith(QStringLiteral("pay-")));
}

// The profile's own purchase comes back to the profile, not to home's road that happened to be
// opened before: the profile shows the access it bought.
TEST(PurchaseRoads, TheProfileThatBoughtTakesItsReturnAndShowsTheNewAccess) {
  Service service;
  Computer computer(service);
  Program run(computer, {.virtualTime = true});
  signInAtHome(run);
  buyFromHome(run, service, QStringLiteral("plan-month"));

  // Without auto-renewal another plan can be bought: the profile's history sheet renews.
  openProfile(run);
  const QString before = run.textOf(QStringLiteral("profile-access-date"));
  ASSERT_TRUE(run.click(QStringLiteral("profile-hero-tap")));
  ASSERT_TRUE(run.click(QStringLiteral("subscription-auto-renew-toggle")));
  ASSERT_TRUE(run.waitUntil([&] { return requestsEndingWith(service, "/cancel-auto-renew") == 1; }));
  ASSERT_TRUE(run.click(QStringLiteral("subscription-history-renew")));
  const QString link = payForPlan(run, service, QStringLiteral("plan-year"));
  returnAndSeeSuccess(run, link);
  ASSERT_TRUE(run.click(QStringLiteral("subscription-success-back")));
  ASSERT_TRUE(run.waitUntil([&] { return run.onPage(QStringLiteral("profile-screen")); }));
  EXPECT_TRUE(run.waitUntil([&] { return run.textOf(QStringLiteral("profile-access-date")) != before; }))
      << "the profile kept its old access";
}

// A lapsed subscription bought again with the saved card: the disk is full when the card is
// charged, and the user still gets the success page, never a failed purchase.
TEST(PurchaseRoads, ReactivationWithTheSavedCardOnAFullDiskEndsOnTheSuccessPage) {
  // The session outlives the month the road skips.
  Service service({.refreshTokenLifetime = std::chrono::hours(24) * 365});
  Computer computer(service);
  platform::FaultyFileSystem disk;
  const QString preferences = QDir(computer.folder()).filePath(QStringLiteral("preferences.json"));
  disk.setScope([preferences](const QString& path) { return path == preferences; });
  Program run(computer, {.virtualTime = true, .files = &disk});
  signInAtHome(run);
  buyFromHome(run, service, QStringLiteral("plan-month"));

  // A month later the subscription has lapsed; a promo code gives days to come back with.
  run.clock().jumpWallClock(kMonth + std::chrono::hours(24));
  service.jump(std::chrono::duration_cast<std::chrono::milliseconds>(kMonth + std::chrono::hours(24)));
  openProfile(run);
  ASSERT_TRUE(run.click(QStringLiteral("profile-promo-tile")));
  ASSERT_TRUE(run.type(QStringLiteral("profile-promo-code-field"), QStringLiteral("WELCOME7")));
  ASSERT_TRUE(run.click(QStringLiteral("profile-promo-apply")));
  ASSERT_TRUE(waitForSnackSaying(run, profileTexts(run).promoAppliedBefore + QStringLiteral("7")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-access-card")));

  disk.failFrom(platform::FileOp::Write, 1, ENOSPC);
  ASSERT_TRUE(run.click(QStringLiteral("profile-access-action")));
  ASSERT_TRUE(run.click(QStringLiteral("plan-card-plan-month")));
  ASSERT_TRUE(run.click(QStringLiteral("plan-picker-buy")));
  ASSERT_TRUE(run.advanceUntil([&] { return run.sees(QStringLiteral("subscription-success-screen")); }, kPaymentLimit,
                               kPaymentStep, QStringLiteral("the success page")));
  EXPECT_GE(disk.injected(), 1) << "the disk was never asked to keep anything";
  EXPECT_FALSE(snacksOnShow(run).contains(purchaseTexts(run).checkoutFailed));
  EXPECT_EQ(service.count("POST", "/me/subscriptions/checkout"), 1u) << "reactivated, not bought afresh";
  EXPECT_EQ(requestsEndingWith(service, "/reactivate"), 1u);
  EXPECT_EQ(run.browser().launched.size(), 1) << "a saved card needs no payment page";

  // Back on the profile: the paid access, until the new period's end.
  ASSERT_TRUE(run.click(QStringLiteral("subscription-success-back")));
  ASSERT_TRUE(run.waitUntil([&] { return run.onPage(QStringLiteral("profile-screen")); }));
  EXPECT_EQ(run.textOf(QStringLiteral("profile-access-title")), profileTexts(run).subscription);
  EXPECT_TRUE(run.textOf(QStringLiteral("profile-access-date")).startsWith(profileTexts(run).validUntil));
  disk.clearFaults();
}

// The disk fills while the user pays in the browser: the return by link still confirms the
// payment and shows the success page, never nothing.
TEST(PurchaseRoads, ReturnByLinkOnAFullDiskStillEndsOnTheSuccessPage) {
  Service service;
  Computer computer(service);
  platform::FaultyFileSystem disk;
  const QString preferences = QDir(computer.folder()).filePath(QStringLiteral("preferences.json"));
  disk.setScope([preferences](const QString& path) { return path == preferences; });
  Program run(computer, {.virtualTime = true, .files = &disk});
  signInAtHome(run);
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-trial-banner")));
  ASSERT_TRUE(run.click(QStringLiteral("trial-grant-get-unlimited")));
  const QString link = payForPlan(run, service, QStringLiteral("plan-month"));
  disk.failFrom(platform::FileOp::Write, 1, ENOSPC);
  returnAndSeeSuccess(run, link);
  EXPECT_GE(disk.injected(), 1);
  disk.clearFaults();
}

TEST(PurchaseRoads, PromoCodesSayWhatTheyDidAndExtendTheAccess) {
  Service service;
  Computer computer(service);
  Program run(computer);
  signInAtHome(run);
  openProfile(run);

  const ProfileTexts& t = profileTexts(run);
  struct Try {
    const char* code;
    QString says;
  };
  const bool ru = russian(run);
  const std::vector<Try> attempts{
      {"NOPE", ru ? QStringLiteral("Промокод не найден.") : QStringLiteral("Promo code not found.")},
      {" welcome7 ", t.promoAppliedBefore + QStringLiteral("7") + t.promoAppliedAfter},
      {"WELCOME7", ru ? QStringLiteral("Этот промокод уже использован.")
                      : QStringLiteral("This promo code has already been used.")},
      {"EXPIRED2020", ru ? QStringLiteral("Срок действия промокода истёк.") : QStringLiteral("Promo code has expired.")}};
  for (const Try& attempt : attempts) {
    SCOPED_TRACE(attempt.code);
    ASSERT_TRUE(run.click(QStringLiteral("profile-promo-tile")));
    ASSERT_TRUE(run.type(QStringLiteral("profile-promo-code-field"), QString::fromLatin1(attempt.code)));
    ASSERT_TRUE(run.click(QStringLiteral("profile-promo-apply")));
    ASSERT_TRUE(waitForSnackSaying(run, attempt.says));
    ASSERT_TRUE(run.waitGone(QStringLiteral("profile-promo-dialog")));
  }
  // The trial runs a week longer, and the card says until when.
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-access-card")));
  EXPECT_EQ(run.textOf(QStringLiteral("profile-access-title")), t.trialAccess);
  EXPECT_TRUE(run.textOf(QStringLiteral("profile-access-date")).startsWith(t.validUntil));
  EXPECT_EQ(service.count("POST", "/me/access/redeem-promo"), 4u);
}

}  // namespace
}  // namespace tovrin::roads
