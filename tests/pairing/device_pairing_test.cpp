// Device pairing over the real auth repository, stores and API client, against the loopback
// fake backend (scripted answers, or the development backend's stateful pairing routes).
#include "data/repository/device_pairing_repository_impl.h"

#include "pairing_dev_routes.h"
#include "session/auth_fixture.h"

#include <gtest/gtest.h>

using namespace tovrin;
using tovrin::sessiontest::errorAnswer;
using tovrin::sessiontest::meAnswer;
using tovrin::sessiontest::sessionAnswer;
using tovrin::testing::FakeBackend;
using testsupport::waitTask;

namespace {

constexpr char kCreate[] = "/api/v1/auth/device/pairings";
constexpr char kMeCreate[] = "/api/v1/me/devices/pairings";
constexpr char kMatch[] = "/api/v1/auth/device/pairings/match";
constexpr char kPair[] = "/api/v1/auth/device/pair";

// The code of the call's MobileApiException; "" when it succeeded.
template <class T>
std::string failureCode(QCoro::Task<T> task, std::optional<int>* status = nullptr) {
  try {
    waitTask(std::move(task));
  } catch (const MobileApiException& e) {
    if (status) *status = e.statusCode();
    return e.code().toStdString();
  }
  return "";
}

struct ConfirmationLog {
  bool answer = false;
  int asked = 0;
  DeferredPairingOffer offer;
};

// Not a lambda: lambda coroutines that capture miscompile on g++ 12.
QCoro::Task<bool> answerConfirmation(DeferredPairingOffer offer, ConfirmationLog* log) {
  ++log->asked;
  log->offer = std::move(offer);
  co_return log->answer;
}

class PairingTest : public tovrin::sessiontest::AuthFixture {
 public:
  QSize windowSize{1280, 800};

  // A create answer whose session expires `lifetime` from now.
  FakeBackend::Answer created(const std::string& token, std::chrono::seconds lifetime) {
    const std::string expires = (clock.now() + lifetime).toIso8601().toStdString();
    return FakeBackend::Answer::json(R"({"data":{"token":")" + token + R"(","qr_payload":"qr-)" + token +
                                     R"(","short_code":"123456","expires_at":")" + expires +
                                     R"(","link_url":" https://pair.test/x "}})");
  }

  QCoro::Task<DevicePairingQr> create(std::chrono::seconds minLifetime = std::chrono::seconds(0)) {
    return pairing.createDevicePairing(minLifetime);
  }

  std::optional<Json> cacheRecord() {
    const auto text = waitTask(storage.readDevicePairingQrCacheJson());
    if (!text) return std::nullopt;
    return json::parse(text->toStdString());
  }

  DevicePairingRepositoryImpl pairing{{repository, api, storage, clock,
                                       PairingFingerprintSource{[this] { return windowSize; },
                                                                [] { return QStringLiteral("ru-RU"); }}}};
};

TEST_F(PairingTest, CachedPairingIsReusedWhileItLastsLongEnough) {
  fake.enqueue("POST", kCreate, created("pt-1", std::chrono::seconds(300)));
  const DevicePairingQr first = waitTask(create());
  EXPECT_EQ(first.token, "pt-1");
  EXPECT_EQ(first.shortCode, "123456");
  EXPECT_EQ(first.linkUrl, "https://pair.test/x");
  ASSERT_TRUE(first.expiresAt);
  const auto record = cacheRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->dump(), Json({{"token", "pt-1"},
                                  {"qr_payload", "qr-pt-1"},
                                  {"short_code", "123456"},
                                  {"expires_at", first.expiresAt->toIso8601().toStdString()},
                                  {"link_url", "https://pair.test/x"},
                                  {"authenticated", false}})
                                .dump());
  // The signed-out body carries the device block.
  const auto body = json::parse(sent(kCreate).at(0).body);
  EXPECT_EQ(body.value("platform", ""), "windows");
  EXPECT_EQ(body.value("form_factor", ""), "desktop");
  EXPECT_FALSE(body.value("uid", "").empty());

  // 300 s left: enough for a caller that needs 180 s.
  EXPECT_EQ(waitTask(create(std::chrono::seconds(180))).token, "pt-1");
  EXPECT_EQ(sent(kCreate).size(), 1u);

  // 100 s left: too short for 180 s, so a new session replaces the cached one...
  clock.advance(std::chrono::seconds(200));
  fake.enqueue("POST", kCreate, created("pt-2", std::chrono::seconds(300)));
  EXPECT_EQ(waitTask(create(std::chrono::seconds(180))).token, "pt-2");
  EXPECT_EQ(sent(kCreate).size(), 2u);
  EXPECT_EQ(cacheRecord()->value("token", ""), "pt-2");
  // ...and without a minimum any unexpired entry does.
  clock.advance(std::chrono::seconds(290));
  EXPECT_EQ(waitTask(create()).token, "pt-2");

  // Expired: deleted, and a new one is made.
  clock.advance(std::chrono::seconds(20));
  fake.enqueue("POST", kCreate, created("pt-3", std::chrono::seconds(300)));
  EXPECT_EQ(waitTask(create()).token, "pt-3");
  EXPECT_EQ(sent(kCreate).size(), 3u);

  // Made while signed out: not reused once a session exists; the signed-in endpoint is used.
  storeSession(QStringLiteral("acc-token"));
  fake.enqueue("POST", kMeCreate, created("pt-me", std::chrono::seconds(300)));
  EXPECT_EQ(waitTask(create()).token, "pt-me");
  ASSERT_EQ(sent(kMeCreate).size(), 1u);
  EXPECT_EQ(sent(kMeCreate).at(0).header("Authorization"), "Bearer acc-token");
  EXPECT_EQ(cacheRecord()->value("authenticated", false), true);
}

TEST_F(PairingTest, UnusableAnswersAndRecordsAreNotCached) {
  // An answer without a token is the caller's, but is not kept.
  fake.enqueue("POST", kCreate, created("", std::chrono::seconds(300)));
  EXPECT_EQ(waitTask(create()).qrPayload, "qr-");
  EXPECT_FALSE(cacheRecord());

  // A record with a member of the wrong type is deleted and creation goes on.
  waitTask(storage.writeDevicePairingQrCacheJson(QStringLiteral(R"({"token":"t","qr_payload":"p","short_code":5,)"
                                                                R"("expires_at":"2099-01-01T00:00:00Z","authenticated":false})")));
  fake.enqueue("POST", kCreate, created("pt-4", std::chrono::seconds(300)));
  EXPECT_EQ(waitTask(create()).token, "pt-4");
  EXPECT_EQ(cacheRecord()->value("token", ""), "pt-4");
}

TEST_F(PairingTest, RateLimitAnswerStartsACooldownThatStillAllowsTheCache) {
  fake.enqueue("POST", kCreate, created("pt-1", std::chrono::seconds(300)));
  waitTask(create());

  // The cache is too short-lived for this caller; the backend refuses.
  fake.enqueue("POST", kCreate, errorAnswer(429, "SLOW_DOWN"));
  std::optional<int> status;
  EXPECT_EQ(failureCode(create(std::chrono::seconds(400)), &status), "SLOW_DOWN");
  EXPECT_EQ(sent(kCreate).size(), 2u);
  EXPECT_EQ(waitTask(storage.readDevicePairingCreateBlockedUntilMs()),
            (clock.now() + DevicePairingRepositoryImpl::kCreateCooldown).micros() / 1000);

  // During the cooldown the cached session is still handed out, and nothing else is asked for.
  EXPECT_EQ(waitTask(create()).token, "pt-1");
  EXPECT_EQ(failureCode(create(std::chrono::seconds(400)), &status), "HTTP_429");
  EXPECT_EQ(status, 429);
  EXPECT_EQ(sent(kCreate).size(), 2u);

  // Once it has passed, creation goes on and a success clears it.
  clock.advance(DevicePairingRepositoryImpl::kCreateCooldown);
  fake.enqueue("POST", kCreate, created("pt-2", std::chrono::seconds(600)));
  EXPECT_EQ(waitTask(create(std::chrono::seconds(400))).token, "pt-2");
  EXPECT_FALSE(waitTask(storage.readDevicePairingCreateBlockedUntilMs()));
}

TEST_F(PairingTest, OtherFailuresStartNoCooldown) {
  fake.enqueue("POST", kCreate, errorAnswer(403, "FORBIDDEN"));
  EXPECT_EQ(failureCode(create()), "FORBIDDEN");
  EXPECT_FALSE(waitTask(storage.readDevicePairingCreateBlockedUntilMs()));
}

TEST(PairingRateLimit, RecognisesStatusAndCodes) {
  struct Case {
    int status;
    const char* code;
    bool limited;
  } cases[] = {
      {429, "ANYTHING", true},
      {400, "rate_limited ", true},
      {400, "TOO_MANY_ATTEMPTS", true},
      {400, " http_429", true},
      {403, "FORBIDDEN", false},
  };
  for (const auto& c : cases) {
    const MobileApiException error(QString::fromLatin1(c.code), QStringLiteral("m"), c.status);
    EXPECT_EQ(DevicePairingRepositoryImpl::isRateLimitError(error), c.limited) << c.status << " " << c.code;
  }
}

TEST(PairingWindowSize, LogicalSizeRoundsHalvesAwayFromZero) {
  EXPECT_EQ(logicalWindowSize(QSize(1920, 1080), 1.0), QSize(1920, 1080));
  EXPECT_EQ(logicalWindowSize(QSize(1001, 1003), 2.0), QSize(501, 502));
  EXPECT_EQ(logicalWindowSize(QSize(1000, 800), 0.0), QSize(0, 0));
  EXPECT_EQ(logicalWindowSize(QSize(1000, 800), -1.0), QSize(0, 0));
}

TEST_F(PairingTest, ApprovalStatusNeedsTheExactWordAndAToken) {
  const char* kStatus = "/api/v1/auth/device/pairings/status";
  fake.enqueue("GET", kStatus, FakeBackend::Answer::json(R"({"data":{"status":"Approved","auth_token":"t"}})"));
  fake.enqueue("GET", kStatus, FakeBackend::Answer::json(R"({"data":{"status":"approved","auth_token":"  "}})"));
  fake.enqueue("GET", kStatus, FakeBackend::Answer::json(R"({"data":{"status":"approved","auth_token":"t"}})"));
  EXPECT_FALSE(waitTask(pairing.checkDevicePairingSessionApproved(QStringLiteral("pt"))));
  EXPECT_FALSE(waitTask(pairing.checkDevicePairingSessionApproved(QStringLiteral("pt"))));
  const auto credentials = waitTask(pairing.checkDevicePairingSessionApproved(QStringLiteral("pt")));
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->token, "t");
  EXPECT_EQ(sent(kStatus).at(0).header("X-Pairing-Token"), "pt");
}

// --- The deferred match.

class DeferredPairingTest : public PairingTest {
 public:
  DeferredPairingTest() {
    fake.on("POST", kMatch, FakeBackend::Answer::json(R"({"data":{"status":"matched","pairing_token":" pt-m "}})"));
    fake.on("POST", kPair, sessionAnswer("paired-token", "paired-refresh"));
    fake.on("GET", kMe, meAnswer());
  }

  bool tryPair() {
    ConfirmationLog* log = &confirmation;
    return waitTask(pairing.tryPairDeferredDevice(
        [log](DeferredPairingOffer offer) { return answerConfirmation(std::move(offer), log); }));
  }

  ConfirmationLog confirmation;
};

TEST_F(DeferredPairingTest, DeclinedMatchChangesNothing) {
  confirmation.answer = false;
  EXPECT_FALSE(tryPair());
  EXPECT_EQ(confirmation.asked, 1);
  EXPECT_EQ(sent(kMatch).size(), 1u);
  EXPECT_TRUE(sent(kPair).empty());
  EXPECT_FALSE(waitTask(storage.readToken()));

  // Without a way to ask there is no pairing either.
  EXPECT_FALSE(waitTask(pairing.tryPairDeferredDevice({})));
  EXPECT_TRUE(sent(kPair).empty());
}

TEST_F(DeferredPairingTest, AcceptedMatchPairsThisDevice) {
  confirmation.answer = true;
  EXPECT_TRUE(tryPair());
  EXPECT_EQ(confirmation.offer.screenWidth, 1280);
  EXPECT_EQ(confirmation.offer.screenHeight, 800);
  EXPECT_EQ(confirmation.offer.language, "ru-RU");

  const auto match = json::parse(sent(kMatch).at(0).body);
  EXPECT_EQ(match.dump(), R"({"screen_width":1280,"screen_height":800,"language":"ru-RU"})");
  ASSERT_EQ(sent(kPair).size(), 1u);
  const auto pair = json::parse(sent(kPair).at(0).body);
  EXPECT_EQ(pair.value("pairing_token", ""), "pt-m");
  // No session yet, so no bearer.
  EXPECT_FALSE(sent(kPair).at(0).header("Authorization"));
  EXPECT_EQ(waitTask(storage.readToken()), "paired-token");
  EXPECT_EQ(sent(kMe).size(), 1u);
}

TEST_F(DeferredPairingTest, NothingIsAskedWithASessionOrWithoutAWindowOrMatch) {
  confirmation.answer = true;
  windowSize = QSize(0, 0);
  EXPECT_FALSE(tryPair());
  windowSize = QSize(1280, 800);
  fake.enqueue("POST", kMatch, FakeBackend::Answer::json(R"({"data":{"status":"matched","pairing_token":"  "}})"));
  EXPECT_FALSE(tryPair());
  EXPECT_EQ(sent(kMatch).size(), 1u);
  storeSession(QStringLiteral("acc-token"));
  EXPECT_FALSE(tryPair());
  EXPECT_EQ(sent(kMatch).size(), 1u);
  EXPECT_EQ(confirmation.asked, 0);
  EXPECT_TRUE(sent(kPair).empty());
}

TEST_F(PairingTest, LatePairingAnswerAfterANewerSignInIsDropped) {
  fake.on("POST", kPair, tovrin::sessiontest::slow(sessionAnswer("paired-token", "paired-refresh"), std::chrono::milliseconds(600)));
  fake.on("POST", kLogin, sessionAnswer("guest-token"));
  QCoro::Task<QString> late = pairing.pairDevice(QStringLiteral("pt-link"));
  EXPECT_EQ(waitTask(repository.loginAsGuest()), "guest-token");
  EXPECT_EQ(failureCode(std::move(late)), "SESSION_CHANGED");
  EXPECT_EQ(waitTask(storage.readToken()), "guest-token");
  // The session issued to the dropped pairing is ended on the server.
  EXPECT_TRUE(spinUntil([this] { return !sent(kSessionLogout).empty(); }));
}

TEST_F(PairingTest, PairingAnswerWithoutATokenFails) {
  fake.on("POST", kPair, FakeBackend::Answer::json(R"({"data":{"token":" "}})"));
  std::optional<int> status;
  EXPECT_EQ(failureCode(pairing.pairDevice(QStringLiteral("pt")), &status), "UNAUTHORIZED");
  EXPECT_FALSE(status);
  EXPECT_FALSE(waitTask(storage.readToken()));
}

// --- Approval against the development backend's pairing routes, on virtual time.

using ApprovalTest = tovrin::pairingtest::WithDevRoutes<PairingTest>;

TEST_F(ApprovalTest, ApprovalByCode) {
  const auto shown = otherDevicePairing();
  ASSERT_TRUE(shown.shortCode);
  const QString wrong = *shown.shortCode == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");

  std::optional<int> status;
  EXPECT_EQ(failureCode(pairing.approveDevicePairingByCode(wrong), &status), "DEVICE_PAIRING_NOT_FOUND");
  EXPECT_FALSE(waitTask(pairing.checkDevicePairingSessionApproved(shown.token)));

  EXPECT_EQ(failureCode(pairing.approveDevicePairingByCode(*shown.shortCode)), "");
  const auto credentials = waitTask(pairing.checkDevicePairingSessionApproved(shown.token));
  ASSERT_TRUE(credentials);
  EXPECT_FALSE(credentials->token.isEmpty());
  // The approving device keeps its own session.
  EXPECT_NE(waitTask(storage.readToken()), credentials->token);

  const auto late = otherDevicePairing();
  clock.advance(std::chrono::minutes(11));
  EXPECT_EQ(failureCode(pairing.approveDevicePairingByCode(*late.shortCode), &status), "DEVICE_PAIRING_EXPIRED");
  EXPECT_EQ(status, 410);
}

TEST_F(ApprovalTest, SignedInLinkJoinsAnotherDevice) {
  // This device's own pairing link, opened by the same installation after a sign-out stands in
  // for a second device: the session it gets belongs to the same account.
  const DevicePairingQr link = waitTask(create());
  EXPECT_EQ(sent(kMeCreate).size(), 1u);
  waitTask(repository.logout());
  const QString token = waitTask(pairing.pairDevice(link.token));
  EXPECT_EQ(waitTask(storage.readToken()), token);
  EXPECT_EQ(failureCode(pairing.pairDevice(link.token)), "DEVICE_PAIRING_CONSUMED");
}

}  // namespace
