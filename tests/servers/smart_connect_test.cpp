/*
 * Checks the three steps from latencies to a choice and a colour. SmartConnectPingPlan decides
 * when measuring may stop and fills in servers that have not finished, SmartConnectServerSelector
 * ranks servers by latency, backend order and load, and ServerHealthIndicatorResolver turns load
 * and latency into a level. The map that the plan resolves has the type the selector takes as
 * measured latencies. Times are passed in as plain arguments, so no clock is needed, but a plan
 * remembers its first success and its calls must come in order of time.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "data/services/server_health_indicator_resolver.h"
#include "data/services/smart_connect_ping_plan.h"
#include "data/services/smart_connect_server_selector.h"
#include "servers_fixtures.h"

using namespace std::chrono_literals;
using tovrin::servers_test::managed;
using tovrin::ServerIdSet;
using tovrin::ServerPingMap;
using tovrin::SmartConnectPingPlan;
using tovrin::SmartConnectServerSelector;
using tovrin::model::Server;

namespace {

QList<Server> threeServers() { return {managed(1), managed(2), managed(3)}; }

// Keeps the order of `scores`, because that order is what the tests compare.
QList<std::int64_t> ids(const tovrin::SmartConnectSelection& sel) {
  QList<std::int64_t> out;
  for (const auto& s : sel.scores) out.append(s.server.id);
  return out;
}

}  // namespace

TEST(SmartConnectPingPlan, RecommendedIdsAreTrimmedAndFallBackToAll) {
  EXPECT_EQ(SmartConnectPingPlan({}, threeServers()).recommendedServerIds(), (ServerIdSet{1, 2, 3}));
  EXPECT_EQ(SmartConnectPingPlan({" ", ""}, threeServers()).recommendedServerIds(), (ServerIdSet{1, 2, 3}));
  // Candidates are matched to the servers' remote ids after trimming, while the result holds the
  // numeric ids: " r2 " becomes 2.
  EXPECT_EQ(SmartConnectPingPlan({" r2 ", "r3"}, threeServers()).recommendedServerIds(), (ServerIdSet{2, 3}));
  EXPECT_EQ(SmartConnectPingPlan({"unknown"}, threeServers()).recommendedServerIds(), (ServerIdSet{1, 2, 3}));
}

TEST(SmartConnectPingPlan, StopRule) {
  // In the maps a server with an empty value has finished without a latency; a server with no key
  // is still running.
  struct Case {
    const char* name;
    QStringList candidates;
    QList<std::pair<ServerPingMap, std::chrono::milliseconds>> calls;  // in order; the last one is checked
    bool enough;
  };
  // The grace period is 200 ms from the first latency inside the pool. With a success seen at 100
  // ms, 299 ms is too early and 300 ms is enough; with one at 10 ms the limit is 210 ms. A pool
  // whose servers have all finished needs no grace.
  const QList<Case> cases = {
      {"nothing finished", {}, {{{}, 1000ms}}, false},
      {"all pool servers finished without latency", {}, {{{{1, {}}, {2, {}}, {3, {}}}, 10ms}}, true},
      {"grace not yet over", {}, {{{{1, 40}}, 100ms}, {{{1, 40}}, 299ms}}, false},
      {"grace over", {}, {{{{1, 40}}, 100ms}, {{{1, 40}}, 300ms}}, true},
      {"pool of recommended finished", {"r2"}, {{{{2, 70}}, 50ms}}, true},
      {"latency outside the pool starts no grace", {"r2"}, {{{{1, 30}}, 10ms}, {{{1, 30}}, 900ms}}, false},
      {"recommended unreachable widens the pool", {"r2"}, {{{{2, {}}, {1, 30}}, 10ms}, {{{2, {}}, {1, 30}}, 210ms}}, true},
      {"widened pool waits for the rest", {"r2"}, {{{{2, {}}, {1, 30}}, 10ms}, {{{2, {}}, {1, 30}}, 209ms}}, false},
  };
  for (const auto& c : cases) {
    // A new plan for each case, since a first success remembered from the case before would shift
    // the grace period.
    SmartConnectPingPlan plan(c.candidates, threeServers());
    bool last = false;
    for (const auto& [pings, elapsed] : c.calls) last = plan.isEnough(pings, elapsed);
    EXPECT_EQ(last, c.enough) << c.name;
  }
}

TEST(SmartConnectPingPlan, FirstSuccessIsSetOnce) {
  SmartConnectPingPlan plan({}, threeServers());
  // A server that finished without a latency is no success, so the time stays unset.
  EXPECT_FALSE(plan.isEnough({{1, {}}}, 50ms));
  EXPECT_FALSE(plan.firstSuccessAt().has_value());
  plan.isEnough({{1, {}}, {2, 80}}, 90ms);
  // The later call carries the same latency and must not move the time from 90 to 150 ms.
  plan.isEnough({{1, {}}, {2, 80}}, 150ms);
  EXPECT_EQ(plan.firstSuccessAt(), std::chrono::microseconds(90ms));
}

TEST(SmartConnectPingPlan, ResolveFillsUnfinishedPoolServersWithTheWait) {
  // Pool {1, 2, 3}; server 1 answered at 255 ms, the stop came at 460 ms.
  SmartConnectPingPlan plan({}, threeServers());
  plan.isEnough({{1, 40}}, 255ms);
  const auto out = plan.resolve(460ms, {{1, 40}}, {2, 3});
  // The filled-in value is the whole wait of 460 ms, not the 205 ms since the first success.
  EXPECT_EQ(out, (ServerPingMap{{1, 40}, {2, 460}, {3, 460}}));
}

TEST(SmartConnectPingPlan, ResolveMarksUnfinishedOutsideThePoolUnreachable) {
  SmartConnectPingPlan plan({"r1", "r2"}, threeServers());
  // The pool is {1, 2}. Server 2 is in it and gets the elapsed 300 ms; server 3 is outside and
  // gets a null, which later reads as unreachable.
  const auto out = plan.resolve(300ms, {{1, 40}}, {2, 3});
  EXPECT_EQ(out, (ServerPingMap{{1, 40}, {2, 300}, {3, std::nullopt}}));
}

TEST(SmartConnectPingPlan, ResolveWithoutPoolLatencyLeavesUnfinishedOut) {
  SmartConnectPingPlan plan({"r1"}, threeServers());
  // Server 3 has a latency but is outside the pool {1}, which is still running.
  EXPECT_EQ(plan.resolve(3000ms, {{3, 50}}, {1, 2}), (ServerPingMap{{3, 50}}));
  // Every recommended server unreachable: the pool widens to all and server 3 counts.
  EXPECT_EQ(plan.resolve(400ms, {{1, {}}, {3, 50}}, {2}), (ServerPingMap{{1, {}}, {3, 50}, {2, 400}}));
  // Elapsed under 1 ms still fills in 1.
  EXPECT_EQ(plan.resolve(300us, {{1, 5}}, {2}), (ServerPingMap{{1, 5}, {2, std::nullopt}}));
  // The plan above has only server 1 in its pool, so server 2 becomes null there. Here server 2 is
  // in the pool, and 300 us is raised to 1 ms instead of being cut to 0.
  SmartConnectPingPlan all({}, threeServers());
  EXPECT_EQ(all.resolve(300us, {{1, 5}}, {2}), (ServerPingMap{{1, 5}, {2, 1}}));
}

TEST(SmartConnectServerSelector, LatencyAndLoadComponents) {
  // Anything under 80 ms costs nothing. From there each 30 ms adds 10: 80 gives 10, 110 gives 20,
  // 320 gives 90, and 350 reaches the cap of 100. A missing latency costs as much as the worst
  // one.
  const QList<std::pair<std::optional<int>, double>> latency = {
      {std::nullopt, 100}, {0, 0}, {50, 0}, {51, 0}, {79, 0}, {80, 10}, {109, 10}, {110, 20}, {320, 90}, {349, 90}, {350, 100}, {5000, 100}};
  for (const auto& [ms, expected] : latency) EXPECT_EQ(tovrin::latencyComponent(ms), expected) << ms.value_or(-1);

  // An unknown load counts as the middle value 50, and known ones are clamped to 0 to 100 with
  // fractions kept.
  EXPECT_EQ(SmartConnectServerSelector::loadComponent(managed(1)), 50);
  EXPECT_EQ(SmartConnectServerSelector::loadComponent(managed(1, {}, 130)), 100);
  EXPECT_EQ(SmartConnectServerSelector::loadComponent(managed(1, {}, -3)), 0);
  EXPECT_EQ(SmartConnectServerSelector::loadComponent(managed(1, {}, 12.5)), 12.5);
}

TEST(SmartConnectServerSelector, WindowOrdersByBackendRank) {
  // Latencies 40, 95, 130 with backend ranks 2, 0, 1: limit 100 ms.
  const QList<Server> servers = {managed(1, 40), managed(2, 95), managed(3, 130)};
  const QStringList backend = {"r2", "r3", "r1"};
  SmartConnectServerSelector selector;

  const auto plain = selector.selectWithDiagnostics(std::nullopt, servers, backend);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->server.id, 2);
  // Servers 1 and 2 are inside the window and are ordered by rank, 0 before 2. Server 3 comes last
  // in spite of rank 1, because 130 ms is over the limit.
  EXPECT_EQ(ids(*plain), (QList<std::int64_t>{2, 1, 3}));
  // The second entry is server 1, and "r1" stands at index 2 of the backend list.
  EXPECT_EQ(plain->scores[1].backendRank, 2);

  // The preferred id is trimmed before matching. At 40 ms server 1 is inside the window, so it
  // moves to the front and the others keep their order.
  const auto preferredFast = selector.selectWithDiagnostics(QStringLiteral(" r1 "), servers, backend);
  EXPECT_EQ(preferredFast->server.id, 1);
  EXPECT_EQ(ids(*preferredFast), (QList<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(preferredFast->scores[0].isPreferred);

  const auto preferredSlow = selector.selectWithDiagnostics(QStringLiteral("r3"), servers, backend);
  // At 130 ms the preferred server is outside the window, so the choice is the same as without a
  // preference.
  EXPECT_EQ(preferredSlow->server.id, 2);
}

TEST(SmartConnectServerSelector, PreferredBeyondTheWindowIsNotKept) {
  const QList<Server> servers = {managed(1, 40), managed(2, 110)};
  const auto sel = SmartConnectServerSelector().selectWithDiagnostics(QStringLiteral("r2"), servers, {"r2", "r1"});
  // Server 2 is both preferred and first in the backend order, yet neither outweighs being outside
  // the window.
  EXPECT_EQ(sel->server.id, 1);
  EXPECT_EQ(ids(*sel), (QList<std::int64_t>{1, 2}));
}

TEST(SmartConnectServerSelector, MeasuredLatencyWinsAndUnreachableIsExcluded) {
  const QList<Server> servers = {managed(1, 500), managed(2, 20), managed(3)};
  const ServerPingMap measured = {{1, 45}, {2, std::nullopt}};
  // The measured 45 ms replaces the stored 500 for server 1. The measured null removes server 2
  // even though it has a stored 20 ms and is preferred.
  const auto sel = SmartConnectServerSelector().selectWithDiagnostics(QStringLiteral("r2"), servers, {}, measured);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->server.id, 1);
  // The returned server carries the measured latency, while the input list keeps its old value.
  EXPECT_EQ(sel->server.pingMs, 45);
  // Server 3 has no latency and so is not in the ordered list; server 2 is never there.
  EXPECT_EQ(ids(*sel), (QList<std::int64_t>{1}));
}

TEST(SmartConnectServerSelector, Eligibility) {
  Server local = managed(1, 10);
  local.managed = false;
  Server down = managed(2, 10);
  down.available = false;
  SmartConnectServerSelector selector;
  EXPECT_FALSE(selector.selectWithDiagnostics(std::nullopt, {local, down}));
  // The only server was measured as unreachable, so neither its stored 10 ms nor the preference
  // gives a selection.
  EXPECT_FALSE(selector.selectWithDiagnostics(QStringLiteral("r3"), {managed(3, 10)}, {}, {{3, std::nullopt}}));
}

TEST(SmartConnectServerSelector, CandidatesNoneEligibleScoresAllWithListPosition) {
  const QList<Server> servers = {managed(1), managed(2, {}, 10), managed(3)};
  // Neither "x" nor "y" is a remote id in the list, so the candidates do not narrow it and all
  // three servers are scored.
  const auto sel = SmartConnectServerSelector().selectWithDiagnostics(std::nullopt, servers, {"x", "y"});
  ASSERT_TRUE(sel);
  ASSERT_EQ(sel->scores.size(), 3);
  // No latencies: the least loaded server wins; the rest follow by rank (= list position).
  EXPECT_EQ(sel->server.id, 2);
  EXPECT_EQ(ids(*sel), (QList<std::int64_t>{2, 1, 3}));
  EXPECT_EQ(sel->scores[1].backendRank, 0);
  EXPECT_EQ(sel->scores[2].backendRank, 2);
}

TEST(SmartConnectServerSelector, NoLatencyFallbacks) {
  SmartConnectServerSelector selector;
  // Without a load score a server counts as 50: 40 beats it, 60 loses to it.
  const QList<Server> servers = {managed(1, {}, 60), managed(2), managed(3, {}, 40)};
  EXPECT_EQ(selector.selectWithDiagnostics(std::nullopt, servers)->server.id, 3);
  // Equal loads: the backend rank decides.
  EXPECT_EQ(selector.selectWithDiagnostics(std::nullopt, {managed(1), managed(2)}, {"r2", "r1"})->server.id, 2);
  // A preferred server wins when nothing has a latency.
  const auto sel = selector.selectWithDiagnostics(QStringLiteral("r1"), servers, {"r3", "r2", "r1"});
  // Server 1 has the highest load, 60, and the last backend rank, but the preference is looked at
  // first.
  EXPECT_EQ(sel->server.id, 1);
  EXPECT_EQ(ids(*sel), (QList<std::int64_t>{1, 3, 2}));
  // Choosing without latencies must not put an invented value into the result.
  EXPECT_FALSE(sel->server.pingMs.has_value());
}

TEST(ServerHealthIndicatorResolver, LevelForScoreWithHysteresis) {
  struct Case {
    std::optional<QString> previous;
    double score;
    const char* level;
  };
  // Without a known previous level the limits are 40 and 70. A known level is held 5 points
  // longer: green until 45, yellow from 35 up to 75, red down to 65. A large jump skips yellow, as
  // green at 80 and red at 10 show, and an unrecognised previous level counts as none.
  const QList<Case> cases = {
      {std::nullopt, 39.9, "green"}, {std::nullopt, 40, "yellow"}, {std::nullopt, 69.9, "yellow"},
      {std::nullopt, 70, "red"},     {"unknown", 44, "yellow"},   {"green", 44, "green"},
      {"green", 45, "yellow"},       {"green", 80, "red"},        {"yellow", 35, "yellow"},
      {"yellow", 34.9, "green"},     {"yellow", 74.9, "yellow"},  {"yellow", 75, "red"},
      {"red", 66, "red"},            {"red", 65, "red"},          {"red", 64, "yellow"},
      {"red", 10, "green"},
  };
  tovrin::ServerHealthIndicatorResolver resolver;
  for (const auto& c : cases) {
    EXPECT_EQ(resolver.levelForScore(c.previous, c.score), QString::fromLatin1(c.level))
        << c.previous.value_or("none").toStdString() << " " << c.score;
  }
}

TEST(ServerHealthIndicatorResolver, ResolveFromLoadAndLatency) {
  tovrin::ServerHealthIndicatorResolver resolver;
  Server fast = managed(1, 40, 10);   // 0.7*10 + 0.3*0 = 7
  Server noPing = managed(2, {}, 10);  // 0.7*10 + 0.3*100 = 37
  Server busy = managed(3, 200, 80);   // 0.7*80 + 0.3*50 = 71
  // A backend text unlike any computed level, so a "red" result below can only come from the
  // score.
  busy.loadLevel = QStringLiteral("custom");
  const QList<Server> all = {fast, noPing, busy};
  EXPECT_EQ(resolver.resolve(all, std::nullopt, fast).level, "green");
  // Server 2 has no latency itself, but others in the list do, so it is scored with the full
  // latency penalty: 37 is still under 40.
  EXPECT_EQ(resolver.resolve(all, std::nullopt, noPing).level, "green");
  EXPECT_EQ(resolver.resolve(all, std::nullopt, busy).level, "red");
  // 37 is below 65, so red is no longer held, and being under 40 it goes straight to green.
  EXPECT_EQ(resolver.resolve(all, QStringLiteral("red"), noPing).level, "green");

  // No managed server with a latency: the backend's own level text.
  Server idle = managed(4, {}, 90);
  idle.loadLevel = QStringLiteral("custom");
  // Scored, this server would reach 0.7*90 + 0.3*100 = 93 and be red; "custom" shows that no score
  // is used.
  EXPECT_EQ(resolver.resolve({idle, noPing}, std::nullopt, idle).level, "custom");
  idle.loadLevel.clear();
  // An empty backend text becomes no level at all, not an empty one.
  EXPECT_FALSE(resolver.resolve({idle}, std::nullopt, idle).level.has_value());
  // A local server, or an unavailable one, always shows the backend's text.
  Server local = fast;
  local.managed = false;
  local.loadLevel = QStringLiteral("unknown");
  // This copy of the fast server would score 7 and be green if it were still managed.
  EXPECT_EQ(resolver.resolve(all, std::nullopt, local).level, "unknown");
  Server down = fast;
  down.available = false;
  down.loadLevel = QStringLiteral("red");
  EXPECT_EQ(resolver.resolve({down}, std::nullopt, down).level, "red");
}
