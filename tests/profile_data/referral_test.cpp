// Pending invite codes: storage, fingerprint match, application with its error classes.
#include "data/repository/referral_repository.h"
#include "data/repository/subscription_repository_impl.h"
#include "data/services/access_update_service.h"
#include "data/services/pending_referral_code_storage.h"
#include "data/services/referral_activation_service.h"

#include "session/auth_fixture.h"

using namespace tovrin;
using tovrin::sessiontest::errorAnswer;
using tovrin::testing::FakeBackend;
using tovrin::testsupport::waitTask;

namespace {

// Tests how an invite code is stored, matched and applied, with the repositories talking to a fake
// backend. One call to applyPendingOrMatched takes the stored code or, if there is none, asks the
// backend for a match, sends the code to the apply route, clears it and broadcasts the new access.
// Without a session it does nothing and leaves the code for later. The error tests pin which
// answers drop the code and which reach the caller, two decisions that are made separately.
constexpr char kApply[] = "/api/v1/me/referral/apply";
constexpr char kMatch[] = "/api/v1/auth/referral/match";
constexpr char kAccess[] = "/api/v1/me/access";

class ReferralTest : public tovrin::sessiontest::AuthFixture {
 public:
  ReferralTest() {
    // Default answers for the whole chain: active access, no match and a reward of 7 days. A test
    // replaces only the route it is about.
    fake.on("GET", kAccess, FakeBackend::Answer::json(R"({"data":{"status":"active","ends_at":"2099-01-01T00:00:00Z"}})"));
    fake.on("POST", kMatch, FakeBackend::Answer::json(R"({"data":{"code":null}})"));
    fake.on("POST", kApply, FakeBackend::Answer::json(R"({"data":{"reward_days":7,"referrer_name":"Bob"}})"));
    broadcast = updates.stream().listen([this](const MobileAccess& a) { emitted.push_back(a); });
  }

  // Reads the raw entry, because pending.read() also reports nothing for an entry that exists but
  // is blank.
  std::optional<QString> storedCode() const { return prefs.store->getString(QString::fromLatin1(PendingReferralCodeStorage::kKey)); }

  ReferralRepositoryImpl referrals{api, repository, [] { return ReferralFingerprint{0, 0, QStringLiteral("ru-RU")}; }};
  SubscriptionRepositoryImpl access{api, repository, storage, clock};
  AccessUpdateService updates;
  PendingReferralCodeStorage pending{*prefs.store};
  // Built from the members above it, so it has to stay below them.
  ReferralActivationService activation{{pending, storage, referrals, access, updates}};
  std::vector<MobileAccess> emitted;
  // Declared last and so destroyed first: the listener is gone before the list it appends to and
  // the service it listens on.
  Subscription broadcast;
};

TEST_F(ReferralTest, PendingCodeIsTrimmedAndHostileCodesAreRefused) {
  EXPECT_TRUE(pending.write(QStringLiteral("  FRIEND-7_a \n")));
  EXPECT_EQ(pending.read(), "FRIEND-7_a");
  // Blank text, path and query characters, letters outside ASCII, an inner space and 65 characters
  // are all refused; 64 is the longest code accepted.
  for (const QString& bad : {QStringLiteral("   "), QStringLiteral("a/../b"), QStringLiteral("code?x=1"),
                             QStringLiteral("ко"), QString(65, QLatin1Char('a')), QStringLiteral("a b")}) {
    pending.clear();
    EXPECT_FALSE(pending.write(bad)) << bad.toStdString();
    EXPECT_FALSE(storedCode()) << bad.toStdString();
  }
  EXPECT_TRUE(pending.write(QString(64, QLatin1Char('a'))));
  // Puts a blank value in past the check in write(), to show that read() does not trust what is
  // stored.
  prefs.store->setString(QString::fromLatin1(PendingReferralCodeStorage::kKey), QStringLiteral("  "));
  EXPECT_FALSE(pending.read());
}

TEST_F(ReferralTest, WithoutASessionNothingIsReadOrSent) {
  pending.write(QStringLiteral("CODE"));
  EXPECT_FALSE(waitTask(activation.applyPendingOrMatched()));
  EXPECT_TRUE(fake.requests().empty());
  // The code survives, so a later start with a session can still apply it.
  EXPECT_EQ(pending.read(), "CODE");
}

TEST_F(ReferralTest, MatchedCodeIsStoredAppliedClearedAndTheAccessBroadcast) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  // No code matched: none, nothing stored, nothing applied.
  EXPECT_FALSE(waitTask(activation.applyPendingOrMatched()));
  EXPECT_FALSE(storedCode());
  EXPECT_TRUE(sent(kApply).empty());

  fake.on("POST", kMatch, FakeBackend::Answer::json(R"({"data":{"code":" INV1 "}})"));
  const auto result = waitTask(activation.applyPendingOrMatched());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rewardDays, 7);
  EXPECT_EQ(result->referrerName, "Bob");
  const auto match = Json::parse(sent(kMatch).back().body);
  EXPECT_EQ(match["screen_width"], 0);
  EXPECT_EQ(match["language"], "ru-RU");
  EXPECT_TRUE(match["platform"].is_null());
  // The match request goes out without the token although a session is stored.
  EXPECT_FALSE(sent(kMatch).back().header("Authorization"));
  // Index 0 is this run's request, as the run without a match sent none. The code " INV1 " from
  // the match has been trimmed on the way.
  EXPECT_EQ(Json::parse(sent(kApply).at(0).body)["code"], "INV1");
  EXPECT_FALSE(storedCode());
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].status, "active");
}

TEST_F(ReferralTest, ErrorClassesDecideWhetherTheCodeStaysAndWhatTheCallerSees) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  struct Case {
    int status;
    const char* code;
    bool passesOn, codeStays;
  };
  // The two flags say whether the exception reaches the caller and whether the code stays. An own
  // or already used code is dropped quietly; an unknown or exhausted one is dropped and reported.
  // A 503 is kept from the caller, but a known final code drops the entry even then. Any other
  // code keeps it. The padded lower-case "referral_own_code " shows that codes are trimmed and
  // compared without case.
  for (const Case c : {Case{409, "referral_own_code ", false, false}, Case{409, "PROMO_ALREADY_USED", false, false},
                       Case{404, "REFERRAL_NOT_FOUND", true, false}, Case{400, "PROMO_EXHAUSTED", true, false},
                       Case{503, "REFERRAL_NOT_FOUND", false, false}, Case{503, "ANYTHING", false, true},
                       Case{400, "SOMETHING_ELSE", true, true}}) {
    // Written anew each round, since the round before may have dropped it.
    pending.write(QStringLiteral("CODE"));
    fake.on("POST", kApply, errorAnswer(c.status, c.code));
    bool threw = false;
    try {
      EXPECT_FALSE(waitTask(activation.applyPendingOrMatched())) << c.code;
    } catch (const MobileApiException&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.passesOn) << c.status << " " << c.code;
    EXPECT_EQ(pending.read().has_value(), c.codeStays) << c.status << " " << c.code;
    pending.clear();
  }
  EXPECT_TRUE(emitted.empty());
  // Only a failure without an HTTP status counts as a lost connection: the same code with status
  // 400 came from a server and is not transient.
  EXPECT_TRUE(isTransientReferralError(MobileApiException(QStringLiteral(" no_internet"), QString())));
  EXPECT_FALSE(isTransientReferralError(MobileApiException(QStringLiteral("NO_INTERNET"), QString(), 400)));
}

// Once the service answered, a disk that refuses to clear the code changes nothing of the answer:
// an applied code is reported applied with the access broadcast, a rejected one with the
// service's own error.
TEST_F(ReferralTest, ADiskThatKeepsTheCodeNeverChangesTheServicesAnswer) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  pending.write(QStringLiteral("CODE"));
  // From here on every rename fails as on a full disk, so clearing the code cannot be saved. The
  // code is written before this line, while the disk still works.
  prefs.disk.failFrom(platform::FileOp::Rename, 1, ENOSPC);
  const auto applied = waitTask(activation.applyPendingOrMatched());
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->rewardDays, 7);
  EXPECT_EQ(emitted.size(), 1u);

  fake.on("POST", kApply, errorAnswer(404, "REFERRAL_NOT_FOUND"));
  try {
    // The code is still stored after the first run, so this run sends it again and meets the
    // rejection.
    waitTask(activation.applyPendingOrMatched());
    ADD_FAILURE() << "a terminal rejection reaches the caller";
  } catch (const MobileApiException& e) {
    EXPECT_EQ(e.code(), "REFERRAL_NOT_FOUND");
  }
  EXPECT_EQ(pending.read(), "CODE") << "the disk kept it; the next start's answer drops it";
}

TEST_F(ReferralTest, OverlappingRunsApplyOnce) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  pending.write(QStringLiteral("CODE"));
  // The slow answer keeps the first run under way while the second one starts; with an instant
  // answer the two might not overlap.
  fake.on("POST", kApply, tovrin::sessiontest::slow(FakeBackend::Answer::json(R"({"data":{"reward_days":3}})")));
  auto first = activation.applyPendingOrMatched();
  // The overlapping call gives no result and sends nothing, and the first run still ends with its
  // reward.
  EXPECT_FALSE(waitTask(activation.applyPendingOrMatched()));
  EXPECT_TRUE(waitTask(std::move(first)));
  EXPECT_EQ(sent(kApply).size(), 1u);
}

}  // namespace
