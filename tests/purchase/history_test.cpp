// The subscription sheet's access history and the payment history screen: status rules and
// ordering from tables of records, the summary, the auto-renew toggle, amounts and methods.
#include "purchase_fixture.h"

#include "feature/profile/display_formats.h"
#include "feature/profile/subscription_history_model.h"
#include "feature/profile/subscription_history_sheet.h"
#include "feature/profile/subscription_payment_history_screen.h"
#include "feature/support/support_diagnostics_texts.h"
#include "widgets/link_copy_panel.h"

#include <QPushButton>
#include <QToolButton>

using namespace tovrin;
using namespace tovrin::purchasetest;
namespace ah = tovrin::access_history;
namespace ph = tovrin::payment_history;

namespace {

using S = AccessHistoryStatus;
// The rule tests pass this instant in as "now", so status, days left and progress come out the
// same whatever day the tests run. The tables place their dates around it: 2029 lies in the past,
// 2031 in the future, and a period from May to July 2030 is running.
const Instant kNow = *Instant::parseIso8601(u"2030-06-01T12:00:00Z");

// A null string becomes an absent date, which lets the tables write an open start or end as
// nullptr.
std::optional<Instant> at(const char* iso) {
  if (!iso) return std::nullopt;
  return Instant::parseIso8601(QString::fromLatin1(iso));
}

// The payment date is copied from the period start, so ordering by either gives the same result.
// The plan name carries the payment id, which lets a test tell from an item's title which payment
// it came from.
MobileSubscriptionPayment payment(const char* id, const char* sub, const char* start, const char* end,
                                  const char* status = "paid") {
  MobileSubscriptionPayment p;
  p.paymentId = QString::fromLatin1(id);
  p.subscriptionId = QString::fromLatin1(sub);
  p.status = QString::fromLatin1(status);
  p.periodStartsAt = at(start);
  p.periodEndsAt = at(end);
  p.paidAt = at(start);
  p.planName = QStringLiteral("Plan ") + p.paymentId;
  return p;
}

// Fills just the subscription period. The granted period and the time of applying stay unset, and
// a test that needs them sets them itself.
MobilePromoRedemption promo(const char* code, const char* status, const char* start, const char* end) {
  MobilePromoRedemption r;
  r.promoCode = QString::fromLatin1(code);
  r.subscriptionStatus = QString::fromLatin1(status);
  r.subscriptionStartsAt = at(start);
  r.subscriptionEndsAt = at(end);
  return r;
}

// The duration in days is left unset; the lifetime case adds it afterwards.
MobileAccess accessRecord(const char* source, const char* start, const char* end, const char* status = "active") {
  MobileAccess a;
  a.status = QString::fromLatin1(status);
  a.source = QString::fromLatin1(source);
  a.startsAt = at(start);
  a.endsAt = at(end);
  return a;
}

TEST(AccessHistoryRules, StatusRule) {
  struct Case {
    const char* start;
    const char* end;
    const char* text;
    S expected;
  };
  // The rows pin which fact wins. A cancelled text beats a start in the future, a future start
  // beats "paid", and an end in the past beats "active". With no text, a running period is enough
  // for active. With no dates the text decides alone, trimmed and without regard to case, so "
  // PAID " is active and "pending" is not.
  for (const Case& c : std::vector<Case>{
           {"2031-01-01T00:00:00Z", "2032-01-01T00:00:00Z", "Canceled", S::cancelled},
           {"2031-01-01T00:00:00Z", "2032-01-01T00:00:00Z", "paid", S::scheduled},
           {"2029-01-01T00:00:00Z", "2030-01-01T00:00:00Z", "active", S::expired},
           {nullptr, "2031-01-01T00:00:00Z", nullptr, S::active},
           {"2029-01-01T00:00:00Z", nullptr, nullptr, S::active},
           {nullptr, nullptr, " PAID ", S::active},
           {nullptr, nullptr, "pending", S::inactive},
           {nullptr, nullptr, nullptr, S::inactive}}) {
    // A missing text is passed as absent and not as an empty string, so the rows with nullptr
    // exercise the rule without any status.
    const auto text = c.text ? std::optional<QString>(QString::fromLatin1(c.text)) : std::nullopt;
    EXPECT_EQ(ah::resolveStatus(at(c.end), text, at(c.start), kNow), c.expected) << (c.text ? c.text : "-");
  }
}

TEST(AccessHistoryRules, ItemsFromThreeSourcesDeduplicatedAndSorted) {
  const std::vector<MobileSubscriptionPayment> payments = {
      payment("p1", "s1", "2030-05-01T00:00:00Z", "2030-07-01T00:00:00Z"),
      payment("p0", "s0", "2030-01-01T00:00:00Z", "2030-02-01T00:00:00Z")};
  // The three codes cover the title and label rules: outer spaces are trimmed to "GIFT", an empty
  // code falls back to "Promo code", and an end in 2200 is worded as no expiration although a date
  // is present.
  std::vector<MobilePromoRedemption> promos = {promo("  GIFT  ", "active", "2030-07-01T00:00:00Z", "2030-07-15T00:00:00Z"),
                                               promo("", "cancelled", "2030-07-01T00:00:00Z", "2031-01-01T00:00:00Z"),
                                               promo("FOREVER", "active", "2030-01-01T00:00:00Z", "2200-01-01T00:00:00Z")};
  // Same period as p1, to the millisecond: no second item. One millisecond off: an item of its own.
  const auto same = accessRecord("purchase", "2030-05-01T00:00:00Z", "2030-07-01T00:00:00Z");
  // Six records go in and five items come out, because the access record repeats p1's period.
  const auto items = ah::buildAccessItems(payments, promos, same, false, kNow);
  QStringList order;
  for (const auto& item : items) order << item.title;
  // Latest end first: 2200, January 2031, 15 July 2030, 1 July 2030, February 2030. The cancelled
  // promo keeps its place by date, so status does not affect the order.
  EXPECT_EQ(order, (QStringList{QStringLiteral("FOREVER"), QStringLiteral("Promo code"), QStringLiteral("GIFT"),
                                QStringLiteral("Plan p1"), QStringLiteral("Plan p0")}));
  EXPECT_EQ(items[0].periodLabel, QStringLiteral("no expiration"));
  EXPECT_EQ(items[1].status, S::cancelled);
  EXPECT_EQ(items[3].periodLabel,
            QStringLiteral("from ") + formatLocalDate(at("2030-05-01T00:00:00Z")) + QStringLiteral(" to ") +
                formatLocalDate(at("2030-07-01T00:00:00Z")));
  const auto shifted = accessRecord("purchase", "2030-05-01T00:00:00.001Z", "2030-07-01T00:00:00Z");
  // Two payments plus the shifted access record give three, as the start now differs from p1's by
  // one millisecond.
  EXPECT_EQ(ah::buildAccessItems(payments, {}, shifted, false, kNow).size(), 3u);

  // Without an end: a lifetime item sorts first, another last.
  std::vector<MobilePromoRedemption> open = {promo("A", "active", "2030-01-01T00:00:00Z", nullptr)};
  // Passing true selects the Russian wording, which the period label below shows.
  const auto openItems = ah::buildAccessItems(payments, open, std::nullopt, true, kNow);
  // The open promo comes after p0, which ended in February, so a missing end is not sorted as the
  // latest date.
  EXPECT_EQ(openItems.back().title, QStringLiteral("A"));
  EXPECT_EQ(openItems.back().periodLabel, QStringLiteral("Доступ навсегда"));
}

TEST(AccessHistoryRules, SummaryDaysLeftAndProgress) {
  struct Case {
    const char* start;
    const char* end;
    std::optional<std::int64_t> days;
    std::optional<double> progress;
  };
  // Under a day left counts as 0, and from a day on a started day counts in full: 30 minutes give
  // 0, 24 hours give 1, 25 hours give 2. Progress is the share still left, not the share used: in
  // the second row 25 of 49 hours remain, while 24 have passed.
  for (const Case& c : std::vector<Case>{
           {"2030-06-01T11:30:00Z", "2030-06-01T12:30:00Z", 0, 0.5},
           {"2030-05-31T12:00:00Z", "2030-06-02T13:00:00Z", 2, 25.0 / 49.0},
           {"2030-05-31T12:00:00Z", "2030-06-02T12:00:00Z", 1, 0.5},
           // A period shorter than one whole second: nothing to divide by, so no bar.
           {"2030-06-01T11:59:59.5Z", "2030-06-01T12:00:00.2Z", 0, std::nullopt}}) {
    const auto access = accessRecord("purchase", c.start, c.end);
    // The summary takes the access record and also the items built from it, so both are made from
    // the same row.
    const auto items = ah::buildAccessItems({}, {}, access, false, kNow);
    const auto summary = ah::resolveSummary(access, std::nullopt, items, false, false, kNow);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->daysLeft, c.days) << c.end;
    // Presence is asserted before the values are compared, because the dereference below needs
    // both sides to hold one.
    ASSERT_EQ(summary->progress.has_value(), c.progress.has_value()) << c.end;
    if (c.progress) {
      EXPECT_NEAR(*summary->progress, *c.progress, 1e-9);
    }
  }
  // Lifetime access: no days, no bar, no renewal.
  auto endless = accessRecord("admin", "2030-01-01T00:00:00Z", nullptr);
  endless.durationDays = 36500;
  const auto items = ah::buildAccessItems({}, {}, endless, false, kNow);
  // The lifetime answer is worked out once and handed to both the summary and the footer, so the
  // text, the days and the renew button rest on the same decision.
  const bool lifetime = ah::isLifetime(endless, items);
  const auto summary = ah::resolveSummary(endless, std::nullopt, items, lifetime, false, kNow);
  EXPECT_EQ(summary->periodText, QStringLiteral("Lifetime"));
  EXPECT_FALSE(summary->daysLeft);
  EXPECT_FALSE(ah::footerFlags(lifetime, std::nullopt, endless, false, true, kNow).renew);
  // A cancelled promo with the latest end does not set the end.
  const std::vector<MobilePromoRedemption> promos = {promo("X", "cancelled", "2030-01-01T00:00:00Z", "2035-01-01T00:00:00Z"),
                                                     promo("Y", "active", "2030-05-01T00:00:00Z", "2030-07-01T00:00:00Z")};
  // X runs to 2035 but is cancelled, so the end comes from Y, the active promo, on 1 July 2030.
  EXPECT_EQ(ah::summaryEnd(std::nullopt, std::nullopt, ah::buildAccessItems({}, promos, std::nullopt, false, kNow)),
            at("2030-07-01T00:00:00Z"));
}

TEST(AccessHistoryRules, GrantEntriesAndCurrentSubscription) {
  // This redemption has two periods: the subscription it led to, which is running and equals p1's
  // period, and the grant itself, which ended in February 2029. The grant entry has to be built
  // from the second.
  MobilePromoRedemption r = promo("GIFT", "active", "2030-05-01T00:00:00Z", "2030-07-01T00:00:00Z");
  r.grantedStartsAt = at("2029-01-01T00:00:00Z");
  r.grantedEndsAt = at("2029-02-01T00:00:00Z");
  r.appliedAt = at("2029-01-01T10:30:00Z");
  const auto items = ah::buildAccessItems({payment("p1", "s1", "2030-05-01T00:00:00Z", "2030-07-01T00:00:00Z")}, {r},
                                          std::nullopt, false, kNow);
  const auto grants = ah::buildGrantEntries(items, false, kNow);
  // One entry for two records: the payment yields no grant, and the promo still yields its own
  // although its subscription period matches the payment's.
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].statusLabel, QStringLiteral("Expired"));  // the granted period's own status
  EXPECT_EQ(grants[0].start, *at("2029-01-01T00:00:00Z"));
  EXPECT_EQ(grants[0].sourceLabel, QStringLiteral("Promo code"));
  EXPECT_EQ(grants[0].appliedLabel, formatLocalDateTime(at("2029-01-01T10:30:00Z")));

  MobileSubscriptionHistory history;
  MobilePaidSubscription current;
  current.id = QStringLiteral("s9");
  current.status = QStringLiteral("active");
  history.currentSubscription = current;
  history.payments = {payment("p1", "s1", nullptr, nullptr)};
  // An active status is not enough. The current subscription is s9 and the sole payment belongs to
  // s1, so there is no paid subscription to show.
  EXPECT_FALSE(ah::resolvePaidCurrentSubscription(history));
  history.payments.push_back(payment("p2", "s9", nullptr, nullptr));
  // The added payment carries the id s9, and that match is what makes the subscription count as
  // paid.
  EXPECT_TRUE(ah::resolvePaidCurrentSubscription(history));
}

TEST(PaymentHistoryRules, OrderingAmountsMethodsAndTitles) {
  auto a = payment("a", "s1", "2030-01-01T00:00:00Z", "2030-02-01T00:00:00Z");
  auto b = payment("b", "s1", "2030-03-01T00:00:00Z", "2030-04-01T00:00:00Z");
  // The grant repeats a's start, end and date, so no date can separate the two and the tie rule
  // has to decide.
  AccessGrantEntry g;
  g.start = *at("2030-01-01T00:00:00Z");
  g.end = at("2030-02-01T00:00:00Z");
  g.appliedAt = at("2030-01-01T00:00:00Z");
  const auto list = ph::entries({a, b}, {g});
  ASSERT_EQ(list.size(), 3u);
  // The index points into the payments as they were passed in, where b is second, and not into the
  // sorted list.
  EXPECT_EQ(list[0].index, 1u);  // b, newest
  EXPECT_EQ(list[1].kind, ph::Entry::Kind::payment);  // a before the grant with the same keys
  EXPECT_EQ(list[2].kind, ph::Entry::Kind::grant);

  struct Amount {
    std::int64_t minor;
    const char* currency;
    std::optional<QString> en;
    std::optional<QString> ru;
  };
  // The Russian format puts a no-break space between thousands and before the sign, so an amount
  // does not wrap in the middle. An ordinary space in the expected text would not compare equal.
  const QChar nb(0x00A0);
  // Amounts are in hundredths. The fraction is dropped when it is zero and otherwise written with
  // two digits: 149000 gives 1,490 and 149050 gives 1,490.50. English puts the sign in front,
  // Russian after the number with a decimal comma. A zero amount gives no text at all.
  for (const Amount& c : std::vector<Amount>{
           {149000, "RUB", QStringLiteral("₽1,490"), QStringLiteral("1") + nb + QStringLiteral("490") + nb + QStringLiteral("₽")},
           {149050, "RUB", QStringLiteral("₽1,490.50"), QStringLiteral("1") + nb + QStringLiteral("490,50") + nb + QStringLiteral("₽")},
           {999, "USD", QStringLiteral("$9.99"), QStringLiteral("9,99") + nb + QStringLiteral("$")},
           {2000, "EUR", QStringLiteral("€20"), QStringLiteral("20") + nb + QStringLiteral("€")},
           {0, "RUB", std::nullopt, std::nullopt}}) {
    MobileSubscriptionPayment p;
    p.amountMinor = c.minor;
    p.currency = QString::fromLatin1(c.currency);
    EXPECT_EQ(ph::formatAmount(p, false), c.en) << c.minor;
    EXPECT_EQ(ph::formatAmount(p, true), c.ru) << c.minor;
  }

  struct Method {
    std::optional<QString> type;
    std::optional<QString> provider;
    QString en;
  };
  // A known type is matched after trimming and gets its own spelling. "crypto" has no label of its
  // own here, so the trimmed provider is shown, and with neither value the label is "Unknown".
  for (const Method& m : std::vector<Method>{{QStringLiteral("  SBP "), std::nullopt, QStringLiteral("SBP")},
                                             {QStringLiteral("sber_pay"), std::nullopt, QStringLiteral("SberPay")},
                                             {QStringLiteral("crypto"), QStringLiteral(" stub "), QStringLiteral("stub")},
                                             {std::nullopt, std::nullopt, QStringLiteral("Unknown")}}) {
    MobileSubscriptionPayment p;
    p.paymentMethodType = m.type;
    p.provider = m.provider;
    EXPECT_EQ(ph::paymentMethodLabel(p, false), m.en);
  }
  MobileSubscriptionPayment bank;
  bank.paymentMethodType = QStringLiteral("bank_card");
  EXPECT_EQ(ph::paymentMethodLabel(bank, true), QStringLiteral("Банковская карта"));

  MobileSubscriptionPayment kind;
  kind.billingReason = QStringLiteral("Initial");
  // The reason is matched exactly: "Initial" with a capital is read as a renewal, while "initial"
  // below is the first payment.
  EXPECT_EQ(ph::paymentKind(kind, false), QStringLiteral("Renewal"));
  kind.billingReason = QStringLiteral("initial");
  EXPECT_EQ(ph::paymentKind(kind, true), QStringLiteral("Первая оплата"));

  // Local calendar days, so build the instants from local times.
  auto local = [](int day, int hour) {
    // Qt gives milliseconds and Instant takes microseconds, hence the factor of 1000.
    return Instant::fromMicros(QDateTime(QDate(2030, 1, day), QTime(hour, 0)).toMSecsSinceEpoch() * 1000);
  };
  MobileSubscriptionPayment span;
  span.periodStartsAt = local(10, 23);
  span.periodEndsAt = local(11, 1);
  // Two hours that cross midnight touch the next calendar day, so they count as 1 day.
  EXPECT_EQ(ph::resolveDurationDays(span), 1);
  span.periodEndsAt = local(10, 23);
  // Start and end are the same instant, so there is no duration, and the title falls back to the
  // bare word without a number.
  EXPECT_FALSE(ph::resolveDurationDays(span));
  EXPECT_EQ(ph::paymentPeriodTitle(span, AppLocalizationsEn()), QStringLiteral("period"));
  span.periodStartsAt = local(10, 3);
  span.periodEndsAt = local(10, 9);
  // Six hours within one calendar day differ by zero days, yet a period that is longer than
  // nothing counts as at least 1.
  EXPECT_EQ(ph::resolveDurationDays(span), 1);

  MobilePaidSubscription current;
  current.id = QStringLiteral("s1");
  // The first payment in the list decides. With a first, its s1 matches the current subscription
  // and the button shows; with x of s2 first it does not, though a is still in the list.
  EXPECT_TRUE(ph::showSupportButton(current, {a, payment("x", "s2", nullptr, nullptr)}));
  EXPECT_FALSE(ph::showSupportButton(current, {payment("x", "s2", nullptr, nullptr), a}));
  // Without a current subscription there is nothing to match, so the button stays hidden.
  EXPECT_FALSE(ph::showSupportButton(std::nullopt, {a}));
}

// Opens the loader sheet with scripted sources and records how it ended: `closed` tells that the
// sheet is done and `result` holds the action it closed with, if there was one. Tests wait for
// `closed` before they read `result`.
class HistorySheetTest : public PurchaseFixture {
 public:
  using PurchaseFixture::clock;
  // The saved payment method and the next charge date are set in both variants, so the auto-renew
  // flag is the one difference between them. The payment shares the id s1 with the subscription,
  // which makes it count as paid.
  MobileSubscriptionHistory historyWith(bool autoRenew) {
    MobileSubscriptionHistory h;
    MobilePaidSubscription s;
    s.id = QStringLiteral("s1");
    s.status = QStringLiteral("active");
    s.autoRenew = autoRenew;
    s.hasSavedPaymentMethod = true;
    s.nextChargeAt = at("2099-01-01T00:00:00Z");
    s.currentPeriodEndsAt = at("2099-01-02T00:00:00Z");
    h.currentSubscription = s;
    h.payments = {payment("p1", "s1", "2030-05-01T00:00:00Z", "2099-01-02T00:00:00Z")};
    return h;
  }

  // Opens the loader sheet over the navigator with scripted sources.
  SubscriptionHistoryLoaderSheet* open(SubscriptionHistorySources sources) {
    auto* loader = new SubscriptionHistoryLoaderSheet(ui, l10n->localizations(), std::nullopt, std::move(sources), 780);
    // The lambda captures nothing and takes the task and the target as parameters. Parameters are
    // copied into the coroutine frame, while captures would be gone with the temporary lambda at
    // the first suspension.
    spawnGuarded(runRoad(
        [](QCoro::Task<std::optional<SubscriptionHistoryAction>> t,
           std::shared_ptr<std::optional<SubscriptionHistoryAction>> out) -> QCoro::Task<void> {
          *out = co_await std::move(t);
        }(nav->showCustomBottomSheet<SubscriptionHistoryAction>(loader), result),
        closed));
    return loader;
  }

  // Shared with the coroutine that waits for the sheet, so the place it writes to lives as long as
  // that coroutine does.
  std::shared_ptr<std::optional<SubscriptionHistoryAction>> result =
      std::make_shared<std::optional<SubscriptionHistoryAction>>();
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);
};

// The billing side of the sheet, scripted; each toggle takes a second of virtual time.
struct ScriptedBilling {
  HistorySheetTest* test;
  int historyLoads = 0;
  int toggles = 0;
  // Read after the one-second wait, so it affects a toggle that is already on its way.
  bool fail = false;
  std::vector<std::pair<QString, bool>> calls;

  // Each load reports auto-renew as on, whatever was toggled before; the load counter is what
  // tells a reload from the first read.
  QCoro::Task<MobileSubscriptionHistory> history() {
    ++historyLoads;
    co_return test->historyWith(true);
  }
  QCoro::Task<std::optional<MobilePaidSubscription>> toggle(QString id, bool enable) {
    // Counted before the wait, so a second request would show up in the count even while the first
    // is still running.
    ++toggles;
    calls.emplace_back(id, enable);
    // This wait is the busy period in which the test presses the button again.
    co_await test->clock.sleep(std::chrono::seconds(1));
    if (fail) throw MobileApiException(QStringLiteral("INTERNAL"), QString(), 500);
    // The answer has auto-renew off whatever was asked for, which suits the single successful
    // toggle of the test: a switch-off.
    co_return test->historyWith(false).currentSubscription;
  }
};

TEST_F(HistorySheetTest, AutoRenewToggleSuccessAndFailure) {
  ScriptedBilling script{this};
  auto* s = &script;
  SubscriptionHistorySources sources;
  // The lambda just forwards to a member coroutine and captures the plain pointer, so `script`
  // must outlive the sheet's calls.
  sources.loadHistory = [s] { return s->history(); };
  sources.loadPromos = []() -> QCoro::Task<std::vector<MobilePromoRedemption>> { co_return {}; };
  sources.toggleAutoRenew = [s](QString id, bool enable) { return s->toggle(std::move(id), enable); };
  int& historyLoads = script.historyLoads;
  int& toggles = script.toggles;
  bool& fail = script.fail;
  open(std::move(sources));
  auto* toggle = waitVisible<QPushButton>(QStringLiteral("subscription-auto-renew-toggle"));
  ASSERT_TRUE(toggle);
  EXPECT_EQ(toggle->text(), QStringLiteral("Disable auto-renew"));
  toggle->click();
  // A second press while busy sends nothing.
  if (auto* busy = visible<QPushButton>(QStringLiteral("subscription-auto-renew-toggle"))) busy->click();
  // The button is looked up by name on each round, so the wait does not depend on the widget found
  // earlier still being the one on screen.
  ASSERT_TRUE(advanceUntil([&] {
    auto* b = visible<QPushButton>(QStringLiteral("subscription-auto-renew-toggle"));
    return b && b->text() == QStringLiteral("Enable auto-renew");
  }));
  // Two presses, one request: the press made during the wait was dropped.
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(script.calls.front(), std::make_pair(QStringLiteral("s1"), false));
  auto* line = visible<QLabel>(QStringLiteral("subscription-auto-renew-text"));
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->text().startsWith(QStringLiteral("Access will end on ")));

  // Failure: an error snack bar, the state stays, then the history is read again.
  fail = true;
  visible<QPushButton>(QStringLiteral("subscription-auto-renew-toggle"))->click();
  // The first load came from opening the sheet, so reaching 2 means the failed toggle caused
  // exactly one more.
  ASSERT_TRUE(advanceUntil([&] { return historyLoads == 2; }));
  EXPECT_EQ(snackText(), QStringLiteral("Service is temporarily unavailable. Please try again later."))
      << snackText().toStdString();
  // A failed toggle leaves the sheet open.
  EXPECT_FALSE(*closed);
}

TEST_F(HistorySheetTest, NothingToShowClosesAndLoadFailureSaysSo) {
  SubscriptionHistorySources empty;
  empty.loadHistory = []() -> QCoro::Task<MobileSubscriptionHistory> { co_return MobileSubscriptionHistory{}; };
  empty.loadPromos = []() -> QCoro::Task<std::vector<MobilePromoRedemption>> { co_return {}; };
  // Passed as a copy, because the promo source is used again for the failing case.
  open(empty);
  ASSERT_TRUE(advanceUntil([&] { return *closed; }));
  // The sheet closed without an action, so the renewal path is not triggered.
  EXPECT_FALSE(*result);
  // The first loader has to be gone before the next one opens under the same name.
  ASSERT_TRUE(waitGone(QStringLiteral("subscription-history-loader")));

  *closed = false;
  // `closed` was cleared just above because both openings share it; left set, the next wait would
  // end at once.
  SubscriptionHistorySources failing;
  failing.loadHistory = []() -> QCoro::Task<MobileSubscriptionHistory> {
    throw std::runtime_error("offline");
    // Not reached, but a co_return makes the lambda a coroutine, so the exception arrives through
    // the task as a failed load and not out of the call itself.
    co_return MobileSubscriptionHistory{};
  };
  failing.loadPromos = empty.loadPromos;
  open(failing);
  ASSERT_TRUE(advanceUntil([&] { return *closed; }));
  EXPECT_EQ(snackText(), QStringLiteral("Could not complete the request. Please try again later."));
}

TEST_F(HistorySheetTest, FooterLeadsToPaymentHistoryAndCopiesIds) {
  SubscriptionHistorySources sources;
  ScriptedBilling script{this};
  auto* s = &script;
  sources.loadHistory = [s] { return s->history(); };
  sources.loadPromos = []() -> QCoro::Task<std::vector<MobilePromoRedemption>> { co_return {}; };
  open(std::move(sources));
  // The payment history opens from the sheet's footer, and the sheet is still there to return to
  // afterwards.
  ASSERT_TRUE(click(QStringLiteral("subscription-history-open-payments")));
  ASSERT_TRUE(waitVisible(QStringLiteral("subscription-payment-history-screen")));
  auto* id = waitVisible<QLabel>(QStringLiteral("payment-id"));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->text(), QStringLiteral("p1"));
  // A payment's access period is written as every other period of the history.
  auto* period = visible<QLabel>(QStringLiteral("payment-period"));
  ASSERT_TRUE(period);
  EXPECT_EQ(period->text(), QStringLiteral("from ") + formatLocalDate(at("2030-05-01T00:00:00Z")) + QStringLiteral(" to ") +
                                formatLocalDate(at("2099-01-02T00:00:00Z")));
  auto* copy = visible<QToolButton>(QStringLiteral("payment-copy-id"));
  copy->click();
  EXPECT_EQ(copy->toolTip(), QStringLiteral("Copied"));
  clock.advance(std::chrono::milliseconds(1500));
  // The second press restarts the time for which "Copied" is shown. After the next 1500 ms the
  // first press is 3000 ms old and the second 1500 ms, and the text still stands. At 2100 ms after
  // the second press it is back to "Copy". Without the restart the first press would already have
  // reset it.
  copy->click();
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(copy->toolTip(), QStringLiteral("Copied"));
  clock.advance(std::chrono::milliseconds(600));
  EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy"));
  // Renewal from the footer closes the sheet with its action.
  ASSERT_TRUE(click(QStringLiteral("payment-history-back")));
  ASSERT_TRUE(click(QStringLiteral("subscription-history-renew")));
  ASSERT_TRUE(advanceUntil([&] { return *closed; }));
  // The action is the sheet's result, so whoever opened the sheet carries out the renewal.
  EXPECT_EQ(*result, SubscriptionHistoryAction::renewSubscription);
}

// The payment history's support button: a chat the system would not open is said so on the page,
// with its link to copy, as the diagnostics page does; a chat that opens leaves no such word.
TEST_F(HistorySheetTest, SupportChatThatDoesNotOpenIsSaidSoWithItsLink) {
  const QUrl chat(QStringLiteral("https://t.me/TovrinSupportBot?start=a1"));
  struct Answer {
    const char* name;
    SupportChatOpening opening;
    bool failsToBuild;
    bool panelShown;
  };
  // The successful opening sits between the two failures, so it also proves that the panel left by
  // the first one is taken away.
  const Answer answers[] = {
      {"refused by the system", {chat, false}, false, true},
      {"opened", {chat, true}, false, false},
      {"no link could be built", {}, true, true},
  };
  ScriptedBilling script{this};
  auto* s = &script;
  int opens = 0;
  // The source reads this pointer by reference at each press, so moving it changes the answer
  // without opening the page again.
  const Answer* current = &answers[0];
  SubscriptionHistorySources sources;
  sources.loadHistory = [s] { return s->history(); };
  sources.loadPromos = []() -> QCoro::Task<std::vector<MobilePromoRedemption>> { co_return {}; };
  sources.openSupportChat = [&opens, &current]() -> QCoro::Task<SupportChatOpening> {
    // Counted before the answer is given, so a build failure counts as an attempt too.
    ++opens;
    if (current->failsToBuild) throw std::runtime_error("support chat link is not a link");
    co_return current->opening;
  };
  open(std::move(sources));
  ASSERT_TRUE(click(QStringLiteral("subscription-history-open-payments")));
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.name);
    current = &a;
    const int before = opens;
    ASSERT_TRUE(click(QStringLiteral("payment-history-support")));
    // Compared with the count before the press, so one press must lead to exactly one attempt.
    ASSERT_TRUE(advanceUntil([&] { return opens == before + 1; }));
    // The count rises before the page has received the answer; the page needs this turn to show or
    // remove its panel.
    settle();
    auto* panel = visible<LinkCopyPanel>(QStringLiteral("payment-history-chat-link"));
    ASSERT_EQ(panel != nullptr, a.panelShown);
    if (panel == nullptr) continue;
    EXPECT_EQ(panel->messageLabel()->text(), kSupportDiagnosticsTexts.en.chatNotOpened);
    // When no link could be built the message is the same, but there is no address to copy, so the
    // panel's URL is empty.
    EXPECT_EQ(panel->url(), a.failsToBuild ? QUrl() : chat);
  }
}

}  // namespace
