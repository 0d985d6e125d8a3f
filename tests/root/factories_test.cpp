#include "di/dependency_factory.h"
#include "di/repository_factory.h"

#include "root_fixture.h"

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

}  // namespace
