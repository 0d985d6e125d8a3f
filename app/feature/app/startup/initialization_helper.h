#pragma once

#include "common/async/lifetime_scope.h"
#include "data/model/vpn_connection_snapshot.h"
#include "data/model/vpn_state.h"
#include "di/dependency_factory.h"
#include "di/repository_factory.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tovrin {

class AppServices;

// What start-up hands to the screen tree.
struct InitializationResult {
  std::shared_ptr<DependencyFactory> dependenciesFactory;
  std::shared_ptr<RepositoryFactory> repositoryFactory;
  model::VpnState initialVpnState = model::VpnState::disconnected;
  std::optional<model::VpnConnectionSnapshot> initialVpnSnapshot;

  // Factories by identity, the snapshot by value.
  friend bool operator==(const InitializationResult&, const InitializationResult&) = default;
  QString toString() const;
};

enum class PresetCatalogStartupAction { syncCatalog, removeCatalogPresets, none };
QString toString(PresetCatalogStartupAction action);

// The preset servers' maintenance of the home screen's service: keeps the stored presets in
// line with the bundled catalog, or removes them once managed servers exist.
class PresetCatalogMaintenance {
 public:
  virtual ~PresetCatalogMaintenance() = default;
  virtual QCoro::Task<void> syncCatalog() = 0;
  virtual QCoro::Task<void> removeCatalogPresetsFromLocalServers() = 0;
};

class InitializationHelper {
 public:
  virtual ~InitializationHelper() = default;
  // Never fails: at worst fresh factories and the state disconnected.
  virtual QCoro::Task<InitializationResult> init() = 0;
};

// The bounded start-up steps. Each step's time-out ends the wait, never the step: an overrunning
// step goes on in the background against the factories it was given.
class InitializationHelperIo final : public InitializationHelper {
 public:
  static constexpr std::chrono::milliseconds kOverallTimeout{1000};
  static constexpr std::chrono::milliseconds kStorageBootstrapTimeout{350};
  static constexpr std::chrono::milliseconds kFirebaseTimeout{300};
  static constexpr std::chrono::milliseconds kDeviceOrientationTimeout{150};
  static constexpr std::chrono::milliseconds kPresetCatalogTimeout{350};
  static constexpr std::chrono::milliseconds kManagedServersScanTimeout{200};
  static constexpr std::chrono::milliseconds kInitialSnapshotTimeout{1000};

  struct Dependencies {
    AppServices& services;
    // The storage bootstrap on a fresh service.
    std::function<QCoro::Task<void>()> storageBootstrap;
    // The preset maintenance over a repository factory; empty: none is built.
    std::function<std::unique_ptr<PresetCatalogMaintenance>(RepositoryFactory&)> presetCatalog;
    // The plug-in's current connection; empty: the VPN repository's snapshot request.
    std::function<QCoro::Task<model::VpnConnectionSnapshot>(RepositoryFactory&)> readSnapshot;
    // The preset catalog's address, a build setting (empty in this build).
    QString presetCatalogUrl;
  };

  explicit InitializationHelperIo(Dependencies deps) : deps_(std::move(deps)) {}

  QCoro::Task<InitializationResult> init() override { return initScoped(); }

  static PresetCatalogStartupAction resolvePresetCatalogStartupAction(bool hasManagedServers,
                                                                      const QString& presetCatalogUrl = {});

  // The steps, also those that overran their wait, end with this object.
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<InitializationResult> initScoped();
  ScopedTask<InitializationResult> initInternal();
  ScopedTask<void> bootstrapStorage();
  ScopedTask<void> presetCatalogStartup(std::shared_ptr<RepositoryFactory> repositories);
  ScopedTask<std::optional<model::VpnConnectionSnapshot>> requestInitialVpnSnapshot(RepositoryFactory& repositories);
  InitializationResult makeFactories();
  InitializationResult fallbackInitializationResult();

  Dependencies deps_;
  LifetimeScope lifetime_;
};

// Waits for `step` at most `timeout`; a time-out or failure is logged as a warning and startup
// goes on. Fails only with the step's quiet end (its owner gone), which it passes on.
QCoro::Task<void> runStartupStep(QString name, QCoro::Task<void> step, std::chrono::milliseconds timeout,
                                 Timers& timers);

}  // namespace tovrin
