#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <qcoro/qcorotask.h>

#include "common/async/lifetime_scope.h"
#include "common/storage/asset_bundle.h"
#include "data/datasources/local_sources/server_data_source.h"
#include "data/model/server.h"
#include "data/repository/routing_repository.h"
#include "data/repository/server_repository.h"
#include "feature/app/startup/initialization_helper.h"
#include "feature/vpn_home/model/preset_server_dto.h"

namespace tovrin::vpn_home {

// Keeps the stored local servers in line with a bundled preset catalog: one server and one
// routing profile per preset, keyed by the preset's remote id, so a repeated run converges.
// Managed servers are never written or deleted. With an empty asset path both operations return
// at once without touching the store.
class PresetServerBootstrapService final : public PresetCatalogMaintenance {
 public:
  PresetServerBootstrapService(ServerRepository& servers, ServerDataSource& serverDataSource,
                               RoutingRepository& routing, AssetBundle& assets, QString assetPath);

  // Inserts or updates the presets, deletes presets no longer listed, selects the first preset
  // when nothing is selected. A bad document writes nothing.
  QCoro::Task<void> syncCatalog() override { return syncCatalogScoped(); }
  // Deletes the presets (by remote id or by their fields) once managed servers are stored.
  QCoro::Task<void> removeCatalogPresetsFromLocalServers() override { return removeCatalogPresetsScoped(); }

  static QList<PresetServerDto> decodePresets(const QString& text);
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<void> syncCatalogScoped();
  ScopedTask<void> removeCatalogPresetsScoped();
  ScopedTask<std::optional<QString>> tryLoadPresetAsset();
  ScopedTask<std::int64_t> upsertPresetRoutingProfile(const PresetServerDto& preset, const model::Server* found,
                                                      const QString& remoteId);
  ScopedTask<void> deleteServerWithPresetProfile(const model::Server& server);
  static bool matchesLegacyPresetCatalog(const model::Server& server, const QList<PresetServerDto>& presets);

  ServerRepository& servers_;
  ServerDataSource& serverDataSource_;
  RoutingRepository& routing_;
  AssetBundle& assets_;
  QString assetPath_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin::vpn_home
