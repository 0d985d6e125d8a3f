/*
 * Tests first-run storage clean-up and the start sequence on virtual time, with the credential
 * store, the bootstrap step and the snapshot read scripted. AppStorageBootstrapService decides
 * whether the machine is new and, if so, wipes it; InitializationHelperIo runs such a step, opens
 * the storageReady gate once it ends and reads the VPN snapshot, all under an overall time limit.
 * Tests arrange the world, start the task, advance the clock around a limit and then wait. The
 * database stays behind the gate, so a run has to end its bootstrap before it can query the
 * servers.
 */
#include "feature/app/startup/app_storage_bootstrap_service.h"
#include "feature/app/startup/initialization_helper.h"

#include "common/async/future.h"
#include "data/database/app_database.h"
#include "root_fixture.h"
#include "support/shell_recording_log_sink.h"
#include "support/wait_task.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tovrin;
using tovrin::testing::RootWorld;

namespace {

// Answers after `delay` of virtual time (never, when none), or fails at once.
class ScriptedCredentials final : public StartupCredentialStore {
 public:
  explicit ScriptedCredentials(Timers& timers) : timers_(timers) {}
  // Lets the hanging calls end, so their frames are not left behind.
  ~ScriptedCredentials() {
    for (auto& c : keep_) c.complete();
  }

  // 0ms answers without suspending, a longer delay sleeps on the virtual clock, and no value hangs
  // until the destructor.
  std::optional<std::chrono::milliseconds> contextDelay = 0ms;
  bool contextFails = false;
  bool hasContext = false;
  std::optional<std::chrono::milliseconds> wipeDelay = 0ms;
  int wipes = 0;

  QCoro::Task<void> deleteCredentialStore() override {
    // Counts wipes begun, not finished: a wipe that hangs still shows as 1.
    ++wipes;
    co_await after(wipeDelay);
  }
  QCoro::Task<bool> hasDeviceIdentityMigrationContext() override {
    if (contextFails) throw std::runtime_error("store unreadable");
    co_await after(contextDelay);
    co_return hasContext;
  }

 private:
  QCoro::Task<void> after(std::optional<std::chrono::milliseconds> delay) {
    if (!delay) {
      Completer<void> never;
      // The vector's copy shares its state with the local one, so completing it in the destructor
      // resumes this wait.
      keep_.push_back(never);
      co_await never.future();
    } else if (*delay > 0ms) {
      co_await timers_.sleep(*delay);
    }
  }
  Timers& timers_;
  std::vector<Completer<void>> keep_;
};

// Without a key the message alone decides. With a key, the entry also needs a context whose value
// equals the given one, JSON type included: 350 matches a number, not the text "350". A key given
// without a value also matches a context that lacks that key, since both sides are then null.
bool hasLog(const RecordingLogScope& logs, const std::string& message, const std::string& key = {},
            const nlohmann::ordered_json& value = {}) {
  for (const auto& m : logs.messages()) {
    if (m.value("message", "") != message) continue;
    if (key.empty() || (m.contains("context") && m["context"].value(key, nlohmann::ordered_json()) == value)) return true;
  }
  return false;
}

struct BootstrapCase {
  const char* name;
  std::function<void(RootWorld&, PreferencesStore&, ScriptedCredentials&)> arrange;
  bool wiped;
};

class StorageBootstrapTest : public ::testing::TestWithParam<BootstrapCase> {};

TEST_P(StorageBootstrapTest, DecidesOnceWhetherToWipe) {
  RootWorld world;
  AppServices services(world.environment());
  ScriptedCredentials credentials(world.clock);
  PreferencesStore& preferences = services.preferences();
  GetParam().arrange(world, preferences, credentials);
  RecordingLogScope logs;
  AppStorageBootstrapService service(credentials, [&]() -> PreferencesStore& { return preferences; },
                                     [&] { return services.databaseFile(); }, world.clock);
  auto task = service.bootstrap();
  // 250 ms is more than the service waits for a hanging call, so the cases whose context check or
  // credential wipe never answers get past it.
  world.clock.advance(250ms);
  testsupport::waitTask(std::move(task));

  EXPECT_EQ(credentials.wipes, GetParam().wiped ? 1 : 0);
  EXPECT_EQ(preferences.getInt(QStringLiteral("storage_bootstrap_version")), 2);
  if (GetParam().wiped) {
    EXPECT_FALSE(QFile::exists(services.databaseFile() + QStringLiteral("-wal")));
    // Two keys mean that whatever was stored before is gone and only the marks were written after
    // it; the version is one of them.
    EXPECT_EQ(preferences.keys().size(), 2);
  }
}

// Creates an empty file, or empties an existing one. ASSERT_TRUE returns from this function only,
// so the calling test goes on after a failure here.
void touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// A wipe loses data, so the cases pin what holds it back: another preference key, a database file,
// an older version mark, a credential context, or a context check that never answers. A check that
// fails with an error counts as no context, so with nothing else to show earlier use the machine
// is wiped.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorageBootstrapTest,
    ::testing::Values(
        BootstrapCase{"CleanMachine", [](RootWorld&, PreferencesStore&, ScriptedCredentials&) {}, true},
        BootstrapCase{"OtherPreferenceKey",
                      [](RootWorld&, PreferencesStore& p, ScriptedCredentials&) {
                        p.setString(QStringLiteral("device_uid"), QStringLiteral("u"));
                      },
                      false},
        BootstrapCase{"DatabaseFileExists",
                      [](RootWorld& w, PreferencesStore&, ScriptedCredentials&) {
                        touch(w.path(QString::fromLatin1(db::kDatabaseFileName)));
                      },
                      false},
        BootstrapCase{"OlderVersionIsOnlyOverwritten",
                      [](RootWorld&, PreferencesStore& p, ScriptedCredentials&) {
                        p.setInt(QStringLiteral("storage_bootstrap_version"), 1);
                      },
                      false},
        BootstrapCase{"CredentialContextCounts",
                      [](RootWorld&, PreferencesStore&, ScriptedCredentials& c) { c.hasContext = true; }, false},
        BootstrapCase{"SlowContextCheckCountsAsExisting",
                      [](RootWorld&, PreferencesStore&, ScriptedCredentials& c) { c.contextDelay.reset(); }, false},
        BootstrapCase{"FailingContextCheckCountsAsNewAndDropsLeftoverWal",
                      [](RootWorld& w, PreferencesStore&, ScriptedCredentials& c) {
                        c.contextFails = true;
                        // Only the -wal file, not the database itself: a log left alone does not
                        // count as an existing database, and the wipe has to remove it.
                        touch(w.path(QString::fromLatin1(db::kDatabaseFileName)) + QStringLiteral("-wal"));
                      },
                      true},
        BootstrapCase{"HangingCredentialWipeStillWipesTheRest",
                      [](RootWorld&, PreferencesStore& p, ScriptedCredentials& c) { c.wipeDelay.reset(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The wipe's last step is the marks' write: a database file that cannot go leaves them unwritten,
// and the next start takes the decision again.
TEST(StorageBootstrap, WipeThatCannotDeleteAFileLeavesTheDecisionOpen) {
  RootWorld world;
  AppServices services(world.environment());
  ScriptedCredentials credentials(world.clock);
  const QString wal = services.databaseFile() + QStringLiteral("-wal");
  ASSERT_TRUE(QDir().mkpath(wal + QStringLiteral("/held")));  // a folder: QFile cannot remove it
  AppStorageBootstrapService service(credentials, [&]() -> PreferencesStore& { return services.preferences(); },
                                     [&] { return services.databaseFile(); }, world.clock);
  EXPECT_THROW(testsupport::waitTask(service.bootstrap()), std::runtime_error);
  EXPECT_EQ(credentials.wipes, 1);
  EXPECT_TRUE(services.preferences().keys().isEmpty());
  EXPECT_FALSE(QFile::exists(services.preferences().path()));
}

TEST(StorageBootstrap, CurrentVersionReadsNothingElse) {
  RootWorld world;
  AppServices services(world.environment());
  ScriptedCredentials credentials(world.clock);
  credentials.contextFails = true;  // would count as a new install if it were asked
  services.preferences().setInt(QStringLiteral("storage_bootstrap_version"), 2);
  AppStorageBootstrapService service(credentials, [&]() -> PreferencesStore& { return services.preferences(); },
                                     [&] { return services.databaseFile(); }, world.clock);
  testsupport::waitTask(service.bootstrap());
  EXPECT_EQ(credentials.wipes, 0);
  EXPECT_FALSE(services.preferences().contains(QStringLiteral("secure_storage_initialized_v1")));
}

// Start-up against scripted steps on virtual time.
struct StartupRun {
  // Declared first so that it goes last: services and helper, built from it, are destroyed before
  // the clock and fakes they point to.
  RootWorld world;
  std::unique_ptr<AppServices> services = std::make_unique<AppServices>(world.environment());
  Completer<void> bootstrapDone;
  // For both delays 0ms means at once. Without a value the bootstrap hangs until hang is
  // completed, but the snapshot still answers at once, since snapshotAfter() turns that into 0ms.
  std::optional<std::chrono::milliseconds> bootstrapDelay = 0ms;
  std::optional<std::chrono::milliseconds> snapshotDelay = 0ms;
  model::VpnConnectionSnapshot snapshot = [] {
    model::VpnConnectionSnapshot s;
    s.state = model::VpnState::connected;
    s.connectionKey = QStringLiteral("managed:7");
    s.serverName = QStringLiteral("Oslo");
    return s;
  }();
  std::unique_ptr<InitializationHelperIo> helper;

  // Runs the statements queued behind the preset step's scan, so nothing is left pending.
  void settle(const InitializationResult& result) {
    // This query waits for the storageReady gate, so a test that holds the bootstrap back must
    // release it before calling settle().
    testsupport::waitTask(result.repositoryFactory->serverRepository().getAllServers());
    world.clock.advance(1s);
  }
  ~StartupRun() { hang.complete(); }
  Completer<void> hang;

  // hang is a copy that shares its state with the caller's Completer. Nobody completes the default
  // one, so a call without a delay must pass its own.
  static QCoro::Task<void> delayed(Timers& timers, std::optional<std::chrono::milliseconds> delay,
                                   Completer<void> hang = {}) {
    if (!delay) {
      co_await hang.future();
      co_return;
    }
    if (*delay > 0ms) co_await timers.sleep(*delay);
  }
  static QCoro::Task<model::VpnConnectionSnapshot> snapshotAfter(Timers& timers,
                                                                std::optional<std::chrono::milliseconds> delay,
                                                                model::VpnConnectionSnapshot snapshot,
                                                                int* delivered = nullptr) {
    co_await delayed(timers, delay.value_or(0ms));
    // Counted only after the delay, so a test can tell a read still under way from one that ended.
    if (delivered != nullptr) ++*delivered;
    co_return snapshot;
  }
  int snapshotsDelivered = 0;

  // The callbacks capture this, so the run must not move while the helper lives. They are plain
  // lambdas that hand their arguments to static coroutines, whose frames hold copies of the
  // snapshot and the Completer.
  InitializationHelperIo& make() {
    helper = std::make_unique<InitializationHelperIo>(InitializationHelperIo::Dependencies{
        .services = *services,
        .storageBootstrap = [this] { return delayed(world.clock, bootstrapDelay, hang); },
        .presetCatalog = {},
        .readSnapshot =
            [this](RepositoryFactory&) { return snapshotAfter(world.clock, snapshotDelay, snapshot, &snapshotsDelivered); },
        .presetCatalogUrl = {},
    });
    return *helper;
  }
};

TEST(Startup, SnapshotAtOnceGivesItsState) {
  StartupRun run;
  // Starts as unavailable so that the later check proves init() clears the flag.
  run.services->deviceIdentityAvailability().setUnavailable(true);
  const InitializationResult result = testsupport::waitTask(run.make().init());
  ASSERT_TRUE(result.initialVpnSnapshot);
  EXPECT_EQ(result.initialVpnState, model::VpnState::connected);
  EXPECT_EQ(result.initialVpnSnapshot->connectionKey, QStringLiteral("managed:7"));
  EXPECT_FALSE(run.services->deviceIdentityAvailability().unavailable());
  EXPECT_TRUE(run.services->storageReady().isOpen());
  EXPECT_TRUE(result.toString().startsWith(QStringLiteral("InitializationResult(dependenciesFactory: 0x")));
  run.settle(result);
}

TEST(Startup, SlowStorageStepIsLoggedAndStartupGoesOn) {
  RecordingLogScope logs;
  StartupRun run;
  run.bootstrapDelay.reset();
  auto task = run.make().init();
  // The step's limit is 350 ms: nothing is logged at 349, and the next 1 ms brings the time-out.
  run.world.clock.advance(349ms);
  EXPECT_FALSE(hasLog(logs, "Startup step timed out; continuing startup"));
  run.world.clock.advance(1ms);
  const InitializationResult result = testsupport::waitTask(std::move(task));
  EXPECT_TRUE(hasLog(logs, "Startup step timed out; continuing startup", "step", "storage_bootstrap"));
  EXPECT_TRUE(hasLog(logs, "Startup step timed out; continuing startup", "timeout_ms", 350));
  EXPECT_EQ(result.initialVpnState, model::VpnState::connected);
  // The database waits for the bootstrap, however late it ends.
  EXPECT_FALSE(run.services->storageReady().isOpen());
  // The gate opens as soon as the late bootstrap ends, without a clock step.
  run.hang.complete();
  EXPECT_TRUE(run.services->storageReady().isOpen());
  run.settle(result);
}

TEST(Startup, OverallCapGivesTheFallbackAndTheAttemptGoesOn) {
  RecordingLogScope logs;
  StartupRun run;
  // 300 + 800 = 1100 ms, past the overall cap of 1000 ms, while the bootstrap stays under its own
  // 350 ms; so it is the cap that fires.
  run.bootstrapDelay = 300ms;
  run.snapshotDelay = 800ms;
  auto task = run.make().init();
  run.world.clock.advance(999ms);
  EXPECT_TRUE(run.services->storageReady().isOpen());  // the bootstrap itself finished at 300 ms
  run.world.clock.advance(1ms);
  const InitializationResult result = testsupport::waitTask(std::move(task));
  EXPECT_EQ(result.initialVpnState, model::VpnState::disconnected);
  EXPECT_FALSE(result.initialVpnSnapshot);
  EXPECT_TRUE(hasLog(logs, "Application initialization timed out; continuing with fallback dependencies", "timeout_ms",
                     1000));
  // The abandoned attempt's snapshot read is not cancelled: it ends in the background.
  EXPECT_EQ(run.snapshotsDelivered, 0);
  // 999 + 1 + 100 = 1100 ms, the moment at which the snapshot read is due.
  run.world.clock.advance(100ms);
  EXPECT_EQ(run.snapshotsDelivered, 1);
  run.settle(result);
}

TEST(Startup, StorageFailureIsLoggedWithItsError) {
  RecordingLogScope logs;
  StartupRun run;
  run.make();
  InitializationHelperIo failing({.services = *run.services,
                                  .storageBootstrap = []() -> QCoro::Task<void> {
                                    // The co_return that follows makes the lambda a coroutine, so
                                    // the error arrives through the task. It captures nothing, so
                                    // the frame does not depend on the lambda object.
                                    throw std::runtime_error("disk gone");
                                    co_return;
                                  },
                                  .presetCatalog = {},
                                  .readSnapshot =
                                      [&](RepositoryFactory&) {
                                        return StartupRun::snapshotAfter(run.world.clock, 0ms, run.snapshot);
                                      },
                                  .presetCatalogUrl = {}});
  const InitializationResult result = testsupport::waitTask(failing.init());
  EXPECT_TRUE(hasLog(logs, "Startup step failed; continuing startup", "error", "disk gone"));
  run.settle(result);
  // A failed bootstrap opens the gate too; otherwise the database would stay shut for the whole
  // run.
  EXPECT_TRUE(run.services->storageReady().isOpen());
}

TEST(Startup, PresetActionFollowsTheCatalogAddressThenManagedServers) {
  using A = PresetCatalogStartupAction;
  // An address, once trimmed, wins and is synced. A blank one counts as no address: with managed
  // servers the catalog presets are removed, without them nothing is done.
  EXPECT_EQ(InitializationHelperIo::resolvePresetCatalogStartupAction(false, QStringLiteral(" https://c ")),
            A::syncCatalog);
  EXPECT_EQ(InitializationHelperIo::resolvePresetCatalogStartupAction(true, QStringLiteral("  ")),
            A::removeCatalogPresets);
  EXPECT_EQ(InitializationHelperIo::resolvePresetCatalogStartupAction(false), A::none);
  EXPECT_EQ(toString(A::removeCatalogPresets), QStringLiteral("PresetCatalogStartupAction.removeCatalogPresets"));
}

// The wipe of a first run can finish after the storage step gave up waiting; the preset step's
// scan (the first database statement) must not open the file before it.
TEST(Startup, FirstDatabaseStatementWaitsForALateWipe) {
  RootWorld world;
  AppServices services(world.environment());
  ScriptedCredentials credentials(world.clock);
  // The context check answers at 190 ms and the wipe begins; its 200 ms end at 190 + 200 = 390 ms.
  // That is after the storage step gives up at 350 ms and before the 350 + 50 = 400 ms this test
  // advances to.
  credentials.contextDelay = 190ms;
  credentials.wipeDelay = 200ms;  // time-out: the wipe goes on at 390 ms
  const QString dbFile = services.databaseFile();
  touch(dbFile + QStringLiteral("-wal"));
  AppStorageBootstrapService bootstrap(credentials, [&]() -> PreferencesStore& { return services.preferences(); },
                                       [&] { return services.databaseFile(); }, world.clock);
  InitializationHelperIo helper({.services = services,
                                 .storageBootstrap = [&] { return bootstrap.bootstrap(); },
                                 .presetCatalog = {},
                                 .readSnapshot =
                                     [&](RepositoryFactory&) {
                                       return StartupRun::snapshotAfter(world.clock, 0ms, {});
                                     },
                                 .presetCatalogUrl = {}});
  auto task = helper.init();
  world.clock.advance(350ms);  // the step gives up; the scan starts
  // A real sleep, because the database worker runs on its own thread, which the virtual clock does
  // not drive.
  QThread::msleep(50);         // would let an ungated worker open the file
  EXPECT_FALSE(QFile::exists(dbFile));
  world.clock.advance(50ms);  // the wipe ends, the gate opens
  const InitializationResult result = testsupport::waitTask(std::move(task));
  const auto servers = testsupport::waitTask(result.repositoryFactory->serverRepository().getAllServers());
  EXPECT_TRUE(QFile::exists(dbFile));
  EXPECT_FALSE(QFile::exists(dbFile + QStringLiteral("-wal")) && !QFile::exists(dbFile));
  EXPECT_EQ(credentials.wipes, 1);
}

}  // namespace
