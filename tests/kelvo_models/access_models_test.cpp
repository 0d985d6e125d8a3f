/*
 * Pins how the access models turn backend JSON into values: which odd inputs settle into a default
 * and which raise FormatError. Each test passes JSON through parse into a fromJson factory and
 * checks the resulting fields; the last also goes back through toJson, so reading and writing have
 * to agree.
 */
#include "kelvo/models/access_models.h"

#include <gtest/gtest.h>

using namespace tovrin;
using namespace tovrin::kelvo;

namespace {
Json parse(const char* s) { return json::parse(std::string_view(s)); }
}  // namespace

TEST(AccessModels, QuotaDefaultsAndLooseRules) {
  const auto empty = TrafficQuotaData::fromJson(Json::object());
  EXPECT_FALSE(empty.enabled);
  EXPECT_EQ(empty.mode, "active_time");
  EXPECT_EQ(empty.dailyLimitMinutes, 0);
  EXPECT_EQ(empty.resetsAt, std::nullopt);
  EXPECT_FALSE(empty.hasRemaining);

  // Loose integers: text is trimmed, so " 45 " gives 45, and a fraction is cut, so 45.9 gives 45.
  // Unreadable text and a boolean end as 0 instead of throwing.
  const auto q = TrafficQuotaData::fromJson(
      parse(R"({"enabled":"Yes ","has_remaining":1,"daily_limit_minutes":" 45 ","daily_limit_seconds":45.9,)"
            R"("used_today_seconds":"abc","remaining_today_seconds":true})"));
  EXPECT_TRUE(q.enabled);
  EXPECT_TRUE(q.hasRemaining);
  EXPECT_EQ(q.dailyLimitMinutes, 45);
  EXPECT_EQ(q.dailyLimitSeconds, 45);
  EXPECT_EQ(q.usedTodaySeconds, 0);
  EXPECT_EQ(q.remainingTodaySeconds, 0);
  for (const char* no : {R"({"enabled":"no"})", R"({"enabled":0})", R"({"enabled":[]})"}) {
    EXPECT_FALSE(TrafficQuotaData::fromJson(parse(no)).enabled) << no;
  }
  // mode is stricter than its neighbours: absent, it takes active_time, but a number in its place
  // throws.
  EXPECT_THROW(TrafficQuotaData::fromJson(parse(R"({"mode":3})")), FormatError);
}

TEST(AccessModels, StrictFieldsFailTheWholeAnswer) {
  // In order: no status, a limit sent as text, a list for the plan, a number for a date, no data
  // wrapper. One bad nested member has to fail the envelope.
  const char* bad[] = {
      R"({"data":{"source":"purchase"}})",
      R"({"data":{"status":"active","plan":{"id":"p","device_limit":"3","duration_days":30}}})",
      R"({"data":{"status":"active","plan":[]}})",
      R"({"data":{"status":"active","ends_at":5}})",
      R"({"status":"active"})",
  };
  for (const char* body : bad) EXPECT_THROW(SubscriptionEnvelope::fromJson(parse(body)), FormatError) << body;

  // The plan's name is loose, so 7 becomes "7" and null becomes empty. device_limit accepts 3.0
  // although it refused "3" above.
  const auto env = SubscriptionEnvelope::fromJson(
      parse(R"({"data":{"status":"active","plan":{"id":"p","name":7,"device_limit":3.0,"duration_days":30}}})"));
  EXPECT_EQ(env.data.plan->name, "7");
  EXPECT_EQ(env.data.plan->deviceLimit, 3);
  EXPECT_EQ(env.data.trafficQuota, std::nullopt);
  const auto nullName = SubscriptionPlan::fromJson(parse(R"({"id":"p","name":null,"device_limit":1,"duration_days":1})"));
  EXPECT_EQ(nullName.name, "");
}

TEST(AccessModels, RoundTripTextFormAndHash) {
  const auto a = SubscriptionEnvelope::fromJson(parse(
      R"({"data":{"status":"active","source":"purchase","ends_at":"2030-01-01T00:00:00Z",)"
      R"("plan":{"id":"p1","name":"Year","device_limit":5,"duration_days":365},"traffic_quota":{"enabled":true}}})"));
  const auto b = SubscriptionEnvelope::fromJson(a.toJson());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a.toJson()["data"]["traffic_quota"]["mode"], "active_time");
  EXPECT_EQ(json::dump(a.data.plan->toJson()), R"({"id":"p1","name":"Year","device_limit":5,"duration_days":365})");
  EXPECT_EQ(a.data.plan->toString(), "SubscriptionPlan(id: p1, name: Year, deviceLimit: 5, durationDays: 365)");
  EXPECT_TRUE(a.toString().startsWith("SubscriptionEnvelope(data: SubscriptionData(status: active"));
}
