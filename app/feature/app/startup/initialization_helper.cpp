/*
 * Runs the start-up steps under time limits and returns the factories and first VPN state that the
 * screens are built from. initScoped bounds the whole run and falls back to fresh factories when
 * initInternal throws or takes too long. Inside, only the storage bootstrap and the VPN snapshot
 * are waited for; the other steps run in the background through runStartupStep, which turns their
 * time-outs and failures into warnings. The storage bootstrap has to start first, because its end
 * opens the gate that storage users wait at.
 */
#include "feature/app/startup/initialization_helper.h"

#include "common/async/guarded.h"
#include "common/async/task.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "di/app_services.h"

namespace tovrin {
namespace {

const char* const kManagedServersScan = "managed_servers_scan";

// Hexadecimal without padding: address 255 gives 0xff, and a null pointer gives 0x0.
QString pointerText(const void* p) { return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(p), 0, 16); }

// The value step: nothing on a time-out or failure.
QCoro::Task<std::optional<bool>> scanForManagedServers(ServerRepository& servers, Timers& timers) {
  // Empty means the scan gave no answer, which is kept apart from false, a finished scan that
  // found no managed server.
  std::optional<bool> found;
  try {
    // The repository is a parameter, not a capture: the scan can go on after its wait ends, when
    // this frame and the lambda in it are gone. A parameter lives in the scan's own frame.
    auto scan = [](ServerRepository& repository) -> QCoro::Task<bool> {
      const QList<model::Server> all = co_await repository.getAllServers();
      co_return std::any_of(all.begin(), all.end(), [](const model::Server& s) { return s.managed; });
    };
    found = co_await withTimeout(scan(servers), InitializationHelperIo::kManagedServersScanTimeout, timers);
  } catch (const TimeoutException&) {
    AppLogger::warning("Startup step timed out; using fallback value",
                       {{"step", kManagedServersScan},
                        {"timeout_ms", InitializationHelperIo::kManagedServersScanTimeout.count()}});
  } catch (...) {
    AppLogger::warning("Startup step failed; using fallback value",
                       {{"step", kManagedServersScan}, {"error", describeException(std::current_exception())}});
  }
  co_return found;
}

QCoro::Task<void> doNothing() { co_return; }

}  // namespace

QString InitializationResult::toString() const {
  return QStringLiteral("InitializationResult(dependenciesFactory: %1, repositoryFactory: %2, initialVpnState: %3, "
                        "initialVpnSnapshot: %4)")
      .arg(pointerText(dependenciesFactory.get()), pointerText(repositoryFactory.get()),
           model::toString(initialVpnState),
           initialVpnSnapshot ? initialVpnSnapshot->toString() : QStringLiteral("null"));
}

// There is no default case, so a compiler can warn about a new enumerator that is not handled;
// none shares the return after the switch.
QString toString(PresetCatalogStartupAction action) {
  switch (action) {
    case PresetCatalogStartupAction::syncCatalog:
      return QStringLiteral("PresetCatalogStartupAction.syncCatalog");
    case PresetCatalogStartupAction::removeCatalogPresets:
      return QStringLiteral("PresetCatalogStartupAction.removeCatalogPresets");
    case PresetCatalogStartupAction::none:
      break;
  }
  return QStringLiteral("PresetCatalogStartupAction.none");
}

// Name and step are held by value because spawned runs go on after the caller's frame has ended;
// the timers are a reference and must outlive the run.
QCoro::Task<void> runStartupStep(QString name, QCoro::Task<void> step, std::chrono::milliseconds timeout,
                                 Timers& timers) {
  try {
    co_await withTimeout(std::move(step), timeout, timers);
  } catch (const CancelledException&) {
    // This clause has to stand before the catch-all, which would otherwise log a cancelled step as
    // a failure and let start-up go on for an owner that is gone.
    throw;
  } catch (const TimeoutException&) {
    AppLogger::warning("Startup step timed out; continuing startup",
                       {{"step", name.toStdString()}, {"timeout_ms", timeout.count()}});
  } catch (...) {
    AppLogger::warning("Startup step failed; continuing startup",
                       {{"step", name.toStdString()}, {"error", describeException(std::current_exception())}});
  }
}

PresetCatalogStartupAction InitializationHelperIo::resolvePresetCatalogStartupAction(bool hasManagedServers,
                                                                                     const QString& presetCatalogUrl) {
  // The address is tested first, so it wins over managed servers: a non-blank one gives
  // syncCatalog even when hasManagedServers is true. An address of spaces counts as empty and then
  // gives removeCatalogPresets with managed servers, none without.
  if (!presetCatalogUrl.trimmed().isEmpty()) return PresetCatalogStartupAction::syncCatalog;
  if (hasManagedServers) return PresetCatalogStartupAction::removeCatalogPresets;
  return PresetCatalogStartupAction::none;
}

ScopedTask<InitializationResult> InitializationHelperIo::initScoped() {
  std::optional<InitializationResult> result;
  try {
    // The inner limits add up to more than this one: a bootstrap that uses its full 350 ms leaves
    // about 650 ms of the 1000 for the snapshot, whatever the snapshot's own limit says. If the
    // overall limit ends the wait, the attempt's factories are not used for the result, even if
    // they were already built.
    result = co_await withTimeout(initInternal(), kOverallTimeout, deps_.services.timers());
  } catch (const TimeoutException& e) {
    AppLogger::error("Application initialization timed out; continuing with fallback dependencies", LogError(e),
                     {{"timeout_ms", kOverallTimeout.count()}});
  } catch (...) {
    AppLogger::error("Application initialization failed; continuing with fallback dependencies",
                     LogError(std::current_exception()));
  }
  if (!result) result = fallbackInitializationResult();
  // Dereferencing the optional gives an lvalue, so without the move the factories' pointers and
  // the snapshot would be copied.
  co_return std::move(*result);
}

ScopedTask<InitializationResult> InitializationHelperIo::initInternal() {
  Timers& timers = deps_.services.timers();
  // Giving up after 350 ms does not open the storage gate; the factories below are then built
  // while the bootstrap is still running.
  co_await runStartupStep(QStringLiteral("storage_bootstrap"), bootstrapStorage(), kStorageBootstrapTimeout, timers);
  // Neither has work on this platform: there are no Firebase options, and the engine does not
  // act on preferred orientations on the desktop.
  spawnGuarded(runStartupStep(QStringLiteral("firebase_initialization"), doNothing(), kFirebaseTimeout, timers),
               "firebase_initialization");
  spawnGuarded(runStartupStep(QStringLiteral("device_orientation"), doNothing(), kDeviceOrientationTimeout, timers),
               "device_orientation");

  InitializationResult result = makeFactories();
  // The step gets its own share of the repository factory, so it does not depend on what becomes
  // of the result.
  spawnGuarded(runStartupStep(QStringLiteral("preset_catalog_startup"), presetCatalogStartup(result.repositoryFactory),
                              kPresetCatalogTimeout, timers),
               "preset_catalog_startup");
  result.initialVpnSnapshot = co_await requestInitialVpnSnapshot(*result.repositoryFactory);
  // Without a snapshot the state keeps its default, disconnected.
  if (result.initialVpnSnapshot) result.initialVpnState = result.initialVpnSnapshot->state;
  co_return result;
}

ScopedTask<void> InitializationHelperIo::bootstrapStorage() {
  // The gate opens however the bootstrap ends, also when the step's wait has long given up, so
  // that the database and the stores never run ahead of a wipe.
  std::exception_ptr failure;
  try {
    co_await deps_.storageBootstrap();
  } catch (...) {
    failure = std::current_exception();
  }
  deps_.services.storageReady().open();
  // Rethrown only after the gate is open, and with its type kept, so that runStartupStep can still
  // tell a cancellation from a failure to log.
  if (failure) std::rethrow_exception(failure);
}

ScopedTask<void> InitializationHelperIo::presetCatalogStartup(std::shared_ptr<RepositoryFactory> repositories) {
  // The scan's wait may end after the root is gone (a time-out on the process's timers).
  // Nothing of this object is read after the wait: it goes with the root.
  const std::weak_ptr<void> alive = deps_.services.aliveToken();
  // Copied into the frame before the wait, as are the address and the weak token, because deps_
  // may be gone when the scan returns.
  const auto makePresetCatalog = deps_.presetCatalog;
  const QString presetCatalogUrl = deps_.presetCatalogUrl;
  const std::optional<bool> managed =
      co_await scanForManagedServers(repositories->serverRepository(), deps_.services.timers());
  if (alive.expired() || !makePresetCatalog) co_return;
  std::unique_ptr<PresetCatalogMaintenance> service = makePresetCatalog(*repositories);
  // An unanswered scan counts as no managed servers, so a time-out alone never removes presets;
  // with a blank address it leads to none.
  switch (resolvePresetCatalogStartupAction(managed.value_or(false), presetCatalogUrl)) {
    case PresetCatalogStartupAction::syncCatalog:
      co_await service->syncCatalog();
      break;
    case PresetCatalogStartupAction::removeCatalogPresets:
      co_await service->removeCatalogPresetsFromLocalServers();
      break;
    case PresetCatalogStartupAction::none:
      break;
  }
}

ScopedTask<std::optional<model::VpnConnectionSnapshot>> InitializationHelperIo::requestInitialVpnSnapshot(
    RepositoryFactory& repositories) {
  std::optional<model::VpnConnectionSnapshot> snapshot;
  try {
    // The read is created inside the try, so an exception from the call itself also ends as an
    // empty snapshot.
    QCoro::Task<model::VpnConnectionSnapshot> read = deps_.readSnapshot
                                                         ? deps_.readSnapshot(repositories)
                                                         : repositories.vpnRepository().requestConnectionSnapshot();
    snapshot = co_await withTimeout(std::move(read), kInitialSnapshotTimeout, deps_.services.timers());
  } catch (...) {
    // The VPN scope asks the plug-in itself later.
  }
  co_return snapshot;
}

// The repository factory is built over a reference to the dependency factory, so that one comes
// first and must live as long. Both are handed to keepForProcess before the moves below empty the
// local pointers.
InitializationResult InitializationHelperIo::makeFactories() {
  auto dependencies = std::make_shared<DependencyFactoryImpl>(deps_.services);
  auto repositories = std::make_shared<RepositoryFactoryImpl>(*dependencies, deps_.services);
  // Their repositories' coroutines may outlive an abandoned attempt: they stay for the process.
  deps_.services.keepForProcess(dependencies);
  deps_.services.keepForProcess(repositories);
  // Each attempt clears the mark, so the fallback also starts with the device identity counted as
  // available.
  deps_.services.deviceIdentityAvailability().setUnavailable(false);
  InitializationResult result;
  result.dependenciesFactory = std::move(dependencies);
  result.repositoryFactory = std::move(repositories);
  return result;
}

// Makes a second, separate pair of factories; the state stays disconnected and the snapshot empty.
// Steps left over from the first attempt keep using the first pair.
InitializationResult InitializationHelperIo::fallbackInitializationResult() { return makeFactories(); }

}  // namespace tovrin
