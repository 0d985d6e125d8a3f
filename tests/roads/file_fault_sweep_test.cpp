// The file-fault sweep: every road of the table runs again on a fresh computer with one step of
// the disk its first run took failing (a full, read-only or broken disk: ENOSPC, EACCES and EIO
// taking turns), a database transaction's first write among them. After it the program has not ended (the sanitizers report nothing), a road that
// stopped said why, and a second start on the same computer finds what the road showed as done
// (the session, a setting, the remembered server, the journal's events, a report's number or the
// report kept for later, the access bought; after a sign-out, no account).
//
// CI takes a sample of points a road; TOVRIN_SWEEP_EVERY_POINT=1 takes every step.
#include "road_table.h"
#include "sampling.h"
#include "steps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace tovrin::roads {
namespace {

constexpr int kCiPoints = 1;
constexpr int kErrors[] = {ENOSPC, EACCES, EIO};

class FileFaultSweep : public ::testing::TestWithParam<const Road*> {};

TEST_P(FileFaultSweep, EachFileStepFailingLeavesTheProgramRunningAndKeepsWhatItShowedAsDone) {
  const Road& road = *GetParam();
  if (!sweptThisRun(road, Sweep::fileFault)) GTEST_SKIP() << "another sweep takes this road in this run (TOVRIN_SWEEP_SEED)";
  const std::vector<Point> events = firstRunOf(road);
  ASSERT_FALSE(HasFailure()) << "the road itself fails";
  std::vector<Point> steps;
  for (const Point& point : events) {
    // CI takes first steps only: how often the journal writes, say, follows the machine's pace.
    if (point.kind == PointKind::file && (everyPoint() || point.n == 1)) steps.push_back(point);
  }
  ASSERT_FALSE(events.empty()) << "the road's first run met nothing";
  if (steps.empty()) GTEST_SKIP() << "the road keeps nothing on the disk";
  int injected = 0;
  int stopped = 0;
  int endedBefore = 0;
  const std::vector<std::size_t> points = sampleOf(steps.size(), kCiPoints, road.name + "/file");
  for (std::size_t i : points) {
    const Point& point = steps[i];
    const int error = kErrors[i % std::size(kErrors)];
    if (!wanted(describe(point).toStdString() + " failing with " + std::strerror(error))) continue;
    SCOPED_TRACE(::testing::Message() << road.name << ": " << describe(point).toStdString() << " failing with "
                                      << std::strerror(error));
    RoadRun run(road);
    run.world.watch.failFileAt(point, error);
    ASSERT_TRUE(run.setUp());
    const bool through = run.go();
    // A step taken after a delay (the journal's batch, say) may come after the walk ended.
    if (through && run.world.hasProgram()) {
      (void)run.world.program().waitQuietly(
          [&] { return run.world.watch.acted() || run.world.watch.keySeen(point); }, kStepLimit);
    }
    // A road that stopped leaves what it held at the service; a user who gave up on it would
    // see the service answer in the end.
    if (!through) run.world.service.backend().releaseRoutes();
    settle(run.world);
    const bool acted = run.world.watch.acted();
    if (acted) {
      ++injected;
    } else if (through) {
      ++endedBefore;
      if (broughtByTheWalk(events, point)) {
        EXPECT_TRUE(run.world.watch.keySeen(point)) << "the road went through and never took " << describe(point).toStdString();
      }
    }
    if (!through) {
      ++stopped;
      std::cout << road.name << ", " << describe(point).toStdString() << ": " << run.walk.said().toStdString() << "\n";
      if (!run.walk.shown.nextStart) {
        EXPECT_GT(run.walk.told(), 0) << "the road stopped at " << run.walk.stoppedAt().toStdString() << " without a word";
      }
    }
    if (run.world.hasProgram()) {
      EXPECT_FALSE(run.world.program().endedByItself()) << "the program asked to end";
    }
    expectKept(run.walk);
  }
  std::cout << "file fault sweep " << road.name << ": " << steps.size() << " steps, " << points.size() << " points, "
            << injected << " injected failures, " << stopped << " stopped the road, " << endedBefore
            << " ended before their point\n";
}

INSTANTIATE_TEST_SUITE_P(Roads, FileFaultSweep, ::testing::ValuesIn(roadsFor(Sweep::fileFault)),
                         [](const auto& info) { return info.param->name; });

}  // namespace
}  // namespace tovrin::roads
