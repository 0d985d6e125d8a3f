// Session recovery under concurrency: one scenario per row, each on a fresh repository and
// backend, each checking what the user would notice (signed in or out, which token the
// server saw, how many refreshes ran).
#include "auth_fixture.h"

using namespace tovrin;
using tovrin::sessiontest::errorAnswer;
using tovrin::sessiontest::meAnswer;
using tovrin::sessiontest::sessionAnswer;
using tovrin::sessiontest::slow;
using tovrin::testsupport::waitTask;
using tovrin::testing::FakeBackend;

namespace {

// Declared ahead because the two types need each other: a scenario takes the fixture by reference,
// and the fixture has the scenario as its parameter type.
class RecoveryTest;

// One row of the table at the end of the file. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct Scenario {
  const char* name;
  void (*run)(RecoveryTest&);
};

// The fixture for every row. GoogleTest builds a new one for each, so no session or recorded
// request carries over. The scenarios are free functions, so what they use has to be public.
class RecoveryTest : public tovrin::sessiontest::AuthFixture, public ::testing::WithParamInterface<Scenario> {
 public:
  // Gives back the exception, or nothing when the call succeeded. It records no failure itself, so
  // a scenario must check the result before it reads the code.
  std::optional<MobileApiException> failureOf(QCoro::Task<kelvo::MeProfile> task) {
    try {
      waitTask(std::move(task));
    } catch (const MobileApiException& e) {
      return e;
    }
    return std::nullopt;
  }

  int signedOutEvents = 0;
  // Declared after the counter that its callback writes to, so the subscription is destroyed
  // before the counter.
  Subscription listening = repository.events().listen([this](const AuthSessionEvent&) { ++signedOutEvents; });

  // Checks the whole of a sign-out: storage is empty, the skip flag is set, one event has arrived
  // and a further request is refused without reaching the backend. The event count must be 0
  // before the sign-out happens, so a scenario that signs out repeatedly has to reset it.
  void expectSignedOut() {
    EXPECT_EQ(waitTask(storage.readAuthSession()), std::nullopt);
    EXPECT_TRUE(waitTask(storage.readSkipAutoBootstrap()));
    // The event may be delivered after the failed call has returned, so it is waited for.
    EXPECT_TRUE(spinUntil([this] { return signedOutEvents == 1; })) << "signedOut delivered once";
    const auto before = fake.requests().size();
    const auto later = failureOf(callMe());
    ASSERT_TRUE(later);
    EXPECT_EQ(later->code(), "AUTO_LOGIN_DISABLED");
    EXPECT_EQ(fake.requests().size(), before) << "no automatic sign-in after a sign-out";
  }
};

TEST_P(RecoveryTest, Scenario) { GetParam().run(*this); }

void fiveParallel401sShareOneRefresh(RecoveryTest& t) {
  t.storeSession(QStringLiteral("old"), QStringLiteral("r-old"));
  // By token, not by arrival: a retry with the new token may overtake a first try with the old.
  t.fake.onHeader("GET", RecoveryTest::kMe, "Authorization", "Bearer old", errorAnswer(401, "UNAUTHORIZED"));
  // Answers whatever the rule above does not match, here the retries with the new token.
  t.fake.on("GET", RecoveryTest::kMe, meAnswer());
  t.fake.on("POST", RecoveryTest::kRefresh, sessionAnswer("fresh", "r-fresh"));

  std::vector<QCoro::Task<kelvo::MeProfile>> calls;
  // All five are started before any is awaited, so their 401s can meet in a single recovery.
  for (int i = 0; i < 5; ++i) calls.push_back(t.callMe());
  for (auto& call : calls) EXPECT_EQ(waitTask(std::move(call)).id, "acc-1");

  const auto refreshes = t.sent(RecoveryTest::kRefresh);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_TRUE(refreshes[0].header("Idempotency-Key").value_or("").starts_with("mobile-"));
  // The refresh must spend the token that was stored, not one from an earlier or later session.
  EXPECT_EQ(refreshes[0].body, R"({"refresh_token":"r-old"})");
  const auto me = t.sent(RecoveryTest::kMe);
  // Five first tries with the old token and five retries with the new one.
  ASSERT_EQ(me.size(), 10u);
  int withFresh = 0;
  for (const auto& r : me) withFresh += r.header("Authorization") == "Bearer fresh";
  EXPECT_EQ(withFresh, 5) << "each request ran once more, with the new token";
  const auto stored = waitTask(t.storage.readAuthSession());
  EXPECT_EQ(stored->accessToken, "fresh");
  EXPECT_FALSE(stored->refreshIdempotencyKey) << "a refreshed session starts the next refresh with a new key";
}

void refreshTimeoutKeepsTheKey(RecoveryTest& t) {
  t.storeSession(QStringLiteral("old"), QStringLiteral("r-old"));
  // A queued answer is used once. The 401 sends the call into recovery, where the refresh then
  // stalls.
  t.fake.enqueue("GET", RecoveryTest::kMe, errorAnswer(401, "UNAUTHORIZED"));
  FakeBackend::Answer stalled;
  stalled.fault = FakeBackend::Fault::stall;
  t.fake.enqueue("POST", RecoveryTest::kRefresh, stalled);
  auto call = t.callMe();
  // The refresh must be on the wire before time moves, or the advance would not run out its
  // receive time-out.
  ASSERT_TRUE(RecoveryTest::spinUntil([&t] { return t.sent(RecoveryTest::kRefresh).size() == 1; }));
  t.transportTime.advance(kelvo::KelvoClient::kReceiveTimeout);
  EXPECT_TRUE(t.failureOf(std::move(call))) << "the time-out reaches the caller";
  const auto kept = waitTask(t.storage.readAuthSession());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->accessToken, "old");
  // The client cannot know whether the backend carried out the refresh before the answer was lost.
  // The key stays with the old session so that the next attempt can repeat the same request and
  // not appear as a second use of the refresh token.
  ASSERT_TRUE(kept->refreshIdempotencyKey);

  t.fake.enqueue("GET", RecoveryTest::kMe, errorAnswer(401, "UNAUTHORIZED"));
  t.fake.on("GET", RecoveryTest::kMe, meAnswer());
  t.fake.on("POST", RecoveryTest::kRefresh, sessionAnswer("fresh", "r-fresh"));
  EXPECT_EQ(waitTask(t.callMe()).id, "acc-1");
  const auto refreshes = t.sent(RecoveryTest::kRefresh);
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_EQ(refreshes[1].header("Idempotency-Key"), kept->refreshIdempotencyKey->toStdString());
  // Key and body both match the first attempt, which is what marks the second as a repeat of it.
  EXPECT_EQ(refreshes[1].header("Idempotency-Key"), refreshes[0].header("Idempotency-Key"));
  EXPECT_EQ(refreshes[1].body, refreshes[0].body);
}

// Seven codes on two roads make fourteen sign-outs. The last code is in lower case with a trailing
// space, so matching must ignore both, while the caller still receives the code exactly as it was
// sent.
void terminalCodesSignOut(RecoveryTest& t) {
  for (const char* code : {"ACCOUNT_DELETED", "ACCOUNT_BLOCKED", "DEVICE_REVOKED", "SESSION_REVOKED",
                           "REFRESH_SESSION_REVOKED", "REFRESH_TOKEN_REUSED", "refresh_token_reused "}) {
    for (bool fromRefresh : {false, true}) {
      SCOPED_TRACE(std::string(code) + (fromRefresh ? " from the refresh" : " from the request"));
      // The sign-out check waits for a count of exactly one, so events from the round before must
      // not be included.
      t.signedOutEvents = 0;
      t.storeSession(QStringLiteral("t-") + QString::fromLatin1(code).trimmed(), QStringLiteral("r"));
      // To meet the code in the refresh, the request must first fail with a plain 401. On the
      // other road the 403 carries the code itself and ends the session without a refresh.
      if (fromRefresh) {
        t.fake.enqueue("GET", RecoveryTest::kMe, errorAnswer(401, "UNAUTHORIZED"));
        t.fake.enqueue("POST", RecoveryTest::kRefresh, errorAnswer(401, code));
      } else {
        t.fake.enqueue("GET", RecoveryTest::kMe, errorAnswer(403, code));
      }
      const auto error = t.failureOf(t.callMe());
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), code);
      t.expectSignedOut();
    }
  }
  EXPECT_TRUE(t.sent(RecoveryTest::kLogin).empty()) << "a dead session is never replaced by a device login";
}

void fallbackCodeGoesToDeviceLogin(RecoveryTest& t) {
  t.storeSession(QStringLiteral("old"), QStringLiteral("r-old"));
  t.fake.enqueue("GET", RecoveryTest::kMe, errorAnswer(401, "UNAUTHORIZED"));
  t.fake.on("GET", RecoveryTest::kMe, meAnswer());
  // Unlike the codes that sign out, an expired refresh token only means that this session cannot
  // be renewed. The device may sign in again, and the call is then repeated with the new token.
  t.fake.enqueue("POST", RecoveryTest::kRefresh, errorAnswer(400, "REFRESH_TOKEN_EXPIRED"));
  t.fake.on("POST", RecoveryTest::kLogin, sessionAnswer("dev", "r-dev"));

  EXPECT_EQ(waitTask(t.callMe()).id, "acc-1");
  const auto logins = t.sent(RecoveryTest::kLogin);
  ASSERT_EQ(logins.size(), 1u);
  // The login is the automatic one, made without any intent of the user.
  EXPECT_TRUE(Json::parse(logins[0].body)["intent"].is_null());
  EXPECT_EQ(t.sent(RecoveryTest::kMe).back().header("Authorization"), "Bearer dev");
  EXPECT_EQ(waitTask(t.storage.readToken()), "dev");
}

void logoutDuringARequestGivesSessionChanged(RecoveryTest& t) {
  t.storeSession(QStringLiteral("old"), QStringLiteral("r-old"));
  t.fake.on("GET", RecoveryTest::kMe, slow(meAnswer()));
  auto call = t.callMe();
  // The logout must come while the request is on the wire; before that, the call would simply find
  // no session.
  ASSERT_TRUE(RecoveryTest::spinUntil([&t] { return t.sent(RecoveryTest::kMe).size() == 1; }));
  waitTask(t.repository.logout());
  const auto error = t.failureOf(std::move(call));
  ASSERT_TRUE(error);
  // The profile answer is a success, but it belongs to a session that has ended in the meantime,
  // so the caller gets a conflict and not the profile.
  EXPECT_EQ(error->code(), "SESSION_CHANGED");
  EXPECT_EQ(error->statusCode(), 409);
  EXPECT_EQ(waitTask(t.storage.readAuthSession()), std::nullopt);
  const auto logout = t.sent(RecoveryTest::kSessionLogout);
  ASSERT_EQ(logout.size(), 1u);
  // The logout sends the refresh token that was stored before it cleared the session, so the
  // backend can end it too.
  EXPECT_EQ(logout[0].body, R"({"refresh_token":"r-old"})");
}

void lateAnswerAfterANewerSignInIsDropped(RecoveryTest& t) {
  t.storeSession(QStringLiteral("social"), QStringLiteral("r-social"));
  waitTask(t.storage.writeAuthProvider(QStringLiteral("google")));
  t.fake.on("POST", RecoveryTest::kLogin, slow(sessionAnswer("late-guest", "r-late")));
  auto guest = t.repository.loginAsGuest();
  // The guest login has to be under way before the newer session is applied, or its answer would
  // not be late.
  ASSERT_TRUE(RecoveryTest::spinUntil([&t] { return t.sent(RecoveryTest::kLogin).size() == 1; }));

  kelvo::MobileSessionCredentials newer;
  newer.token = QStringLiteral("paired");
  newer.sessionId = QStringLiteral("sid-paired");
  newer.refreshToken = QStringLiteral("r-paired");
  // Replaces the session while the login is still waiting for its slow answer, so that answer now
  // belongs to an outdated sign-in.
  waitTask(t.repository.applyAuthorizedSession(newer));

  try {
    waitTask(std::move(guest));
    ADD_FAILURE() << "the late sign-in succeeded";
  } catch (const MobileApiException& e) {
    EXPECT_EQ(e.code(), "SESSION_CHANGED");
  }
  EXPECT_EQ(waitTask(t.storage.readToken()), "paired");
  const auto revoked = t.sent(RecoveryTest::kSessionLogout);
  ASSERT_EQ(revoked.size(), 1u);
  // The late login did create a session at the backend. Since nobody will use it, it is ended with
  // its own tokens and for that session alone, while the paired one stays in storage.
  EXPECT_EQ(revoked[0].body, R"({"refresh_token":"r-late","scope":"session"})");
  EXPECT_EQ(revoked[0].header("Authorization"), "Bearer late-guest");
}

void secondUnauthorizedAnswerReachesTheCaller(RecoveryTest& t) {
  t.storeSession(QStringLiteral("old"), QStringLiteral("r-old"));
  // The backend refuses every token, so the retry after a successful refresh fails as well.
  // Recovering again each time would never end.
  t.fake.on("GET", RecoveryTest::kMe, errorAnswer(401, "UNAUTHORIZED"));
  t.fake.on("POST", RecoveryTest::kRefresh, sessionAnswer("fresh", "r-fresh"));
  const auto error = t.failureOf(t.callMe());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->statusCode(), 401);
  EXPECT_EQ(t.sent(RecoveryTest::kRefresh).size(), 1u) << "one recovery per call";
  EXPECT_EQ(t.sent(RecoveryTest::kMe).size(), 2u);
  EXPECT_EQ(waitTask(t.storage.readToken()), "fresh") << "a 401 alone signs nobody out";
}

void refreshWithoutRotatedCredentialsKeepsTheSession(RecoveryTest& t) {
  t.storeSession(QStringLiteral("old"), QStringLiteral("r-old"));
  t.fake.enqueue("GET", RecoveryTest::kMe, errorAnswer(401, "UNAUTHORIZED"));
  // The answer holds a new access token but no refresh token, so storing it would leave a session
  // that cannot be renewed.
  t.fake.on("POST", RecoveryTest::kRefresh, sessionAnswer("fresh"));
  const auto error = t.failureOf(t.callMe());
  ASSERT_TRUE(error);
  // Here the error reaches the caller, unlike in a refresh ahead of expiry: the old token has just
  // been refused, so there is nothing to fall back on.
  EXPECT_EQ(error->code(), "INVALID_REFRESH_RESPONSE");
  const auto stored = waitTask(t.storage.readAuthSession());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accessToken, "old");
  // The key is kept with the old session, as after a time-out, so the next refresh repeats the
  // same request.
  EXPECT_TRUE(stored->refreshIdempotencyKey);
}

// Each scenario function runs only if it has a row here. The last argument names the tests after
// their rows in place of plain indexes, so a failure can be told from its name.
INSTANTIATE_TEST_SUITE_P(
    Sessions, RecoveryTest,
    ::testing::Values(Scenario{"FiveParallel401sShareOneRefresh", fiveParallel401sShareOneRefresh},
                      Scenario{"RefreshTimeoutKeepsTheKey", refreshTimeoutKeepsTheKey},
                      Scenario{"TerminalCodesSignOut", terminalCodesSignOut},
                      Scenario{"FallbackCodeGoesToDeviceLogin", fallbackCodeGoesToDeviceLogin},
                      Scenario{"LogoutDuringARequestGivesSessionChanged", logoutDuringARequestGivesSessionChanged},
                      Scenario{"LateAnswerAfterANewerSignInIsDropped", lateAnswerAfterANewerSignInIsDropped},
                      Scenario{"SecondUnauthorizedAnswerReachesTheCaller", secondUnauthorizedAnswerReachesTheCaller},
                      Scenario{"RefreshWithoutRotatedCredentialsKeepsTheSession",
                               refreshWithoutRotatedCredentialsKeepsTheSession}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
