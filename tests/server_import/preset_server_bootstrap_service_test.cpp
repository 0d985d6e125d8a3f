/*
 * Tests how a JSON catalog of preset servers is parsed and brought into the local database, and
 * how presets are removed again. The fixture puts the real repositories and data sources over a
 * fresh database file, while the asset bundle is a map in memory. A test sets the catalog text,
 * runs a sync and reads the servers and routing profiles back. Every sync uses a new service
 * object, so what one sync knows of an earlier one comes from the stored rows, as it would after a
 * restart. A preset is recognised by a remote id made of its name, host name and address.
 */
#include "feature/vpn_home/services/preset_server_bootstrap_service.h"

#include "common/utils/split_tunneling_utils.h"
#include "data/database/app_database.h"
#include "data/database/server_password_protector.h"
#include "data/datasources/local_sources/routing_data_source.h"
#include "data/repository/routing_repository_impl.h"
#include "data/repository/server_repository_impl.h"
#include "support/wait_task.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

namespace tovrin::vpn_home {
namespace {

using model::RoutingMode;
using model::VpnProtocol;
using testsupport::waitTask;

class MapAssetBundle final : public AssetBundle {
 public:
  std::map<QString, QString> assets;
  // Counts requests for missing assets as well, so a test can prove that a blank path never gets
  // as far as the bundle.
  int reads = 0;
  QCoro::Task<std::optional<QString>> loadString(QString path) override {
    ++reads;
    const auto it = assets.find(path);
    if (it == assets.end()) co_return std::nullopt;
    QString text = it->second;  // co_return of an lvalue would move it out of the map
    co_return text;
  }
};

const QString kPath = QStringLiteral("assets/preset_servers.json");

// Leaves out the DNS servers, rules and routing mode, so those take their defaults. Two presets in
// one catalog are told apart by name or address here, because the host name is fixed.
Json preset(const std::string& name, const std::string& address = "10.0.0.5") {
  return Json{{"upstreamProtocol", "http2"}, {"name", name},       {"hostname", "Node-A"},
              {"address", address},          {"username", "user"}, {"password", "pw"}};
}

class PresetCatalogTest : public ::testing::Test {
 protected:
  PresetCatalogTest() {
    const QString file = dir_.filePath(QStringLiteral("store.sqlite"));
    database_ = std::make_unique<db::AppDatabase>(db::DatabaseConnection{[file] { return file; }});
    // The key is the same on every call, so a password stored in one step can be read back in a
    // later one.
    auto protector = std::make_shared<db::AesGcmServerPasswordProtector>([] { return QByteArray(32, 'k'); });
    serverSource_ = std::make_unique<ServerDataSourceImpl>(*database_, protector);
    routingSource_ = std::make_unique<RoutingDataSourceImpl>(*database_);
    servers_ = std::make_unique<ServerRepositoryImpl>(*serverSource_, *routingSource_);
    routing_ = std::make_unique<RoutingRepositoryImpl>(*routingSource_);
  }

  PresetServerBootstrapService service(QString path = kPath) {
    return PresetServerBootstrapService(*servers_, *serverSource_, *routing_, assets_, std::move(path));
  }
  void setCatalog(const Json& document) { assets_.assets[kPath] = QString::fromStdString(json::dump(document)); }
  // The temporary service lives until the end of this full expression, and the wait finishes
  // inside it. Keeping the task and waiting for it in a later statement would let the coroutine
  // run on a destroyed service.
  void sync() { waitTask(service().syncCatalog()); }
  QList<model::Server> all() { return waitTask(servers_->getAllServers()); }
  QList<model::RoutingProfile> profiles() { return waitTask(routingSource_->getAllProfiles()); }
  // Writes a row through the data source, past the catalog code. Without a remote id it plays a
  // server the user added; with one that starts with "preset:" it plays what an earlier sync left
  // behind.
  std::int64_t addServer(const QString& name, const QString& domain, const QString& password,
                         std::optional<QString> remoteId = {}) {
    ServerValues values;
    values.name = name;
    values.ipAddress = QStringLiteral("10.0.0.5");
    values.domain = domain;
    values.username = QStringLiteral("user");
    values.password = password;
    values.vpnProtocol = VpnProtocol::http2;
    values.remoteId = std::move(remoteId);
    return waitTask(serverSource_->addNewServer(values)).id;
  }
  // Host name and password differ from those of the catalog entries, so such a server cannot be
  // taken for a preset by its fields.
  std::int64_t addOwn(const QString& name, std::optional<QString> remoteId = {}) {
    return addServer(name, QStringLiteral("own.example.com"), QStringLiteral("secret"), std::move(remoteId));
  }
  // Sets the flag directly in the table, since the helpers above have no parameter for it.
  void markManaged(std::int64_t id) {
    waitTask(database_->run<int>([id](db::SqlConnection& c) {
      c.execute(QStringLiteral("UPDATE servers SET managed = 1 WHERE id = ?"), {db::SqlValue(id)});
      return 0;
    }));
  }
  static std::optional<model::Server> byName(const QList<model::Server>& list, const QString& name) {
    for (const auto& s : list) {
      if (s.name == name) return s;
    }
    return std::nullopt;
  }

  // Declaration order matters: members are destroyed in reverse, so the repositories go before the
  // sources they were built on, the sources before the database, and the folder with the file
  // last.
  QTemporaryDir dir_;
  std::unique_ptr<db::AppDatabase> database_;
  std::unique_ptr<ServerDataSourceImpl> serverSource_;
  std::unique_ptr<RoutingDataSourceImpl> routingSource_;
  std::unique_ptr<ServerRepositoryImpl> servers_;
  std::unique_ptr<RoutingRepositoryImpl> routing_;
  MapAssetBundle assets_;
};

TEST(PresetServerDto, ReadsKeysWithTheirDefaults) {
  Json j = preset(" Fast 1 ");
  j["upstreamProtocol"] = "HTTP3";
  // A rule list may be one comma-separated string. Parts are trimmed, blank ones dropped and
  // repeats removed, so this gives "ru" and "de".
  j["bypassRules"] = "ru, de,, ru";
  // In an array, the number is skipped instead of refused, and " a.com " repeats the first entry
  // once trimmed.
  j["vpnRules"] = Json::array({"a.com", 5, " a.com ", "b.com"});
  j["routingDefaultMode"] = "BYPASS ";
  // An empty list of routes means the defaults, whereas an empty "dnsServers" is an error.
  j["excludedRoutes"] = Json::array();
  const PresetServerDto dto = PresetServerDto::fromJson(j);
  EXPECT_EQ(dto.name, "Fast 1");
  EXPECT_EQ(dto.upstreamProtocol, VpnProtocol::quic);
  EXPECT_EQ(dto.dnsServers, QStringList({"1.1.1.1", "1.0.0.1"}));
  EXPECT_EQ(dto.routingDefaultMode, RoutingMode::bypass);
  EXPECT_EQ(dto.bypassRules, QStringList({"ru", "de"}));
  EXPECT_EQ(dto.vpnRules, QStringList({"a.com", "b.com"}));
  EXPECT_EQ(dto.excludedRoutes, SplitTunnelingUtils::defaultExcludedRoutes());
  // The id lowercases name and host name, while the name itself keeps its case, so a change of
  // case alone does not make a new preset.
  EXPECT_EQ(dto.presetRemoteId(), "preset:fast 1|node-a|10.0.0.5");
  EXPECT_FALSE(dto.toString().contains("pw"));

  Json other = preset("x");
  // Unknown text falls back to vpn; a value that is not text is an error, as the next test shows.
  other["routingDefaultMode"] = "tunnel";
  other["dnsServers"] = Json::array({" 9.9.9.9 ", "", 1});
  const PresetServerDto second = PresetServerDto::fromJson(other);
  EXPECT_EQ(second.routingDefaultMode, RoutingMode::vpn);
  EXPECT_EQ(second.dnsServers, QStringList({"9.9.9.9"}));
}

TEST(PresetServerDto, FirstBadKeyNamesTheError) {
  // A discarded value stands for "remove this key", which lets one helper build both wrong and
  // missing values.
  const auto with = [](const char* key, Json value) {
    Json j = preset("x");
    if (value.is_discarded()) {
      j.erase(key);
    } else {
      j[key] = value;
    }
    return j;
  };
  // Keys are read in a fixed order: a bad protocol is reported before a missing user name.
  Json both = with("username", Json(Json::value_t::discarded));
  both["upstreamProtocol"] = "ftp";
  // Blank DNS entries are dropped before the check for emptiness, so a list of blanks fails like
  // an empty one. A plain string is refused here, although the rule lists accept one.
  const std::vector<std::pair<Json, std::string>> cases = {
      {both, "Unsupported upstreamProtocol: ftp"},
      {with("upstreamProtocol", "h2"), "Unsupported upstreamProtocol: h2"},
      {with("upstreamProtocol", " "), "Invalid or missing \"upstreamProtocol\" in preset server"},
      {with("dnsServers", Json::array()), "Preset server \"dnsServers\" cannot be empty"},
      {with("dnsServers", Json::array({" ", ""})), "Preset server \"dnsServers\" cannot be empty"},
      {with("dnsServers", "1.1.1.1"), "Invalid \"dnsServers\" in preset server"},
      {with("routingDefaultMode", 3), "Invalid or missing \"routingDefaultMode\" in preset server"},
      {with("name", Json(Json::value_t::discarded)), "Invalid or missing \"name\" in preset server"},
      {with("hostname", 7), "Invalid or missing \"hostname\" in preset server"},
      {with("password", "  "), "Invalid or missing \"password\" in preset server"},
  };
  for (const auto& [object, message] : cases) {
    SCOPED_TRACE(message);
    // The message is compared as well as the type, so the exception is caught by hand, and getting
    // past the call counts as a failure.
    try {
      PresetServerDto::fromJson(object);
      ADD_FAILURE() << "accepted";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST_F(PresetCatalogTest, EmptyPathOrMissingAssetTouchesNothing) {
  // This preset is not in the catalog, so a sync that went ahead would delete it. Its survival
  // shows that each call stopped early.
  addOwn("Mine", QStringLiteral("preset:old|h|a"));
  setCatalog(Json::array());
  waitTask(service(QStringLiteral("  ")).syncCatalog());
  waitTask(service(QString()).removeCatalogPresetsFromLocalServers());
  EXPECT_EQ(assets_.reads, 0);
  // A missing asset is not the same as a blank one: it leaves the stored presets alone, while
  // blank text removes them.
  waitTask(service(QStringLiteral("missing.json")).syncCatalog());
  EXPECT_EQ(all().size(), 1);
}

TEST_F(PresetCatalogTest, BadDocumentsWriteNothing) {
  const std::vector<std::pair<QString, std::string>> cases = {
      {"{}", "Preset servers JSON must be a list"},
      {"[1]", "Preset servers list item must be an object"},
  };
  for (const auto& [text, message] : cases) {
    assets_.assets[kPath] = text;
    try {
      sync();
      ADD_FAILURE() << "accepted " << text.toStdString();
    } catch (const FormatException& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // The good entry comes first, so an empty store afterwards shows that a later bad entry keeps
  // the earlier ones out too.
  setCatalog(Json::array({preset("Good"), preset("Bad", "")}));
  EXPECT_THROW(sync(), FormatException);
  // Broken JSON need not raise the same exception type as a wrong structure, so any exception will
  // do.
  assets_.assets[kPath] = "[not json";
  EXPECT_ANY_THROW(sync());
  EXPECT_TRUE(all().isEmpty());
  EXPECT_EQ(profiles().size(), 1);  // the default profile only
}

TEST_F(PresetCatalogTest, SyncInsertsUpdatesRenamesAndSelects) {
  Json first = preset("Fast 1");
  first["bypassRules"] = Json::array({"ru"});
  first["routingDefaultMode"] = "bypass";
  setCatalog(Json::array({first, preset("Fast 2", "10.0.0.6")}));
  sync();
  QList<model::Server> servers = all();
  ASSERT_EQ(servers.size(), 2);
  const auto fast1 = byName(servers, "Fast 1");
  ASSERT_TRUE(fast1);
  EXPECT_EQ(fast1->remoteId, QStringLiteral("preset:fast 1|node-a|10.0.0.5"));
  EXPECT_EQ(fast1->domain, "Node-A");
  EXPECT_EQ(fast1->password, "pw");
  // Nothing was selected before, so the first preset of the catalog takes the selection.
  EXPECT_TRUE(fast1->selected);
  EXPECT_FALSE(fast1->managed);
  EXPECT_EQ(fast1->routingProfile.name, "__preset_server__preset:fast 1|node-a|10.0.0.5");
  EXPECT_EQ(fast1->routingProfile.defaultMode, RoutingMode::bypass);
  EXPECT_EQ(fast1->routingProfile.bypassRules, QStringList({"ru"}));

  // A second start with changed rules updates in place; the rename makes a new server.
  first["bypassRules"] = Json::array({"de"});
  first["password"] = "pw2";
  // The second entry keeps its address, but the name is part of the id. It is therefore inserted
  // as new, and the old one, no longer listed, is deleted.
  setCatalog(Json::array({first, preset("Fast 2 renamed", "10.0.0.6")}));
  sync();
  servers = all();
  ASSERT_EQ(servers.size(), 2);
  const auto updated = byName(servers, "Fast 1");
  ASSERT_TRUE(updated);
  // The same row id, and below the same profile id, prove an update in place; deleting and
  // inserting again would also lose the selection.
  EXPECT_EQ(updated->id, fast1->id);
  EXPECT_TRUE(updated->selected);
  EXPECT_EQ(updated->password, "pw2");
  EXPECT_EQ(updated->routingProfile.id, fast1->routingProfile.id);
  EXPECT_EQ(updated->routingProfile.bypassRules, QStringList({"de"}));
  EXPECT_TRUE(byName(servers, "Fast 2 renamed"));
  EXPECT_FALSE(byName(servers, "Fast 2"));
  EXPECT_EQ(profiles().size(), 3);  // default + one per preset; the old preset profile is gone
}

TEST_F(PresetCatalogTest, SelectionKeptAndUnlistedPresetsDeleted) {
  const std::int64_t own = addOwn("Mine");
  waitTask(servers_->setSelectedServerId(own));
  // Both rows carry preset ids the catalog does not list. Just the managed flag tells them apart,
  // and it protects the second from deletion.
  const std::int64_t stale = addOwn("Stale", QStringLiteral("preset:gone|h|a"));
  const std::int64_t managed = addOwn("Managed", QStringLiteral("preset:managed|h|a"));
  markManaged(managed);
  setCatalog(Json::array({preset("Fast 1")}));
  sync();
  const QList<model::Server> servers = all();
  EXPECT_TRUE(byName(servers, "Mine")->selected);
  EXPECT_FALSE(byName(servers, "Fast 1")->selected);
  EXPECT_TRUE(byName(servers, "Managed"));
  EXPECT_FALSE(byName(servers, "Stale")) << stale;

  // A blank catalog removes every preset and selects nothing new.
  assets_.assets[kPath] = "  \n";
  sync();
  // "Mine" and "Managed" remain. The profile made for "Fast 1" went with its server, which leaves
  // the default one.
  EXPECT_EQ(all().size(), 2);
  EXPECT_EQ(profiles().size(), 1);
}

TEST_F(PresetCatalogTest, SelectedPresetRenamedSelectsTheFirstPreset) {
  setCatalog(Json::array({preset("Old")}));
  sync();
  // Both entries have new ids, so the selected "Old" is deleted and the selection passes to the
  // first entry in catalog order.
  setCatalog(Json::array({preset("New A", "10.0.0.8"), preset("New B", "10.0.0.9")}));
  sync();
  const QList<model::Server> servers = all();
  ASSERT_EQ(servers.size(), 2);
  EXPECT_TRUE(byName(servers, "New A")->selected);
}

TEST_F(PresetCatalogTest, RemovalOnlyOnceManagedServersExist) {
  setCatalog(Json::array({preset("Fast 1")}));
  sync();
  // An earlier catalog form: same fields, no remote id.
  const std::int64_t legacy = addServer(" fast 1 ", "node-a", "pw");
  // Differs from the entry by one trailing space in the password, enough to count as the user's
  // own server and stay.
  const std::int64_t near = addServer("Fast 1", "node-a", "pw ");  // stored passwords are not trimmed
  waitTask(service().removeCatalogPresetsFromLocalServers());
  EXPECT_EQ(all().size(), 3);  // no managed server yet

  // Has no preset id and matches no entry. Its flag is what lets the second removal go ahead.
  const std::int64_t managed = addOwn("Managed");
  markManaged(managed);
  waitTask(service().removeCatalogPresetsFromLocalServers());
  QList<std::int64_t> ids;
  for (const auto& s : all()) ids.append(s.id);
  // The preset and the older form are both gone. The expected order puts the managed server before
  // one added earlier, so a change in how the list is sorted would fail here too.
  EXPECT_EQ(ids, QList<std::int64_t>({managed, near})) << legacy;
  EXPECT_EQ(profiles().size(), 1);
}

}  // namespace
}  // namespace tovrin::vpn_home
