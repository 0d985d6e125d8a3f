// Buying over the assembled program and the development backend: a plan from home, the payment
// page in the browser, the way back by the page's return link, the success page; the profile then
// shows the purchase. Reactivation with the saved card, and promo codes.
#include "road_table.h"
#include "steps.h"

#include "common/l10n/localization_scope.h"
#include "feature/profile/profile_screen.h"
#include "feature/profile/profile_texts.h"
#include "feature/profile/purchase_texts.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/home_access_controller.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "widgets/snack_bar.h"

#include <QDir>
#include <QLabel>

#include <cerrno>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

// The client asks every 3 s whether a checkout is paid; virtual time moves by the step between
// looks, and on after it in real time (an answer the service holds ends on the client's time-out).
constexpr auto kPaymentLimit = 60s;
constexpr auto kPaymentStep = 500ms;
constexpr auto kPaymentRealLimit = 30s;
constexpr auto kMonth = std::chrono::hours(24) * 30;
constexpr auto kPromoDays = std::chrono::hours(24) * 7;
// The home strip's turn through its banners: four of them, 5 s each and the slide between.
constexpr auto kBannerRound = 30s;

// The program speaks the system's language (Russian when the system names none it knows).
const PurchaseTexts& purchaseTexts(Program& run) { return kPurchaseTexts.of(run.root().localization().localizations()); }
bool russian(Program& run) { return run.root().localization().localizations().isRussian(); }

std::size_t requestsEndingWith(Service& service, const std::string& suffix) {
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

bool plansShown(Program& run, const QString& plan) {
  return run.canClick(QStringLiteral("plan-card-") + plan) && run.canClick(QStringLiteral("plan-picker-buy"));
}

// Home's trial banner (the strip pages through its banners by itself: the trial's comes round
// within a turn of the strip), then the trial sheet's way to the plans.
bool plansFromHome(Walk& w, const QString& plan) {
  Program& run = w.run();
  return w.step(
             QStringLiteral("the trial sheet"),
             [&w, &run] {
               run.waitUntil(
                   [&] { return run.canClick(QStringLiteral("vpn-home-trial-banner")) || w.told() > 0; }, kBannerRound,
                   QStringLiteral("the trial banner"));
               return w.reachable(QStringLiteral("vpn-home-trial-banner")) && run.click(QStringLiteral("vpn-home-trial-banner"));
             },
             [&run] { return run.canClick(QStringLiteral("trial-grant-get-unlimited")); }) &&
         w.tap(QStringLiteral("trial-grant-get-unlimited"), [&run, plan] { return plansShown(run, plan); },
               QStringLiteral("the plans"));
}

// Picks `plan` in the open plan picker and pays on the page that opens in the browser.
bool payForPlan(Walk& w, const QString& plan) {
  Program& run = w.run();
  const auto opened = [&w, &run] {
    return run.browser().launched.size() > w.memo.value(QStringLiteral("opened")).toLongLong();
  };
  return w.step(
             QStringLiteral("the plan picked"),
             [&w, &run, plan] {
               w.memo[QStringLiteral("opened")] = qlonglong(run.browser().launched.size());
               w.memo[QStringLiteral("plan")] = plan;
               w.memo.remove(QStringLiteral("return"));
               return w.reachable(QStringLiteral("plan-card-") + plan) && run.click(QStringLiteral("plan-card-") + plan);
             },
             [] { return true; }) &&
         w.tap(QStringLiteral("plan-picker-buy"), opened, QStringLiteral("the payment page")) &&
         w.step(
             QStringLiteral("paid in the browser"),
             [&w, &run] {
               w.memo[QStringLiteral("return")] = payOn(w.service(), run.browser().launched.back());
               return true;
             },
             [&w] { return !w.memo.value(QStringLiteral("return")).toString().isEmpty(); });
}

// Moves virtual time on while the client checks the payment, then real time, until `done`.
bool checkPayment(Walk& w, const std::function<bool()>& done) {
  Program& run = w.run();
  const auto settled = [&w, done] { return done() || w.told() > 0; };
  for (auto moved = 0ms; moved < kPaymentLimit && !settled(); moved += kPaymentStep) run.advance(kPaymentStep);
  return run.waitUntil(settled, kPaymentRealLimit, QStringLiteral("the payment's check"));
}

bool successShown(Program& run) { return run.sees(QStringLiteral("subscription-success-screen")); }

// The user comes back by the page's link: the payment is checked and the success page shows.
bool returnAndSeeSuccess(Walk& w) {
  Program& run = w.run();
  if (!w.step(
          QStringLiteral("the success page"),
          [&w, &run] {
            run.openLink(w.memo.value(QStringLiteral("return")).toString());
            return checkPayment(w, [&run] { return successShown(run); });
          },
          [&run] { return successShown(run); })) {
    return false;
  }
  w.shown.purchased = true;
  // Bought: a later failure is no failed purchase, and trying again opens no plans.
  w.memo.remove(QStringLiteral("plan"));
  ROAD_CHECK(w) {
    EXPECT_EQ(run.textOf(QStringLiteral("subscription-success-title")), purchaseTexts(run).successTitle);
    EXPECT_TRUE(run.sees(QStringLiteral("subscription-success-active-until")));
    EXPECT_FALSE(snacksOnShow(run).contains(purchaseTexts(run).checkoutFailed));
  }
  return true;
}

bool leaveSuccess(Walk& w, const QString& to) {
  Program& run = w.run();
  return w.tap(QStringLiteral("subscription-success-back"),
               [&run, to] { return !successShown(run) && run.onPage(to); }, to);
}

// A guest at home buys `plan` through home's trial banner and returns by the page's link.
bool buyFromHome(Walk& w, const QString& plan) {
  w.shown.signedIn = true;
  return plansFromHome(w, plan) && payForPlan(w, plan) && returnAndSeeSuccess(w) &&
         leaveSuccess(w, QStringLiteral("vpn-home-screen"));
}

// The plan picker's own retry, where it offers one. A checkout that failed closed the picker: the
// user opens the plans again where the purchase began and picks the same plan. A road that
// stopped once the plan was paid for (its confirmation or a later step failed) is taken on where
// it stopped.
bool plansAgain(Walk& w) {
  Program& run = w.run();
  if (run.canClick(QStringLiteral("plan-picker-retry"))) {
    return w.tap(QStringLiteral("plan-picker-retry"), [&run] { return run.canClick(QStringLiteral("plan-picker-buy")); },
                 QStringLiteral("the plans"));
  }
  const QString plan = w.memo.value(QStringLiteral("plan")).toString();
  // Paid in the browser: only the confirmation failed, and the road opens the return link again.
  const bool paid = !w.memo.value(QStringLiteral("return")).toString().isEmpty();
  if (plan.isEmpty() || paid || run.canClick(QStringLiteral("plan-picker-buy"))) return true;
  const QString renew = QStringLiteral("subscription-history-renew");
  const QString history = QStringLiteral("profile-hero-tap");
  if (!run.canClick(renew) && run.canClick(history) &&
      !w.tap(history, [&run, renew] { return run.canClick(renew); }, QStringLiteral("the history"))) {
    return false;
  }
  const bool opened = run.canClick(renew)
                          ? w.tap(renew, [&run, plan] { return plansShown(run, plan); }, QStringLiteral("the plans"))
                          : plansFromHome(w, plan);
  return opened && w.tap(QStringLiteral("plan-card-") + plan);
}

bool guestBuysFromHome(Walk& w) {
  Program& run = w.run();
  if (!buyFromHome(w, QStringLiteral("plan-month"))) return false;
  ROAD_CHECK(w) EXPECT_EQ(w.service().count("POST", "/me/subscriptions/checkout"), 1u);
  if (!openProfile(w) || !w.see(QStringLiteral("profile-access-card"))) return false;
  ROAD_CHECK(w) EXPECT_EQ(run.textOf(QStringLiteral("profile-access-title")), profileTexts(run).subscription);
  // History lists the payment.
  if (!w.tap(QStringLiteral("profile-hero-tap"), [&run] { return run.canClick(QStringLiteral("subscription-history-open-payments")); },
             QStringLiteral("the history")) ||
      !w.tap(QStringLiteral("subscription-history-open-payments"), [&run] { return run.sees(QStringLiteral("payment-card")); },
             QStringLiteral("the payments"))) {
    return false;
  }
  ROAD_CHECK(w) EXPECT_TRUE(run.textOf(QStringLiteral("payment-id")).startsWith(QStringLiteral("pay-")));
  if (w.world.road.connected) {
    ROAD_CHECK(w) EXPECT_EQ(run.vpn().state(), model::VpnState::connected);
  }
  return true;
}

// The profile's own purchase comes back to the profile, not to home's road that happened to be
// opened before: the profile shows the access it bought. Without auto-renewal another plan can be
// bought: the profile's history sheet renews.
bool theProfileThatBoughtTakesItsReturn(Walk& w) {
  Program& run = w.run();
  if (!buyFromHome(w, QStringLiteral("plan-month")) || !openProfile(w) ||
      !w.see(QStringLiteral("profile-access-date"))) {
    return false;
  }
  const QString before = run.textOf(QStringLiteral("profile-access-date"));
  const std::size_t cancels = requestsEndingWith(w.service(), "/cancel-auto-renew");
  if (!w.tap(QStringLiteral("profile-hero-tap"), [&run] { return run.canClick(QStringLiteral("subscription-auto-renew-toggle")); },
             QStringLiteral("the history")) ||
      !w.step(
          QStringLiteral("auto-renewal cancelled"),
          [&w, &run] {
            if (!w.reachable(QStringLiteral("subscription-auto-renew-toggle"))) return false;
            w.memo[QStringLiteral("renewing")] = run.textOf(QStringLiteral("subscription-auto-renew-toggle"));
            return run.click(QStringLiteral("subscription-auto-renew-toggle"));
          },
          // Sent is not enough: a refused cancel puts the toggle back as it was.
          [&w, &run, cancels] {
            const QString toggle = run.textOf(QStringLiteral("subscription-auto-renew-toggle"));
            return requestsEndingWith(w.service(), "/cancel-auto-renew") > cancels && toggle != QStringLiteral("…") &&
                   toggle != w.memo.value(QStringLiteral("renewing")).toString();
          }) ||
      !w.tap(QStringLiteral("subscription-history-renew"), [&run] { return plansShown(run, QStringLiteral("plan-year")); },
             QStringLiteral("the plans")) ||
      !payForPlan(w, QStringLiteral("plan-year")) || !returnAndSeeSuccess(w) ||
      !leaveSuccess(w, QStringLiteral("profile-screen"))) {
    return false;
  }
  ROAD_CHECK(w) {
    EXPECT_EQ(requestsEndingWith(w.service(), "/cancel-auto-renew"), 1u);
    EXPECT_TRUE(run.waitUntil([&] { return run.textOf(QStringLiteral("profile-access-date")) != before; }))
        << "the profile kept its old access";
  }
  return true;
}

// The stores' preferences file is where a full disk is felt.
void fullDiskOnPreferences(World& world) {
  const QString preferences = QDir(world.computer.folder()).filePath(QStringLiteral("preferences.json"));
  world.disk.setScope([preferences](const QString& path) { return path == preferences; });
}

bool promoApplied(Program& run, const QString& says) {
  return snacksOnShow(run).contains(says) && !run.sees(QStringLiteral("profile-promo-dialog"));
}

// The promo dialog: the code typed and applied; true once the snack bar says `says`. One step,
// so that a road tried again after a failed apply opens the dialog anew (a failure closes it).
bool applyPromo(Walk& w, const QString& code, const QString& says) {
  Program& run = w.run();
  const QString field = QStringLiteral("profile-promo-code-field");
  return w.step(
      QStringLiteral("a snack bar saying ") + says,
      [&w, &run, field, code] {
        if (!run.canClick(field)) {
          if (!w.reachable(QStringLiteral("profile-promo-tile")) || !run.click(QStringLiteral("profile-promo-tile")) ||
              !w.reachable(field)) {
            return false;
          }
        }
        return run.clear(field) && run.type(field, code) && w.reachable(QStringLiteral("profile-promo-apply")) &&
               run.click(QStringLiteral("profile-promo-apply"));
      },
      [&run, says] { return promoApplied(run, says); });
}

// The access card once a code gave days. The code is spent even when the access could not be read
// after it: the profile then keeps what it had and says nothing more, and home reads the access
// anew when the profile closes, so the user goes home and opens the profile again.
bool accessAfterCode(Walk& w) {
  Program& run = w.run();
  const QString card = QStringLiteral("profile-access-card");
  return w.step(
      card,
      [&w, &run, card] {
        if (run.sees(card) || !w.world.watch.failedRequest(QStringLiteral("GET /me/access"))) return true;
        const auto homeHasAccess = [&run] {
          VpnHomeScreen* home = homeScreen(run);
          return home != nullptr && home->access() != nullptr && home->access()->access() &&
                 home->access()->access()->isActive(run.clock().now());
        };
        return w.reachable(QStringLiteral("profile-back")) && run.click(QStringLiteral("profile-back")) &&
               run.waitUntil(homeHasAccess, kStepLimit, QStringLiteral("home with the access")) &&
               w.reachable(QStringLiteral("vpn-home-profile-button")) &&
               run.click(QStringLiteral("vpn-home-profile-button"));
      },
      [&run, card] { return run.sees(card); });
}

// A lapsed subscription bought again with the saved card: the disk is full when the card is
// charged, and the user still gets the success page, never a failed purchase.
bool reactivationOnAFullDisk(Walk& w) {
  Program& run = w.run();
  platform::FaultyFileSystem& disk = w.world.disk;
  fullDiskOnPreferences(w.world);
  if (!buyFromHome(w, QStringLiteral("plan-month"))) return false;
  // A month later the subscription has lapsed; a promo code gives days to come back with.
  if (!w.step(
          QStringLiteral("a month later"),
          [&w, &run] {
            run.clock().jumpWallClock(kMonth + std::chrono::hours(24));
            w.service().jump(std::chrono::duration_cast<std::chrono::milliseconds>(kMonth + std::chrono::hours(24)));
            return true;
          },
          [] { return true; }) ||
      !openProfile(w) ||
      !applyPromo(w, QStringLiteral("WELCOME7"), profileTexts(run).promoAppliedBefore + QStringLiteral("7")) ||
      !accessAfterCode(w)) {
    return false;
  }
  // Charged, but the confirmation did not come: the program said the payment is being processed,
  // and the user looks for the access in the profile, opened again from home (which reads the
  // access anew when the profile closes), instead of buying once more.
  const QString charged = QStringLiteral("charged");
  const auto subscribed = [&run] {
    return profileOnTop(run) != nullptr && run.textOf(QStringLiteral("profile-access-title")) == profileTexts(run).subscription;
  };
  if (!w.step(
          QStringLiteral("the plans, with the disk full"),
          [&w, &run, &disk] {
            w.memo[QStringLiteral("plan")] = QStringLiteral("plan-month");
            // The first purchase's return link is spent: tried again before this one is paid,
            // the plans open anew.
            w.memo.remove(QStringLiteral("return"));
            disk.failFrom(platform::FileOp::Write, 1, ENOSPC);
            return w.reachable(QStringLiteral("profile-access-action")) && run.click(QStringLiteral("profile-access-action"));
          },
          [&run] { return plansShown(run, QStringLiteral("plan-month")); }) ||
      !w.tap(QStringLiteral("plan-card-plan-month")) ||
      !w.step(
          QStringLiteral("the success page"),
          [&w, &run, charged] {
            if (w.memo.value(charged).toBool()) {
              return w.reachable(QStringLiteral("profile-back")) && run.click(QStringLiteral("profile-back")) &&
                     run.waitUntil([&run] { return run.onPage(QStringLiteral("vpn-home-screen")); }, kStepLimit,
                                   QStringLiteral("home")) &&
                     w.reachable(QStringLiteral("vpn-home-profile-button")) &&
                     run.click(QStringLiteral("vpn-home-profile-button"));
            }
            const qsizetype pages = run.browser().launched.size();
            const int told = w.told();
            if (!w.reachable(QStringLiteral("plan-picker-buy")) || !run.click(QStringLiteral("plan-picker-buy"))) return false;
            // A profile opened again once the code's days had come knows no lapsed subscription to
            // reactivate: the plan is bought afresh, on the payment page.
            (void)run.waitQuietly(
                [&] {
                  return run.browser().launched.size() > pages || run.sees(QStringLiteral("checkout-verifying-dialog")) ||
                         successShown(run) || w.told() > told;
                },
                kStepLimit);
            if (run.browser().launched.size() > pages && !successShown(run)) {
              const QString back = payOn(w.service(), run.browser().launched.back());
              if (back.isEmpty()) return false;
              run.openLink(back);
            }
            const bool settled = checkPayment(w, [&run] { return successShown(run); });
            if (!successShown(run) && requestsEndingWith(w.service(), "/reactivate") > 0 &&
                !w.world.watch.failedRequest(QStringLiteral("POST /me/subscriptions/:id/reactivate"))) {
              w.memo[charged] = true;
              w.memo.remove(QStringLiteral("plan"));
            }
            return settled;
          },
          [&w, &run, charged, subscribed] { return successShown(run) || (w.memo.value(charged).toBool() && subscribed()); })) {
    disk.clearFaults();
    return false;
  }
  ROAD_CHECK(w) {
    EXPECT_GE(disk.injected(), 1) << "the disk was never asked to keep anything";
    EXPECT_FALSE(snacksOnShow(run).contains(purchaseTexts(run).checkoutFailed));
    EXPECT_EQ(w.service().count("POST", "/me/subscriptions/checkout"), 1u) << "reactivated, not bought afresh";
    EXPECT_EQ(requestsEndingWith(w.service(), "/reactivate"), 1u);
    EXPECT_EQ(run.browser().launched.size(), 1) << "a saved card needs no payment page";
  }
  w.memo.remove(QStringLiteral("plan"));
  // Back on the profile: the paid access, until the new period's end.
  const bool back = !successShown(run) || leaveSuccess(w, QStringLiteral("profile-screen"));
  disk.clearFaults();
  if (!back) return false;
  ROAD_CHECK(w) {
    EXPECT_EQ(run.textOf(QStringLiteral("profile-access-title")), profileTexts(run).subscription);
    EXPECT_TRUE(run.textOf(QStringLiteral("profile-access-date")).startsWith(profileTexts(run).validUntil));
  }
  return true;
}

// The disk fills while the user pays in the browser: the return by link still confirms the
// payment and shows the success page, never nothing.
bool returnByLinkOnAFullDisk(Walk& w) {
  platform::FaultyFileSystem& disk = w.world.disk;
  fullDiskOnPreferences(w.world);
  w.shown.signedIn = true;
  if (!plansFromHome(w, QStringLiteral("plan-month")) || !payForPlan(w, QStringLiteral("plan-month")) ||
      !w.step(
          QStringLiteral("the disk full"),
          [&disk] {
            disk.failFrom(platform::FileOp::Write, 1, ENOSPC);
            return true;
          },
          [] { return true; })) {
    return false;
  }
  const bool success = returnAndSeeSuccess(w);
  ROAD_CHECK(w) {
    if (success) {
      EXPECT_GE(disk.injected(), 1);
    }
  }
  disk.clearFaults();
  return success;
}

// The access's end, as the profile holds it.
std::optional<Instant> accessEnd(Program& run) {
  ProfileScreen* profile = profileOnTop(run);
  if (profile == nullptr || !profile->controller().state().access) return std::nullopt;
  return profile->controller().state().access->endsAt;
}

// Promo codes say what they did; the one that applies moves the access's end by its days.
bool promoCodes(Walk& w) {
  Program& run = w.run();
  if (!openProfile(w) || !w.see(QStringLiteral("the access's end"), [&run] { return accessEnd(run).has_value(); })) {
    return false;
  }
  const ProfileTexts& t = profileTexts(run);
  const bool ru = russian(run);
  struct Try {
    const char* code;
    QString says;
  };
  const std::vector<Try> attempts{
      {"NOPE", ru ? QStringLiteral("Промокод не найден.") : QStringLiteral("Promo code not found.")},
      {" welcome7 ", t.promoAppliedBefore + QStringLiteral("7") + t.promoAppliedAfter},
      {"WELCOME7", ru ? QStringLiteral("Этот промокод уже использован.")
                      : QStringLiteral("This promo code has already been used.")},
      {"EXPIRED2020", ru ? QStringLiteral("Срок действия промокода истёк.") : QStringLiteral("Promo code has expired.")}};
  if (!w.memo.contains(QStringLiteral("end"))) w.memo[QStringLiteral("end")] = qlonglong(accessEnd(run)->micros());
  const Instant before = Instant::fromMicros(w.memo.value(QStringLiteral("end")).toLongLong());
  for (const Try& attempt : attempts) {
    if (!applyPromo(w, QString::fromLatin1(attempt.code), attempt.says)) return false;
  }
  // A card still on the old end after the code was applied (its access could not be read then):
  // the user closes the profile and opens it again from home.
  const std::optional<Instant> shown = accessEnd(run);
  if ((!shown || *shown != before + kPromoDays) &&
      (!w.tap(QStringLiteral("profile-back"), [&run] { return run.onPage(QStringLiteral("vpn-home-screen")); },
              QStringLiteral("home")) ||
       !openProfile(w))) {
    return false;
  }
  // The trial runs a week longer, and the card says until when.
  if (!w.see(QStringLiteral("the access a week longer"), [&run, before] {
        const std::optional<Instant> end = accessEnd(run);
        return end && *end == before + kPromoDays;
      })) {
    return false;
  }
  ROAD_CHECK(w) {
    EXPECT_TRUE(run.sees(QStringLiteral("profile-access-card")));
    EXPECT_EQ(run.textOf(QStringLiteral("profile-access-title")), t.trialAccess);
    EXPECT_TRUE(run.textOf(QStringLiteral("profile-access-date")).startsWith(t.validUntil));
    EXPECT_EQ(w.service().count("POST", "/me/access/redeem-promo"), 4u);
  }
  return true;
}

}  // namespace

void addPurchaseRoads(std::vector<Road>& table) {
  const Road buy{.name = "GuestBuysFromHome", .setUp = toHomeWithServers, .walk = guestBuysFromHome, .again = plansAgain};
  table.push_back(buy);
  table.push_back(whileConnected(buy));
  table.push_back({.name = "TheProfileThatBoughtTakesItsReturn",
                   .setUp = toHomeWithServers,
                   .walk = theProfileThatBoughtTakesItsReturn,
                   .again = plansAgain});
  // The session outlives the month the road skips.
  table.push_back({.name = "ReactivationOnAFullDisk",
                   .service = {.refreshTokenLifetime = std::chrono::hours(24) * 365},
                   .setUp = toHomeWithServers,
                   .walk = reactivationOnAFullDisk,
                   .again = plansAgain});
  table.push_back(
      {.name = "ReturnByLinkOnAFullDisk", .setUp = toHomeWithServers, .walk = returnByLinkOnAFullDisk, .again = plansAgain});
  const Road promo{.name = "PromoCodes", .setUp = toHome, .walk = promoCodes};
  table.push_back(promo);
  table.push_back(whileConnected(promo));
}

}  // namespace tovrin::roads
