// Connecting from home over the real plug-in and the tunnel stand-in: smart connect takes the
// server that answers, a server picked while connected takes the tunnel over, and a
// setting changed in the settings screen reaches the next tunnel's configuration.
#include "plugin_world.h"
#include "road.h"

#include "common/l10n/localization_scope.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "feature/vpn_home/vpn_home_texts.h"
#include "support/fake_backend.h"

#include <QAbstractButton>
#include <QListView>

#include <toml++/toml.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

namespace plugintest = corvel_native::testing;
using model::VpnState;

// The stand-in reports connected some 4 s after its launch; a switch stops one tunnel first.
constexpr auto kConnectLimit = 30s;
// The catalog's Frankfurt server, as the service names it.
constexpr const char* kFrankfurtId = "01HZ0DEV0SRV00000000000003";

const VpnHomeTexts& homeTexts(Program& run) { return kVpnHomeTexts.of(run.root().localization().localizations()); }

// The configuration of the one tunnel the plug-in keeps a file for; none while it keeps none or
// several (a switch stops one tunnel before the next starts).
std::optional<toml::table> tunnelConfiguration(const PluginWorld& plugin) {
  const std::vector<std::string> files = plugin.configurations();
  if (files.size() != 1) return std::nullopt;
  try {
    return toml::parse(plugintest::readFile(plugin.privateFolder() + "/" + files[0]));
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

std::string tunnelHost(const PluginWorld& plugin) {
  const auto configuration = tunnelConfiguration(plugin);
  return configuration ? (*configuration)["endpoint"]["hostname"].value_or(std::string()) : std::string();
}

std::vector<std::string> tunnelExclusions(const PluginWorld& plugin) {
  std::vector<std::string> out;
  const auto configuration = tunnelConfiguration(plugin);
  if (!configuration) return out;
  if (const toml::array* list = (*configuration)["exclusions"].as_array()) {
    for (const toml::node& item : *list) out.push_back(item.value_or(std::string()));
  }
  return out;
}

bool excludesRussia(const std::vector<std::string>& exclusions) {
  return std::any_of(exclusions.begin(), exclusions.end(),
                     [](const std::string& rule) { return rule == "ru" || rule.ends_with(".ru"); });
}

// What the sheet's header says: its title and status, as a screen reader reads them.
QString headerSays(Program& run) {
  QWidget* header = run.user().find(QStringLiteral("vpn-home-sheet-header-content"));
  return header != nullptr ? header->accessibleName() : QString();
}

// The status button, then the wait until home shows the tunnel up.
bool connectFromHome(Program& run, VpnHomeScreen& home) {
  if (!run.click(QStringLiteral("vpn-home-primary-button"))) return false;
  return run.waitUntil(
      [&] { return run.vpn().state() == VpnState::connected && home.view().buttonMode == VpnHomeButtonMode::connected; },
      kConnectLimit, QStringLiteral("connected"));
}

// Pulls the server list up from the sheet's header (as its keyboard shortcut does) and clicks the
// row of the server named `name`.
bool pickServer(Program& run, const QString& name) {
  if (!run.user().pressKey(QStringLiteral("vpn-home-sheet-header-content"), Qt::Key_Up)) return false;
  auto* list = run.waitFor<QListView>(QStringLiteral("vpn-home-server-list"));
  if (list == nullptr) return false;
  const QModelIndexList rows =
      list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
  if (rows.isEmpty()) {
    ADD_FAILURE() << "no row for " << name.toStdString();
    return false;
  }
  list->scrollTo(rows.front());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(rows.front()).center());
  return true;
}

// A guest's program over the real plug-in; `atHome` signs in and waits for the server list.
class ConnectRoads : public ::testing::Test {
 protected:
  VpnHomeScreen* atHome() {
    if (!run.startAtHomeAsGuest(QStringLiteral("Ada"))) return nullptr;
    return homeWithServers(run);
  }

  Service service;
  Computer computer{service};
  PluginWorld plugin;
  Program run{computer, {.realPlugin = &plugin}};
};

TEST_F(ConnectRoads, SmartConnectTakesTheServerThatAnswersAndTheTunnelGoesThere) {
  // The service recommends its least loaded server, but from this network only Frankfurt
  // answers: every other server's address refuses connections.
  const std::string refusing = "127.0.0.1:" + std::to_string(testing::FakeBackend::refusingPort());
  service.backend().rewriteRoute("GET", "/servers", [refusing](devbackend::HttpResponse& response) {
    auto body = nlohmann::ordered_json::parse(response.body);
    for (auto& server : body["data"]["servers"]) {
      if (server["id"] == kFrankfurtId) continue;
      server["address"] = refusing;
      for (auto& profile : server["connection_profiles"]) profile["address"] = refusing;
    }
    response.body = body.dump();
  });
  VpnHomeScreen* home = atHome();
  ASSERT_NE(home, nullptr);
  ASSERT_EQ(home->view().selectionMode, ServerSelectionMode::smart);
  EXPECT_FALSE(home->view().headerServer) << "smart connect starts with no server picked";

  ASSERT_TRUE(connectFromHome(run, *home));
  EXPECT_GE(service.count("GET", "/servers/optimal"), 1u);
  // Home names the server smart connect chose, and the tunnel runs to it.
  const std::optional<model::Server> chosen = home->view().smartHintServer;
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->remoteId, std::optional<QString>(QString::fromLatin1(kFrankfurtId)));
  const QString shownName = chosen->name.section(u' ', 1);  // without its leading flag
  EXPECT_TRUE(run.waitUntil([&] {
    return headerSays(run).contains(shownName) && headerSays(run).contains(homeTexts(run).connected);
  })) << headerSays(run).toStdString();
  EXPECT_EQ(plugin.tunnels().size(), 1u);
  EXPECT_EQ(tunnelHost(plugin), "de-1.tovrin-dev.test");
}

TEST_F(ConnectRoads, AServerPickedWhileConnectedTakesTheTunnelOver) {
  VpnHomeScreen* home = atHome();
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(connectFromHome(run, *home));
  const std::string first = tunnelHost(plugin);
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, "fi-1.tovrin-dev.test");

  // The catalog's one Finnish server, Helsinki, is listed under its country.
  ASSERT_TRUE(pickServer(run, QStringLiteral("Finland")));
  // The old tunnel goes, the new one comes up, and home says so.
  ASSERT_TRUE(run.waitUntil(
      [&] {
        return tunnelHost(plugin) == "fi-1.tovrin-dev.test" && run.vpn().state() == VpnState::connected &&
               !home->view().forceHeaderConnecting;
      },
      kConnectLimit, QStringLiteral("connected to Finland")));
  ASSERT_TRUE(home->view().headerServer);
  EXPECT_EQ(home->view().headerServer->city, std::optional<QString>(QStringLiteral("Helsinki")));
  EXPECT_EQ(home->view().selectionMode, ServerSelectionMode::manual);
  EXPECT_TRUE(run.waitUntil([&] {
    return headerSays(run).startsWith(QStringLiteral("Finland")) && headerSays(run).contains(homeTexts(run).connected);
  })) << headerSays(run).toStdString();
  EXPECT_EQ(plugin.tunnels().size(), 1u);
}

TEST_F(ConnectRoads, RussianServicesSwitchedOffInSettingsLeaveTheNextTunnel) {
  VpnHomeScreen* home = atHome();
  ASSERT_NE(home, nullptr);
  // By default Russian services go around the tunnel.
  ASSERT_TRUE(connectFromHome(run, *home));
  EXPECT_TRUE(excludesRussia(tunnelExclusions(plugin)));

  // The settings are locked while connected; their banner turns the VPN off.
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-settings-button")));
  ASSERT_TRUE(run.click(QStringLiteral("vpn-settings-turn-off")));
  ASSERT_TRUE(run.waitUntil([&] { return run.vpn().state() == VpnState::disconnected; }, 15s));
  ASSERT_TRUE(run.waitGone(QStringLiteral("vpn-settings-locked-banner")));
  ASSERT_TRUE(run.click(QStringLiteral("vpn-settings-russia-bypass-toggle-switch")));
  ASSERT_TRUE(run.waitUntil([&] {
    QWidget* toggle = run.user().find(QStringLiteral("vpn-settings-russia-bypass-toggle-switch"));
    auto* button = qobject_cast<QAbstractButton*>(toggle);
    return button != nullptr && button->isEnabled() && !button->isChecked();
  }, testing::WidgetDriver::kDefaultWait, QStringLiteral("the switch off and saved")));
  ASSERT_TRUE(run.click(QStringLiteral("vpn-settings-screen-back")));
  ASSERT_TRUE(run.waitUntil([&] { return run.onPage(QStringLiteral("vpn-home-screen")); }));

  ASSERT_TRUE(run.waitUntil([&] { return plugin.configurations().empty(); }));
  ASSERT_TRUE(connectFromHome(run, *home));
  ASSERT_TRUE(run.waitUntil([&] { return tunnelConfiguration(plugin).has_value(); }));
  EXPECT_FALSE(excludesRussia(tunnelExclusions(plugin)));
}

}  // namespace
}  // namespace tovrin::roads
