// The purchase roads end to end: plan picker, checkout page, browser hand-off, and the return
// by link or by coming back to the window, against the fake backend as payment provider.
#include "purchase_fixture.h"

#include "widgets/link_copy_panel.h"

#include <QClipboard>
#include <QGuiApplication>

#include <QPushButton>

using namespace tovrin;
using namespace tovrin::purchasetest;

namespace {

// Finishes without suspending, so the count is raised as soon as a hook is called. It writes
// through the pointer, so the counter has to outlive the flow that may call it.
QCoro::Task<void> count(int* counter) {
  ++*counter;
  co_return;
}

// Plays the profile page for a flow: questions are answered from plain fields, and requests are
// applied at once and recorded. Tests set the fields beforehand and read them back afterwards. The
// host is handed to the flow by reference, so declare it before the flow.
class FakeProfileHost final : public ProfilePurchaseHost {
 public:
  bool mounted = true;
  bool hide = false;
  std::optional<MobilePaidSubscription> last;
  std::optional<MobileAccess> current;
  std::vector<std::pair<QString, AppSnackKind>> snacks;
  int reactivatedUpdates = 0;
  int loads = 0;

  bool isMounted() const override { return mounted; }
  bool hideSubscriptionFeatures() const override { return hide; }
  std::optional<MobilePaidSubscription> lastSubscription() const override { return last; }
  std::optional<MobileAccess> access() const override { return current; }
  void setAccess(const MobileAccess& a) override { current = a; }
  // Leaves the same state as applyVerifiedAccess(), the new access and no last subscription. The
  // counter is what tells a test that the reactivation path was taken.
  void applyReactivatedAccess(const MobileAccess& a) override {
    current = a;
    last.reset();
    ++reactivatedUpdates;
  }
  void applyVerifiedAccess(const MobileAccess& a) override {
    current = a;
    last.reset();
  }
  // Kept in a list and not put on screen, so profile tests read `snacks` where home tests use
  // snackText().
  void showSnackBar(const QString& text, AppSnackKind kind) override { snacks.emplace_back(text, kind); }
  QCoro::Task<void> loadData() override {
    ++loads;
    co_return;
  }
};

class PurchaseRoadsTest : public PurchaseFixture {
 public:
  // The hooks hold a reference to this object, so it must not be moved and must outlive the flow's
  // work. The flow sits behind a pointer so that a test can destroy it in the middle of a road and
  // still read the counters.
  struct HomeRun {
    std::unique_ptr<HomePaidPlansFlowImpl> flow;
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    int accessUpdates = 0;
    int activeAccess = 0;
  };

  // The home road with counting hooks, up to its plan picker.
  void openHomeRoad(HomeRun& run) {
    HomePurchaseHooks hooks{.onAccessUpdated = [&run](MobileAccess) { return count(&run.accessUpdates); },
                            .isMounted = [] { return true; },
                            .onActiveAccess = [&run](MobileAccess) { return count(&run.activeAccess); }};
    run.flow = std::make_unique<HomePaidPlansFlowImpl>(deps(), std::move(hooks));
    // Returns while the road is still running; `done` turns true when show() has ended. Follow it
    // with a wait, as the picker is not there yet.
    spawnGuarded(runRoad(run.flow->show(), run.done));
  }

  // The home road up to the browser hand-off of checkout `token`.
  void startHomeRoad(HomeRun& run, const std::string& token, const std::string& url) {
    // Queued before the road opens, so that the answer is ready when the buy button sends the
    // request.
    fake.enqueue("POST", kCheckout, checkoutAnswer(token, url));
    openHomeRoad(run);
    // A failed ASSERT leaves this helper but not the calling test, which then goes on to its own
    // checks.
    ASSERT_TRUE(waitVisible(QStringLiteral("plan-card-year")));
    // The larger discount is preselected.
    ASSERT_TRUE(click(QStringLiteral("plan-picker-buy")));
  }

  // The provider answers "pending" twice, then "paid".
  void providerPaysAfterTwoPolls(const std::string& token) {
    // Queued answers are used up before the standing one, so a check that runs to its end makes
    // exactly three polls: pending, pending, paid. The history uses the payment id that
    // checkoutAnswer() derives from the token.
    fake.enqueue("GET", statusPath(token), statusAnswer("pending"));
    fake.enqueue("GET", statusPath(token), statusAnswer("pending"));
    fake.on("GET", statusPath(token), statusAnswer("paid"));
    fake.on("GET", kHistory, paidHistory("pay-" + token));
  }

  void closeSuccessScreen() {
    // Waits for the page to vanish as well, since a closing route can still be found by name for a
    // while.
    ASSERT_TRUE(click(QStringLiteral("subscription-success-back")));
    ASSERT_TRUE(waitGone(QStringLiteral("subscription-success-screen")));
  }
};

TEST_F(PurchaseRoadsTest, HomeRoadConfirmedByReturnLinkShowsOneSuccessScreen) {
  HomeRun run;
  startHomeRoad(run, "tok1", "https://pay.example/subscriptions/tok1/pay?status=new&session=s3cr3t");
  // The road ends once the browser has been opened, not with the payment. What follows is started
  // by the return link or by coming back to the window.
  ASSERT_TRUE(advanceUntil([&] { return *run.done; }));
  ASSERT_EQ(launcher.launched.size(), 1);
  EXPECT_EQ(snackText(), kPurchaseTexts.en.bankOpened);
  // Opening the browser alone starts no polling; the status is asked for after a return.
  EXPECT_EQ(sent(statusPath("tok1")).size(), 0u);

  providerPaysAfterTwoPolls("tok1");
  deepLinks.emitToken(QStringLiteral("tok1"));
  ASSERT_TRUE(waitVisible(QStringLiteral("checkout-verifying-dialog")));
  auto* screen = waitVisible<SubscriptionPurchaseSuccessScreen>(QStringLiteral("subscription-success-screen"));
  ASSERT_TRUE(screen);
  // Two pending answers and the paid one. A fourth request would mean that polling went on after
  // the payment or that a second check had run.
  EXPECT_EQ(sent(statusPath("tok1")).size(), 3u);
  // The access hooks and the server sync each run once for a payment, however many polls it took.
  EXPECT_EQ(run.accessUpdates, 1);
  EXPECT_EQ(run.activeAccess, 1);
  EXPECT_EQ(servers.syncs, 1);
  EXPECT_TRUE(waitGone(QStringLiteral("checkout-verifying-dialog")));
  auto* nextCharge = visible<QLabel>(QStringLiteral("subscription-success-next-charge-value"));
  ASSERT_TRUE(nextCharge);
  // The page has to show the next charge, not the period's end a day later. Formatting the
  // expectation with the same function keeps the check independent of the time zone.
  EXPECT_EQ(nextCharge->text(), formatLocalDate(Instant::parseIso8601(u"2098-12-31T00:00:00Z")));

  // The same link again and a return to the window: nothing more.
  deepLinks.emitToken(QStringLiteral("tok1"));
  // Leaving and coming back is the other trigger for a check. After the success it must find
  // nothing left to confirm, and the poll count below stays at three.
  run.flow->onApplicationStateChanged(Qt::ApplicationInactive);
  run.flow->onApplicationStateChanged(Qt::ApplicationActive);
  closeSuccessScreen();
  settle();
  EXPECT_EQ(successScreens(), 1);
  EXPECT_EQ(sent(statusPath("tok1")).size(), 3u);
  // The completed mark outlives the closed page, which is what makes a repeated link harmless.
  EXPECT_TRUE(guard.isCompleted(QStringLiteral("tok1")));
}

TEST_F(PurchaseRoadsTest, HomeRoadConfirmedByReturnToTheWindowThenALateLinkIsIgnored) {
  HomeRun run;
  startHomeRoad(run, "tok2", "https://pay.example/p");
  ASSERT_TRUE(advanceUntil([&] { return *run.done; }));
  providerPaysAfterTwoPolls("tok2");
  // Set by the browser hand-off; without it a return to the window would have no checkout to ask
  // about.
  EXPECT_TRUE(run.flow->returns().awaitingBankReturn());

  // Focus comes back without the window having been left first: not a return.
  run.flow->onApplicationStateChanged(Qt::ApplicationActive);
  settle();
  EXPECT_EQ(sent(statusPath("tok2")).size(), 0u);

  // Now the window is left first, so becoming active counts as a return and starts the check.
  run.flow->onApplicationStateChanged(Qt::ApplicationInactive);
  run.flow->onApplicationStateChanged(Qt::ApplicationActive);
  // The link arrives while the check runs: one check, one success screen.
  deepLinks.emitToken(QStringLiteral("tok2"));
  ASSERT_TRUE(waitVisible(QStringLiteral("subscription-success-screen")));
  EXPECT_EQ(successScreens(), 1);
  // Both triggers fire before an event is processed, so they truly overlap. A second check beside
  // the first would push the number of polls past three.
  EXPECT_EQ(sent(statusPath("tok2")).size(), 3u);
  closeSuccessScreen();
  deepLinks.emitToken(QStringLiteral("tok2"));
  settle();
  EXPECT_EQ(successScreens(), 1);
  // The late link is consumed although it does nothing. Left pending, it would be picked up by the
  // next flow that starts.
  EXPECT_FALSE(deepLinks.pending());
}

TEST_F(PurchaseRoadsTest, ProviderThatNeverConfirmsEndsInTheProcessingNotice) {
  HomeRun run;
  startHomeRoad(run, "tok3", "https://pay.example/p");
  ASSERT_TRUE(advanceUntil([&] { return *run.done; }));
  // A standing answer, so each poll hears the same and no success can come, however long the check
  // goes on.
  fake.on("GET", statusPath("tok3"), statusAnswer("canceled"));
  deepLinks.emitToken(QStringLiteral("tok3"));
  // The check waits in virtual time, so the notice may take long on the clock but little in
  // reality. It must appear within the 200 s limit of advanceUntil().
  ASSERT_TRUE(advanceUntil([&] { return snackText() == kPurchaseTexts.en.processing; }));
  EXPECT_EQ(successScreens(), 0);
  // The token is free again for a later return.
  EXPECT_FALSE(guard.isKnown(QStringLiteral("tok3")));
}

TEST_F(PurchaseRoadsTest, CheckoutAddressThatIsNotHttpsIsNeverOpened) {
  HomeRun run;
  // The backend's answer is well formed and differs from the other tests in its scheme, http, so
  // the refusal must come from the client.
  startHomeRoad(run, "tok4", "http://pay.example/subscriptions/tok4");
  auto* page = waitVisible(QStringLiteral("subscription-checkout-screen"));
  ASSERT_TRUE(page);
  // Said once, on the page; an address this client refuses to open is not offered to copy either.
  auto* panel = waitVisible<LinkCopyPanel>(QStringLiteral("subscription-checkout-link"));
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->messageLabel()->text(), kPurchaseTexts.en.checkoutFailed);
  // The same panel has a copy button when the browser merely fails to open; here its absence is
  // the point.
  EXPECT_EQ(visible(QStringLiteral("link-copy-button")), nullptr);
  EXPECT_TRUE(launcher.requests.isEmpty());
  EXPECT_TRUE(visible(QStringLiteral("subscription-checkout-screen")));
  // The page already carries the message, so a snack bar would say it twice.
  EXPECT_EQ(snackText(), QString());
  // Back: no result, so the road ends without a word.
  ASSERT_TRUE(click(QStringLiteral("subscription-checkout-back")));
  // The road waits for its page to close, so it ends here and not when the address was refused.
  ASSERT_TRUE(advanceUntil([&] { return *run.done; }));
  EXPECT_NE(snackText(), kPurchaseTexts.en.bankOpened);
  // Nothing was handed to a browser, so a later return to the window must not start a check.
  EXPECT_FALSE(run.flow->returns().awaitingBankReturn());
}

TEST_F(PurchaseRoadsTest, BrowserThatCannotBeOpenedIsSaidSoAndTheLinkCanBeCopied) {
  // Has to be set before the road starts, because the page launches the browser by itself.
  launcher.result = false;
  HomeRun run;
  const QString address = QStringLiteral("https://pay.example/subscriptions/tok5/pay");
  startHomeRoad(run, "tok5", address.toStdString());
  auto* page = waitVisible<SubscriptionCheckoutWebViewScreen>(QStringLiteral("subscription-checkout-screen"));
  ASSERT_TRUE(page);
  // The page is visible before the launch has been answered, so wait for the outcome before
  // looking at its contents.
  ASSERT_TRUE(advanceUntil([&] { return page->launchFailed(); }));
  // Nothing claims the browser opened; the page offers the address instead, and only that: no
  // failure is announced beside it.
  EXPECT_EQ(visible(QStringLiteral("subscription-checkout-body")), nullptr);
  auto* panel = visible<LinkCopyPanel>(QStringLiteral("subscription-checkout-link"));
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->messageLabel()->text(), LinkCopyPanel::browserFailedText(false));
  // Gives a late snack bar two virtual seconds to show up before its absence is checked.
  settle();
  EXPECT_EQ(snackText(), QString());
  ASSERT_TRUE(click(QStringLiteral("link-copy-button")));
  // The copied address is the whole one, path included, since the user has to be able to pay with
  // it.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
  // The title is shown whole, not cut to its first letters.
  auto* title = visible<QAbstractButton>(QStringLiteral("subscription-checkout-title"));
  ASSERT_TRUE(title);
  const QLabel* label = title->findChild<QLabel*>();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), kPurchaseTexts.en.checkoutTitle);
  // Compares the label's width with the width its text needs in the label's own font; a smaller
  // width would cut the title.
  EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
  ASSERT_TRUE(click(QStringLiteral("subscription-checkout-back")));
  ASSERT_TRUE(advanceUntil([&] { return *run.done; }));
  EXPECT_NE(snackText(), kPurchaseTexts.en.bankOpened);
}

TEST_F(PurchaseRoadsTest, BackendRefusalOnTheHomeRoadIsShownInWords) {
  // One refusal for the next creation. The code in it has to reach the user as a sentence, not as
  // the code itself or a general failure.
  fake.enqueue("POST", kCheckout, tovrin::sessiontest::errorAnswer(409, "ACTIVE_SUBSCRIPTION_EXISTS"));
  auto done = std::make_shared<bool>(false);
  // The counting hooks are left out, since no access can follow from a refused checkout.
  HomePaidPlansFlowImpl flow(deps(), HomePurchaseHooks{.isMounted = [] { return true; }});
  spawnGuarded(runRoad(flow.show(), done));
  ASSERT_TRUE(click(QStringLiteral("plan-picker-buy")));
  ASSERT_TRUE(advanceUntil([&] { return *done; }));
  EXPECT_EQ(snackText(), QStringLiteral("You already have an active subscription."));
  EXPECT_TRUE(launcher.requests.isEmpty());
}

TEST_F(PurchaseRoadsTest, ReactivationWithASavedCardGoesStraightToTheConfirmation) {
  FakeProfileHost host;
  MobilePaidSubscription last;
  last.id = QStringLiteral("sub-0");
  last.planId = QStringLiteral("year");
  last.planName = QStringLiteral("Yearly");
  host.last = last;
  // The method "saved" comes with a token but no address: the card on file is charged, and just
  // the confirmation remains to be polled.
  fake.on("POST", "/api/v1/me/subscriptions/sub-0/reactivate",
          FakeBackend::Answer::json(R"({"data":{"method":"saved","payment_id":"pay-r1","checkout_token":"r1"}})"));
  providerPaysAfterTwoPolls("r1");
  fake.on("GET", kHistory, paidHistory("pay-r1"));

  ProfilePurchaseFlowsImpl flows(deps(), host);
  auto done = std::make_shared<bool>(false);
  // The renewal road still shows the picker, under its own title, and sends its request after the
  // buy button.
  spawnGuarded(runRoad(flows.showRenewalCheckoutFlow(), done));
  auto* title = waitVisible<QLabel>(QStringLiteral("plan-picker-title"));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), kPurchaseTexts.en.renewTitle);
  ASSERT_TRUE(click(QStringLiteral("plan-picker-buy")));
  ASSERT_TRUE(waitVisible(QStringLiteral("subscription-success-screen")));
  // No checkout was created and no browser asked for, so the success page rests on the
  // reactivation alone.
  EXPECT_TRUE(sent(kCheckout).empty());
  EXPECT_TRUE(launcher.requests.isEmpty());
  EXPECT_EQ(host.reactivatedUpdates, 1);
  // Cleared by applyReactivatedAccess(); a profile that kept the old subscription would offer to
  // reactivate it again.
  EXPECT_FALSE(host.last);
  closeSuccessScreen();
  ASSERT_TRUE(advanceUntil([&] { return *done; }));
}

// The checkout's memo is for the report after a later start: a full disk still opens the page.
TEST_F(PurchaseRoadsTest, CheckoutOnAFullDiskStillOpensThePaymentPage) {
  // Set before the road starts, so writes fail from its first step on. The checkout must be
  // created and opened all the same.
  textPrefs.failWrites = true;
  HomeRun run;
  startHomeRoad(run, "tok9", "https://pay.example/p");
  ASSERT_TRUE(advanceUntil([&] { return *run.done; }));
  EXPECT_EQ(launcher.launched.size(), 1);
  EXPECT_EQ(snackText(), kPurchaseTexts.en.bankOpened);
}

// Once the card is charged, no failure after it reads as a failed purchase: a memo the full disk
// cannot keep is skipped, and a step of the success handling that breaks ends on the
// payment-received notice.
TEST_F(PurchaseRoadsTest, ChargedSavedCardIsNeverReportedAsFailed) {
  fake.on("POST", "/api/v1/me/subscriptions/sub-0/reactivate",
          FakeBackend::Answer::json(R"({"data":{"method":"saved","payment_id":"pay-r3","checkout_token":"r3"}})"));
  fake.on("GET", statusPath("r3"), statusAnswer("paid"));
  fake.on("GET", kHistory, paidHistory("pay-r3"));
  MobilePaidSubscription last;
  last.id = QStringLiteral("sub-0");
  last.planId = QStringLiteral("year");

  struct Case {
    const char* fault;
    bool diskFull;
    bool serverListFails;
    bool successPage;
  };
  // The two faults strike at different points. A full disk costs a memo, and the success page
  // still comes; a failing server list breaks the success handling, and the notice takes the
  // page's place.
  for (const Case& c : {Case{"disk full", true, false, true}, Case{"server list breaks", false, true, false}}) {
    SCOPED_TRACE(c.fault);
    textPrefs.failWrites = c.diskFull;
    serverListFails = c.serverListFails;
    // The counter runs through both passes, so each compares with its own start.
    const int pagesBefore = successScreens();
    FakeProfileHost host;
    host.last = last;
    ProfilePurchaseFlowsImpl flows(deps(), host);
    auto done = std::make_shared<bool>(false);
    // Calls the reactivation directly with the plan to renew, so no picker appears in this test.
    spawnGuarded(runRoad(flows.executeReactivation(last), done));
    if (c.successPage) {
      ASSERT_TRUE(waitVisible(QStringLiteral("subscription-success-screen")));
      closeSuccessScreen();
    }
    ASSERT_TRUE(advanceUntil([&] { return *done; }));
    EXPECT_EQ(successScreens() - pagesBefore, c.successPage ? 1 : 0);
    // Holds in both passes: the new access is applied even when refreshing the server list fails.
    EXPECT_EQ(host.reactivatedUpdates, 1);
    // Checks the kind rather than the text, so that a failure in other words would be caught too.
    for (const auto& [text, kind] : host.snacks) {
      EXPECT_NE(kind, AppSnackKind::error) << text.toStdString();
    }
    if (!c.successPage) {
      ASSERT_EQ(host.snacks.size(), 1u);
      EXPECT_EQ(host.snacks[0].first, kPurchaseTexts.en.paymentReceived);
    }
    // Prepares the next pass with a fresh token, because the guard treats a completed one as
    // finished and ignores it. The payment id stays pay-r3, so the history set above still
    // matches.
    guard.markCompleted(QStringLiteral("r3"));
    fake.on("POST", "/api/v1/me/subscriptions/sub-0/reactivate",
            FakeBackend::Answer::json(R"({"data":{"method":"saved","payment_id":"pay-r3","checkout_token":"r3b"}})"));
    fake.on("GET", statusPath("r3b"), statusAnswer("paid"));
  }
}

// The return by link after a paid checkout ends on words, never silently.
TEST_F(PurchaseRoadsTest, ReturnLinkWhoseSuccessHandlingBreaksSaysThePaymentWasReceived) {
  HomeRun run;
  startHomeRoad(run, "tok7", "https://pay.example/p");
  ASSERT_TRUE(advanceUntil([&] { return *run.done; }));
  providerPaysAfterTwoPolls("tok7");
  // Set after the road has ended and its flow was built; the refresh reads the flag when it is
  // called, so it breaks during the return.
  serverListFails = true;
  deepLinks.emitToken(QStringLiteral("tok7"));
  ASSERT_TRUE(advanceUntil([&] { return snackText() == kPurchaseTexts.en.paymentReceived; }));
  // The access hook had already run when the refresh failed, so the user has the access although
  // no success page opens.
  EXPECT_EQ(run.accessUpdates, 1);
  EXPECT_EQ(successScreens(), 0);
}

// Home's road and the profile's each take back only the checkouts they sent to the browser: the
// profile that bought shows the new access and waits no longer. A token of neither stays for
// the profile the link opens.
TEST_F(PurchaseRoadsTest, ReturnLinkGoesToTheRoadThatOpenedItsCheckout) {
  HomeRun home;
  // Leaves home waiting for tok8 throughout the test, which makes it a candidate that could
  // wrongly take the profile's link.
  startHomeRoad(home, "tok8", "https://pay.example/p");
  ASSERT_TRUE(advanceUntil([&] { return *home.done; }));

  FakeProfileHost host;
  ProfilePurchaseFlowsImpl flows(deps(), host);
  fake.enqueue("POST", kCheckout, checkoutAnswer("tok9", "https://pay.example/p"));
  auto done = std::make_shared<bool>(false);
  spawnGuarded(runRoad(flows.showPaidPlansFlow(std::nullopt), done));
  ASSERT_TRUE(click(QStringLiteral("plan-picker-buy")));
  ASSERT_TRUE(advanceUntil([&] { return *done; }));
  ASSERT_TRUE(flows.awaitingBankReturn());

  providerPaysAfterTwoPolls("tok9");
  deepLinks.emitToken(QStringLiteral("tok9"));
  ASSERT_TRUE(waitVisible(QStringLiteral("subscription-success-screen")));
  // The access comes from the backend's answer with source "purchase" and reaches the host through
  // the flow.
  EXPECT_TRUE(host.current && host.current->isPaidSource());
  EXPECT_FALSE(flows.awaitingBankReturn());
  // Home saw the same link go by and must not have acted on it, as tok9 is not its checkout.
  EXPECT_EQ(home.accessUpdates, 0);
  closeSuccessScreen();

  deepLinks.emitToken(QStringLiteral("tok-elsewhere"));
  settle();
  // Neither flow knows this token, so it stays stored and no request is sent for it.
  EXPECT_EQ(deepLinks.pending(), QStringLiteral("tok-elsewhere"));
  EXPECT_EQ(sent(statusPath("tok-elsewhere")).size(), 0u);
  // A flow that starts later picks up the stored token in start(), consumes it and claims it in
  // the guard while the check runs.
  ProfilePurchaseFlowsImpl opened(deps(), host);
  opened.start();
  EXPECT_FALSE(deepLinks.pending());
  EXPECT_TRUE(guard.isKnown(QStringLiteral("tok-elsewhere")));
  // No status answer is set for this token. The check gives up after a single request and frees
  // the token again.
  ASSERT_TRUE(advanceUntil([&] { return !guard.isKnown(QStringLiteral("tok-elsewhere")); }));
  EXPECT_EQ(sent(statusPath("tok-elsewhere")).size(), 1u);
}

TEST_F(PurchaseRoadsTest, ReactivationWithoutCardOrAddressFailsAndOtherPlansBuyAfresh) {
  FakeProfileHost host;
  MobilePaidSubscription last;
  last.id = QStringLiteral("sub-0");
  last.planId = QStringLiteral("year");
  host.last = last;
  // The reply names a checkout but carries neither a token nor an address, so there is nothing to
  // open and nothing to poll.
  fake.on("POST", "/api/v1/me/subscriptions/sub-0/reactivate",
          FakeBackend::Answer::json(R"({"data":{"method":"checkout","payment_id":"pay-r2"}})"));
  ProfilePurchaseFlowsImpl flows(deps(), host);

  auto done = std::make_shared<bool>(false);
  spawnGuarded(runRoad(flows.showPaidPlansFlow(std::nullopt), done));
  // The preselected year equals the last subscription's plan, so buying it goes through the
  // reactivation. The empty list of checkout requests below confirms that.
  ASSERT_TRUE(click(QStringLiteral("plan-picker-buy")));
  ASSERT_TRUE(advanceUntil([&] { return *done; }));
  ASSERT_EQ(host.snacks.size(), 1u);
  EXPECT_EQ(host.snacks[0].first, kPurchaseTexts.en.checkoutFailed);
  EXPECT_EQ(host.snacks[0].second, AppSnackKind::error);
  EXPECT_TRUE(sent(kCheckout).empty());
  EXPECT_TRUE(launcher.requests.isEmpty());

  // The other plan is a new checkout; the profile remembers the token for the return.
  ASSERT_TRUE(waitGone(QStringLiteral("plan-picker-sheet")));
  // Waiting for the old sheet to go comes first, as the clicks below find buttons by name and
  // could hit the closing one.
  fake.enqueue("POST", kCheckout, checkoutAnswer("tok5", "https://pay.example/p"));
  *done = false;
  spawnGuarded(runRoad(flows.showPaidPlansFlow(std::nullopt), done));
  // The month differs from the last plan, so this purchase takes the ordinary checkout road.
  ASSERT_TRUE(click(QStringLiteral("plan-card-month")));
  ASSERT_TRUE(click(QStringLiteral("plan-picker-buy")));
  ASSERT_TRUE(advanceUntil([&] { return *done; }));
  EXPECT_EQ(sent(kCheckout).size(), 1u);
  EXPECT_TRUE(flows.awaitingBankReturn());
  // A return to the window brings no token with it, so the flow has to remember which checkout it
  // sent out.
  EXPECT_EQ(flows.pendingCheckoutToken(), QStringLiteral("tok5"));
}

TEST_F(PurchaseRoadsTest, StubGatewayOnTheProfileOpensNoPage) {
  FakeProfileHost host;
  // The answer holds a usable https address, so the provider name "stub" alone must keep the page
  // from opening.
  fake.enqueue("POST", kCheckout, checkoutAnswer("tok6", "https://pay.example/p", "stub"));
  ProfilePurchaseFlowsImpl flows(deps(), host);
  auto done = std::make_shared<bool>(false);
  spawnGuarded(runRoad(flows.showPaidPlansFlow(std::nullopt), done));
  ASSERT_TRUE(click(QStringLiteral("plan-picker-buy")));
  ASSERT_TRUE(advanceUntil([&] { return *done; }));
  ASSERT_EQ(host.snacks.size(), 1u);
  EXPECT_EQ(host.snacks[0].first, kPurchaseTexts.en.stubProvider);
  EXPECT_TRUE(launcher.requests.isEmpty());
  EXPECT_FALSE(flows.awaitingBankReturn());
}

// A second checkout started while the first one's session is being created: the first ends at
// that wait, so only the newer checkout opens its page and is awaited back from the bank.
TEST_F(PurchaseRoadsTest, CheckoutStartedWhileTheLastOneIsCreatedSupersedesIt) {
  FakeProfileHost host;
  FakeBackend::Answer older = checkoutAnswer("older", "https://pay.example/older");
  // The backend receives the request but keeps the answer back until releaseHeld(), so the first
  // road is stuck at the creation.
  older.fault = FakeBackend::Fault::holdUntilReleased;
  fake.enqueue("POST", kCheckout, older);
  fake.enqueue("POST", kCheckout, checkoutAnswer("newer", "https://pay.example/newer"));
  ProfilePurchaseFlowsImpl flows(deps(), host);

  auto first = std::make_shared<bool>(false);
  spawnGuarded(runRoad(flows.showPaidPlansFlow(std::nullopt), first));
  ASSERT_TRUE(click(QStringLiteral("plan-picker-buy")));
  // The first request must have arrived before the second is sent. Answers are handed out in
  // order, and the held one is meant for the first.
  ASSERT_TRUE(advanceUntil([&] { return sent(kCheckout).size() == 1u; }));
  // Otherwise the next click could press the buy button of the sheet that is closing.
  ASSERT_TRUE(waitGone(QStringLiteral("plan-picker-sheet")));

  auto second = std::make_shared<bool>(false);
  spawnGuarded(runRoad(flows.showPaidPlansFlow(std::nullopt), second));
  ASSERT_TRUE(click(QStringLiteral("plan-picker-buy")));
  ASSERT_TRUE(advanceUntil([&] { return *second; }));
  // Released after the newer road has finished, so the older answer arrives at the worst moment,
  // when it could overwrite the token or open its own page.
  fake.releaseHeld();
  settle();

  // runRoad() sets the flag after the road returns, and the superseded road does not return; it is
  // dropped at its wait.
  EXPECT_FALSE(*first);
  EXPECT_EQ(launcher.launched, QList<QUrl>{QUrl(QStringLiteral("https://pay.example/newer"))});
  EXPECT_EQ(visible(QStringLiteral("subscription-checkout-screen")), nullptr);
  EXPECT_EQ(flows.pendingCheckoutToken(), QStringLiteral("newer"));
  for (const auto& [text, kind] : host.snacks) EXPECT_NE(kind, AppSnackKind::error) << text.toStdString();
}

TEST_F(PurchaseRoadsTest, PickerFailureOffersARetryAndClosingEndsWithoutABackendCall) {
  // A single failure in front of the standing plans answer: the first load fails and the retry
  // succeeds.
  fake.enqueue("GET", kPlans, tovrin::sessiontest::errorAnswer(500, "INTERNAL"));
  HomePaidPlansFlowImpl flow(deps(), HomePurchaseHooks{.isMounted = [] { return true; }});
  auto done = std::make_shared<bool>(false);
  spawnGuarded(runRoad(flow.show(), done));
  ASSERT_TRUE(waitVisible(QStringLiteral("plan-picker-failed")));
  ASSERT_TRUE(click(QStringLiteral("plan-picker-retry")));
  ASSERT_TRUE(waitVisible(QStringLiteral("plan-card-month")));
  ASSERT_TRUE(click(QStringLiteral("plan-picker-close")));
  // Closing the picker is an ordinary end of the road, not an error, and nothing has been ordered.
  ASSERT_TRUE(advanceUntil([&] { return *done; }));
  EXPECT_TRUE(sent(kCheckout).empty());
}

}  // namespace

// The home road destroyed while a request is on the wire: what lands afterwards opens no page and
// says nothing, and a return check it had started gives its token back for a later return.
TEST_F(PurchaseRoadsTest, RoadDestroyedWhileARequestIsOnTheWireLeavesNothingBehind) {
  struct Case {
    const char* name;
    bool duringReturnCheck;  // false: while the checkout is created
  };
  for (const Case& c : {Case{"checkout creation", false}, Case{"return check", true}}) {
    SCOPED_TRACE(c.name);
    // Each pass has its own token, so the guard's memory and the counted status requests of one
    // cannot colour the other.
    const std::string token = c.duringReturnCheck ? "gone-check" : "gone-create";
    FakeBackend::Answer checkout = checkoutAnswer(token, "https://pay.example/p");
    FakeBackend::Answer status = statusAnswer("paid");
    (c.duringReturnCheck ? status : checkout).fault = FakeBackend::Fault::holdUntilReleased;
    fake.enqueue("POST", kCheckout, checkout);
    fake.on("GET", kHistory, paidHistory("pay-" + token));
    // The backend and the launcher keep their records over both passes, so the checks below
    // compare with these counts.
    const auto creates = sent(kCheckout).size();
    const auto launches = launcher.requests.size();
    HomeRun run;
    // Not startHomeRoad(), which would queue an answer of its own beside the one prepared above.
    openHomeRoad(run);
    ASSERT_TRUE(click(QStringLiteral("plan-picker-buy")));
    if (c.duringReturnCheck) {
      ASSERT_TRUE(advanceUntil([&] { return *run.done; }));
      fake.enqueue("GET", statusPath(token), status);
      deepLinks.emitToken(QString::fromStdString(token));
      // The request must be under way before the flow is destroyed; otherwise the test would just
      // cover a check that had not begun.
      ASSERT_TRUE(advanceUntil([&] { return sent(statusPath(token)).size() == 1u; }));
    } else {
      ASSERT_TRUE(advanceUntil([&] { return sent(kCheckout).size() == creates + 1; }));
    }
    // Destroys the flow while its coroutine waits for the answer. The counters in `run` stay
    // alive, so a hook called too late would be noticed.
    run.flow.reset();
    fake.releaseHeld();
    settle();
    EXPECT_EQ(visible(QStringLiteral("subscription-checkout-screen")), nullptr);
    // In the return check the browser was opened before the flow was destroyed, hence one launch
    // more; during the creation there must be none.
    EXPECT_EQ(launcher.requests.size(), launches + (c.duringReturnCheck ? 1 : 0));
    EXPECT_EQ(successScreens(), 0);
    EXPECT_EQ(run.accessUpdates, 0);
    // The notice about the opened bank page may still be on screen from before, so the two later
    // notices are ruled out by name instead of expecting no snack bar.
    EXPECT_NE(snackText(), kPurchaseTexts.en.processing);
    EXPECT_NE(snackText(), kPurchaseTexts.en.paymentReceived);
    // A token left claimed would make the guard turn away a later return for the same payment.
    EXPECT_FALSE(guard.isKnown(QString::fromStdString(token)));
  }
}
