// The backend-fault sweep: every road of the table runs again on a fresh computer with one request
// its first run made failing: the service drops the connection, keeps quiet past the client's
// time-out, answers 500 or answers with a broken body. After it the program has not ended (the
// sanitizers report nothing), a failed request did not sign the user out, a road that stopped
// said why, and the road goes through when tried again (or, where the start left it to the next
// one, at the next start).
//
// CI takes a sample of points a road, the failures taking turns; TOVRIN_SWEEP_EVERY_POINT=1 takes
// every request with each kind of failure.
#include "road_table.h"
#include "sampling.h"

#include "kelvo/kelvo_client.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <iostream>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

using RequestFault = testing::LocalBackend::RequestFault;

constexpr int kCiPoints = 1;
constexpr RequestFault kFaults[] = {RequestFault::refused, RequestFault::timeOut, RequestFault::serverError,
                                    RequestFault::malformed};
// The client's receive time-out has passed for a request the service holds.
constexpr auto kClientGivesUp = kelvo::KelvoClient::kReceiveTimeout + 1s;

const char* describe(RequestFault fault) {
  switch (fault) {
    case RequestFault::refused:
      return "refused";
    case RequestFault::timeOut:
      return "time-out";
    case RequestFault::serverError:
      return "500";
    case RequestFault::malformed:
      return "malformed body";
    case RequestFault::held:
      return "held";
  }
  return "?";
}

struct Try {
  Point point;
  RequestFault fault;
};

std::vector<Try> requestPoints(const Road& road, const std::vector<Point>& events) {
  std::vector<Point> requests;
  for (const Point& point : events) {
    // CI takes first requests only: how often a page polls follows the machine's pace.
    if (point.kind == PointKind::request && (everyPoint() || point.n == 1)) requests.push_back(point);
  }
  std::vector<Try> tries;
  if (everyPoint()) {
    for (const Point& point : requests) {
      for (RequestFault fault : kFaults) tries.push_back({point, fault});
    }
    return tries;
  }
  const std::vector<std::size_t> chosen = sampleOf(requests.size(), kCiPoints, road.name + "/backend");
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    tries.push_back({requests[chosen[i]], kFaults[(chosen[i] + i) % std::size(kFaults)]});
  }
  return tries;
}

class BackendFaultSweep : public ::testing::TestWithParam<const Road*> {};

TEST_P(BackendFaultSweep, EachRequestFailingLeavesTheProgramRunningSaysSoAndCanBeTriedAgain) {
  const Road& road = *GetParam();
  if (!sweptThisRun(road, Sweep::backendFault)) GTEST_SKIP() << "another sweep takes this road in this run (TOVRIN_SWEEP_SEED)";
  const std::vector<Point> events = firstRunOf(road);
  ASSERT_FALSE(HasFailure()) << "the road itself fails";
  const std::vector<Try> tries = requestPoints(road, events);
  ASSERT_FALSE(events.empty()) << "the road's first run met nothing";
  if (tries.empty()) GTEST_SKIP() << "the road asks the service nothing";
  int injected = 0;
  int stopped = 0;
  int endedBefore = 0;
  for (const Try& at : tries) {
    if (!wanted(describe(at.point).toStdString() + " " + describe(at.fault))) continue;
    SCOPED_TRACE(::testing::Message() << road.name << ": " << describe(at.point).toStdString() << " "
                                      << describe(at.fault));
    RoadRun run(road);
    World& world = run.world;
    Walk& w = run.walk;
    Service& service = world.service;
    world.watch.failRequestAt(at.point, at.fault);
    ASSERT_TRUE(run.setUp());
    const bool through = run.go();
    Program& program = world.program();
    // A failed request the road did not wait for lands too; a held one is let go once the client
    // gave up on it.
    QElapsedTimer since;
    // A request sent after a delay (a page's poll, say) may come after the walk ended.
    if (through) program.waitQuietly([&] { return world.watch.acted() || world.watch.keySeen(at.point); }, kStepLimit);
    program.waitQuietly([&] { return world.watch.acted() || service.quiet(); }, kStepLimit);
    if (world.watch.acted()) since.start();
    if (at.fault == RequestFault::timeOut && since.isValid()) {
      program.waitQuietly([&] { return std::chrono::milliseconds(since.elapsed()) > kClientGivesUp; },
                          2 * kClientGivesUp);
    }
    service.backend().restoreRequests();
    program.waitQuietly([&] { return service.quiet(); }, kStepLimit);
    if (world.watch.acted()) {
      ++injected;
    } else if (through) {
      ++endedBefore;
      if (broughtByTheWalk(events, at.point)) {
        EXPECT_TRUE(world.watch.keySeen(at.point)) << "the road went through and never sent " << describe(at.point).toStdString();
      }
    }
    EXPECT_FALSE(program.endedByItself()) << "the program asked to end";
    if (through && w.shown.signedIn) {
      // The login page may still be on its way out behind home.
      EXPECT_TRUE(program.waitQuietly([&] { return !program.sees(QStringLiteral("login_screen")); }, kStepLimit))
          << "a failed request signed the user out";
    }
    if (through) continue;
    ++stopped;
    std::cout << road.name << ", " << describe(at.point).toStdString() << " " << describe(at.fault) << ": "
              << w.said().toStdString() << "\n";
    if (!w.shown.nextStart) {
      EXPECT_GT(w.told(), 0) << "the road stopped at " << w.stoppedAt().toStdString() << " without a word";
      if (w.tryAgain(road.again, road.walk)) continue;
      if (!w.shown.nextStart) {
        ADD_FAILURE() << "the road does not go through when tried again: stopped at " << w.stoppedAt().toStdString()
                      << ": " << w.said().toStdString();
        continue;
      }
    }
    // Left to the next start: it must take the road.
    world.endProgram();
    Walk next(world);
    EXPECT_TRUE(road.walk(next)) << "the road is not taken at the next start either: " << next.said().toStdString();
  }
  std::cout << "backend fault sweep " << road.name << ": " << events.size() << " events, " << tries.size()
            << " points, " << injected << " injected failures, " << stopped << " stopped the road, " << endedBefore
            << " ended before their point\n";
}

INSTANTIATE_TEST_SUITE_P(Roads, BackendFaultSweep, ::testing::ValuesIn(roadsFor(Sweep::backendFault)),
                         [](const auto& info) { return info.param->name; });

}  // namespace
}  // namespace tovrin::roads
