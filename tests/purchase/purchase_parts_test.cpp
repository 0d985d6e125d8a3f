// The picker's rules, the price table in both languages, the logged form of checkout
// addresses, the success page's rows and entrance, and the access hub's title.
#include "purchase_fixture.h"

#include "feature/profile/display_formats.h"
#include "feature/profile/purchase_texts.h"

#include <QPushButton>
#include <QRegularExpression>
#include <limits>

using namespace tovrin;
using namespace tovrin::purchasetest;

namespace {

constexpr QChar kNbsp(0x00A0);

// An underscore in an expected text marks a no-break space, which would look like a plain one in
// the source. In "304,40_₽ в месяц" just the gap before the sign is no-break.
QString nb(QString s) { return s.replace(QLatin1Char('_'), kNbsp); }

// Takes the data by value, so the coroutine's frame holds its own copy. A capturing lambda that
// was itself a coroutine would read its captures from a closure that may be gone by then.
QCoro::Task<MobilePaidPlansData> readyPlans(MobilePaidPlansData data) { co_return data; }

// Prices are in minor units, and the discount is passed as given rather than worked out from the
// two prices. That lets a test build a plan whose percentage and prices disagree.
MobilePaidPlan plan(const char* id, std::int64_t days, std::int64_t price, std::int64_t compareAt = 0,
                    std::int64_t discount = 0) {
  return MobilePaidPlan{QString::fromLatin1(id), QString(), days, price, compareAt, discount};
}

TEST(PlanPickerRules, Preselection) {
  // The order matters: c and d both carry 33 %, so swapping them would change the expected answer.
  // The last plan has an old price equal to its price.
  const std::vector<MobilePaidPlan> plans = {plan("a", 30, 100), plan("b", 90, 250, 300, 20), plan("c", 180, 400, 600, 33),
                                             plan("d", 365, 700, 1400, 33), plan("e", 30, 100, 100, 90)};
  struct Case {
    std::optional<QString> configured;
    std::optional<QString> expected;
  };
  for (const Case& c : std::vector<Case>{{QStringLiteral("b"), QStringLiteral("b")},
                                         // Unknown id: the largest real discount, the earlier one on a tie;
                                         // "e" has 90 % but no compare-at above its price.
                                         {QStringLiteral("zzz"), QStringLiteral("c")},
                                         {std::nullopt, QStringLiteral("c")}}) {
    EXPECT_EQ(plan_picker::resolveDefaultPlanId(plans, c.configured), c.expected);
  }
  // Without a real discount the first plan is taken, here x, although y costs more.
  EXPECT_EQ(plan_picker::resolveDefaultPlanId({plan("x", 30, 1), plan("y", 30, 2)}, std::nullopt), QStringLiteral("x"));
  // With no plans there is nothing to select, so a configured id is not passed through.
  EXPECT_EQ(plan_picker::resolveDefaultPlanId({}, QStringLiteral("x")), std::nullopt);
  // The badge follows the same rule as the preselection: an old price of 100 against a price of
  // 100 earns none, whatever the percentage says.
  EXPECT_FALSE(plan_picker::discountBadge(plans[4]));
}

TEST(PlanPickerRules, TitlesAndColours) {
  // A title of blanks is trimmed away and then treated like a missing one, which gives the
  // default.
  EXPECT_EQ(plan_picker::resolveTitle(QStringLiteral("   ")), QStringLiteral("Полный доступ"));
  EXPECT_EQ(plan_picker::resolveTitle(std::nullopt), QStringLiteral("Полный доступ"));
  EXPECT_EQ(plan_picker::resolveTitle(QStringLiteral("  Renew  ")), QStringLiteral("Renew"));
  const QColor base(0x0E, 0xA5, 0xE9, 200);
  // The base has a lightness of about 0.48, so the shift should land near 0.68. The tolerance
  // absorbs the rounding of colour channels, while the alpha of 200 must come through unchanged.
  const QColor lighter = plan_picker::shiftColor(base, 0.2);
  EXPECT_NEAR(lighter.lightnessF(), std::min(1.0, base.lightnessF() + 0.2), 0.01);
  EXPECT_EQ(lighter.alpha(), 200);
  // White is at full lightness already; the sum of 1.5 has to be clamped to 1.
  EXPECT_EQ(plan_picker::shiftColor(Qt::white, 0.5).lightnessF(), 1.0);
  // A tall window does not stretch the sheet past 720, and a window of 700 already gets the
  // compact layout.
  EXPECT_EQ(plan_picker::heightLimit(2000), 720);
  EXPECT_TRUE(plan_picker::isCompact(plan_picker::heightLimit(700)));
}

TEST(PlanPickerRules, SecondLineOfACard) {
  const auto& en = kPurchaseTexts.en;
  const auto& ru = kPurchaseTexts.ru;
  // The limit lies between 59 and 60 days: the shorter plan gets no per-month line.
  EXPECT_FALSE(plan_picker::perMonthLine(plan("a", 59, 60000), false, en));
  // 600 roubles over 60 days are 10 a day, and a month counted as 30.44 days makes 304.40.
  EXPECT_EQ(plan_picker::perMonthLine(plan("a", 60, 60000), false, en), QStringLiteral("₽304.40/month"));
  EXPECT_EQ(plan_picker::perMonthLine(plan("a", 60, 60000), true, ru), nb(QStringLiteral("304,40_₽ в месяц")));
  // Discounted month: the old price struck through; discounted year: badge and per month only.
  EXPECT_EQ(plan_picker::compareAtLine(plan("m", 30, 29900, 39900, 25), true), nb(QStringLiteral("399_₽")));
  EXPECT_EQ(plan_picker::discountBadge(plan("m", 30, 29900, 39900, 25)), QStringLiteral("-25%"));
  // The year also has an old price, but its second line is taken by the per-month price, so the
  // old one is left out.
  EXPECT_FALSE(plan_picker::compareAtLine(plan("y", 365, 199000, 358800, 45), false));
  EXPECT_TRUE(plan_picker::perMonthLine(plan("y", 365, 199000, 358800, 45), false, en));
}

// The price, the per-month price, the old price and the buy button of the picker write money
// the one way of the interface language, however the amounts differ.
TEST(PlanPickerRules, EveryAmountOfTheSheetIsWrittenAlike) {
  const AppLocalizationsEn en;
  const AppLocalizationsRu ru;
  struct Case {
    const AppLocalizations* l10n;
    MobilePaidPlan plan;
    QString price;
    QString secondLine;
    QString buy;
  };
  for (const Case& c : std::vector<Case>{
           {&en, plan("y", 365, 249900, 399900, 37), QStringLiteral("₽2,499"), QStringLiteral("₽208.41/month"),
            QStringLiteral("Subscribe for ₽2,499 per year")},
           {&en, plan("m", 30, 29900, 39900, 25), QStringLiteral("₽299"), QStringLiteral("₽399"),
            QStringLiteral("Subscribe for ₽299 per month")},
           {&ru, plan("y", 365, 249900, 399900, 37), nb(QStringLiteral("2_499_₽")), nb(QStringLiteral("208,41_₽ в месяц")),
            nb(QStringLiteral("Оформить за 2_499_₽ на год"))},
           {&ru, plan("m", 30, 29900, 39900, 25), nb(QStringLiteral("299_₽")), nb(QStringLiteral("399_₽")),
            nb(QStringLiteral("Оформить за 299_₽ на месяц"))}}) {
    // Taken from the same localization object as the texts, so that the amounts and the words of a
    // row cannot end up in different languages.
    const bool russian = c.l10n->isRussian();
    const auto& texts = kPurchaseTexts.of(*c.l10n);
    EXPECT_EQ(c.plan.currentPrice(russian), c.price);
    // One line of the card holds either text, the per-month price first. The 365-day plan gives
    // 2499 / 365 * 30.44 = 208.41; the 30-day plan has no such line and falls back to its old
    // price, 399.
    const auto second = plan_picker::perMonthLine(c.plan, russian, texts).value_or(
        plan_picker::compareAtLine(c.plan, russian).value_or(QString()));
    EXPECT_EQ(second, c.secondLine);
    EXPECT_EQ(plan_picker::buyLabel(c.plan, *c.l10n), c.buy);
  }
}

TEST(MoneyFormat, MinorUnitsInBothLanguages) {
  struct Case {
    std::int64_t minor;
    const char* currency;
    int decimals;
    QString en;
    QString ru;
  };
  // Each amount is divided by 100 before it is written, so 129900 becomes 1,299. With no decimals
  // it is rounded, not cut: 150 is 1.5 and shows as 2. Codes are accepted in lower case and with
  // blanks around them. Signs such as £ stand directly before an English amount, but letters such
  // as CHF or Br need a no-break space. The last row is the smallest 64-bit number, whose positive
  // counterpart does not fit the type, so a plain negation would overflow.
  for (const Case& c : std::vector<Case>{
           {129900, "RUB", 0, QStringLiteral("₽1,299"), nb(QStringLiteral("1_299_₽"))},
           {1250, "USD", 2, QStringLiteral("$12.50"), nb(QStringLiteral("12,50_$"))},
           {5, "eur", 2, QStringLiteral("€0.05"), nb(QStringLiteral("0,05_€"))},
           {123456789, "CHF", 2, nb(QStringLiteral("CHF_1,234,567.89")), nb(QStringLiteral("1_234_567,89_CHF"))},
           // The common symbol, not the code.
           {149000, "GBP", 0, QStringLiteral("£1,490"), nb(QStringLiteral("1_490_£"))},
           {500000, " kzt ", 0, QStringLiteral("₸5,000"), nb(QStringLiteral("5_000_₸"))},
           {9950, "UAH", 2, QStringLiteral("₴99.50"), nb(QStringLiteral("99,50_₴"))},
           {1200, "BYN", 2, nb(QStringLiteral("Br_12.00")), nb(QStringLiteral("12,00_Br"))},
           {-1999, "", 2, QStringLiteral("-₽19.99"), nb(QStringLiteral("-19,99_₽"))},
           {150, "RUB", 0, QStringLiteral("₽2"), nb(QStringLiteral("2_₽"))},
           {std::numeric_limits<std::int64_t>::min(), "RUB", 2,
            QStringLiteral("-₽92,233,720,368,547,758.08"), nb(QStringLiteral("-92_233_720_368_547_758,08_₽"))}}) {
    EXPECT_EQ(formatMinorAmount(c.minor, QString::fromLatin1(c.currency), false, c.decimals), c.en) << c.minor;
    EXPECT_EQ(formatMinorAmount(c.minor, QString::fromLatin1(c.currency), true, c.decimals), c.ru) << c.minor;
  }
}

TEST(CheckoutLogForm, KeepsNoTokenAndNoQueryValue) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // In the first row the path is cut after its first segment, and the query leaves its key names
  // without the values. The port is listed when the address names one, as with 8443.
  for (const Case& c : std::vector<Case>{
           {"https://pay.example/subscriptions/tok123/pay?status=ok&session=s3cr3t",
            R"({"valid":true,"scheme":"https","host":"pay.example","path":"/subscriptions","queryKeys":["status","session"]})"},
           {"https://pay.example:8443/tok123", R"({"valid":true,"scheme":"https","host":"pay.example","path":"/tok123","port":8443})"},
           {"https://pay.example", R"({"valid":true,"scheme":"https","host":"pay.example","path":""})"},
           {"", R"({"valid":false})"}}) {
    const QString text = QString::fromLatin1(c.url);
    // A missing address is passed as no value at all, which is logged as not valid and without
    // further fields.
    const auto url = text.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(text));
    // Compares the dumped text, so the order of the keys is part of the expectation, not just
    // their values.
    EXPECT_EQ(safeCheckoutUriContext(url).dump(), c.expected) << c.url;
  }
}

TEST(SuccessScreenRules, NextChargeOnlyForRenewalsFromASavedCard) {
  MobilePaidSubscription s;
  // The date is set in each of the cases, so the two flags alone decide: a renewal without a saved
  // card, or a card without renewal, shows no next charge.
  s.nextChargeAt = Instant::parseIso8601(u"2030-01-02T00:00:00Z");
  struct Case {
    bool autoRenew;
    bool saved;
    bool shown;
  };
  for (const Case& c : std::vector<Case>{{true, true, true}, {true, false, false}, {false, true, false}}) {
    s.autoRenew = c.autoRenew;
    s.hasSavedPaymentMethod = c.saved;
    EXPECT_EQ(SubscriptionPurchaseSuccessScreen::nextChargeToShow(s).has_value(), c.shown);
  }
  EXPECT_EQ(formatLocalDate(std::nullopt), QStringLiteral("—"));
  // Checks just the shape, two digits, two digits, four digits. The local day depends on the
  // machine's time zone: noon UTC on 2 January is already 3 January at UTC+14.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A\\d{2}\\.\\d{2}\\.\\d{4}\\z"))
                  .match(formatLocalDate(Instant::parseIso8601(u"2030-01-02T12:00:00Z")))
                  .hasMatch());
  // The button comes last.
  using P = SuccessEntrance::Part;
  // The second argument is the progress of the entrance from 0 to 1. At 0.5 the rows have not
  // begun to fade in, at 0.65 the card is complete, and the button finishes with the whole.
  EXPECT_LT(SuccessEntrance::value(P::buttonFade, 0.99), 1.0);
  EXPECT_EQ(SuccessEntrance::value(P::buttonFade, 1.0), 1.0);
  EXPECT_EQ(SuccessEntrance::value(P::cardFade, 0.65), 1.0);
  EXPECT_EQ(SuccessEntrance::value(P::rowsFade, 0.5), 0.0);
}

TEST(AccessHubTitle, FollowsQuotaSourceAndActivity) {
  const Instant now = *Instant::parseIso8601(u"2030-01-01T00:00:00Z");
  // A negative quota leaves the access without a quota object, which differs from an enabled quota
  // of 0 seconds. The end date lies a year after `now` in each row, so "expired" comes from the
  // status and not from the date.
  auto access = [](const char* status, const char* source, std::int64_t quotaSeconds) {
    MobileAccess a;
    a.status = QString::fromLatin1(status);
    a.source = QString::fromLatin1(source);
    a.endsAt = Instant::parseIso8601(u"2031-01-01T00:00:00Z");
    if (quotaSeconds >= 0) {
      MobileTrafficQuota q;
      q.enabled = true;
      q.dailyLimitSeconds = quotaSeconds;
      a.trafficQuota = q;
    }
    return a;
  };
  // A daily quota of 1800 seconds decides the title before the status is looked at.
  EXPECT_EQ(paidPlansActionTitle(access("expired", "free", 1800), false, now), QStringLiteral("Get unlimited access"));
  // An enabled quota of 0 seconds falls through.
  EXPECT_EQ(paidPlansActionTitle(access("expired", "free", 0), false, now), QStringLiteral("Subscribe"));
  EXPECT_EQ(paidPlansActionTitle(access("active", "trial", -1), true, now), QStringLiteral("Получить доступ"));
  EXPECT_EQ(paidPlansActionTitle(access("active", "purchase", -1), false, now), QStringLiteral("Renew subscription"));
  EXPECT_EQ(paidPlansActionTitle(std::nullopt, false, now), QStringLiteral("Subscribe"));
}

// Gives the sheet tests a suite name of their own on top of the shared fixture.
class PlanPickerSheetTest : public PurchaseFixture {};

// A price table in Russian: periods with their plural forms, prices with no-break spaces.
TEST_F(PlanPickerSheetTest, RussianPriceTable) {
  // Must precede localizations() below, which reads the current scope.
  useRussian();
  MobilePaidPlansData data;
  // The lengths reach the different Russian forms: 3 months, 5 months, 2 years and 5 years each
  // take another ending, while 30, 180 and 365 days have words without a number.
  data.plans = {plan("d30", 30, 29900),  plan("d90", 90, 79900),     plan("d150", 150, 129900),
                plan("d180", 180, 149900), plan("d365", 365, 199000), plan("d730", 730, 349000),
                plan("d1825", 1825, 799000)};
  // The loader stands alone, outside the navigator. The fixture's visible() and click() search the
  // navigator, so this test looks its widgets up through the loader.
  auto loader = std::make_unique<SubscriptionPlanPickerSheetLoader>(
      ui, l10n->localizations(), [data] { return readyPlans(data); },
      []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("d90"); }, std::nullopt, 780);
  loader->resize(390, 720);
  loader->show();
  // There is no sheet until the loading tasks have finished, so the cards cannot be looked up
  // before this wait.
  ASSERT_TRUE(advanceUntil([&] { return loader->sheet() != nullptr; }));
  struct Row {
    const char* id;
    QString card;
    QString buy;
  };
  for (const Row& r : std::vector<Row>{
           {"d30", nb(QStringLiteral("Месяц, 299_₽")), nb(QStringLiteral("Оформить за 299_₽ на месяц"))},
           {"d90", nb(QStringLiteral("3 месяца, 799_₽")), nb(QStringLiteral("Оформить за 799_₽ на 3 месяца"))},
           {"d150", nb(QStringLiteral("5 месяцев, 1_299_₽")), nb(QStringLiteral("Оформить за 1_299_₽ на 5 месяцев"))},
           {"d180", nb(QStringLiteral("Полгода, 1_499_₽")), nb(QStringLiteral("Оформить за 1_499_₽ на полгода"))},
           {"d365", nb(QStringLiteral("Год, 1_990_₽")), nb(QStringLiteral("Оформить за 1_990_₽ на год"))},
           {"d730", nb(QStringLiteral("2 года, 3_490_₽")), nb(QStringLiteral("Оформить за 3_490_₽ на 2 года"))},
           {"d1825", nb(QStringLiteral("5 лет, 7_990_₽")), nb(QStringLiteral("Оформить за 7_990_₽ на 5 лет"))}}) {
    auto* card = loader->findChild<PlanCard*>(QStringLiteral("plan-card-") + QString::fromLatin1(r.id));
    ASSERT_TRUE(card) << r.id;
    EXPECT_EQ(card->accessibleName(), r.card);
    // Selecting a card must rewrite the buy button, so its text is read after the click.
    card->click();
    EXPECT_EQ(loader->findChild<QPushButton*>(QStringLiteral("plan-picker-buy"))->text(), r.buy);
  }
  // The configured default was preselected before the clicks.
  auto* title = loader->findChild<QLabel*>(QStringLiteral("plan-picker-title"));
  EXPECT_EQ(title->text(), QStringLiteral("Полный доступ"));
}

TEST_F(PlanPickerSheetTest, EmptyPlanListOffersNoBuyButton) {
  auto loader = std::make_unique<SubscriptionPlanPickerSheetLoader>(
      ui, l10n->localizations(), []() -> QCoro::Task<MobilePaidPlansData> { co_return MobilePaidPlansData{}; },
      []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, std::nullopt, 780);
  loader->show();
  // An empty list counts as loaded: the sheet is built and carries a message, instead of ending as
  // a failure.
  ASSERT_TRUE(advanceUntil([&] { return loader->sheet() != nullptr; }));
  auto* empty = loader->findChild<QLabel*>(QStringLiteral("plan-picker-empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text(), kPurchaseTexts.en.noPlans);
  // The button must not exist at all; a disabled one would fail here.
  EXPECT_FALSE(loader->findChild<QPushButton*>(QStringLiteral("plan-picker-buy")));
}

}  // namespace
