// Checkout confirmation: once-only token bookkeeping, the link hand-over, the status poll and
// the access confirmation on virtual time, and the hand-off to the success page.
#include "common/analytics/app_metrica_service.h"
#include "common/analytics/stored_text_preferences.h"
#include "data/repository/billing_repository.h"
#include "data/repository/managed_server_repository.h"
#include "support/counting_managed_servers.h"
#include "data/services/checkout_deep_link_service.h"
#include "data/services/checkout_flow_guard.h"
#include "data/services/subscription_checkout_flow.h"

#include "session/auth_fixture.h"

using namespace tovrin;
using tovrin::testsupport::waitTask;

namespace {

using namespace std::chrono_literals;

// Answers at once from scripted values, so that only virtual time passes.
class ScriptedBilling final : public BillingRepository {
 public:
  std::vector<QString> statuses;  // one per request; the last repeats
  bool statusFails = false;
  int statusRequests = 0;
  MobileSubscriptionHistory history;
  int historyReads = 0;
  int historyFailures = 0;  // the first reads that fail

  QCoro::Task<QString> getCheckoutStatus(QString) override {
    // Counted before the possible throw, so failed requests are in the total as well; the "no
    // retry" check depends on that.
    ++statusRequests;
    if (statusFails) throw MobileApiException(QStringLiteral("HTTP_0"), QString());
    // With two statuses, request 1 reads index 0 and requests 2, 3 and on read index 1. The list
    // must not be empty: size() - 1 would wrap to the largest value and at() would throw.
    co_return statuses.at(std::min<std::size_t>(statusRequests - 1, statuses.size() - 1));
  }
  QCoro::Task<MobileSubscriptionHistory> getHistory() override {
    ++historyReads;
    // With historyFailures at 1, the first read throws and the second returns the history. The
    // exception is held in the task and reaches the caller at its co_await.
    if (historyReads <= historyFailures) throw MobileApiException(QStringLiteral("HTTP_500"), QString(), 500);
    co_return history;
  }
  // The calls from here on give empty results at once; no check in these tests looks at them.
  QCoro::Task<MobilePaidPlansData> getPaidPlansData() override { co_return {}; }
  QCoro::Task<MobileCheckoutSession> createCheckout(QString) override { co_return {}; }
  QCoro::Task<std::optional<MobilePaidSubscription>> cancelAutoRenew(QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<MobilePaidSubscription>> enableAutoRenew(QString) override { co_return std::nullopt; }
  QCoro::Task<MobileReactivateSession> reactivate(QString) override { co_return {}; }
};

using CountingServers = tovrin::testsupport::CountingManagedServers;

class RecordingUi final : public CheckoutConfirmationUi {
 public:
  std::function<void()> cancel;
  bool dialogShown = false;
  int notices = 0;
  int serverRefreshes = 0;
  // One entry for each success page shown: the subscription passed to it and whether the guest
  // prompt was asked for.
  std::vector<std::pair<std::optional<MobilePaidSubscription>, bool>> successPages;

  // Keeps the flow's callback wrapped in cancel, so that a test can press the button whenever it
  // likes. The wrapper hides the dialog first and then tells the flow, which means dialogShown is
  // already false when the flow reacts.
  void showVerifyingDialog(std::function<void()> onCancel) override {
    dialogShown = true;
    cancel = [this, onCancel] {
      dialogShown = false;
      onCancel();
    };
  }
  void closeVerifyingDialog() override { dialogShown = false; }
  void showProcessingNotice() override { ++notices; }
  // Finishes at once, as if the user had closed the page immediately, so the flow's next steps are
  // not held up.
  QCoro::Task<void> showPurchaseSuccess(std::optional<MobilePaidSubscription> current, bool guestPrompt) override {
    successPages.emplace_back(std::move(current), guestPrompt);
    co_return;
  }
  void refreshServerList() override { ++serverRefreshes; }
};

class CheckoutFlowTest : public tovrin::sessiontest::AuthFixture {
 public:
  CheckoutFlowTest() { fake.on("GET", kMe, tovrin::sessiontest::meAnswer()); }

  // Runs `task` while advancing virtual time in steps until it is done.
  template <class T>
  T runOnVirtualTime(ScopedTask<T> task, std::chrono::seconds step = 1s, std::chrono::seconds limit = 300s) {
    // Converts the task and goes on to the overload below, so there is only one loop to maintain.
    return runOnVirtualTime(std::move(task).toTask(), step, limit);
  }
  // Starts the task inside a small wrapper that stores its value and raises a flag, then moves the
  // clock step by step until the flag is up or the limit is reached. The steps let timers that the
  // task sets only later, such as the next poll, fall due in their turn.
  template <class T>
  T runOnVirtualTime(QCoro::Task<T> task, std::chrono::seconds step = 1s, std::chrono::seconds limit = 300s) {
    auto done = std::make_shared<bool>(false);
    auto result = std::make_shared<std::optional<T>>();
    // The task and both pointers are parameters, not captures, because a coroutine copies its
    // parameters into its own frame, while captures live in the lambda object and are gone once
    // that is destroyed.
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<bool> flag,
                     std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
      out->emplace(co_await std::move(inner));
      *flag = true;
    };
    auto running = runner(std::move(task), done, result);
    // Moves the clock first and then runs the event loop, so that replies and continuations set
    // off by the step are handled before the next one. At the default step of 1 s, a poll of 90 s
    // takes about 90 rounds.
    for (auto passed = 0s; !*done && passed < limit; passed += step) {
      clock.advance(step);
      QCoreApplication::processEvents();
    }
    // A task that throws never raises the flag: the loop runs to its limit and the exception comes
    // out here. Past this line the result is filled, which the double dereference below relies on.
    waitTask(std::move(running));
    return std::move(**result);
  }

  // Turns a task without a value into one that gives true, because runOnVirtualTime keeps the
  // result in an optional, which cannot hold void. The request is taken by value and so lives as
  // long as the coroutine.
  QCoro::Task<bool> handle(SubscriptionCheckoutFlow::SuccessRequest request) {
    co_await flow.handleSuccessfulCheckout(std::move(request), ui);
    co_return true;
  }

  // The callbacks capture the fixture and read mounted and access at each call, so a test may
  // change either while the flow is running. They also count the access reads and collect the
  // updates for the checks.
  SubscriptionCheckoutFlow::SuccessRequest successRequest(std::optional<QString> token) {
    SubscriptionCheckoutFlow::SuccessRequest r;
    r.checkoutToken = std::move(token);
    r.isMounted = [this] { return mounted; };
    r.loadAccess = [this]() -> QCoro::Task<MobileAccess> {
      ++accessLoads;
      co_return access;
    };
    r.onAccessUpdated = [this](MobileAccess a) -> QCoro::Task<void> {
      updated.push_back(a);
      co_return;
    };
    return r;
  }

  // A signed-in account whose purchase of a month shows in its access and history.
  void signedInWithAPaidMonth() {
    storeSession(QStringLiteral("t"), QStringLiteral("r"));
    access.status = QStringLiteral("active");
    access.source = QStringLiteral("purchase");
    // Counted from the virtual clock, which a run moves by 300 s at most by default, so the access
    // cannot lapse during a test.
    access.endsAt = clock.now() + std::chrono::hours(24 * 30);
    MobilePaidSubscription current;
    current.id = QStringLiteral("s1");
    current.status = QStringLiteral("active");
    billing.history.currentSubscription = current;
  }

  // Stands for the screen that started the flow; setting it to false means the screen has gone.
  bool mounted = true;
  MobileAccess access;
  int accessLoads = 0;
  std::vector<MobileAccess> updated;
  ScriptedBilling billing;
  CountingServers servers;
  tovrin::StoredTextPreferences textPrefs{*prefs.store};
  AppMetricaService metrica{textPrefs};
  // Shared by the link service and the flow. A token the flow has claimed or completed is
  // therefore known to the link service too.
  CheckoutFlowGuard guard;
  CheckoutDeepLinkService links{guard};
  RecordingUi ui;
  // Declared last because it works on the members above: they must exist before it is built and
  // outlive it. One virtual clock fills the last two dependencies, so a single advance moves both
  // together.
  SubscriptionCheckoutFlow flow{{billing, repository, servers, metrica, guard, clock, clock}};
};

TEST(CheckoutLinkTest, OnlyPlainTokensAreTaken) {
  // 128 characters is the longest token accepted; the list below has one of 129.
  for (const QString& token : {QStringLiteral("abc-DEF_123"), QString(128, QLatin1Char('a'))}) {
    EXPECT_TRUE(CheckoutDeepLinkService::isValidCheckoutToken(token)) << token.toStdString();
  }
  // A token becomes part of a request path, as in checkout/tok/status, so separators, dots, spaces
  // and letters outside plain ASCII are refused.
  for (const QString& token : {QString(), QStringLiteral("../../secret"), QStringLiteral("a b"), QStringLiteral("a?b"),
                               QStringLiteral("a/b"), QStringLiteral("тест"), QString(129, QLatin1Char('a'))}) {
    EXPECT_FALSE(CheckoutDeepLinkService::isValidCheckoutToken(token)) << token.toStdString();
  }
}

TEST(CheckoutGuardTest, TokensAreHandledOncePerRun) {
  CheckoutFlowGuard guard;
  CheckoutDeepLinkService links(guard);
  std::vector<QString> heard;
  auto sub = links.stream().listen([&](const QString& t) { heard.push_back(t); });

  // Delivered twice before anyone listened for it: both broadcast, one verification.
  links.emitToken(QStringLiteral("t1"));
  links.emitToken(QStringLiteral("t1"));
  EXPECT_EQ(heard.size(), 2u);
  // The first call claims the token and the second is turned away. This is what reduces two
  // deliveries of a link to one verification.
  EXPECT_TRUE(guard.tryStartVerification(QStringLiteral("t1")));
  EXPECT_FALSE(guard.tryStartVerification(QStringLiteral("t1")));
  // Clearing the pending token does not give up the claim in the guard, so the emit that follows
  // is still ignored.
  links.clearPendingIf(QStringLiteral("t1"));
  EXPECT_FALSE(links.pending());
  links.emitToken(QStringLiteral("t1"));
  EXPECT_EQ(heard.size(), 2u) << "a token under verification is ignored";

  // Success handling is a claim of its own: it is granted while the verification still holds the
  // token, but again only once.
  EXPECT_TRUE(guard.tryStartSuccessHandling(QStringLiteral("t1")));
  EXPECT_FALSE(guard.tryStartSuccessHandling(QStringLiteral("t1")));
  // The completed mark outlasts the end of the verification. Afterwards the token can neither be
  // started nor broadcast again in this run.
  guard.markCompleted(QStringLiteral("t1"));
  guard.finishVerification(QStringLiteral("t1"));
  EXPECT_TRUE(guard.isCompleted(QStringLiteral("t1")));
  EXPECT_FALSE(guard.tryStartVerification(QStringLiteral("t1")));
  links.emitToken(QStringLiteral("t1"));
  EXPECT_EQ(heard.size(), 2u);

  // A fresh run starts empty.
  CheckoutFlowGuard restarted;
  EXPECT_TRUE(restarted.tryStartVerification(QStringLiteral("t1")));

  // An invalid token is dropped before it is kept or broadcast, so there is nothing pending and
  // nothing heard.
  links.emitToken(QStringLiteral("../x"));
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_FALSE(links.pending());
}

TEST_F(CheckoutFlowTest, StatusPollEndsOnPaidFailedCancelTimeOutOrAGoneScreen) {
  billing.statuses = {QStringLiteral("pending"), QStringLiteral("paid")};
  EXPECT_TRUE(runOnVirtualTime(flow.waitForPaymentConfirmation(QStringLiteral("t"), ui, [this] { return mounted; })));
  EXPECT_EQ(billing.statusRequests, 2);
  EXPECT_FALSE(ui.dialogShown);

  for (const char* final : {"failed", "canceled"}) {
    // Assigning a fresh object resets the script and counters in place. The flow works on this
    // same object and sees the new script without being rebuilt.
    billing = ScriptedBilling{};
    billing.statuses = {QString::fromLatin1(final)};
    EXPECT_FALSE(runOnVirtualTime(flow.waitForPaymentConfirmation(QStringLiteral("t"), ui, [this] { return mounted; })));
    EXPECT_EQ(billing.statusRequests, 1);
  }

  billing = ScriptedBilling{};
  billing.statuses = {QStringLiteral("pending")};
  EXPECT_FALSE(runOnVirtualTime(flow.waitForPaymentConfirmation(QStringLiteral("t"), ui, [this] { return mounted; })));
  // The first request goes out after 3 s and not at once, so the 90 s hold 30 requests. The
  // helper's limit of 300 s leaves room for the poll to give up by itself.
  EXPECT_EQ(billing.statusRequests, 30) << "every 3 s for 90 s";

  billing = ScriptedBilling{};
  billing.statusFails = true;
  EXPECT_FALSE(runOnVirtualTime(flow.waitForPaymentConfirmation(QStringLiteral("t"), ui, [this] { return mounted; })));
  EXPECT_EQ(billing.statusRequests, 1) << "no retry after a failed request";
}

TEST_F(CheckoutFlowTest, CancelStopsFurtherRequests) {
  billing.statuses = {QStringLiteral("pending")};
  bool done = false;
  // Starts as true so that the false checked at the end must have been written by the flow.
  bool result = true;
  // Started by hand instead of through runOnVirtualTime, because the cancel has to fall between
  // two polls.
  auto runner = [](SubscriptionCheckoutFlow* f, RecordingUi* u, bool* flag, bool* out) -> QCoro::Task<void> {
    *out = co_await f->waitForPaymentConfirmation(QStringLiteral("t"), *u, [] { return true; });
    *flag = true;
  };
  auto running = runner(&flow, &ui, &done, &result);
  // At 5 s only the request due at 3 s has gone out; the next is due at 6 s, after the cancel. The
  // 30 s that follow would hold ten more if the poll were still alive.
  clock.advance(5s);
  EXPECT_EQ(billing.statusRequests, 1);
  ui.cancel();
  clock.advance(30s);
  waitTask(std::move(running));
  EXPECT_TRUE(done);
  EXPECT_FALSE(result);
  EXPECT_EQ(billing.statusRequests, 1);
}

TEST_F(CheckoutFlowTest, ScreenGoneEndsTheWaitWithoutTouchingIt) {
  billing.statuses = {QStringLiteral("pending")};
  bool done = false;
  bool result = true;
  auto runner = [](SubscriptionCheckoutFlow* f, RecordingUi* u, bool* mountedFlag, bool* flag,
                   bool* out) -> QCoro::Task<void> {
    *out = co_await f->waitForPaymentConfirmation(QStringLiteral("t"), *u, [mountedFlag] { return *mountedFlag; });
    *flag = true;
  };
  auto running = runner(&flow, &ui, &mounted, &done, &result);
  clock.advance(4s);
  // Falls between the request at 3 s and the one due at 6 s. The clock then reaches 7 s, yet the
  // count stays at 1, so the flow has to look at the screen before it asks again.
  mounted = false;
  clock.advance(3s);
  waitTask(std::move(running));
  EXPECT_FALSE(result);
  EXPECT_EQ(billing.statusRequests, 1);
  EXPECT_TRUE(ui.dialogShown) << "closing is the gone screen's own business";
}

// The flow going mid-poll (its user signed out) ends the poll: no further request, nothing
// touched on the dialog, and the caller sees a cancellation.
TEST_F(CheckoutFlowTest, FlowDestroyedMidPollEndsItQuietly) {
  billing.statuses = {QStringLiteral("pending")};
  // A flow of its own, since the fixture's flow cannot be destroyed in the middle of a test.
  auto own = std::make_unique<SubscriptionCheckoutFlow>(
      SubscriptionCheckoutFlow::Dependencies{billing, repository, servers, metrica, guard, clock, clock});
  // The future belongs to the test and outlives the flow, so the outcome can be read after the
  // flow is gone.
  const auto answer = toFuture(own->waitForPaymentConfirmation(QStringLiteral("t"), ui, [] { return true; }));
  clock.advance(4s);
  ASSERT_EQ(billing.statusRequests, 1);
  own.reset();
  // Ready without another step of the clock: destroying the flow must itself release the waiting
  // caller, or a caller could hang for good.
  ASSERT_TRUE(answer.isReady());
  EXPECT_THROW(answer.get(), CancelledException);
  clock.advance(30s);
  EXPECT_EQ(billing.statusRequests, 1);
  EXPECT_TRUE(ui.dialogShown);
}

TEST_F(CheckoutFlowTest, ConfirmedPurchaseFromALinkShowsTheSuccessPageOnce) {
  signedInWithAPaidMonth();

  const QString token = QStringLiteral("tok");
  // Makes the claim that goes with an opened link before the flow takes over, so the run starts
  // from a token already under verification.
  ASSERT_TRUE(guard.tryStartVerification(token));
  runOnVirtualTime(handle(successRequest(token)));
  ASSERT_EQ(ui.successPages.size(), 1u);
  EXPECT_TRUE(ui.successPages[0].second) << "a guest with a purchase is offered to link the account";
  EXPECT_EQ(updated.size(), 1u);
  EXPECT_EQ(servers.syncs, 1);
  EXPECT_EQ(ui.serverRefreshes, 1);
  EXPECT_TRUE(guard.isCompleted(token));

  // The same token again (a second delivery of the link) does nothing.
  runOnVirtualTime(handle(successRequest(token)));
  EXPECT_EQ(ui.successPages.size(), 1u);
  // The purchase was confirmed on the first read, and the second delivery was stopped before any
  // read at all.
  EXPECT_EQ(accessLoads, 1);
}

// Paid is paid: reads that fail on the way and a follow-up that fails still end on the success
// page, never on a failure the user could take for an unpaid purchase.
TEST_F(CheckoutFlowTest, FailuresAfterThePaymentStillEndOnTheSuccessPage) {
  signedInWithAPaidMonth();
  // The first history read fails. Together with the access failure below, this breaks both reads
  // once.
  billing.historyFailures = 1;

  const QString token = QStringLiteral("tok");
  ASSERT_TRUE(guard.tryStartVerification(token));
  auto request = successRequest(token);
  int accessFailures = 1;
  request.loadAccess = [this, &accessFailures]() -> QCoro::Task<MobileAccess> {
    ++accessLoads;
    // The counter is compared before it drops: the first call sees 1 and throws, the second sees 0
    // and returns the access. It is captured by reference, so it has to live until the run is
    // over.
    if (accessFailures-- > 0) throw MobileApiException(QStringLiteral("HTTP_0"), QString());
    co_return access;
  };
  request.onAccessUpdated = [](MobileAccess) -> QCoro::Task<void> {
    throw MobileApiException(QStringLiteral("HTTP_500"), QString(), 500);
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself instead of travelling in the task.
    co_return;
  };
  runOnVirtualTime(handle(std::move(request)));
  ASSERT_EQ(ui.successPages.size(), 1u);
  EXPECT_EQ(accessLoads, 2) << "asked again after the failed read";
  // The first attempt ended at the failed access read and never got to the history. The second
  // read the access, failed on the history and was confirmed all the same, because a running
  // purchase is enough when no particular payment is expected.
  EXPECT_EQ(billing.historyReads, 1);
  EXPECT_EQ(servers.syncs, 1);
  EXPECT_TRUE(guard.isCompleted(token));
}

TEST_F(CheckoutFlowTest, UnconfirmedPaymentShowsTheNoticeAfterEighteenSecondsAndFreesTheToken) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  // The purchase expects payment "pay-1"; the history never shows it.
  waitTask(metrica.rememberCheckout(PaidPlanFacts{QStringLiteral("year"), QStringLiteral("Year"), 365},
                                    CheckoutSessionFacts{QStringLiteral("pay-1"), QStringLiteral("tok"),
                                                         QStringLiteral("card"), false}));
  // The access is active, but that does not count here: a known payment id has to appear in the
  // history, which is left empty.
  access.status = QStringLiteral("active");
  access.endsAt = clock.now() + std::chrono::hours(24);
  const QString token = QStringLiteral("tok");
  runOnVirtualTime(handle(successRequest(token)));
  EXPECT_TRUE(ui.successPages.empty());
  EXPECT_EQ(ui.notices, 1);
  // A read at the start and one every 2 s over 18 s make 10; the bounds allow one either way.
  EXPECT_GE(accessLoads, 9);
  EXPECT_LE(accessLoads, 11) << "every 2 s for about 18 s";
  // Unlike a completed token, this one is forgotten by the guard, so opening the link again can
  // start a new check.
  EXPECT_FALSE(guard.isKnown(token));
  EXPECT_TRUE(waitTask(metrica.readPendingPurchase(token))) << "the memo stays for a later check";
}

TEST(CheckoutRulesTest, ActivationAndGuestPromptRules) {
  const Instant now = Instant::fromSeconds(1'700'000'000);
  MobileAccess paid;
  paid.status = QStringLiteral("active");
  paid.source = QStringLiteral("purchase");
  paid.endsAt = now + std::chrono::hours(1);
  MobileAccess inactive;
  MobileSubscriptionPayment payment;
  payment.paymentId = QStringLiteral("pay-1");
  payment.status = QStringLiteral("paid");
  MobilePaidSubscription current;
  current.status = QStringLiteral("active");
  using F = SubscriptionCheckoutFlow;

  EXPECT_TRUE(F::isConfirmedActivation(paid, std::nullopt, std::nullopt, std::nullopt, now));
  // A blank payment id counts as none, and then an active subscription confirms by itself, even
  // though the access is not active yet.
  EXPECT_TRUE(F::isConfirmedActivation(inactive, std::nullopt, current, QStringLiteral("  "), now));
  EXPECT_FALSE(F::isConfirmedActivation(inactive, std::nullopt, std::nullopt, std::nullopt, now));
  // The expected id is trimmed before it is compared, so " pay-1 " matches the payment.
  EXPECT_TRUE(F::isConfirmedActivation(paid, payment, std::nullopt, QStringLiteral(" pay-1 "), now));
  // Once a payment id is expected, only that payment counts: neither the active access nor the
  // active subscription makes up for a mismatch.
  EXPECT_FALSE(F::isConfirmedActivation(paid, payment, current, QStringLiteral("pay-2"), now));
  MobileAccess trial = paid;
  trial.source = QStringLiteral("trial");
  // Trial access is refused even with the matching payment and an active subscription, so a
  // purchase is not announced before the access shows it.
  EXPECT_FALSE(F::isConfirmedActivation(trial, payment, current, QStringLiteral("pay-1"), now));

  EXPECT_EQ(F::resolveConfirmedPayment({payment}, std::nullopt)->paymentId, "pay-1");
  // An expected id that is not in the list gives nothing; it does not fall back to another paid
  // payment as the call without an id does.
  EXPECT_FALSE(F::resolveConfirmedPayment({payment}, QStringLiteral("pay-9")));
  EXPECT_FALSE(F::resolveConfirmedPayment({}, std::nullopt));

  // The provider name is trimmed and compared without case. The prompt is meant for guests with a
  // purchase, so the checks below refuse a linked account and a trial.
  EXPECT_TRUE(F::shouldShowGuestLinkPrompt(paid, QStringLiteral(" Anonymous "), payment, std::nullopt));
  EXPECT_FALSE(F::shouldShowGuestLinkPrompt(paid, QStringLiteral("google"), payment, current));
  EXPECT_FALSE(F::shouldShowGuestLinkPrompt(trial, QStringLiteral("anonymous"), payment, std::nullopt));
  // The access is not active here; the active subscription alone is proof enough of a purchase.
  EXPECT_TRUE(F::shouldShowGuestLinkPrompt(inactive, QStringLiteral("anonymous"), std::nullopt, current));
}

}  // namespace
