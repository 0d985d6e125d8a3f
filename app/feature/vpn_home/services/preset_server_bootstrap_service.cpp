/*
 * Brings stored servers and their routing profiles in line with a JSON catalog loaded from an
 * asset, and removes them again on request. Both operations decode the whole catalog before their
 * first write. The sync then indexes the stored presets by remote id, writes each profile and its
 * server, deletes what the catalog dropped and settles the selection last. The removal works from
 * the current catalog alone and matches by id or by content. Both delete through the same helper,
 * so a server and its own profile go together.
 */
#include "feature/vpn_home/services/preset_server_bootstrap_service.h"

#include <QSet>
#include <algorithm>
#include <map>

#include "common/logging/app_logger.h"
#include "common/text/text.h"

namespace tovrin::vpn_home {
namespace {

const QString kPresetRemoteIdPrefix = QStringLiteral("preset:");
// Marks the routing profiles that belong to this service. Updates and deletions check for it, so
// another profile assigned to a preset server is neither overwritten nor deleted.
const QString kPresetRoutingProfilePrefix = QStringLiteral("__preset_server__");

// The managed check comes on top of the prefix: a managed server is left out of the sync even if
// its remote id starts with "preset:".
bool isPresetCatalogServer(const model::Server& server) {
  return !server.managed && server.remoteId && server.remoteId->startsWith(kPresetRemoteIdPrefix);
}

bool isPresetRoutingProfile(const model::RoutingProfile& profile) {
  return profile.name.startsWith(kPresetRoutingProfilePrefix);
}

// The catalog's address goes to ipAddress and its hostname to domain. matchesLegacyPresetCatalog
// compares the same pairs, so a changed mapping has to be changed there too.
ServerValues serverValues(const PresetServerDto& preset, const QString& remoteId, std::int64_t routingProfileId) {
  return ServerValues{
      .name = preset.name,
      .ipAddress = preset.address,
      .domain = preset.hostname,
      .username = preset.username,
      .password = preset.password,
      .vpnProtocol = preset.upstreamProtocol,
      .dnsServers = preset.dnsServers,
      .excludedRoutes = preset.excludedRoutes,
      .routingProfileId = routingProfileId,
      .remoteId = remoteId,
  };
}

}  // namespace

PresetServerBootstrapService::PresetServerBootstrapService(ServerRepository& servers,
                                                           ServerDataSource& serverDataSource,
                                                           RoutingRepository& routing, AssetBundle& assets,
                                                           QString assetPath)
    : servers_(servers),
      serverDataSource_(serverDataSource),
      routing_(routing),
      assets_(assets),
      assetPath_(std::move(assetPath)) {}

// No value means there is no catalog, and both callers stop. That differs from a catalog that
// loads as empty text: the sync goes on with zero presets and deletes the stored ones.
ScopedTask<std::optional<QString>> PresetServerBootstrapService::tryLoadPresetAsset() {
  const QString path = text::trim(assetPath_);
  if (path.isEmpty()) co_return std::nullopt;
  co_return co_await assets_.loadString(path);
}

// Blank text and [] both give an empty list. One bad element throws and discards the presets read
// before it.
QList<PresetServerDto> PresetServerBootstrapService::decodePresets(const QString& text) {
  QList<PresetServerDto> presets;
  if (text::isBlank(text)) return presets;
  const Json document = json::parse(text.toUtf8());
  if (!document.is_array()) throw FormatException("Preset servers JSON must be a list");
  for (const Json& element : document) {
    if (!element.is_object()) throw FormatException("Preset servers list item must be an object");
    presets.append(PresetServerDto::fromJson(element));
  }
  return presets;
}

ScopedTask<void> PresetServerBootstrapService::syncCatalogScoped() {
  const std::optional<QString> catalog = co_await tryLoadPresetAsset();
  if (!catalog) co_return;
  const QList<PresetServerDto> presets = decodePresets(*catalog);

  const QList<model::Server> stored = co_await servers_.getAllServers();
  std::map<QString, model::Server> presetServers;
  for (const model::Server& server : stored) {
    if (isPresetCatalogServer(server)) presetServers.emplace(*server.remoteId, server);
  }

  QSet<QString> listed;
  std::optional<std::int64_t> firstServerId;
  for (const PresetServerDto& preset : presets) {
    const QString remoteId = preset.presetRemoteId();
    // Stored remote ids are unique: a repeated preset would fail the insert, so the first wins.
    if (listed.contains(remoteId)) {
      AppLogger::warning("Preset catalog lists a server twice; later entry ignored");
      continue;
    }
    listed.insert(remoteId);
    const auto found = presetServers.find(remoteId);
    // Points into presetServers, which is not changed once filled, so the pointer stays valid
    // across the awaits below.
    const model::Server* existing = found == presetServers.end() ? nullptr : &found->second;
    // The profile is written first because the server record stores its id.
    const std::int64_t profileId = co_await upsertPresetRoutingProfile(preset, existing, remoteId);
    // Named: g++ 12 destroys a temporary argument of an awaited call twice.
    ServerValues values = serverValues(preset, remoteId, profileId);
    std::int64_t serverId = 0;
    if (existing == nullptr) {
      const model::Server added = co_await servers_.addNewServer(std::move(values));
      serverId = added.id;
    } else {
      serverId = existing->id;
      co_await serverDataSource_.setNewServer(serverId, std::move(values));
    }
    // Remembers the first preset in catalog order, whether it was added or updated, for the
    // selection step at the end.
    if (!firstServerId) firstServerId = serverId;
  }

  // With a and b stored and a catalog of b and c, the loop above has updated b and added c, and
  // this one deletes a. It walks the local map, so deleting from the store does not disturb the
  // iteration.
  for (const auto& [remoteId, server] : presetServers) {
    if (!listed.contains(remoteId)) co_await deleteServerWithPresetProfile(server);
  }

  // Read again because the earlier list predates the inserts and deletions: the server selected
  // then may be one that was just deleted.
  const QList<model::Server> after = co_await servers_.getAllServers();
  const bool anySelected = std::any_of(after.begin(), after.end(), [](const model::Server& s) { return s.selected; });
  if (!anySelected && firstServerId) co_await servers_.setSelectedServerId(*firstServerId);
}

ScopedTask<void> PresetServerBootstrapService::removeCatalogPresetsScoped() {
  const std::optional<QString> catalog = co_await tryLoadPresetAsset();
  if (!catalog) co_return;
  const QList<PresetServerDto> presets = decodePresets(*catalog);
  // Nothing could match an empty catalog, so the store is not read.
  if (presets.isEmpty()) co_return;

  const QList<model::Server> stored = co_await servers_.getAllServers();
  const bool anyManaged = std::any_of(stored.begin(), stored.end(), [](const model::Server& s) { return s.managed; });
  if (!anyManaged) co_return;

  QSet<QString> remoteIds;
  for (const PresetServerDto& preset : presets) remoteIds.insert(preset.presetRemoteId());
  QList<model::Server> targets;
  for (const model::Server& server : stored) {
    if (server.managed) continue;
    // The id finds servers written by the sync; the field comparison finds copies stored without
    // that id. A "preset:" id that the current catalog does not list is not enough to make a
    // server a target, unlike in the sync.
    if ((server.remoteId && remoteIds.contains(*server.remoteId)) || matchesLegacyPresetCatalog(server, presets)) {
      targets.append(server);
    }
  }
  for (const model::Server& server : targets) co_await deleteServerWithPresetProfile(server);
}

// Gives the id of the profile the server must refer to. If the stored server still has a profile
// of this service, that one is rewritten in place and keeps its id. A new server, or one that was
// switched to another profile, gets a freshly added profile.
ScopedTask<std::int64_t> PresetServerBootstrapService::upsertPresetRoutingProfile(const PresetServerDto& preset,
                                                                                  const model::Server* found,
                                                                                  const QString& remoteId) {
  const QString profileName = kPresetRoutingProfilePrefix + remoteId;
  if (found != nullptr && isPresetRoutingProfile(found->routingProfile)) {
    const std::int64_t id = found->routingProfile.id;
    co_await routing_.setProfileName(id, profileName);
    co_await routing_.setDefaultRoutingMode(id, preset.routingDefaultMode);
    co_await routing_.setRules(id, model::RoutingMode::bypass, preset.bypassRules);
    co_await routing_.setRules(id, model::RoutingMode::vpn, preset.vpnRules);
    co_return id;
  }
  const model::RoutingProfile added =
      co_await routing_.addNewProfile(profileName, preset.routingDefaultMode, preset.bypassRules, preset.vpnRules);
  co_return added.id;
}

// The server goes first because it refers to the profile by id. The parameter is a reference used
// across awaits, so callers pass elements of containers that live until the task is done.
ScopedTask<void> PresetServerBootstrapService::deleteServerWithPresetProfile(const model::Server& server) {
  co_await serverDataSource_.removeServer(server.id);
  if (isPresetRoutingProfile(server.routingProfile)) co_await routing_.deleteProfile(server.routingProfile.id);
}

// Recognises a preset by content, and all six fields must agree: a server whose username was
// edited no longer matches. Name and domain ignore case. The stored texts are trimmed because the
// preset's were trimmed on reading; the password is compared as stored.
bool PresetServerBootstrapService::matchesLegacyPresetCatalog(const model::Server& server,
                                                              const QList<PresetServerDto>& presets) {
  const QString name = text::trim(server.name);
  const QString address = text::trim(server.ipAddress);
  const QString domain = text::trim(server.domain);
  const QString username = text::trim(server.username);
  return std::any_of(presets.begin(), presets.end(), [&](const PresetServerDto& preset) {
    return name.compare(preset.name, Qt::CaseInsensitive) == 0 && address == preset.address &&
           domain.compare(preset.hostname, Qt::CaseInsensitive) == 0 && username == preset.username &&
           server.password == preset.password && server.vpnProtocol == preset.upstreamProtocol;
  });
}

}  // namespace tovrin::vpn_home
