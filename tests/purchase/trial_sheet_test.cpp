// The trial sheet: its lines from the access record in both languages, and how it closes.
#include "purchase_fixture.h"

#include "widgets/trial_grant_promo_sheet.h"

using namespace tovrin;
using namespace tovrin::purchasetest;

namespace {

// Builds an active trial record holding what the sheet's lines depend on. A null start or end
// leaves that instant unset, and an empty planDays leaves the plan length unknown. The quota is
// enabled even at its default of 0 minutes, which is how the cases below reach the fallback limit.
MobileAccess trial(std::optional<std::int64_t> planDays, const char* start, const char* end,
                   std::int64_t quotaMinutes = 0) {
  MobileAccess a;
  a.status = QStringLiteral("active");
  a.source = QStringLiteral("trial");
  a.durationDays = planDays;
  if (start) a.startsAt = Instant::parseIso8601(QString::fromLatin1(start));
  if (end) a.endsAt = Instant::parseIso8601(QString::fromLatin1(end));
  MobileTrafficQuota q;
  q.enabled = true;
  q.dailyLimitMinutes = quotaMinutes;
  a.trafficQuota = q;
  return a;
}

class TrialSheetTest : public PurchaseFixture {
 public:
  // The texts of the sheet's named lines; empty for a line it does not show.
  std::map<std::string, QString> render(const MobileAccess& access, std::int64_t fallback) {
    // The sheet has no parent and is never shown, so its texts must be in place once the
    // constructor returns. They are copied out before the sheet is destroyed.
    TrialGrantPromoSheet sheet(l10n->localizations(), access, fallback);
    std::map<std::string, QString> out;
    for (const char* name : {"trial-grant-headline", "trial-grant-days", "trial-grant-limit"}) {
      auto* label = sheet.findChild<QLabel*>(QString::fromLatin1(name));
      out[name] = label ? label->text() : QString();
    }
    return out;
  }
};

TEST_F(TrialSheetTest, LinesFromTheAccessRecord) {
  struct Case {
    MobileAccess access;
    std::int64_t fallback;
    QString days;
    QString limit;
  };
  const char* d1 = "2030-01-01T10:00:00Z";
  // With a plan of 7 and ten days between the dates, 10 - 7 = 3 days become the bonus; with five
  // days there is none. The record's own minutes win over the fallback: 45 against 30 gives 45, 0
  // against 30 gives 30, and 0 against 0 gives no limit line.
  for (const Case& c : std::vector<Case>{
           {trial(7, d1, "2030-01-11T10:00:00Z"), 0, QStringLiteral("Trial period: 7 days. Invite bonus: +3 days."), {}},
           {trial(7, d1, "2030-01-06T10:00:00Z"), 30, QStringLiteral("Trial period: 7 days."),
            QStringLiteral("After that — just 30 minutes of VPN per day.")},
           // Three days and a minute round up to four; without a plan length all of it is trial.
           {trial(std::nullopt, d1, "2030-01-04T10:01:00Z"), 0, QStringLiteral("Trial period: 4 days."), {}},
           {trial(std::nullopt, nullptr, nullptr, 45), 30, {}, QStringLiteral("After that — just 45 minutes of VPN per day.")},
           {trial(1, d1, "2030-01-02T10:00:00Z", 1), 0, QStringLiteral("Trial period: 1 day."),
            QStringLiteral("After that — just 1 minute of VPN per day.")}}) {
    const auto lines = render(c.access, c.fallback);
    EXPECT_EQ(lines.at("trial-grant-days"), c.days);
    EXPECT_EQ(lines.at("trial-grant-limit"), c.limit);
  }
  // Without an end date the headline still appears, with a dash in place of the date.
  EXPECT_EQ(render(trial(std::nullopt, nullptr, nullptr), 0).at("trial-grant-headline"),
            QStringLiteral("Unlimited VPN is available until -."));
}

TEST_F(TrialSheetTest, RussianPluralForms) {
  // Must come before render(), which asks l10n for the localizations on each call.
  useRussian();
  const char* d1 = "2030-01-01T10:00:00Z";
  struct Case {
    std::int64_t days;
    std::int64_t minutes;
    QString daysLine;
    QString limitLine;
  };
  // 21 takes the singular form, 2 and 3 the few form, 5 and 30 the many form. The dates span one
  // day, less than each plan length, so no bonus text follows.
  for (const Case& c : std::vector<Case>{
           {21, 21, QStringLiteral("Пробный период: 21 день."), QStringLiteral("Потом только 21 минута в день.")},
           {3, 2, QStringLiteral("Пробный период: 3 дня."), QStringLiteral("Потом только 2 минуты в день.")},
           {5, 30, QStringLiteral("Пробный период: 5 дней."), QStringLiteral("Потом только 30 минут в день.")}}) {
    const auto lines = render(trial(c.days, d1, "2030-01-02T10:00:00Z", c.minutes), 0);
    EXPECT_EQ(lines.at("trial-grant-days"), c.daysLine);
    EXPECT_EQ(lines.at("trial-grant-limit"), c.limitLine);
  }
  // The match stops after the day, which leaves the month's wording open. Noon UTC falls on the
  // 15th in zones from UTC-12 to just below UTC+12.
  EXPECT_TRUE(render(trial(3, d1, "2030-03-15T12:00:00Z"), 0).at("trial-grant-headline").startsWith(
      QStringLiteral("Безлимитный VPN до 15 ")));
}

TEST_F(TrialSheetTest, ClosesWithTheUsersChoice) {
  struct Case {
    const char* button;
    std::optional<TrialGrantPromoAction> expected;
  };
  for (const Case& c : std::vector<Case>{{"trial-grant-get-unlimited", TrialGrantPromoAction::getUnlimited},
                                         {"trial-grant-close", TrialGrantPromoAction::dismiss}}) {
    // The result starts empty and the task can also return an empty one, so the separate flag is
    // what tells that the sheet has closed.
    auto result = std::make_shared<std::optional<TrialGrantPromoAction>>();
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing because captures live in the closure object, while parameters
    // are copied into the coroutine frame. The shared pointers therefore stay valid if a failed
    // ASSERT leaves the test while the task still waits.
    auto wait = [](QCoro::Task<std::optional<TrialGrantPromoAction>> task,
                   std::shared_ptr<std::optional<TrialGrantPromoAction>> out,
                   std::shared_ptr<bool> flag) -> QCoro::Task<void> {
      *out = co_await std::move(task);
      *flag = true;
    };
    spawnGuarded(wait(nav->showCustomBottomSheet<TrialGrantPromoAction>(
                          new TrialGrantPromoSheet(l10n->localizations(), trial(7, nullptr, nullptr), 0)),
                      result, done));
    ASSERT_TRUE(click(QString::fromLatin1(c.button)));
    ASSERT_TRUE(advanceUntil([&] { return *done; }));
    EXPECT_EQ(*result, c.expected) << c.button;
    // The next pass opens a sheet with the same object names, so the old one has to be gone before
    // a button is looked up.
    ASSERT_TRUE(waitGone(QStringLiteral("trial-grant-promo-sheet")));
  }
}

}  // namespace
