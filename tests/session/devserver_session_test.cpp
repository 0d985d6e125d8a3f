// The session layer over the development backend: the sign-in roads, proactive refresh and
// sign-out as the real repository runs them against the backend's stateful routes.
#include "common/analytics/platform_services.h"
#include "common/crypto/random.h"
#include "common/diagnostics/diagnostic_event_sink.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/auth_repository_impl.h"
#include "data/repository/subscription_access_state.h"
#include "data/repository/token_storage.h"
#include "data/services/firebase_auth_service.h"
#include "platform/fake_device_info.h"

#include "session_fixtures.h"
#include "support/local_backend.h"
#include "support/manual_clock.h"
#include "support/wait_task.h"

#include <gtest/gtest.h>

using namespace tovrin;
using testsupport::waitTask;

namespace {

// The client asks for its device headers through a coroutine; these tests need none, so it gets a
// default set.
QCoro::Task<kelvo::DeviceHeaderValues> noHeaders() { co_return kelvo::DeviceHeaderValues{}; }

// Converts by way of microseconds since the epoch, so the test clock can start at the very time
// the backend has.
Instant instantOf(std::chrono::system_clock::time_point time) {
  return Instant::fromMicros(std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
}

// The HTTP status of the call's MobileApiException; 0 when it succeeded.
template <class T>
int apiFailure(QCoro::Task<T> task) {
  try {
    waitTask(std::move(task));
  } catch (const MobileApiException& e) {
    // An exception without a status gives -1, which keeps it apart from the 0 of a call that
    // succeeded.
    return e.statusCode().value_or(-1);
  }
  return 0;
}

// Runs the real repository and client against a local backend. Member order matters: the clock
// starts from the backend's time, the client is built from the sinks and the backend, and the
// repository comes last because it is made from the members above it. Being last, it is also
// destroyed first.
class DevServerSessionTest : public ::testing::Test {
 public:
  // Set before any sign-in resolves the identity, so the device has a fixed identifier and not a
  // random one.
  DevServerSessionTest() { device.machineIdValue = QStringLiteral("machine-dev"); }
  // Waits for work the repository still has running while the members it uses are alive; they are
  // destroyed right after this.
  void TearDown() override { waitTask(repository.whenIdle()); }

  std::shared_ptr<kelvo::KelvoClient> makeClient() {
    kelvo::KelvoClientEnvironment environment;
    environment.deviceHeaders = noHeaders;
    environment.diagnostics = sinks;
    return std::make_shared<kelvo::KelvoClient>(local.baseUrl(), local.makePool(), [] { return false; }, environment);
  }

  // Both sides' clocks move together.
  void advance(std::chrono::seconds by) {
    // Moving one clock alone would leave the two sides with different ideas of how old a token is.
    local.advance(by);
    clock.advance(by);
  }

  QCoro::Task<kelvo::MeProfile> callMe() {
    return repository.withAuthorizedRequest([this](QString token) { return api.me(std::move(token)); });
  }

  std::shared_ptr<DiagnosticSinkSlot> sinks = std::make_shared<DiagnosticSinkSlot>();
  tovrin::testing::LocalBackend local;
  tovrin::testing::ManualClock clock{instantOf(local.now())};
  tovrin::sessiontest::TempPreferences prefs;
  tovrin::sessiontest::LostKeySecureStorage secure;
  TokenStorage storage{*prefs.store, secure};
  platform::FakeDeviceInfo device;
  crypto::SecureRandom random;
  DeviceIdentityService identity{device, storage, random, [] { return QStringLiteral("1.2.3"); }};
  NoFirebaseAuthService firebase;
  PushNotificationServiceImpl push;
  SubscriptionAccessState accessState{*prefs.store};
  DeviceIdentityAvailability availability;
  MobileApiClient api{makeClient()};
  AuthRepositoryImpl repository{{api, storage, identity, firebase, push, accessState, availability, clock, clock}};
};

TEST_F(DevServerSessionTest, GuestSessionRefreshesBeforeItsTokenRunsOutAndSignsOut) {
  const QString first = waitTask(repository.loginAsGuest());
  ASSERT_FALSE(first.isEmpty());
  const auto account = waitTask(callMe()).id;

  // Within five minutes of the token's end the next call refreshes first.
  advance(std::chrono::seconds(3600 - 120));
  // The same account must answer: a new guest login would also give a working token, but for
  // another account.
  EXPECT_EQ(waitTask(callMe()).id, account);
  const auto session = waitTask(storage.readAuthSession());
  ASSERT_TRUE(session);
  EXPECT_NE(session->accessToken, first);
  // Asks the client directly, because the repository would recover from the 401 and hide it.
  EXPECT_EQ(apiFailure(api.me(first)), 401) << "the backend retired the old token";

  // The session was copied out of storage before this, so its token can still be tried once
  // storage has been cleared.
  waitTask(repository.logout());
  EXPECT_FALSE(waitTask(storage.readAuthSession()));
  EXPECT_EQ(apiFailure(api.me(session->accessToken)), 401) << "the backend ended the session too";
}

TEST_F(DevServerSessionTest, EmailCodeSignInReplacesTheGuest) {
  waitTask(repository.loginAsGuest());
  const auto challenge = waitTask(repository.requestEmailCode(QStringLiteral("dev@example.test")));
  ASSERT_FALSE(challenge.challengeId.isEmpty());
  // The code is read from the backend itself, in place of the message a user would receive.
  const auto result =
      waitTask(repository.verifyEmailCode(challenge.challengeId, local.emailCode("dev@example.test")));
  EXPECT_TRUE(result.displayNamePromptRequired);
  // The provider is taken from the backend's answer, so it shows that requests now run under the
  // email account and no longer as the guest.
  EXPECT_EQ(waitTask(callMe()).authProvider, "email");
  EXPECT_EQ(waitTask(repository.updateDisplayName(QStringLiteral("Ada"))), "Ada");
  // Reads the profile again, so the name is checked beyond the return value of the update.
  EXPECT_EQ(waitTask(repository.getProfile()).displayName, "Ada");
}

}  // namespace
