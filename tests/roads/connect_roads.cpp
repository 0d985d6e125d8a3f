// Connecting from home over the real plug-in and the tunnel stand-in: smart connect takes the
// server that answers, a server picked while connected takes the tunnel over, and a setting
// changed in the settings screen reaches the next tunnel's configuration.
#include "road_table.h"
#include "steps.h"

#include "common/l10n/localization_scope.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "feature/vpn_home/vpn_home_texts.h"
#include "support/fake_backend.h"

#include <QAbstractButton>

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
bool connectThroughTheStandIn(Walk& w) {
  Program& run = w.run();
  w.shown.signedIn = true;
  return w.tap(QStringLiteral("vpn-home-primary-button"), [&run] { return connectedAtHome(run); },
               QStringLiteral("connected"), kConnectLimit);
}

// The service recommends its least loaded server, but from this network only Frankfurt answers:
// every other server's address refuses connections.
bool onlyFrankfurtAnswers(Walk& w) {
  const std::string refusing = "127.0.0.1:" + std::to_string(testing::FakeBackend::refusingPort());
  w.service().backend().rewriteRoute("GET", "/servers", [refusing](devbackend::HttpResponse& response) {
    auto body = nlohmann::ordered_json::parse(response.body);
    for (auto& server : body["data"]["servers"]) {
      if (server["id"] == kFrankfurtId) continue;
      server["address"] = refusing;
      for (auto& profile : server["connection_profiles"]) profile["address"] = refusing;
    }
    response.body = body.dump();
  });
  return toHomeWithServers(w);
}

bool smartConnectTakesTheServerThatAnswers(Walk& w) {
  Program& run = w.run();
  PluginWorld& plugin = *w.world.plugin;
  VpnHomeScreen* home = homeScreen(run);
  ROAD_CHECK(w) {
    EXPECT_EQ(home->view().selectionMode, ServerSelectionMode::smart);
    EXPECT_FALSE(home->view().headerServer) << "smart connect starts with no server picked";
  }
  if (!connectThroughTheStandIn(w)) return false;
  ROAD_CHECK(w) {
    EXPECT_GE(w.service().count("GET", "/servers/optimal"), 1u);
    // Home names the server smart connect chose, and the tunnel runs to it.
    const std::optional<model::Server> chosen = home->view().smartHintServer;
    EXPECT_TRUE(chosen);
    if (chosen) {
      EXPECT_EQ(chosen->remoteId, std::optional<QString>(QString::fromLatin1(kFrankfurtId)));
      const QString shownName = chosen->name.section(u' ', 1);  // without its leading flag
      EXPECT_TRUE(run.waitUntil([&] {
        return headerSays(run).contains(shownName) && headerSays(run).contains(homeTexts(run).connected);
      })) << headerSays(run).toStdString();
    }
    EXPECT_EQ(plugin.tunnels().size(), 1u);
    EXPECT_EQ(tunnelHost(plugin), "de-1.tovrin-dev.test");
  }
  return true;
}

bool aServerPickedWhileConnectedTakesTheTunnelOver(Walk& w) {
  Program& run = w.run();
  PluginWorld& plugin = *w.world.plugin;
  if (!connectThroughTheStandIn(w)) return false;
  ROAD_CHECK(w) {
    EXPECT_FALSE(tunnelHost(plugin).empty());
    EXPECT_NE(tunnelHost(plugin), "fi-1.tovrin-dev.test");
  }
  // The catalog's one Finnish server, Helsinki, is listed under its country. The old tunnel goes,
  // the new one comes up, and home says so.
  VpnHomeScreen* home = homeScreen(run);
  if (!w.step(
          QStringLiteral("connected to Finland"), [&run] { return pickServer(run, QStringLiteral("Finland")); },
          [&run, &plugin, home] {
            return tunnelHost(plugin) == "fi-1.tovrin-dev.test" && run.vpn().state() == VpnState::connected &&
                   !home->view().forceHeaderConnecting;
          },
          kConnectLimit)) {
    return false;
  }
  ROAD_CHECK(w) {
    EXPECT_TRUE(home->view().headerServer);
    if (home->view().headerServer) {
      EXPECT_EQ(home->view().headerServer->city, std::optional<QString>(QStringLiteral("Helsinki")));
    }
    EXPECT_EQ(home->view().selectionMode, ServerSelectionMode::manual);
    EXPECT_TRUE(run.waitUntil([&] {
      return headerSays(run).startsWith(QStringLiteral("Finland")) && headerSays(run).contains(homeTexts(run).connected);
    })) << headerSays(run).toStdString();
    EXPECT_EQ(plugin.tunnels().size(), 1u);
  }
  return true;
}

bool bypassSwitchOffAndSaved(Program& run) {
  auto* button = qobject_cast<QAbstractButton*>(run.user().find(QStringLiteral("vpn-settings-russia-bypass-toggle-switch")));
  return button != nullptr && button->isEnabled() && !button->isChecked();
}

// Russian services switched off in the settings leave the next tunnel: by default they go around
// it. The settings are locked while connected; their banner turns the VPN off.
bool russianServicesSwitchedOffReachTheNextTunnel(Walk& w) {
  Program& run = w.run();
  PluginWorld& plugin = *w.world.plugin;
  if (!connectThroughTheStandIn(w)) return false;
  ROAD_CHECK(w) EXPECT_TRUE(excludesRussia(tunnelExclusions(plugin)));
  if (!w.tap(QStringLiteral("vpn-home-settings-button"), [&run] { return run.canClick(QStringLiteral("vpn-settings-turn-off")); },
             QStringLiteral("the locked settings")) ||
      !w.tap(QStringLiteral("vpn-settings-turn-off"), [&run] { return run.vpn().state() == VpnState::disconnected; },
             QStringLiteral("disconnected"), 15s) ||
      !w.see(QStringLiteral("the settings unlocked"), [&run] { return !run.sees(QStringLiteral("vpn-settings-locked-banner")); }) ||
      !w.tap(QStringLiteral("vpn-settings-russia-bypass-toggle-switch"), [&run] { return bypassSwitchOffAndSaved(run); },
             QStringLiteral("the switch off and saved")) ||
      !w.tap(QStringLiteral("vpn-settings-screen-back"), [&run] { return run.onPage(QStringLiteral("vpn-home-screen")); },
             QStringLiteral("home")) ||
      !w.see(QStringLiteral("the tunnel's file gone"), [&plugin] { return plugin.configurations().empty(); })) {
    return false;
  }
  w.shown.bypass = false;
  if (!connectThroughTheStandIn(w) ||
      !w.see(QStringLiteral("the tunnel's configuration"), [&plugin] { return tunnelConfiguration(plugin).has_value(); })) {
    return false;
  }
  ROAD_CHECK(w) EXPECT_FALSE(excludesRussia(tunnelExclusions(plugin)));
  return true;
}

}  // namespace

void addConnectRoads(std::vector<Road>& table) {
  table.push_back({.name = "SmartConnectTakesTheServerThatAnswers",
                   .realPlugin = true,
                   .setUp = onlyFrankfurtAnswers,
                   .walk = smartConnectTakesTheServerThatAnswers});
  table.push_back({.name = "AServerPickedWhileConnectedTakesTheTunnelOver",
                   .realPlugin = true,
                   .setUp = toHomeWithServers,
                   .walk = aServerPickedWhileConnectedTakesTheTunnelOver});
  table.push_back({.name = "RussianServicesSwitchedOffReachTheNextTunnel",
                   .realPlugin = true,
                   .setUp = toHomeWithServers,
                   .walk = russianServicesSwitchedOffReachTheNextTunnel});
}

}  // namespace tovrin::roads
