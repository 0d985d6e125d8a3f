// The access record, its cache bound to the account that fetched it, and promo codes.
#include "data/repository/subscription_repository_impl.h"
#include "data/services/access_update_service.h"

#include "session/auth_fixture.h"

using namespace tovrin;
using tovrin::sessiontest::errorAnswer;
using tovrin::sessiontest::sessionAnswer;
using tovrin::testing::FakeBackend;
using tovrin::testsupport::waitTask;

namespace {

constexpr char kAccess[] = "/api/v1/me/access";
constexpr char kRedeem[] = "/api/v1/me/access/redeem-promo";
constexpr char kRedemptions[] = "/api/v1/me/access/promo-redemptions";

// The parse result is dereferenced without a check, so pass only well-formed ISO literals here.
Instant at(const char* iso) { return *Instant::parseIso8601(QString::fromLatin1(iso)); }

// Wraps one access record in the "data" envelope. endsAt is pasted into the JSON text unescaped,
// so it must not contain quotes or backslashes.
FakeBackend::Answer accessAnswer(const std::string& endsAt = "2099-01-01T00:00:00Z") {
  return FakeBackend::Answer::json(R"({"data":{"status":"active","source":"purchase","starts_at":"2024-01-01T00:00:00Z",)"
                                   R"("ends_at":")" + endsAt + R"(","plan":{"id":"p","name":"Year","device_limit":5,)"
                                   R"("duration_days":365}}})");
}

class AccessRepositoryTest : public tovrin::sessiontest::AuthFixture {
 public:
  // Built on the fixture's own storage and clock, so a test can prepare state and inspect what the
  // repository wrote through the same objects. The base class is constructed first, which makes
  // these members ready for use here.
  SubscriptionRepositoryImpl access{api, repository, storage, clock};
};

TEST(MobileAccessTest, PredicatesFollowTheRecord) {
  // A fixed instant lets the rows probe the boundary exactly: an end at 11:59:59 is already over,
  // one at 12:00:01 still counts.
  const Instant now = at("2025-06-01T12:00:00Z");
  struct Case {
    const char* name;
    Json json;
    bool active, history, freeTraffic, serverAccess;
  };
  const Json quotaOn = {{"enabled", true}, {"daily_limit_seconds", 3600}, {"has_remaining", true}};
  // has_remaining alone is not enough: with a daily limit of 0 the record must report no free
  // traffic.
  const Json quotaNoLimit = {{"enabled", true}, {"daily_limit_seconds", 0}, {"has_remaining", true}};
  // The flag is the string "true", not a boolean. It must read as off and must not throw, unlike a
  // wrongly typed status or plan duration.
  const Json quotaOff = {{"enabled", "true"}, {"daily_limit_seconds", 3600}, {"has_remaining", true}};
  // An active record needs both the exact status "active" and a readable end in the future; a
  // missing or unparsable end counts as inactive. History is looser: another status, a start date
  // or a non-blank plan name is enough, while "none" is recognised despite capitals and blanks.
  // Server access follows from either an active record or remaining free traffic, as the quota row
  // shows with status "none".
  const std::vector<Case> cases = {
      {"active without end", {{"status", "active"}}, false, true, false, false},
      {"active ended a second ago", {{"status", "active"}, {"ends_at", "2025-06-01T11:59:59Z"}}, false, true, false, false},
      {"active until later", {{"status", "active"}, {"ends_at", "2025-06-01T12:00:01Z"}}, true, true, false, true},
      {"status not exactly active", {{"status", "Active"}, {"ends_at", "2026-01-01T00:00:00Z"}}, false, true, false, false},
      {"none in capitals with blanks", {{"status", "  NONE "}}, false, false, false, false},
      {"none with a start", {{"status", "none"}, {"starts_at", "2025-01-01T00:00:00Z"}}, false, true, false, false},
      {"none with a blank plan name", {{"status", "none"}, {"plan", {{"name", "  "}}}}, false, false, false, false},
      {"none with a plan name", {{"status", "none"}, {"plan", {{"name", "Trial"}}}}, false, true, false, false},
      {"unparsable end", {{"status", "active"}, {"ends_at", "soon"}}, false, true, false, false},
      {"free quota left", {{"status", "none"}, {"traffic_quota", quotaOn}}, false, false, true, true},
      {"quota without a limit", {{"status", "none"}, {"traffic_quota", quotaNoLimit}}, false, false, false, false},
      {"quota flag not literally true", {{"status", "none"}, {"traffic_quota", quotaOff}}, false, false, false, false},
  };
  for (const auto& c : cases) {
    const auto a = MobileAccess::fromJson(c.json);
    EXPECT_EQ(a.isActive(now), c.active) << c.name;
    EXPECT_EQ(a.hasAccessHistory(), c.history) << c.name;
    EXPECT_EQ(a.hasRemainingFreeTraffic(), c.freeTraffic) << c.name;
    EXPECT_EQ(a.hasServerAccess(now), c.serverAccess) << c.name;
  }
  EXPECT_TRUE(MobileAccess::fromJson({{"source", "purchase"}}).isPaidSource());
  // An empty object is valid input and falls back to the status "none" instead of throwing.
  EXPECT_EQ(MobileAccess::fromJson(Json::object()).status, "none");
}

TEST(MobileAccessTest, JsonRoundTripKeepsOrderNullsAndMicroseconds) {
  MobileAccess a;
  a.status = QStringLiteral("active");
  // 1,700,000,000 seconds is 2023-11-14T22:13:20Z, and the remaining 123,456 microseconds must
  // show up as the fraction .123456.
  a.endsAt = Instant::fromMicros(1'700'000'000'123'456);
  const Json json = a.toJson();
  // Comparing the dumped text also pins the key order and the explicit nulls. Even without plan
  // data the plan object is written, with null in each of its fields.
  EXPECT_EQ(json::dump(json),
            R"({"status":"active","source":null,"starts_at":null,"ends_at":"2023-11-14T22:13:20.123456Z",)"
            R"("effective_ends_at":null,"plan":{"name":null,"device_limit":null,"duration_days":null},)"
            R"("traffic_quota":null})");
  const auto back = MobileAccess::fromJson(json);
  EXPECT_EQ(back, a);
  // A plan object holding only nulls must read back as unset fields, not as an empty name or
  // zeros.
  EXPECT_FALSE(back.planName || back.deviceLimit || back.durationDays);

  MobileTrafficQuota q;
  q.enabled = true;
  q.dailyLimitSeconds = 7;
  q.resetsAt = at("2025-01-02T00:00:00Z");
  a.trafficQuota = q;
  EXPECT_EQ(MobileAccess::fromJson(a.toJson()), a);
  // Numbers are truncated; wrong types are refused.
  EXPECT_EQ(MobileAccess::fromJson({{"plan", {{"device_limit", 3.9}}}}).deviceLimit, 3);
  // Wrong types in these fields raise JsonParseError. The cache reader depends on this to
  // recognise a damaged entry.
  EXPECT_THROW(MobileAccess::fromJson({{"status", 5}}), JsonParseError);
  EXPECT_THROW(MobileAccess::fromJson({{"plan", {{"duration_days", "7"}}}}), JsonParseError);
}

TEST(MobileAccessTest, TrialDurationAndForeverRedemptions) {
  MobileAccess a;
  a.startsAt = at("2025-03-01T10:00:00Z");
  // The span is 7 days and 1 minute. A started day counts as a whole one, so the total is 8;
  // against the 7 base days this leaves a surplus, which is reported as a referral bonus.
  a.endsAt = at("2025-03-08T10:01:00Z");
  a.durationDays = 7;
  auto d = resolveTrialAccessDuration(a);
  EXPECT_EQ(d.totalDays, 8);
  EXPECT_EQ(d.baseDays, 7);
  EXPECT_TRUE(d.hasReferralBonus());

  // Half an hour rounds up to 1 day, and a plan duration of 0 must not come through as 0 base
  // days.
  a.endsAt = at("2025-03-01T10:30:00Z");
  a.durationDays = 0;
  d = resolveTrialAccessDuration(a);
  EXPECT_EQ(d.totalDays, 1);
  EXPECT_EQ(d.baseDays, 1);
  // An end before the start gives 0 days, never a negative count.
  a.endsAt = at("2025-02-01T10:00:00Z");
  EXPECT_EQ(resolveTrialAccessDuration(a).totalDays, 0);

  const Instant now = at("2025-06-01T00:00:00Z");
  MobilePromoRedemption r;
  // A redemption without a subscription end is not treated as endless; only a far-off end such as
  // the year 9999 is, while one a year ahead is not.
  EXPECT_FALSE(r.isForever(now));
  r.subscriptionEndsAt = at("9999-12-31T00:00:00Z");
  EXPECT_TRUE(r.isForever(now));
  r.subscriptionEndsAt = at("2026-06-01T00:00:00Z");
  EXPECT_FALSE(r.isForever(now));
}

TEST_F(AccessRepositoryTest, RefreshCachesTheRecordWithItsOwner) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  // The account id must be stored before the refresh, because the cached record is stamped with
  // it.
  waitTask(storage.writeAccountId(QStringLiteral("acc-1")));
  fake.on("GET", kAccess, accessAnswer());
  const auto fetched = waitTask(access.refreshAccess());
  EXPECT_EQ(fetched.planName, "Year");
  EXPECT_EQ(sent(kAccess).at(0).header("Authorization"), "Bearer t");

  const auto text = waitTask(storage.readAccessCacheJson());
  ASSERT_TRUE(text);
  EXPECT_FALSE(prefs.store->contains(QString::fromLatin1(TokenStorage::kAccessCacheKey)))
      << "the cache lives only in the encrypted store";
  // The owner fields sit beside the record's own keys in one JSON object. Reading the cache must
  // still give a record equal to the fetched one.
  const Json payload = json::parse(text->toUtf8());
  EXPECT_EQ(payload["_cache_account_id"], "acc-1");
  EXPECT_EQ(payload["_cache_session_id"], "sid-t");
  // The exact match holds only while the fixture clock has not moved since the refresh.
  EXPECT_EQ(payload["_cache_verified_ms"], clock.now().millis());
  EXPECT_EQ(waitTask(storage.readAccessCacheUpdatedAtMs()), clock.now().millis());
  EXPECT_EQ(waitTask(access.getCachedAccess()), fetched);
}

TEST_F(AccessRepositoryTest, AnotherAccountsRecordIsNotCached) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  waitTask(storage.writeAccountId(QStringLiteral("acc-1")));
  fake.on("GET", kAccess, tovrin::sessiontest::slow(accessAnswer()));
  // Not awaited yet, so the account can change while the request is open.
  auto pending = access.refreshAccess();
  // Another account signs in while the answer is on its way.
  ASSERT_TRUE(spinUntil([&] { return !sent(kAccess).empty(); }));
  // The switch comes only after the request was seen at the backend; done earlier, acc-2 would be
  // the account that asked.
  waitTask(storage.writeAccountId(QStringLiteral("acc-2")));
  const auto fetched = waitTask(std::move(pending));
  EXPECT_EQ(fetched.status, "active") << "the caller still gets the record";
  // Caching the answer now would file acc-1's record while acc-2 is signed in.
  EXPECT_FALSE(waitTask(storage.readAccessCacheJson()));
}

TEST_F(AccessRepositoryTest, UnreadableCacheReadsAsNoneAndIsDeleted) {
  // Three kinds of damage: valid JSON that is not an object, an object with a wrongly typed field,
  // and text that is not JSON at all.
  for (const char* text : {"[1,2]", R"({"status":5})", "{not json"}) {
    waitTask(storage.writeAccessCacheJson(QString::fromLatin1(text)));
    // The timestamp is written too, so the test can prove that both entries are removed together.
    waitTask(storage.writeAccessCacheUpdatedAtMs(1));
    EXPECT_FALSE(waitTask(access.getCachedAccess())) << text;
    EXPECT_FALSE(waitTask(storage.readAccessCacheJson())) << text;
    EXPECT_FALSE(waitTask(storage.readAccessCacheUpdatedAtMs())) << text;
  }
  // The entry is put straight into the inner store and its key then marked as sealed under a lost
  // key. The lookup must end in no value, not in an exception.
  waitTask(secure.inner.write(QString::fromLatin1(TokenStorage::kAccessCacheKey), QStringLiteral("{}")));
  secure.sealedUnderLostKey.insert(QString::fromLatin1(TokenStorage::kAccessCacheKey));
  EXPECT_FALSE(waitTask(access.getCachedAccess()));
}

TEST_F(AccessRepositoryTest, RedeemIsSentOnceThenTheAccessIsReadSeparately) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  // The redeem answer carries no access record, so the plan name checked below can only come from
  // the separate GET, which also fills the cache.
  fake.on("POST", kRedeem, FakeBackend::Answer::json(R"({"data":{"applied":true,"extra_days":14}})"));
  fake.on("GET", kAccess, accessAnswer());
  const auto result = waitTask(access.redeemPromo(QStringLiteral("GIFT"), QStringLiteral("Ann")));
  EXPECT_EQ(result.extraDays, 14);
  ASSERT_TRUE(result.access);
  EXPECT_EQ(result.access->planName, "Year");
  const auto body = Json::parse(sent(kRedeem).at(0).body);
  EXPECT_EQ(body["code"], "GIFT");
  EXPECT_EQ(body["display_name"], "Ann");
  EXPECT_TRUE(waitTask(storage.readAccessCacheJson()));
}

TEST_F(AccessRepositoryTest, AppliedCodeStaysAppliedWhenTheAccessCannotBeReadAfterIt) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  fake.on("POST", kRedeem, FakeBackend::Answer::json(R"({"data":{"applied":true,"extra_days":7}})"));
  fake.on("GET", kAccess, errorAnswer(500, "INTERNAL_ERROR"));
  // The POST has already succeeded, so the failed read must not surface as an exception: a caller
  // would take the code for rejected and might send it again. The result keeps the extra days and
  // leaves access empty.
  const auto result = waitTask(access.redeemPromo(QStringLiteral("GIFT"), std::nullopt));
  EXPECT_EQ(result.extraDays, 7);
  EXPECT_FALSE(result.access);
  EXPECT_EQ(sent(kRedeem).size(), 1u);
}

TEST_F(AccessRepositoryTest, RedeemIsNotResentAfterA401) {
  storeSession(QStringLiteral("old"), QStringLiteral("r"));
  fake.on("POST", kRedeem, errorAnswer(401, "UNAUTHORIZED"));
  fake.on("POST", kRefresh, sessionAnswer("new", "r2"));
  // Registered although it must stay unused: a stray read would succeed and be caught by the
  // checks below.
  fake.on("GET", kAccess, accessAnswer());
  // The 401 triggers a token refresh, but the POST is not repeated with the new token, since
  // redeeming is not a request to replay blindly. The caller gets the exception and decides.
  EXPECT_THROW(waitTask(access.redeemPromo(QStringLiteral("GIFT"), std::nullopt)), MobileApiException);
  EXPECT_EQ(sent(kRedeem).size(), 1u);
  EXPECT_EQ(sent(kRefresh).size(), 1u) << "the session itself is still recovered";
  EXPECT_TRUE(sent(kAccess).empty());
  EXPECT_FALSE(waitTask(storage.readAccessCacheJson()));
}

TEST_F(AccessRepositoryTest, RejectedCodeAndRedemptionList) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  fake.on("POST", kRedeem, errorAnswer(400, "PROMO_EXPIRED"));
  // Caught by hand because the error code is checked too; ADD_FAILURE covers the path where
  // nothing is thrown.
  try {
    waitTask(access.redeemPromo(QStringLiteral("OLD"), std::nullopt));
    ADD_FAILURE() << "no failure";
  } catch (const MobileApiException& e) {
    EXPECT_EQ(e.code(), "PROMO_EXPIRED");
  }
  // The first item has only a subscription, the second only a grant whose start "x" cannot be
  // parsed. That start must come out unset without losing the grant's end or the whole list.
  fake.on("GET", kRedemptions,
          FakeBackend::Answer::json(R"({"data":{"items":[{"id":"1","promo_code":"A","applied_at":"2025-01-01T00:00:00Z",)"
                                    R"("subscription":{"id":"s","status":"active","ends_at":"9999-12-31T00:00:00Z"}},)"
                                    R"({"id":"2","promo_code":"B","granted":{"starts_at":"x","ends_at":"2025-02-01T00:00:00Z"}}]}})"));
  const auto list = waitTask(access.getPromoRedemptions());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].subscriptionIsActive());
  EXPECT_TRUE(list[0].isForever(clock.now()));
  EXPECT_EQ(list[1].promoCode, "B");
  EXPECT_FALSE(list[1].grantedStartsAt);
  EXPECT_TRUE(list[1].grantedEndsAt);
  EXPECT_FALSE(list[1].subscriptionStatus);
}

TEST(AccessUpdateServiceTest, ListenersSeeOnlyLaterRecords) {
  AccessUpdateService updates;
  MobileAccess first;
  first.status = QStringLiteral("first");
  // Emitted before anyone listens; the stream must not replay it to a later listener.
  updates.emitAccess(first);
  std::vector<QString> seen;
  // The callback captures seen by reference, so seen is declared first and outlives the
  // subscription.
  auto sub = updates.stream().listen([&](const MobileAccess& a) { seen.push_back(a.status); });
  MobileAccess second;
  second.status = QStringLiteral("second");
  updates.emitAccess(second);
  // Checked with no wait in between, so delivery must be complete when emitAccess returns.
  EXPECT_EQ(seen, std::vector<QString>{QStringLiteral("second")});
}

}  // namespace
