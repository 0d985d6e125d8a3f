// The authorised-request wrapper: shared bootstrap, proactive refresh, recovery after a 401,
// sign-out on dead sessions, and the generation guard against concurrent sign-in and sign-out.
#include "auth_fixture.h"

#include "support/shell_recording_log_sink.h"

using namespace tovrin;
using sessiontest::errorAnswer;
using sessiontest::meAnswer;
using sessiontest::sessionAnswer;
using tovrin::testsupport::waitTask;
using tovrin::testing::FakeBackend;

namespace {

MobileApiException apiErrorOf(QCoro::Task<kelvo::MeProfile> task) {
  try {
    waitTask(std::move(task));
  } catch (const MobileApiException& e) {
    return e;
  }
  ADD_FAILURE() << "no MobileApiException";
  return MobileApiException(QString(), QString());
}

class AuthorizedRequestTest : public sessiontest::AuthFixture {};

TEST_F(AuthorizedRequestTest, ParallelRequestsWithoutASessionShareOneDeviceLogin) {
  fake.on("POST", kLogin, sessionAnswer("boot", "r-boot"));
  fake.on("GET", kMe, meAnswer());
  std::vector<QCoro::Task<kelvo::MeProfile>> calls;
  for (int i = 0; i < 5; ++i) calls.push_back(callMe());
  for (auto& call : calls) EXPECT_EQ(waitTask(std::move(call)).id, "acc-1");

  const auto logins = sent(kLogin);
  ASSERT_EQ(logins.size(), 1u);
  const auto body = Json::parse(logins[0].body);
  EXPECT_TRUE(body["intent"].is_null()) << "the automatic bootstrap carries no intent";
  EXPECT_EQ(body["uid"], "machine-1");
  for (const auto& me : sent(kMe)) EXPECT_EQ(me.header("Authorization"), "Bearer boot");
  EXPECT_EQ(waitTask(storage.readToken()), "boot");
  EXPECT_FALSE(waitTask(storage.readSkipAutoBootstrap()));
}

TEST_F(AuthorizedRequestTest, SignedOutUserIsNotSignedInAgainByARequest) {
  prefs.store->setString(TokenStorage::kSkipAutoBootstrapKey, QStringLiteral("true"));
  const auto error = apiErrorOf(callMe());
  EXPECT_EQ(error.code(), "AUTO_LOGIN_DISABLED");
  EXPECT_EQ(error.statusCode(), 401);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AuthorizedRequestTest, RequestFailuresThatAreNotAboutTheSessionPassThrough) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  fake.on("GET", kMe, errorAnswer(500, "INTERNAL"));
  EXPECT_EQ(apiErrorOf(callMe()).code(), "INTERNAL");
  EXPECT_TRUE(sent(kRefresh).empty());
  EXPECT_EQ(waitTask(storage.readToken()), "t");
}

}  // namespace
