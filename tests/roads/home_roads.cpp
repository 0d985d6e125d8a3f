// Home's roads over the assembled program: a guest connects through the real plug-in and the
// tunnel stand-in, disconnects and exits from the tray; home opens its pages and, after failed
// connects, the diagnostics; the bypass switch of the settings; the server list; the tray.
#include "road_table.h"
#include "steps.h"

#include "data/database/app_database.h"
#include "data/services/diagnostics/diagnostic_journal_store.h"
#include "feature/app/root_app.h"
#include "feature/app/tray/tray_controller.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_controller.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "support/shell_recording_log_sink.h"
#include "support/wait_task.h"
#include "widgets/app_switch.h"

#include <corvel/host_api_contract.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>

#include <cerrno>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

namespace plugintest = corvel_native::testing;
namespace op = ::tovrin::corvel::contract::op;
using model::VpnState;
using PluginState = testsupport::FakePluginHost::State;

// The stand-in reports connected some 4 s after its launch.
constexpr auto kConnectLimit = 30s;
// Failed connects within a while after which home offers the diagnostics.
constexpr int kFailuresBeforeTheOffer = int(DiagnosticJournalStore::kMaxFailures);

// A guest connects through the real plug-in and the tunnel stand-in, disconnects, and exits
// from the tray.
bool connectThroughTheTunnel(Walk& w) {
  Program& run = w.run();
  PluginWorld& plugin = *w.world.plugin;
  if (!w.start(QStringLiteral("login_screen")) || !signInAsGuest(w, QStringLiteral("Ada"))) return false;
  w.shown.signedIn = true;
  if (!w.see(QStringLiteral("home with its servers"), [&run] { return homeListsServers(run); }) ||
      !w.tap(QStringLiteral("vpn-home-primary-button"), [&plugin] { return plugin.tunnels().size() == 1; },
             QStringLiteral("the tunnel running"))) {
    return false;
  }
  // The tunnel reads its configuration from a file only this user can read.
  ROAD_CHECK(w) {
    const std::vector<std::string> configs = plugin.configurations();
    EXPECT_EQ(configs.size(), 1u);
    if (configs.size() == 1) {
      EXPECT_EQ(plugintest::modeOf(plugin.privateFolder() + "/" + configs[0]), 0600u);
    }
  }
  if (!w.see(QStringLiteral("connected"), [&run] { return connectedAtHome(run); }, kConnectLimit)) return false;
  VpnHomeScreen* home = homeScreen(run);
  ROAD_CHECK(w) {
    EXPECT_TRUE(home->view().activeServerId.has_value());
    EXPECT_TRUE(run.services().tunnelConnected().isConnected());
  }
  if (!w.tap(QStringLiteral("vpn-home-primary-button"), [&run] { return run.vpn().state() == VpnState::disconnected; },
             QStringLiteral("disconnected")) ||
      !w.see(QStringLiteral("the tunnel gone"), [&plugin] { return plugin.tunnels().empty(); })) {
    return false;
  }
  // The file goes once the stop has seen the tunnel end, a moment after the process is gone.
  ROAD_CHECK(w) {
    EXPECT_TRUE(run.waitUntil([&] { return plugin.configurations().empty(); }));
    EXPECT_TRUE(run.waitUntil([&] { return homeScreen(run)->view().buttonMode == VpnHomeButtonMode::disconnected; }));
  }
  // "Exit" in the tray ends the program with 0.
  return w.step(
      QStringLiteral("the exit"), [&run] {
        run.exitFromTray();
        return true;
      },
      [&run] { return run.exits() == std::vector<int>{0}; });
}

// Home opens the settings and the profile; connects the plug-in refuses, one after another, make
// it offer the diagnostics, which open on the connection-failure look.
bool homeOpensSettingsProfileAndDiagnostics(Walk& w) {
  Program& run = w.run();
  struct Page {
    const char* control;
    const char* page;
  };
  for (const Page& page : {Page{"vpn-home-settings-button", "vpn-settings-screen"}, Page{"vpn-home-profile-button", "profile-screen"}}) {
    const QString name = QString::fromLatin1(page.page);
    if (!w.tap(QString::fromLatin1(page.control), [&run, name] { return run.onPage(name); }, name)) return false;
    ROAD_CHECK(w) EXPECT_EQ(run.navigator().depth(), 2) << page.page;
    if (!w.step(
            QStringLiteral("home again"), [&run] {
              run.navigator().pop();
              return true;
            },
            [&run] { return run.navigator().depth() == 1 && run.onPage(QStringLiteral("vpn-home-screen")); })) {
      return false;
    }
  }
  // The plug-in refuses every start: another VPN is up.
  if (!w.step(
          QStringLiteral("the plug-in refusing"), [&run] {
            run.plugin().script(op::kStart, testsupport::FakePluginHost::Script::refuse(QStringLiteral("vpn_conflict"),
                                                                                          QStringLiteral("Another VPN is active")));
            return true;
          },
          [] { return true; })) {
    return false;
  }
  for (int attempt = 1; attempt <= kFailuresBeforeTheOffer; ++attempt) {
    const auto idle = [&run] {
      VpnHomeScreen* home = homeScreen(run);
      return home != nullptr && home->view().mainActionEnabled && !home->view().buttonPending &&
             home->view().buttonMode == VpnHomeButtonMode::disconnected;
    };
    const auto refused = [&run, attempt, idle] {
      return run.plugin().callsOf(op::kStart) >= std::size_t(attempt) &&
             (idle() || run.onPage(QStringLiteral("support-diagnostics-screen")));
    };
    if (!w.see(QStringLiteral("home ready to connect"), [&run, idle, attempt] {
          return idle() || (attempt > 1 && run.onPage(QStringLiteral("support-diagnostics-screen")));
        })) {
      return false;
    }
    if (!w.tap(QStringLiteral("vpn-home-primary-button"), refused, QStringLiteral("the connect refused"))) return false;
  }
  return w.see(QStringLiteral("the diagnostics, offered"),
               [&run] { return run.onPage(QStringLiteral("support-diagnostics-screen")); });
}

AppSwitch* bypassSwitch(Program& run) {
  return run.user().find<AppSwitch>(QStringLiteral("vpn-settings-russia-bypass-toggle-switch"));
}

bool bypassUsable(Program& run) {
  AppSwitch* toggle = bypassSwitch(run);
  return toggle != nullptr && toggle->isEnabled() && !run.sees(QStringLiteral("vpn-settings-locked-banner"));
}

// The Russian-services switch of the VPN settings, flipped and kept; while connected the
// settings are locked until their banner turns the VPN off.
bool bypassToggle(Walk& w) {
  Program& run = w.run();
  w.shown.signedIn = true;
  const auto settingsShown = [&run] {
    return bypassSwitch(run) != nullptr && (bypassUsable(run) || run.canClick(QStringLiteral("vpn-settings-turn-off")));
  };
  if (!w.tap(QStringLiteral("vpn-home-settings-button"), settingsShown, QStringLiteral("the settings")) ||
      !w.step(
          QStringLiteral("the settings unlocked"),
          [&run] {
            // Connected: the banner's button turns the VPN off.
            return !run.canClick(QStringLiteral("vpn-settings-turn-off")) || run.click(QStringLiteral("vpn-settings-turn-off"));
          },
          [&run] { return bypassUsable(run) && run.vpn().state() == VpnState::disconnected; })) {
    return false;
  }
  ROAD_CHECK(w) {
    if (w.world.road.connected) {
      EXPECT_GE(run.plugin().callsOf(op::kStop), 1u);
    }
  }
  const bool before = bypassSwitch(run)->isChecked();
  // A failed save puts the switch back and names the disk; what it shows once usable again is kept.
  if (!w.tap(QStringLiteral("vpn-settings-russia-bypass-toggle-switch"), [&run] { return bypassUsable(run); },
             QStringLiteral("the switch saved"))) {
    return false;
  }
  if (bypassSwitch(run)->isChecked() != before) {
    w.shown.bypass = !before;
  } else {
    // Only the disk can refuse the switch.
    const bool told = w.see(QStringLiteral("a word that the disk failed"), [&w] { return toldOfTheDisk(w); });
    EXPECT_TRUE(told) << "the switch went back without a word; said: " << w.said().toStdString();
  }
  ROAD_CHECK(w) EXPECT_EQ(w.shown.bypass, std::optional<bool>(!before)) << "the switch did not keep its new value";
  return w.tap(QStringLiteral("vpn-settings-screen-back"), [&run] { return run.onPage(QStringLiteral("vpn-home-screen")); },
               QStringLiteral("home"));
}

// The disk already refuses writes (full: ENOSPC, read-only: EROFS) when the user flips the
// bypass switch: the database cannot keep it, so the switch goes back, a message names the disk
// and the file, and the next start finds the value from before.
template <int kError>
bool bypassSaveOnADiskThatRefuses(Walk& w) {
  Program& run = w.run();
  w.shown.signedIn = true;
  // Armed on every try: a road taken again after a failure of the service meets the same disk.
  diskRefusesWrites(w, kError);
  if (!w.tap(QStringLiteral("vpn-home-settings-button"), [&run] { return bypassUsable(run); },
             QStringLiteral("the settings"))) {
    w.world.disk.clearFaults();
    return false;
  }
  const bool before = bypassSwitch(run)->isChecked();
  // The save fails: the step stops at its message, or at the switch flipped for good.
  (void)w.tap(QStringLiteral("vpn-settings-russia-bypass-toggle-switch"),
              [&run, before] { return bypassUsable(run) && bypassSwitch(run)->isChecked() != before; },
              QStringLiteral("the switch saved"));
  const bool told = w.see(QStringLiteral("a word that the disk failed"), [&w] {
    return toldOfTheDisk(w) && w.said().contains(QString::fromLatin1(db::kDatabaseFileName));
  });
  const bool back = w.see(QStringLiteral("the switch back where it was"),
                          [&run, before] { return bypassUsable(run) && bypassSwitch(run)->isChecked() == before; });
  if (back) w.shown.bypass = before;
  ROAD_CHECK(w) {
    EXPECT_TRUE(told) << "nothing named the disk; said: " << w.said().toStdString();
    EXPECT_TRUE(back) << "the switch kept a value the disk refused";
  }
  w.world.disk.clearFaults();
  return told && back;
}

// An earlier start: a guest at home turns the bypass switch from its default, goes home and the
// program ends; closed cleanly, the database leaves no side files behind.
bool bypassTurnedBefore(World& world) {
  Walk w(world);
  Program& run = w.run();
  bool turned = toHomeWithServers(w) &&
                w.tap(QStringLiteral("vpn-home-settings-button"), [&run] { return bypassUsable(run); },
                      QStringLiteral("the settings"));
  if (turned) {
    const bool before = bypassSwitch(run)->isChecked();
    turned = w.tap(QStringLiteral("vpn-settings-russia-bypass-toggle-switch"),
                   [&run, before] { return bypassUsable(run) && bypassSwitch(run)->isChecked() != before; },
                   QStringLiteral("the switch saved")) &&
             w.tap(QStringLiteral("vpn-settings-screen-back"),
                   [&run] { return run.onPage(QStringLiteral("vpn-home-screen")); }, QStringLiteral("home"));
    world.memo[QStringLiteral("bypass")] = !before;
  }
  world.endProgram();
  const QString database = QDir(world.computer.folder()).filePath(QString::fromLatin1(db::kDatabaseFileName));
  EXPECT_FALSE(QFile::exists(database + QStringLiteral("-wal"))) << "the clean exit left the write-ahead log";
  return turned;
}

// The disk turned read-only while the program was closed: the program starts on it, home comes
// with the account, the settings show what the database holds, and a change the disk cannot keep
// is put back with a word that names the disk and the file, never the network. The next start,
// on a disk writable again, finds the value from before.
bool startOnAReadOnlyDisk(Walk& w) {
  Program& run = w.run();
  RecordingLogScope log;
  const bool stored = w.world.memo.value(QStringLiteral("bypass")).toBool();
  if (!w.step(
          QStringLiteral("the disk read-only from the start"), [&w] { diskRefusesWrites(w, EROFS); return true; },
          [] { return true; }) ||
      !w.start(QStringLiteral("vpn-home-screen")) || !homeStartedUp(w)) {
    w.world.disk.clearFaults();
    return false;
  }
  w.shown.signedIn = true;
  w.shown.bypass = stored;
  // The settings read what the database kept.
  const bool shown = w.tap(QStringLiteral("vpn-home-settings-button"),
                           [&run, stored] { return bypassUsable(run) && bypassSwitch(run)->isChecked() == stored; },
                           QStringLiteral("the settings as kept"));
  if (shown) {
    (void)w.tap(QStringLiteral("vpn-settings-russia-bypass-toggle-switch"),
                [&run, stored] { return bypassUsable(run) && bypassSwitch(run)->isChecked() != stored; },
                QStringLiteral("the switch saved"));
  }
  const bool told = w.see(QStringLiteral("a word that the disk failed"), [&w] {
    return toldOfTheDisk(w) && w.said().contains(QString::fromLatin1(db::kDatabaseFileName));
  });
  const bool back = shown && w.see(QStringLiteral("the switch back where it was"), [&run, stored] {
    return bypassUsable(run) && bypassSwitch(run)->isChecked() == stored;
  });
  ROAD_CHECK(w) {
    EXPECT_TRUE(shown) << "the settings did not show what the database holds; said: " << w.said().toStdString();
    EXPECT_TRUE(told) << "nothing named the disk; said: " << w.said().toStdString();
    EXPECT_TRUE(back) << "the switch kept a value the disk refused";
    for (const LogRecord& record : log.records()) {
      EXPECT_EQ(record.message.find("Uncaught"), std::string::npos) << record.message << ": " << record.error.value_or("");
    }
  }
  w.world.disk.clearFaults();
  return shown && told && back &&
         w.tap(QStringLiteral("vpn-settings-screen-back"), [&run] { return run.onPage(QStringLiteral("vpn-home-screen")); },
               QStringLiteral("home"));
}

// The disk is full. The plug-in cannot write the tunnel's configuration there (the fake one is
// told to refuse as the real one does), so the connect ends at once with a word that names the
// disk and the folder, never the servers. Once the temporary folder has room again the connect
// goes through although the program's own folder stays full: what a connect leaves for the next
// start is best effort and undoes no connect.
bool connectOnAFullDisk(Walk& w) {
  Program& run = w.run();
  w.shown.signedIn = true;
  RecordingLogScope log;
  // Armed on every try: a road taken again after a failure of the service meets the same disk.
  diskRefusesWrites(w, ENOSPC);
  const QString folder = run.services().environment().tunnelConfigFolder;
  if (!w.step(
          QStringLiteral("no room for the tunnel's file"), [&run] {
            run.plugin().script(op::kStart, testsupport::FakePluginHost::Script::refuse(
                                                QStringLiteral("config_error"), QStringLiteral("Cannot write temp config file.")));
            return true;
          },
          [] { return true; })) {
    w.world.disk.clearFaults();
    return false;
  }
  const std::size_t starts = run.plugin().callsOf(op::kStart);
  // The connect fails: the step stops at its message.
  (void)w.tap(QStringLiteral("vpn-home-primary-button"), [&run] { return connectedAtHome(run); },
              QStringLiteral("the connect refused"));
  const bool told = w.see(QStringLiteral("a word that the disk failed"),
                          [&w, folder] { return toldOfTheDisk(w) && w.said().contains(folder); });
  ROAD_CHECK(w) {
    EXPECT_TRUE(told) << "nothing named the disk and the folder; said: " << w.said().toStdString();
    EXPECT_EQ(run.plugin().callsOf(op::kStart), starts + 1) << "another server was tried on a full disk";
  }
  const bool connected = told &&
                         w.step(
                             QStringLiteral("room in the temporary folder"), [&run] {
                               run.plugin().script(op::kStart, testsupport::FakePluginHost::Script{});
                               return true;
                             },
                             [] { return true; }) &&
                         connectFromHome(w);
  ROAD_CHECK(w) {
    EXPECT_TRUE(connected) << "said: " << w.said().toStdString();
    for (const LogRecord& record : log.records()) {
      EXPECT_EQ(record.message.find("Uncaught"), std::string::npos) << record.message << ": " << record.error.value_or("");
    }
  }
  w.world.disk.clearFaults();
  return connected;
}

// Home whose list is still empty: the service has no servers until the road begins, so smart
// connect first fetches the catalog.
bool toHomeBeforeTheList(Walk& w) {
  w.service().backend().rewriteRoute("GET", "/servers", [](devbackend::HttpResponse& response) {
    auto body = nlohmann::ordered_json::parse(response.body);
    body["data"]["servers"] = nlohmann::ordered_json::array();
    response.body = body.dump();
  });
  if (!toHome(w)) return false;
  // On a slow machine home has not asked for anything yet when the service first goes quiet, and
  // its start-up's requests would count as the connect's.
  return homeStartedUp(w);
}

bool connectOnceTheServersAreBack(Walk& w) {
  w.shown.signedIn = true;
  if (!w.step(
          QStringLiteral("the service's servers back"), [&w] {
            w.service().backend().restoreRoute("GET", "/servers");
            return true;
          },
          [] { return true; }) ||
      !connectFromHome(w)) {
    return false;
  }
  w.shown.journaled << QStringLiteral("connection/succeeded");
  w.shown.rememberedServer = w.run().services().preferences().getInt(QString::fromLatin1(VpnHomeController::kSmartServerKey));
  ROAD_CHECK(w) EXPECT_GE(w.service().count("GET", "/servers"), 1u);
  return true;
}

// The program starts again on a computer signed in before, and home refreshes its list.
bool serverListRefreshedAtTheNextStart(Walk& w) {
  Service& service = w.service();
  const bool listed =
      w.step(
          QStringLiteral("the start"),
          [&w, &service] {
            w.memo[QStringLiteral("asked")] = qulonglong(service.count("GET", "/servers"));
            w.run().start();
            return w.run().started();
          },
          [] { return true; }) &&
      w.see(QStringLiteral("home with its servers, refreshing them"), [&w, &service] {
        return homeListsServers(w.run()) && service.count("GET", "/servers") > w.memo.value(QStringLiteral("asked")).toULongLong();
      });
  w.shown.signedIn = listed;
  return listed;
}

QAction* trayAction(Program& run, const char* name) {
  if (!run.started()) return nullptr;
  // The tray comes with the desktop set-up after the first page.
  TrayController* tray = run.tray();
  return tray != nullptr ? tray->menu().findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
}

// Triggers a tray menu item once it is offered and enabled.
bool trayTrigger(Walk& w, const char* name, const std::function<bool()>& done, const QString& what) {
  Program& run = w.run();
  return w.step(
      what,
      [&run, name] {
        QAction* action = nullptr;
        run.waitUntil([&] { return (action = trayAction(run, name)) != nullptr && action->isEnabled(); }, kStepLimit,
                      QString::fromLatin1(name));
        if (action == nullptr || !action->isEnabled()) return false;
        action->trigger();
        return true;
      },
      done);
}

// The tray follows the session the window shows: connect is offered only while an account is
// signed in, and a connect from a menu shown before the sign-out starts nothing.
bool trayConnectOnlyWhileSignedIn(Walk& w) {
  Program& run = w.run();
  if (!w.start(QStringLiteral("login_screen"))) return false;
  ROAD_CHECK(w) EXPECT_EQ(trayAction(run, "tray-connect"), nullptr);
  if (!signInAsGuest(w, QStringLiteral("Ada")) ||
      !w.see(QStringLiteral("the tray's connect"), [&run] { return trayAction(run, "tray-connect") != nullptr; }) ||
      !openProfile(w) || !signOutFromProfile(w) ||
      !w.see(QStringLiteral("home gone, and the tray's connect with it"), [&run] {
        return !run.sees(QStringLiteral("vpn-home-screen")) && trayAction(run, "tray-connect") == nullptr;
      })) {
    return false;
  }
  ROAD_CHECK(w) EXPECT_NE(trayAction(run, "tray-open"), nullptr);
  // A connect from a menu shown before the sign-out: once it has run and the program has had its
  // turn, the plug-in was asked to start nothing.
  const std::size_t starts = run.plugin().callsOf(op::kStart);
  if (!w.step(
          QStringLiteral("the stale connect run"), [&run] {
            testsupport::waitTask(run.root().app()->trayConnect());
            return true;
          },
          // A request the service holds past the client's time-out is one the program gave up on.
          [&w] { return w.service().quietButTheHeld(); })) {
    return false;
  }
  ROAD_CHECK(w) EXPECT_EQ(run.plugin().callsOf(op::kStart), starts);
  return true;
}

// The tray's connect takes the selected server: with none selected it only brings the window up;
// once a server was picked (and connected to from home), the tray disconnects and connects again.
bool trayConnectAndDisconnect(Walk& w) {
  Program& run = w.run();
  w.shown.signedIn = true;
  const auto idle = [&run] {
    return run.vpn().state() == VpnState::disconnected && trayAction(run, "tray-connect") != nullptr;
  };
  const auto up = [&run] { return connectedAtHome(run) && trayAction(run, "tray-disconnect") != nullptr; };
  const std::size_t none = run.plugin().callsOf(op::kStart);
  if (!trayTrigger(w, "tray-connect", [&w] { return w.service().quietButTheHeld(); },
                   QStringLiteral("the tray's connect with no server"))) {
    return false;
  }
  ROAD_CHECK(w) EXPECT_EQ(run.plugin().callsOf(op::kStart), none) << "a connect with no server selected started one";
  const std::size_t picked = run.plugin().callsOf(op::kStart);
  if (!w.step(
          QStringLiteral("connected to the server picked"), [&run] { return pickServer(run, QStringLiteral("Finland")); },
          [up, started = pluginReportsUp(run, picked)] { return started() && up(); }) ||
      !trayTrigger(w, "tray-disconnect", idle, QStringLiteral("disconnected from the tray"))) {
    return false;
  }
  const std::size_t again = run.plugin().callsOf(op::kStart);
  if (!trayTrigger(w, "tray-connect", [up, started = pluginReportsUp(run, again)] { return started() && up(); },
                   QStringLiteral("connected from the tray"))) {
    return false;
  }
  ROAD_CHECK(w) {
    const std::vector<QString> keys = run.plugin().startedKeys();
    EXPECT_EQ(keys.back(), keys.front()) << "the tray took another server than the one picked";
  }
  return trayTrigger(w, "tray-disconnect", idle, QStringLiteral("disconnected from the tray"));
}

}  // namespace

void addHomeRoads(std::vector<Road>& table) {
  table.push_back(
      {.name = "ConnectThroughTheTunnel", .realPlugin = true, .walk = connectThroughTheTunnel, .again = guestSignInAgain});
  table.push_back(
      {.name = "HomeOpensSettingsProfileAndDiagnostics", .setUp = toHomeWithServers, .walk = homeOpensSettingsProfileAndDiagnostics});
  const Road bypass{.name = "BypassToggle", .setUp = toHome, .walk = bypassToggle};
  table.push_back(bypass);
  table.push_back(whileConnected(bypass));
  table.push_back({.name = "BypassSaveOnAFullDisk", .setUp = toHome, .walk = bypassSaveOnADiskThatRefuses<ENOSPC>});
  table.push_back({.name = "BypassSaveOnAReadOnlyDisk", .setUp = toHome, .walk = bypassSaveOnADiskThatRefuses<EROFS>});
  table.push_back({.name = "StartOnAReadOnlyDisk", .before = bypassTurnedBefore, .walk = startOnAReadOnlyDisk});
  table.push_back({.name = "ConnectFromHome", .setUp = toHomeBeforeTheList, .walk = connectOnceTheServersAreBack});
  table.push_back({.name = "ConnectOnAFullDisk", .setUp = toHomeWithServers, .walk = connectOnAFullDisk});
  table.push_back(
      {.name = "ServerListRefreshedAtTheNextStart", .before = signedInBefore, .walk = serverListRefreshedAtTheNextStart});
  table.push_back({.name = "TrayConnectOnlyWhileSignedIn", .walk = trayConnectOnlyWhileSignedIn, .again = guestSignInAgain});
  table.push_back({.name = "TrayConnectAndDisconnect", .setUp = toHomeWithServers, .walk = trayConnectAndDisconnect});
}

}  // namespace tovrin::roads
