// The authorised-request wrapper: shared bootstrap, proactive refresh, recovery after a 401,
// sign-out on dead sessions, and the generation guard against concurrent sign-in and sign-out.
#include "auth_fixture.h"

#include "feature/login/login_controller.h"
#include "support/shell_recording_log_sink.h"

using namespace tovrin;
using tovrin::sessiontest::errorAnswer;
using tovrin::sessiontest::meAnswer;
using tovrin::sessiontest::sessionAnswer;
using tovrin::testsupport::waitTask;
using tovrin::testing::FakeBackend;

namespace {

// Runs the task to its end and hands back the MobileApiException it threw, so a test can check its
// code and status in one expression. Another exception type is not caught here and fails the test
// by itself. A call that succeeds is recorded as a failure, and the placeholder exception only
// serves to give the function something to return.
MobileApiException apiErrorOf(QCoro::Task<kelvo::MeProfile> task) {
  try {
    waitTask(std::move(task));
  } catch (const MobileApiException& e) {
    return e;
  }
  ADD_FAILURE() << "no MobileApiException";
  return MobileApiException(QString(), QString());
}

class AuthorizedRequestTest : public tovrin::sessiontest::AuthFixture {};

TEST_F(AuthorizedRequestTest, ParallelRequestsWithoutASessionShareOneDeviceLogin) {
  fake.on("POST", kLogin, sessionAnswer("boot", "r-boot"));
  fake.on("GET", kMe, meAnswer());
  std::vector<QCoro::Task<kelvo::MeProfile>> calls;
  // A QCoro task starts running when it is called, so all five requests are under way before the
  // loop below waits for the first. Awaiting each one inside this loop would run them in turn and
  // show nothing about sharing.
  for (int i = 0; i < 5; ++i) calls.push_back(callMe());
  for (auto& call : calls) EXPECT_EQ(waitTask(std::move(call)).id, "acc-1");

  const auto logins = sent(kLogin);
  ASSERT_EQ(logins.size(), 1u);
  const auto body = Json::parse(logins[0].body);
  EXPECT_TRUE(body["intent"].is_null()) << "the automatic bootstrap carries no intent";
  EXPECT_EQ(body["uid"], "machine-1");
  // Every request must have waited for the one shared login, since none could carry this token
  // before it was answered.
  for (const auto& me : sent(kMe)) EXPECT_EQ(me.header("Authorization"), "Bearer boot");
  EXPECT_EQ(waitTask(storage.readToken()), "boot");
  EXPECT_FALSE(waitTask(storage.readSkipAutoBootstrap()));
}

// A request makes no account on its own for a user who signed out, nor for one who never
// accepted the legal documents (a fresh install whose profile a link opened).
TEST_F(AuthorizedRequestTest, NoAccountIsMadeByARequestWithoutTheUser) {
  EXPECT_STREQ(TokenStorage::kLegalConsentKey, LoginController::kLegalConsentKey) << "what the login screen stores";
  struct Case {
    const char* name;
    bool signedOut;
    bool consent;
  };
  // Each row leaves one single reason to refuse. The signed-out user has given consent, so only
  // the skip flag stands in the way; the other row has the flag at false, so only the missing
  // consent does.
  for (const Case c : {Case{"signed out", true, true}, Case{"never consented", false, false}}) {
    prefs.store->setString(TokenStorage::kSkipAutoBootstrapKey, QString::fromLatin1(c.signedOut ? "true" : "false"));
    if (c.consent) {
      prefs.store->setString(TokenStorage::kLegalConsentKey, QStringLiteral("accepted"));
    } else {
      prefs.store->remove(TokenStorage::kLegalConsentKey);
    }
    // A login answer stands ready, so a bootstrap that slipped through would succeed and be
    // noticed, not fail for want of an answer.
    fake.on("POST", kLogin, sessionAnswer("boot", "r-boot"));
    const auto error = apiErrorOf(callMe());
    EXPECT_EQ(error.code(), "AUTO_LOGIN_DISABLED") << c.name;
    EXPECT_EQ(error.statusCode(), 401) << c.name;
    // The 401 above is made by the client itself: neither the login nor the profile request
    // reaches the backend.
    EXPECT_TRUE(fake.requests().empty()) << c.name;
    EXPECT_EQ(waitTask(storage.readToken()), std::nullopt) << c.name;
  }
}

TEST_F(AuthorizedRequestTest, RequestFailuresThatAreNotAboutTheSessionPassThrough) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  // A 500 says nothing about the token, so the wrapper must neither spend the refresh token nor
  // drop the session; the caller gets the backend's own code.
  fake.on("GET", kMe, errorAnswer(500, "INTERNAL"));
  EXPECT_EQ(apiErrorOf(callMe()).code(), "INTERNAL");
  EXPECT_TRUE(sent(kRefresh).empty());
  EXPECT_EQ(waitTask(storage.readToken()), "t");
}

}  // namespace

namespace {

TEST_F(AuthorizedRequestTest, RefreshStartsAtFiveMinutesBeforeExpiry) {
  fake.on("GET", kMe, meAnswer());
  fake.on("POST", kRefresh, sessionAnswer("fresh", "r-fresh"));
  const struct {
    std::chrono::seconds left;
    bool refreshes;
  } cases[] = {{std::chrono::seconds(301), false}, {std::chrono::seconds(300), true}, {std::chrono::seconds(-10), true}};
  // The backend's record grows over the whole loop, so the expected number is a running total: 0
  // after the first case, then 1, then 2.
  std::size_t refreshes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left.count());
    // Stored anew for each case, because a refresh in the case before has replaced the session
    // with the fresh one.
    storeSession(QStringLiteral("old"), QStringLiteral("r-old"), clock.now() + c.left);
    waitTask(callMe());
    if (c.refreshes) ++refreshes;
    EXPECT_EQ(sent(kRefresh).size(), refreshes);
    EXPECT_EQ(sent(kMe).back().header("Authorization"), c.refreshes ? "Bearer fresh" : "Bearer old");
  }
}

TEST_F(AuthorizedRequestTest, FailedProactiveRefreshFallsBackToTheOldToken) {
  RecordingLogScope logs;
  fake.on("GET", kMe, meAnswer());
  fake.on("POST", kRefresh, sessionAnswer("fresh"));  // no rotated refresh token
  // Sixty seconds lie inside the five-minute window, so a refresh is tried, yet the old token is
  // still valid. That is why a failed refresh can be put off here without failing the request.
  storeSession(QStringLiteral("old"), QStringLiteral("r-old"), clock.now() + std::chrono::seconds(60));
  EXPECT_EQ(waitTask(callMe()).id, "acc-1");
  EXPECT_EQ(sent(kMe).back().header("Authorization"), "Bearer old");
  bool deferred = false;
  // Other messages may be logged along the way, so the loop looks for the one warning and checks
  // the reason it gives.
  for (const auto& m : logs.messages()) {
    if (m["message"] == "Proactive mobile session refresh deferred") {
      deferred = true;
      EXPECT_EQ(m["context"]["code"], "INVALID_REFRESH_RESPONSE");
    }
  }
  EXPECT_TRUE(deferred);
}

// A session stored with a token alone has nothing to refresh with. The wrapper uses it as it is
// and tries a device login beside the request to get a full session.
TEST_F(AuthorizedRequestTest, LegacySessionIsUpgradedOnceInTheBackground) {
  RecordingLogScope logs;
  fake.on("GET", kMe, meAnswer());
  fake.on("POST", kLogin, errorAnswer(503, "UNAVAILABLE"));
  storeSession(QStringLiteral("legacy"));
  waitTask(callMe());
  // The upgrade is not part of the awaited call, so it may reach the backend only after that call
  // has returned.
  ASSERT_TRUE(spinUntil([this] { return sent(kLogin).size() == 1; }));
  auto deferredWarnings = [&logs] {
    int n = 0;
    for (const auto& m : logs.messages()) n += m["message"] == "Legacy mobile session background upgrade deferred";
    return n;
  };
  // The attempt has to be over before the login answer is changed below, or the first attempt
  // could still be running when the later calls are made.
  ASSERT_TRUE(spinUntil([&] { return deferredWarnings() == 1; }));
  EXPECT_EQ(waitTask(storage.readToken()), "legacy") << "the legacy session stays in use";

  // From here a login would succeed, so a stored token or a second login request would give away
  // another attempt.
  fake.on("POST", kLogin, sessionAnswer("upgraded", "r-up"));
  waitTask(callMe());
  waitTask(callMe());
  // Lets work that is already queued run, so that a stray upgrade has a chance to show before the
  // count is taken.
  QCoreApplication::processEvents();
  EXPECT_EQ(sent(kLogin).size(), 1u) << "one attempt per process, whatever its outcome";
  EXPECT_EQ(deferredWarnings(), 1);
}

TEST_F(AuthorizedRequestTest, LegacySessionUpgradeReplacesTheSession) {
  fake.on("GET", kMe, meAnswer());
  fake.on("POST", kLogin, sessionAnswer("upgraded", "r-up"));
  storeSession(QStringLiteral("legacy"));
  waitTask(callMe());
  // The profile call does not wait for the upgrade, so storage is polled until the new token has
  // replaced the old one.
  ASSERT_TRUE(spinUntil([this] { return waitTask(storage.readToken()) == QStringLiteral("upgraded"); }));
  EXPECT_TRUE(Json::parse(sent(kLogin).at(0).body)["intent"].is_null());
  // The new session came with a refresh token, so later calls can take the ordinary refresh road.
  EXPECT_TRUE(waitTask(storage.readAuthSession())->isRefreshCapable());
}

// Stands in for a request on the wire: it stays suspended until the gate opens and then succeeds.
// The gate is taken by value, so the coroutine frame holds its own copy.
QCoro::Task<kelvo::MeProfile> answerOnceReleased(Future<void> gate) {
  co_await gate;
  co_return kelvo::MeProfile{};
}

// A client torn down with a call on the wire: the answer that lands later must not reach into
// the repository that made the call.
TEST_F(AuthorizedRequestTest, AnAnswerLandingAfterTheRepositoryIsGoneTouchesNothing) {
  storeSession(QStringLiteral("t"));
  // A separate repository on the heap, so the test can destroy it while the fixture's services
  // live on.
  auto repo = std::make_unique<AuthRepositoryImpl>(
      AuthRepositoryDependencies{api, storage, identity, firebase, push, accessState, availability, clock, clock});
  Completer<void> release;
  Future<void> gate = release.future();
  auto call = repo->withAuthorizedSessionRequest([gate](QString) { return answerOnceReleased(gate); });
  std::optional<QString> code;
  // Turns the outcome into a value the test can look at without waiting. The lambda captures
  // nothing and takes the task and the output pointer as parameters, because parameters live in
  // the coroutine frame while captures stay in the lambda object.
  auto watch = [](QCoro::Task<kelvo::MeProfile> task, std::optional<QString>* out) -> QCoro::Task<void> {
    try {
      co_await std::move(task);
      *out = QStringLiteral("answered");
    } catch (const MobileApiException& e) {
      *out = e.code();
    }
  };
  auto watching = watch(std::move(call), &code);
  clock.flush();
  QCoreApplication::processEvents();
  // The call must still be pending here; had it finished already, destroying the repository would
  // prove nothing.
  ASSERT_FALSE(code);
  // The repository goes first and the answer is released after it, which is the order under test.
  // The answer itself is a success, so SESSION_CHANGED can only come from the check made once it
  // lands.
  repo.reset();
  release.complete();
  waitTask(std::move(watching));
  EXPECT_EQ(code, QStringLiteral("SESSION_CHANGED"));
}

TEST_F(AuthorizedRequestTest, MissingDeviceIdentityIsFlaggedForTheHomeScreen) {
  class NoIdentity final : public DeviceIdentityService {
   public:
    using DeviceIdentityService::DeviceIdentityService;
    QCoro::Task<DeviceIdentity> resolve() override {
      throw DeviceIdentityUnavailableException();
      // Not reached, but the co_return makes this function a coroutine. The exception is then kept
      // in the task and thrown where it is awaited, not at the call.
      co_return DeviceIdentity{};
    }
  };
  NoIdentity noIdentity{device, storage, random};
  AuthRepositoryImpl repo{{api, storage, noIdentity, firebase, push, accessState, availability, clock, clock}};
  EXPECT_THROW(waitTask(repo.withAuthorizedRequest([this](QString token) { return api.me(std::move(token)); })),
               DeviceIdentityUnavailableException);
  EXPECT_TRUE(availability.unavailable());
  EXPECT_TRUE(fake.requests().empty());

  // With a session in storage the request needs no device login, so it succeeds with the same
  // failing identity service and the flag goes back down.
  storeSession(QStringLiteral("t"));
  fake.on("GET", kMe, meAnswer());
  waitTask(repo.withAuthorizedSessionRequest([this](QString token) { return api.me(std::move(token)); }));
  EXPECT_FALSE(availability.unavailable()) << "cleared before every authorised request";
}

TEST_F(AuthorizedRequestTest, SlowDeviceIdentityEndsTheSignInAfterEightSeconds) {
  class StuckIdentity final : public DeviceIdentityService {
   public:
    using DeviceIdentityService::DeviceIdentityService;
    QCoro::Task<DeviceIdentity> resolve() override {
      co_await gate;
      co_return DeviceIdentity{};
    }
    Completer<void> release;
    // Must stay below release, since members are initialised in the order they are declared and
    // this one is taken from it.
    Future<void> gate = release.future();
  };
  StuckIdentity stuck{device, storage, random};
  AuthRepositoryImpl repo{{api, storage, stuck, firebase, push, accessState, availability, clock, clock}};
  auto guest = repo.loginAsGuest();
  // The two steps add up to 8000 milliseconds on the test clock, so the limit is reached without
  // any real waiting.
  clock.advance(std::chrono::milliseconds(7999));
  clock.advance(std::chrono::milliseconds(1));
  try {
    waitTask(std::move(guest));
    ADD_FAILURE() << "no time-out";
  } catch (const MobileApiException& e) {
    EXPECT_EQ(e.code(), "DEVICE_BOOTSTRAP_TIMEOUT");
  }
  // Opens the gate so the suspended resolve can finish while the service still exists. The sign-in
  // has already failed by then, and no login request was sent.
  stuck.release.complete();
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
