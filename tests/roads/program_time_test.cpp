// The road's program keeps the service's time as the roads need it: a road holds an answer on
// purpose, and a loaded machine takes long over it in real time; neither may run the program's
// waits on the service out.
#include "road_table.h"

#include "common/async/lifetime_scope.h"
#include "di/app_services.h"
#include "kelvo/kelvo_client.h"

#include <gtest/gtest.h>

namespace tovrin::roads {
namespace {

// Longer, in real time, than the API client's deadline for a whole request.
constexpr std::chrono::milliseconds kLongHold{11000};

TEST(ProgramTime, AnAnswerTheServiceHoldsOutlastsTheRequestDeadlineInRealTime) {
  const Road road{.name = "HeldAnswer"};
  World world(road);
  Walk walk(world);
  ASSERT_TRUE(walk.start(QStringLiteral("login_screen")));
  Program& run = walk.run();
  world.service.backend().holdRoute("GET", "/config");
  const std::shared_ptr<kelvo::KelvoClient> client = run.services().makeKelvoClient();
  kelvo::RequestOptions request;
  request.path = QStringLiteral("/config");
  Future<kelvo::ApiResponse> answer = toFuture(client->send(request));
  EXPECT_FALSE(run.waitQuietly([&answer] { return answer.isReady(); }, kLongHold))
      << "the request ended while the service held its answer";
  world.service.backend().releaseRoute("GET", "/config");
  ASSERT_TRUE(run.waitQuietly([&answer] { return answer.isReady(); }, std::chrono::seconds(20)));
  EXPECT_FALSE(answer.hasError());
}

}  // namespace
}  // namespace tovrin::roads
