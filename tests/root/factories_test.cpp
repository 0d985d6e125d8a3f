#include "di/dependency_factory.h"
#include "di/repository_factory.h"

#include "common/async/errors.h"
#include "common/async/lifetime_scope.h"
#include "data/services/remote_config/remote_config_service.h"
#include "kelvo/kelvo_client.h"
#include "root_fixture.h"
#include "support/wait_task.h"

#include <gtest/gtest.h>

using namespace tovrin;

namespace {

TEST(Factories, OneObjectPerFactoryOneDatabasePerProcess) {
  tovrin::testing::RootWorld world;
  AppServices services(world.environment());
  DependencyFactoryImpl first(services);
  DependencyFactoryImpl second(services);
  EXPECT_EQ(&first.serverDataSource(), &first.serverDataSource());
  EXPECT_NE(&first.serverDataSource(), &second.serverDataSource());
  EXPECT_EQ(&first.database(), &second.database());

  RepositoryFactoryImpl repositories(first, services);
  EXPECT_EQ(&repositories.vpnRepository(), &repositories.vpnRepository());
  EXPECT_EQ(&repositories.authRepository(), &repositories.authRepository());
  EXPECT_EQ(&repositories.apiClient(), &repositories.apiClient());
  EXPECT_EQ(&repositories.tokenStorage(), &services.tokenStorage());
  // The VPN repository wraps the facade of its own dependency factory.
  EXPECT_EQ(&first.vpnDataSource(), &first.vpnDataSource());
}

// An operation of two sends that outlived the services (an answer that came after they went)
// goes on to its second: that one reaches no service.
TEST(Factories, AClientTheServicesMadeSendsNothingOnceTheyWent) {
  tovrin::testing::RootWorld world;
  auto services = std::make_unique<AppServices>(world.environment());
  std::shared_ptr<kelvo::KelvoClient> client = services->makeKelvoClient();
  services.reset();

  kelvo::RequestOptions request;
  request.path = QStringLiteral("/me");
  auto send = client->send(std::move(request));
  ASSERT_TRUE(send.isReady()) << "the send went on to the network";
  EXPECT_THROW(testsupport::waitTask(std::move(send)), CancelledException);
}

// What the services handed out by shared_ptr and a screen still holds: once they went, it reads
// nothing of theirs (the preferences behind the cached configuration are gone).
TEST(Factories, TheConfigurationServiceStartsNothingOnceTheServicesWent) {
  tovrin::testing::RootWorld world;
  auto services = std::make_unique<AppServices>(world.environment());
  std::shared_ptr<RemoteConfigService> config = services->remoteConfig();
  services.reset();

  auto cached = config->fetchCachedConfig();
  ASSERT_TRUE(cached.isReady());
  EXPECT_THROW(testsupport::waitTask(std::move(cached)), OwnerGone);
}

}  // namespace
