/*
 * Drives the Telegram sign-in from the creation of a session to the result of its page, with
 * scripted backend answers, a launcher in place of the browser and links handed in by the tests.
 * The page creates a session, opens its address and polls it; a poll or a returning link that
 * reports "completed" leads to the completion request, which stores the tokens and closes the page
 * with true. Answers have to be scripted before the page opens, because opening it sends the first
 * request. Most waits run on virtual time, so a poll interval or an expiry costs little real time.
 */
#include "telegram_fixture.h"

#include "data/remote/mobile_api_exception.h"
#include "feature/login/widgets/telegram_auth_texts.h"

#include <QClipboard>
#include <QDateTime>
#include <QTimeZone>
#include <QGuiApplication>

namespace tovrin::logintest {
namespace {

using tovrin::TelegramAuthDeepLinkService;
using tovrin::TelegramAuthPhase;

QString isoAfter(const tovrin::testing::ManualClock& clock, std::chrono::seconds delay) {
  return (clock.now() + delay).toIso8601Utc(0);
}

class TelegramSignInTest : public TelegramFixture {};

// Two ways lead to "completed" here, the poll and the link through resolve-widget. The single
// completion request checked below shows that whichever comes second does not complete the session
// again.
TEST_F(TelegramSignInTest, PollAndLinkBothCompleteButOneCompletionSignsInAndClosesWithTrue) {
  fake.on("GET", kSession, telegramSession("pending"));
  fake.on("POST", kResolve, telegramSession("completed"));
  fake.on("POST", kComplete, sessionAnswer("tg-token", "tg-refresh"));
  openPage();

  ASSERT_TRUE(settleUntil([&] { return phase() == TelegramAuthPhase::waiting; }));
  ASSERT_EQ(launcher.launched.size(), 1);
  EXPECT_EQ(launcher.launched.front(), QUrl(QStringLiteral("https://tg.example/auth?bot=1")));
  EXPECT_EQ(statusText(), tovrin::kTelegramAuthTexts.en.waiting);
  EXPECT_TRUE(shown(QStringLiteral("telegram_auth_continue")));
  // Continue and cancel take turns: waiting shows the first, and the failed and expired phases
  // show the second.
  EXPECT_FALSE(shown(QStringLiteral("telegram_auth_cancel")));
  const auto created = sent(kGuestSessions);
  ASSERT_EQ(created.size(), 1u);
  // Searched for as raw text, so these checks also depend on the body being written without spaces
  // around the colon.
  EXPECT_NE(created[0].body.find(R"("intent":"signin")"), std::string::npos);
  EXPECT_NE(created[0].body.find(R"("platform":"windows")"), std::string::npos);
  ASSERT_TRUE(settleUntil([&] { return sent(kSession).size() >= 2; })) << "polls every second";
  // The token from the created session goes along as a header when polling and inside the body
  // when resolving.
  EXPECT_EQ(sent(kSession).front().header("X-Telegram-Client-Token"), std::optional<std::string>("ct-1"));

  // The poll sees "completed" too, in the same moment the link comes back (result in the fragment).
  fake.on("GET", kSession, telegramSession("completed"));
  // The link has a slash after its host and its result in the fragment; both forms must be
  // understood. "abc%3D" has to be decoded, as "abc=" is what the backend is sent.
  EXPECT_TRUE(links.emitLink(QUrl(QStringLiteral("tovrinvpn://telegram-auth/#tgAuthResult=abc%3D"))));
  ASSERT_TRUE(settleUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->value, std::optional<bool>(true));
  EXPECT_EQ(sent(kComplete).size(), 1u);
  const auto resolved = sent(kResolve);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_NE(resolved[0].body.find(R"("tg_auth_result":"abc=")"), std::string::npos);
  EXPECT_NE(resolved[0].body.find(R"("client_token":"ct-1")"), std::string::npos);
  // Read back from storage, so the check covers what was saved and not just what the page
  // reported.
  const auto session = tovrin::testsupport::waitTask(storage.readAuthSession());
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->accessToken, QStringLiteral("tg-token"));
  EXPECT_FALSE(links.isWaiting()) << "a finished sign-in takes no more links";
}

// Once the session is stored the user is signed in: a failed profile read afterwards is not a
// failed sign-in.
TEST_F(TelegramSignInTest, AProfileReadFailingAfterTheSessionStillSignsIn) {
  // Completed at the first poll, so no link is needed to get to the completion.
  fake.on("GET", kSession, telegramSession("completed"));
  fake.on("POST", kComplete, sessionAnswer("tg-token", "tg-refresh"));
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"error":{"code":"HTTP_500"}})", 500));
  openPage();
  ASSERT_TRUE(settleUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->value, std::optional<bool>(true)) << "the page closes as signed in";
  const auto session = tovrin::testsupport::waitTask(storage.readAuthSession());
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->accessToken, QStringLiteral("tg-token"));
}

TEST_F(TelegramSignInTest, LinksNotMeantForAWaitingSignInHereAreRefused) {
  const QUrl good(QStringLiteral("tovrinvpn://telegram-auth?tgAuthResult=r1"));
  // With no sign-in waiting the link is turned away and not kept, so the page opened next has
  // nothing old to pick up.
  EXPECT_FALSE(links.emitLink(good)) << "no sign-in waits";
  EXPECT_EQ(links.pendingCount(), 0u);

  fake.on("GET", kSession, telegramSession("pending"));
  openPage();
  ASSERT_TRUE(settleUntil([&] { return phase() == TelegramAuthPhase::waiting; }));
  EXPECT_EQ(sent(kResolve).size(), 0u) << "the link from before this session was dropped";
  // The scheme is right in both and the host is not: one has the expected name in its path, the
  // other in a longer host. The host has to match as a whole.
  for (const char* otherHost : {"tovrinvpn://other/telegram-auth?tgAuthResult=r2",
                                "tovrinvpn://telegram-auth.evil?tgAuthResult=r3"}) {
    EXPECT_FALSE(links.emitLink(QUrl(QString::fromLatin1(otherHost)))) << otherHost;
  }
  links.emitLink(QUrl(QStringLiteral("https://telegram-auth/?tgAuthResult=r4")));  // not one of ours
  settle(3);
  // The page is waiting and would send a resolve request for a link it took, so none being sent
  // shows that all three links were dropped.
  EXPECT_EQ(sent(kResolve).size(), 0u);

  // Leaving the page ends the wait: a late link of that session goes nowhere.
  click(QStringLiteral("telegram_auth_back"));
  ASSERT_TRUE(settleUntil([&] { return outcome->done; }));
  // Going back gives no value at all, which differs from the false that the cancel button gives.
  EXPECT_EQ(outcome->value, std::nullopt);
  EXPECT_FALSE(links.emitLink(good));
}

// The page's end (stop, then its destruction) ends the sign-in at the wait it is in: an answer
// that lands afterwards starts no polling, takes no links and reaches no page.
TEST_F(TelegramSignInTest, AnAnswerLandingAfterThePageEndedChangesNothing) {
  // Held until the test lets it go, so the page ends before the answer however slow the machine.
  auto held = [](FakeBackend::Answer answer) {
    // The answer comes in by value, so marking it as held leaves the caller's own answer as it
    // was.
    answer.fault = FakeBackend::Fault::holdUntilReleased;
    return answer;
  };
  {
    SCOPED_TRACE("stopped while the session opens");
    fake.on("POST", kGuestSessions, held(telegramSession("pending")));
    fake.on("GET", kSession, telegramSession("pending"));
    openPage();
    // Once the request has reached the backend and its answer is held, stop() is sure to fall
    // between the two.
    ASSERT_TRUE(spinUntil([&] { return sent(kGuestSessions).size() == 1; }));
    page->controller().stop();
    fake.releaseHeld();
    // The repository still takes in the session after the page has stopped. Waiting for that
    // proves the answer has landed; without it the checks below could pass just because nothing
    // had arrived yet.
    ASSERT_TRUE(spinUntil([&] { return telegram.hasSessionAccess(QStringLiteral("tg-1")); }));
    settle(5);
    EXPECT_EQ(phase(), TelegramAuthPhase::starting);
    EXPECT_TRUE(sent(kSession).empty()) << "no polling after the page stopped";
    EXPECT_FALSE(links.isWaiting());
    EXPECT_TRUE(launcher.launched.isEmpty());
    // Takes the stopped page away before the second part opens its own.
    nav->setRoot(new QWidget);
    settle(2);
  }
  {
    SCOPED_TRACE("destroyed while the session completes");
    fake.on("POST", kGuestSessions, telegramSession("pending"));
    fake.on("GET", kSession, telegramSession("completed"));
    fake.on("POST", kComplete, held(sessionAnswer("tg-token", "tg-refresh")));
    openPage();
    ASSERT_TRUE(settleUntil([&] { return sent(kComplete).size() == 1; }));
    // Clears itself when the widget is destroyed, so the test can see the moment the page is
    // really gone.
    QPointer<tovrin::TelegramAuthWebViewScreen> alive(page);
    nav->setRoot(new QWidget);
    ASSERT_TRUE(settleUntil([&] {
      // A widget deleted later goes away when its deferred delete event is delivered, so those
      // events are sent here by hand.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return alive.isNull();
    }));
    // The fixture's pointer would now lead to a destroyed widget, so it is cleared before anything
    // can use it.
    page = nullptr;
    fake.releaseHeld();
    EXPECT_EQ(outcome->value, std::nullopt);
    // The completion itself is the repository's and still signs in.
    ASSERT_TRUE(spinUntil([&] {
      // Storage is read again on each try, because the released answer still has to travel back
      // and be saved.
      const auto session = tovrin::testsupport::waitTask(storage.readAuthSession());
      return session && session->accessToken == QStringLiteral("tg-token");
    }));
    settle(3);
    EXPECT_EQ(sent(kComplete).size(), 1u);
  }
}

// Ten links go in and r3 comes out first, so r1 and r2 were dropped and eight were kept. Marking
// r5 as handled takes it out of the middle, so r6 follows r4. The last four, r7 to r10, go when
// the wait ends.
TEST_F(TelegramSignInTest, PendingLinksAreCappedOldestFirst) {
  // Links are refused while nobody waits, so the test holds a wait of its own in place of a page.
  auto waiting = links.beginWaiting();
  for (int i = 1; i <= 10; ++i) {
    EXPECT_TRUE(links.emitLink(QUrl(QStringLiteral("tovrinvpn://telegram-auth?tgAuthResult=r%1").arg(i))));
  }
  EXPECT_EQ(links.pendingCount(), TelegramAuthDeepLinkService::kMaxPendingLinks);
  EXPECT_EQ(links.consumePending(), QUrl(QStringLiteral("tovrinvpn://telegram-auth?tgAuthResult=r3")));
  links.markHandled(QUrl(QStringLiteral("tovrinvpn://telegram-auth?tgAuthResult=r5")));
  EXPECT_EQ(links.consumePending(), QUrl(QStringLiteral("tovrinvpn://telegram-auth?tgAuthResult=r4")));
  EXPECT_EQ(links.consumePending(), QUrl(QStringLiteral("tovrinvpn://telegram-auth?tgAuthResult=r6")));
  waiting.release();
  EXPECT_EQ(links.pendingCount(), 0u) << "nobody waits: what is left is dropped";
}

// The service's clock in an answer's Date field.
std::pair<std::string, std::string> dateField(tovrin::Instant serviceNow) {
  // GMT is quoted in the pattern to be written as it stands; the UTC zone is what makes the digits
  // agree with it.
  return {"Date", QDateTime::fromMSecsSinceEpoch(serviceNow.millis(), QTimeZone::utc())
                      .toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                      .toStdString()};
}

// A started session that the service gives `lifetime`, as the service's clock reads when this
// computer's clock is `skew` ahead of it.
FakeBackend::Answer startedSession(const tovrin::testing::ManualClock& clock, std::chrono::seconds skew,
                                   std::chrono::seconds lifetime) {
  // With this computer at 12:00:00, a skew of one hour and a lifetime of 3 s, the service's clock
  // reads 11:00:00 and the session ends at 11:00:03. Compared with the local clock alone it would
  // be over before it began.
  const tovrin::Instant serviceNow = clock.now() - skew;
  auto answer = telegramSession("pending", R"(,"expires_at":")" + (serviceNow + lifetime).toIso8601Utc(0).toStdString() +
                                               "\"");
  // The Date field lets the page's side work out how far the two clocks are apart.
  answer.headers.push_back(dateField(serviceNow));
  return answer;
}

// The session's lifetime is the service's: counted from when its answer arrived, whichever way
// this computer's clock is off.
TEST_F(TelegramSignInTest, ExpiryByTheServicesClockStopsPollingAndShowsTheExpiredText) {
  using std::chrono::hours;
  // A local clock that is ahead would end the session at once if it were used alone, and one that
  // is behind would keep it an hour too long. All three rounds must behave the same.
  for (const auto skew : {std::chrono::seconds(0), std::chrono::seconds(hours(1)), -std::chrono::seconds(hours(1))}) {
    SCOPED_TRACE(::testing::Message() << "local clock ahead by " << skew.count() << " s");
    fake.on("POST", kGuestSessions, startedSession(clock, skew, std::chrono::seconds(3)));
    fake.on("GET", kSession, telegramSession("pending"));
    // The backend keeps the requests of earlier rounds, so polls are counted from here.
    const auto before = sent(kSession).size();
    openPage(true);
    ASSERT_TRUE(settleUntil([&] { return phase() == TelegramAuthPhase::expired; }));
    EXPECT_EQ(statusText(), tovrin::kTelegramAuthTexts.ru.expired);
    EXPECT_TRUE(shown(QStringLiteral("telegram_auth_cancel")));
    EXPECT_TRUE(shown(QStringLiteral("telegram_auth_error_icon")));
    EXPECT_FALSE(shown(QStringLiteral("telegram_auth_continue")));
    const auto polls = sent(kSession).size() - before;
    EXPECT_GE(polls, 1u) << "polled while the service's time lasted";
    // One poll a second over a lifetime of 3 s gives about three; the bounds leave room for one at
    // either edge.
    EXPECT_LE(polls, 4u);
    // Ten steps of a second each, so a poll timer that was still set would get its turn.
    for (int i = 0; i < 10; ++i) clock.advance(std::chrono::seconds(1));
    settle(3);
    EXPECT_EQ(sent(kSession).size() - before, polls) << "no poll after the expiry";
    // Expiry also makes the repository forget the session, not just the page stop.
    EXPECT_FALSE(telegram.hasSessionAccess(QStringLiteral("tg-1")));
    click(QStringLiteral("telegram_auth_cancel"));
    ASSERT_TRUE(settleUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, std::optional<bool>(false));
  }
}

TEST_F(TelegramSignInTest, AClockFarAheadOfTheServicesStillSignsIn) {
  // Virtual time runs on while loopback answers are awaited: a lifetime of an hour keeps a loaded
  // machine inside it and is still shorter than the clock's lead.
  fake.on("POST", kGuestSessions, startedSession(clock, std::chrono::hours(2), std::chrono::hours(1)));
  fake.on("GET", kSession, telegramSession("pending"));
  fake.on("POST", kComplete, sessionAnswer("tg-token", "tg-refresh"));
  openPage();
  // By the local clock the session ended an hour ago: two hours of lead less one hour of lifetime.
  // Repeated polls show that the page did not go by that clock.
  ASSERT_TRUE(settleUntil([&] { return sent(kSession).size() >= 3; }));
  EXPECT_EQ(phase(), TelegramAuthPhase::waiting);
  fake.on("GET", kSession, telegramSession("completed"));
  ASSERT_TRUE(settleUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->value, std::optional<bool>(true));
}

// Without a browser the page never asks the user to come back from Telegram: it says what
// happened and offers the address; polling goes on, so a sign-in finished elsewhere still lands.
TEST_F(TelegramSignInTest, ABrowserThatCannotBeOpenedIsSaidSoAndTheLinkOffered) {
  fake.on("POST", kGuestSessions, telegramSession("pending"));
  fake.on("GET", kSession, telegramSession("pending"));
  // The launcher can fail by answering false or by throwing, and the page has to treat both the
  // same way.
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    launcher.result = false;
    launcher.fail = throws;
    openPage();
    ASSERT_TRUE(settleUntil([&] { return phase() == TelegramAuthPhase::waiting; }));
    EXPECT_EQ(statusText(), tovrin::kTelegramAuthTexts.en.notOpened);
    ASSERT_TRUE(shown(QStringLiteral("telegram_auth_link")));
    click(QStringLiteral("link-copy-button"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://tg.example/auth?bot=1"));
    // Opened on a second try: back to the usual words, the panel goes.
    launcher.result = true;
    launcher.fail = false;
    // The continue button opens the same session's address again, and this time the launcher
    // succeeds.
    click(QStringLiteral("telegram_auth_continue"));
    ASSERT_TRUE(settleUntil([&] { return statusText() == tovrin::kTelegramAuthTexts.en.waiting; }));
    EXPECT_FALSE(shown(QStringLiteral("telegram_auth_link")));
  }
}

TEST_F(TelegramSignInTest, AnAuthAddressThatIsNotHttpsIsNeverOpened) {
  // Plain http, a local file, the app's own link scheme and an empty address all have to fail
  // before the launcher is asked.
  for (const char* address : {"http://tg.example/auth", "file:///etc/passwd", "tovrinvpn://telegram-auth", ""}) {
    SCOPED_TRACE(address);
    fake.on("POST", kGuestSessions, telegramSession("pending", "", address));
    const auto pollsBefore = sent(kSession).size();
    openPage();
    ASSERT_TRUE(settleUntil([&] { return phase() == TelegramAuthPhase::failed; }));
    EXPECT_EQ(statusText(), tovrin::kTelegramAuthTexts.en.failed);
    EXPECT_TRUE(launcher.requests.isEmpty());
    settle(3);
    // The page fails before its waiting phase begins, so neither polls nor links are started for
    // this session.
    EXPECT_EQ(sent(kSession).size(), pollsBefore);
    EXPECT_FALSE(links.isWaiting());
  }
}

TEST_F(TelegramSignInTest, FailuresEndInTheFailedPhaseWithCancelOnly) {
  struct Case {
    const char* name;
    // Run after the usual pending answers are set, so a row scripts just the answers in which it
    // differs.
    std::function<void()> script;
    QString text;
  };
  const std::vector<Case> cases{
      {"start refused", [&] { fake.on("POST", kGuestSessions, errorAnswer(500, "HTTP_500")); },
       tovrin::kTelegramAuthTexts.en.failed},
      {"backend says failed",
       [&] {
         // The backend's own message is shown in place of the general text, with the blanks around
         // it trimmed.
         fake.on("GET", kSession,
                 telegramSession("failed", R"(,"error":{"code":"DENIED","message":"  Telegram said no "})"));
       },
       QStringLiteral("Telegram said no")},
      {"poll answers 404", [&] { fake.on("GET", kSession, errorAnswer(404, "NOT_FOUND")); },
       tovrin::kTelegramAuthTexts.en.failed},
      {"completion refused",
       [&] {
         // Polling goes well in this row; the refusal comes at the last step, the completion
         // request.
         fake.on("GET", kSession, telegramSession("completed"));
         fake.on("POST", kComplete, errorAnswer(409, "CONSUMED"));
       },
       tovrin::kTelegramAuthTexts.en.failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, because an answer scripted by the row before would otherwise stay in
    // force.
    fake.on("POST", kGuestSessions, telegramSession("pending"));
    fake.on("GET", kSession, telegramSession("pending"));
    c.script();
    openPage();
    ASSERT_TRUE(settleUntil([&] { return phase() == TelegramAuthPhase::failed; }));
    EXPECT_EQ(statusText(), c.text);
    EXPECT_TRUE(shown(QStringLiteral("telegram_auth_cancel")));
    EXPECT_FALSE(shown(QStringLiteral("telegram_auth_continue")));
    // A failure does not close the page by itself: the text stays up until the user cancels.
    EXPECT_FALSE(outcome->done);
    nav->setRoot(new QWidget);
    settle(2);
  }
}

// The count is of failures in a row. With eight, the ninth request gets "consumed" and gives one
// snapshot; with nine, the poll ends in an error and gives none.
TEST_F(TelegramSignInTest, PollRidesOutEightTransientFailuresInARowButNotANinth) {
  for (int failures : {8, 9}) {
    SCOPED_TRACE(failures);
    fake.on("POST", kGuestSessions, telegramSession("pending"));
    // Works on the repository directly, without a page, so nothing else polls the session and uses
    // up the queued answers.
    tovrin::testsupport::waitTask(telegram.start(tovrin::TelegramAuthIntent::signIn));
    // Queued answers are used up first, one for each request; after them the standing answer set
    // below applies.
    for (int i = 0; i < failures; ++i) fake.enqueue("GET", kSession, errorAnswer(503, "HTTP_503"));
    fake.on("GET", kSession, telegramSession("consumed"));
    std::vector<QString> statuses;
    bool failed = false;
    bool done = false;
    auto subscription = telegram.poll(QStringLiteral("tg-1"),
                                      {.onSnapshot = [&](const auto& s) { statuses.push_back(s.status); },
                                       .onError = [&](std::exception_ptr) { failed = done = true; },
                                       .onDone = [&] { done = true; }});
    ASSERT_TRUE(settleUntil([&] { return done; }));
    EXPECT_EQ(failed, failures == 9);
    EXPECT_EQ(statuses.size(), failures == 9 ? 0u : 1u);
    // A consumed session is forgotten; a failed poll leaves the session as it was.
    EXPECT_EQ(telegram.hasSessionAccess(QStringLiteral("tg-1")), failures == 9);
  }
}

}  // namespace
}  // namespace tovrin::logintest
