// The teardown sweep: every road of the table runs again at points its first run met (a screen or
// sheet come on top, a request in flight), and there the whole root, or one screen alone (the one
// on top, or the root page under it: home and the login screen included), is destroyed while the
// program goes on. What was in flight lands on what is left and virtual time moves on, so timers
// that outlived their owner fire; under the sanitizers nothing may be reported, and nothing may
// end the process.
//
// CI takes a sample of points a road; TOVRIN_SWEEP_EVERY_POINT=1 takes every point with each
// teardown.
#include "road_table.h"
#include "sampling.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace tovrin::roads {
namespace {

// Points a road in CI: one for the whole root, one for a screen alone.
constexpr int kRootPoints = 1;
constexpr int kScreenPoints = 1;

struct Try {
  Point point;
  Teardown what;
};

std::vector<Try> teardownPoints(const Road& road, const std::vector<Point>& events) {
  std::vector<Point> candidates;
  for (const Point& point : events) {
    // CI takes first events only: a later one of its key (a poll, a journal write) may not come
    // on a run quicker than the first.
    if (point.kind != PointKind::file && (everyPoint() || point.n == 1)) candidates.push_back(point);
  }
  std::vector<Try> tries;
  if (everyPoint()) {
    for (const Point& point : candidates) {
      for (Teardown what : {Teardown::root, Teardown::topScreen, Teardown::rootPage}) tries.push_back({point, what});
    }
    return tries;
  }
  for (std::size_t i : sampleOf(candidates.size(), kRootPoints, road.name + "/root")) {
    tries.push_back({candidates[i], Teardown::root});
  }
  // The screen on top and the root page take turns, from a start the road and the seed give, so
  // that across the table both are torn down even with one point a road.
  std::size_t turn = std::hash<std::string>{}(road.name + "/" + sweepSeed());
  for (std::size_t i : sampleOf(candidates.size(), kScreenPoints, road.name + "/screen")) {
    tries.push_back({candidates[i], turn++ % 2 == 0 ? Teardown::topScreen : Teardown::rootPage});
  }
  return tries;
}

class TeardownSweep : public ::testing::TestWithParam<const Road*> {};

TEST_P(TeardownSweep, TheRootAndEachScreenAloneTornDownAtEachPointEndQuietly) {
  const Road& road = *GetParam();
  if (!sweptThisRun(road, Sweep::teardown)) GTEST_SKIP() << "another sweep takes this road in this run (TOVRIN_SWEEP_SEED)";
  const std::vector<Point> events = firstRunOf(road);
  ASSERT_FALSE(HasFailure()) << "the road itself fails";
  const std::vector<Try> tries = teardownPoints(road, events);
  ASSERT_FALSE(tries.empty()) << "the road meets no screen, request or step";
  int actedOn = 0;
  int endedBefore = 0;
  for (const Try& at : tries) {
    if (!wanted(std::string(describe(at.what)) + " torn down at " + describe(at.point).toStdString())) continue;
    SCOPED_TRACE(::testing::Message() << road.name << ": " << describe(at.what) << " torn down at "
                                      << describe(at.point).toStdString());
    RoadRun run(road);
    run.world.watch.tearDownAt(at.point, at.what);
    ASSERT_TRUE(run.setUp());
    bool through = false;
    try {
      through = run.go();
      // A point the road's last step met is acted on at the program's next turn.
      if (run.world.hasProgram()) {
        (void)run.world.program().waitQuietly([turns = 0]() mutable { return turns++ > 0; }, kStepLimit);
      }
    } catch (const RoadAbandoned&) {
      ++actedOn;
      continue;
    }
    // The road ended before the point: a later event of its key that this run did not meet.
    EXPECT_TRUE(through) << "the road stopped at " << run.walk.stoppedAt().toStdString() << ": "
                         << run.walk.said().toStdString();
    if (broughtByTheWalk(events, at.point)) {
      EXPECT_TRUE(run.world.watch.keySeen(at.point)) << "the road went through and never met "
                                                     << describe(at.point).toStdString();
    }
    ++endedBefore;
    std::cout << "teardown sweep " << road.name << ": " << describe(at.point).toStdString() << " not met\n";
  }
  std::cout << "teardown sweep " << road.name << ": " << events.size() << " events, " << tries.size()
            << " teardowns, " << actedOn << " done, " << endedBefore << " ended before their point\n";
}

INSTANTIATE_TEST_SUITE_P(Roads, TeardownSweep, ::testing::ValuesIn(roadsFor(Sweep::teardown)),
                         [](const auto& info) { return info.param->name; });

}  // namespace
}  // namespace tovrin::roads
