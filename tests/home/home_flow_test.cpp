/*
 * Drives the home screen's connect button and its controller through whole connections, with a
 * scripted plug-in host, scripted probes and a test clock in place of the real ones. The usual
 * path is to open the screen, press the button, wait until the plug-in has received a start, and
 * then set the host to connected, because a connect does not end well until the host reports it.
 * The checks then read the VPN state, the view, the header, the preferences and the snack-bar
 * texts. Call counts run on through a test, so a second connection is awaited as the second start.
 */
#include "home_fixture.h"

#include "common/async/guarded.h"
#include "common/storage/preferences_store.h"
#include "data/remote/localize_mobile_api_error.h"
#include "platform/fake_file_system.h"

#include <cerrno>

namespace tovrin::home_test {
namespace {

using tovrin::VpnHomeButtonMode;
using tovrin::VpnHomeController;
namespace op = ::tovrin::corvel::contract::op;

// Server 1 answers its probe after 300 ms and server 2 after 20 ms, so a smart connect goes to
// server 2 and the manual tests choose server 1. That way the key of the first start tells which
// mode ran.
class HomeFlowTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // The servers have to be in the repository before openScreen(), which fetches the list; a test
    // that wants others replaces them before it opens the screen.
    twoServersOfOneCountry();
  }

  // The tray's press on the button; the answer arrives as the connect ends.
  std::shared_ptr<std::optional<bool>> pressFromOutside() {
    // Shared with the coroutine, which may finish long after this function has returned. An empty
    // optional means the press is still running; true means connected, and false that it did not
    // connect.
    auto answer = std::make_shared<std::optional<bool>>();
    // Controller and answer are parameters, not captures: the lambda object is gone after this
    // statement, while parameters are kept in the coroutine's own frame until it ends.
    tovrin::spawnGuarded(
        [](tovrin::VpnHomeController& c, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
          *out = co_await c.connectLikeButton();
        }(screen->controller(), answer),
        "press from outside");
    return answer;
  }

  // Returns right after the click, without a settle(), so a test can look at the first reaction of
  // the button. It already watches the snack bars; a second watchSnacks() on the same screen would
  // record each text twice.
  void connectManually(std::int64_t id) {
    openScreen();
    servers.selectServer(id);
    settle();
    watchSnacks();
    clickButton();
  }
};

TEST_F(HomeFlowTest, TapConnectsThroughConnectingToConnected) {
  connectManually(1);
  // The tap shows the transitioning look before the scope has moved.
  EXPECT_TRUE(button()->isVisuallyTransitioning());
  // Until the host is set to connected below, the connect stays in progress, which leaves time to
  // check the intermediate look.
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  EXPECT_EQ(view().buttonMode, VpnHomeButtonMode::transitioning);
  EXPECT_EQ(scope.state(), VpnState::connecting);
  EXPECT_EQ(headerTitle(), QStringLiteral("Edge 1"));
  EXPECT_EQ(headerStatus(), QStringLiteral("Connecting..."));

  host.setState(FakePluginHost::State::connected);
  // Waiting for the controller, not just for the VPN state, makes sure that the steps after the
  // connection, such as remembering the server, have run too.
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  settle();
  EXPECT_EQ(scope.state(), VpnState::connected);
  EXPECT_EQ(view().buttonMode, VpnHomeButtonMode::connected);
  EXPECT_EQ(button()->mode(), VpnHomeButtonMode::connected);
  EXPECT_EQ(button()->accessibleName(), QStringLiteral("Connected"));
  EXPECT_EQ(headerStatus(), QStringLiteral("Connected"));
  // A manual connect is remembered once it has succeeded: the mode together with the server that
  // came up.
  EXPECT_EQ(prefs->getString(QStringLiteral("last_connection_mode")), QStringLiteral("manual"));
  EXPECT_EQ(prefs->getInt(QStringLiteral("last_manual_connection_server_id")), 1);
  EXPECT_EQ(diagnostics.count("user_action", "connect_tap"), 1);
  EXPECT_TRUE(snacks.empty());
}

// The status button and the banner strip paint the screen's backdrop behind themselves: their
// frames repaint them alone, never the screen under them, in every state; hidden, the button
// holds no timer.
TEST_F(HomeFlowTest, AnimatedPartsNeverRepaintTheScreenUnderThem) {
  // Sorts paint events by receiver: those of the button are only counted, those of the screen keep
  // the region they covered. It returns false throughout, so the widgets still paint as usual.
  class ScreenPaints : public QObject {
   public:
    std::vector<QRegion> regions;
    int buttonPaints = 0;
    QObject* button = nullptr;
    bool eventFilter(QObject* watched, QEvent* e) override {
      if (e->type() != QEvent::Paint) return false;
      if (watched == button) {
        ++buttonPaints;
      } else {
        regions.push_back(static_cast<QPaintEvent*>(e)->region());
      }
      return false;
    }
  };
  openScreen();
  // Paint events come only to an exposed window; without this wait there could be nothing to
  // observe.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  settle();
  // May be null or hidden, in which case only the area of the button is checked.
  auto* carousel = screen->findChild<QWidget*>(QStringLiteral("vpn-home-banners"));
  auto watchFor = [&](const char* phase) {
    SCOPED_TRACE(phase);
    // The change from the previous look may repaint more than the button, so it is left to run out
    // before the recording starts.
    advanceSettled(2s);  // the look has settled
    settle();
    ScreenPaints paints;
    paints.button = button();
    screen->installEventFilter(&paints);
    button()->installEventFilter(&paints);
    advanceSettled(2s, 50ms);
    screen->removeEventFilter(&paints);
    button()->removeEventFilter(&paints);
    EXPECT_TRUE(button()->tickerActive());
    // Guards the check below: with no animation running, the list of regions would be empty and
    // the loop would pass without testing anything.
    EXPECT_GT(paints.buttonPaints, 0);
    // Paint regions of the screen are in its own coordinates, so the button's rectangle is mapped
    // there before the two are compared.
    const QRect under(button()->mapTo(screen.get(), QPoint()), button()->size());
    for (const QRegion& region : paints.regions) {
      EXPECT_FALSE(region.intersects(under)) << region.boundingRect().y();
      if (carousel && carousel->isVisible()) {
        EXPECT_FALSE(region.intersects(QRect(carousel->mapTo(screen.get(), QPoint()), carousel->size())));
      }
    }
  };
  watchFor("disconnected");
  watchSnacks();
  servers.selectServer(1);
  settle();
  clickButton();
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  watchFor("connecting");
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return view().buttonMode == VpnHomeButtonMode::connected; }));
  watchFor("connected");

  // Hiding has to stop the ticker, or the button would go on asking for frames that nobody sees.
  screen->hide();
  EXPECT_FALSE(button()->tickerActive());
}

TEST_F(HomeFlowTest, TapWhileConnectedStopsAfterTheDeferral) {
  connectManually(1);
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return view().buttonMode == VpnHomeButtonMode::connected; }));

  clickButton();
  settle();
  // The stop is put off by 120 ms. At 119 ms no stop may have reached the plug-in; the one further
  // millisecond below makes it due.
  clock.advance(119ms);
  settle();
  EXPECT_EQ(callsOf(op::kStop), 0u);
  clock.advance(1ms);
  // Both conditions are needed: the tunnel may be reported down while the controller is still
  // finishing its stop.
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::disconnected && !view().isStopping; }));
  EXPECT_EQ(callsOf(op::kStop), 1u);
  EXPECT_EQ(view().buttonMode, VpnHomeButtonMode::disconnected);
  EXPECT_EQ(diagnostics.count("user_action", "disconnect_tap"), 1);
  EXPECT_FALSE(screen->controller().isStartingConnection());
}

TEST_F(HomeFlowTest, FailingFirstServerFallsOverToTheNext) {
  connectManually(1);
  // The first server never comes up; the second does.
  ASSERT_TRUE(stepUntil([&] { return startedKeys().size() == 2; }, 50ms));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  const auto keys = startedKeys();
  EXPECT_EQ(keys[0], QStringLiteral("managed:r1"));
  EXPECT_EQ(keys[1], QStringLiteral("managed:r2"));
  EXPECT_EQ(scope.state(), VpnState::connected);
  // What is remembered is the server that came up, 2, not the one that was tapped.
  EXPECT_EQ(prefs->getInt(QStringLiteral("last_manual_connection_server_id")), 2);
  // A fallback that works is silent; only a connect that fails as a whole is reported.
  EXPECT_TRUE(snacks.empty());
}

TEST_F(HomeFlowTest, AllCandidatesFailingSaysSoAndRestoresTheSelection) {
  connectManually(1);
  // The host never reports a connection, so each candidate runs out in turn, and the wait ends
  // only when the list is used up.
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }, 100ms));
  ASSERT_EQ(snacks.size(), 1u);
  EXPECT_EQ(snacks[0],
            QStringLiteral("Failed to connect to the selected server and fallback servers. Please try again."));
  // The attempts moved on to other servers, so the user's own choice has to be put back at the
  // end.
  EXPECT_EQ(servers.state().selectedServerId, 1);
  settle();
  EXPECT_EQ(view().buttonMode, VpnHomeButtonMode::disconnected);
  EXPECT_FALSE(button()->isVisuallyTransitioning());
}

TEST_F(HomeFlowTest, PluginRefusalShowsItsTextAtOnce) {
  // This refusal concerns the device, not the server, so no other server is tried: one start in
  // all. The text shown is chosen by the error code, and the plug-in's own "busy" does not appear.
  host.script(op::kStart, FakePluginHost::Script::refuse(QStringLiteral("vpn_conflict"), QStringLiteral("busy")));
  connectManually(1);
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  ASSERT_EQ(snacks.size(), 1u);
  EXPECT_EQ(snacks[0], QStringLiteral("Disconnect another VPN before connecting."));
  EXPECT_EQ(callsOf(op::kStart), 1u);
}

// The plug-in cannot write the tunnel's configuration when the disk is full or read-only: no other
// server would do better, so the connect ends at once, names the disk and the folder, never a
// server, and leaves the selection as it was.
TEST_F(HomeFlowTest, TunnelFileTheDiskRefusesEndsTheConnectAndNamesTheDisk) {
  host.script(op::kStart, FakePluginHost::Script::refuse(QStringLiteral("config_error"),
                                                          QStringLiteral("Cannot write temp config file.")));
  openScreen();
  watchSnacks();
  // Both modes run on the same screen, smart first: it needs an empty selection, and the manual
  // round makes one that stays.
  for (const bool smart : {true, false}) {
    SCOPED_TRACE(smart ? "smart" : "manual");
    snacks.clear();
    // The count covers both rounds, so each round measures from where it began.
    const std::size_t startsBefore = callsOf(op::kStart);
    if (!smart) {
      servers.selectServer(1);
      settle();
    }
    clickButton();
    // The start has to be counted first: right after the click the controller may not have begun
    // yet, and its flag alone would end the wait too early.
    ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) > startsBefore && !screen->controller().isStartingConnection(); }));
    settle();
    EXPECT_EQ(callsOf(op::kStart), startsBefore + 1);
    ASSERT_EQ(snacks.size(), 1u);
    EXPECT_EQ(snacks[0], tovrin::storageFailureText(false, tunnelConfigFolder));
    // A smart connect had no selection, so there must be none afterwards; the manual one keeps
    // server 1.
    EXPECT_EQ(servers.state().selectedServerId, smart ? std::nullopt : std::optional<std::int64_t>(1));
    EXPECT_EQ(view().buttonMode, VpnHomeButtonMode::disconnected);
  }
}

TEST_F(HomeFlowTest, SmartConnectPicksTheFastestServer) {
  openScreen();
  watchSnacks();
  EXPECT_EQ(headerTitle(), QStringLiteral("Smart Connect"));
  clickButton();
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  // Server 2 wins with 20 ms against 300 ms.
  EXPECT_EQ(startedKeys()[0], QStringLiteral("managed:r2"));
  // Chosen before the connection is up.
  EXPECT_EQ(prefs->getString(QStringLiteral("last_connection_mode")), QStringLiteral("smart"));
  EXPECT_EQ(prefs->getInt(QStringLiteral("smart_connection_server_id")), 2);
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  settle();
  // In smart mode the title stays Smart Connect, so the header's status line has to name the
  // server in use.
  EXPECT_EQ(headerStatus(), QStringLiteral("Edge 2 • Connected"));
  ASSERT_TRUE(screen->controller().smartConnectionServer());
  EXPECT_EQ(screen->controller().smartConnectionServer()->id, 2);
  // The list holds every candidate, the chosen one included.
  EXPECT_EQ(screen->controller().smartFallbackServers().size(), 2);
}

// The selection memory only helps the next start: a disk that will not keep it stops no connect
// and says nothing, in either mode.
TEST_F(HomeFlowTest, ConnectsInBothModesWhenThePreferencesCannotBeWritten) {
  tovrin::platform::FaultyFileSystem disk;
  // The store replaces its file by a rename, so failing every rename from the first on means that
  // nothing it saves reaches the disk.
  disk.failFrom(tovrin::platform::FileOp::Rename, 1, ENOSPC);
  // Exchanged before the screen is opened, so the screen is built on the store that cannot save.
  prefs = std::make_unique<tovrin::PreferencesStore>(
      dir.filePath(QStringLiteral("prefs.json")),
      tovrin::PreferencesStore::Options{.writer = tovrin::platform::AtomicFileWriter(disk)});
  openScreen();
  watchSnacks();
  clickButton();
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  EXPECT_EQ(startedKeys()[0], QStringLiteral("managed:r2"));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  settle();
  EXPECT_EQ(view().buttonMode, VpnHomeButtonMode::connected);
  clickButton();
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::disconnected && !view().isStopping; }));
  settle();

  servers.selectServer(1);
  settle();
  clickButton();
  // The second start of this test, now for the manual mode; the first was the smart one above.
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 2; }));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  settle();
  EXPECT_EQ(view().buttonMode, VpnHomeButtonMode::connected);
  // The text after the check is evaluated only if the check fails, that is when the list has an
  // entry, so front() is not called on an empty list.
  EXPECT_TRUE(snacks.empty()) << snacks.front().toStdString();
  // Shows that the disk really refused writes during the test; otherwise both connects would have
  // passed on a working store.
  EXPECT_GT(disk.injected(), 1);
}

// The remembered server is one write: a disk that refuses a second write at that moment cannot
// leave the next start a manual mode without its server.
TEST_F(HomeFlowTest, RememberedServerIsOneWriteSoModeAndServerAgree) {
  const QString file = dir.filePath(QStringLiteral("prefs.json"));
  tovrin::platform::FaultyFileSystem disk;
  prefs = std::make_unique<tovrin::PreferencesStore>(
      file, tovrin::PreferencesStore::Options{.writer = tovrin::platform::AtomicFileWriter(disk)});
  // An earlier smart run is on the disk, so a half-written manual choice would show as a mix of
  // the two.
  prefs->setString(QStringLiteral("last_connection_mode"), QStringLiteral("smart"));
  prefs->setInt(QStringLiteral("smart_connection_server_id"), 2);
  connectManually(1);
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  // Counting starts again after the start call, so only the saves made as the connection comes up
  // are counted. The second of them is set to fail: had mode and server been saved apart, the file
  // would end up with the new mode and no manual server.
  disk.resetCounts();
  disk.failNth(tovrin::platform::FileOp::Rename, 2, ENOSPC);
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  settle();
  EXPECT_EQ(disk.count(tovrin::platform::FileOp::Rename), 1);

  // A second store on the same file reads what was really saved, not what the first one holds in
  // memory.
  const tovrin::PreferencesStore next(file);
  EXPECT_EQ(next.getString(QStringLiteral("last_connection_mode")), QStringLiteral("manual"));
  EXPECT_EQ(next.getInt(QStringLiteral("last_manual_connection_server_id")), 1);
}

TEST_F(HomeFlowTest, CancelledSmartConnectStaysQuietWhenTheCatalogArrivesEmpty) {
  serverRepository.servers.clear();
  tovrin::Completer<void> catalog;
  // Keeps the sync pending until the test completes it. openScreen() still returns, because it
  // waits only for the VPN state and the settings, not for the catalog.
  managed.syncHeld = catalog.future();
  openScreen();
  watchSnacks();
  clickButton();
  ASSERT_TRUE(stepUntil([&] { return screen->controller().isStartingConnection(); }));
  clickButton();  // cancels while the catalog is on the wire
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  // The catalog arrives only after the cancel, and it is empty. A connect that was still alive
  // would now say that there is no server; the cancelled one has to ignore the answer.
  catalog.complete();
  settle();
  EXPECT_TRUE(snacks.empty()) << snacks.front().toStdString();
  EXPECT_EQ(callsOf(op::kStart), 0u);
}

// The list in memory was loaded before the sign-in (empty); the sign-in's sync stored a catalog
// (or could not); then home's own sync fails.
TEST_F(HomeFlowTest, FailedCatalogSyncShowsTheStoredListOrSaysWhyThereIsNone) {
  struct Case {
    const char* what;
    QList<Server> stored;
    bool listed;
    std::vector<QString> said;
  };
  // In both rounds the sync fails and the list in memory is empty; the difference is what the
  // repository has stored. A stored list is shown without a word, an empty one needs the message.
  const Case cases[] = {
      {"a catalog stored", {server(1, 4001), server(2, 4002)}, true, {}},
      {"nothing stored", {}, false, {QStringLiteral("The optimal server is updating. Please try again in a moment.")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serverRepository.servers.clear();
    servers.fetchServers();
    settle();
    ASSERT_TRUE(servers.state().servers.isEmpty());
    // Set after the fetch and without another one, so the list in memory is still empty and only
    // the screen's own fallback can bring in the stored servers.
    serverRepository.servers = c.stored;
    managed.syncFailure = std::make_exception_ptr(std::runtime_error("service answered 500"));
    const int syncsBefore = managed.syncs;
    // Built by hand because openScreen() fetches the list first, which would hide the fallback.
    // The snack bars are watched before show(), since the start-up begins there and may already
    // report something.
    screen = std::make_unique<tovrin::VpnHomeScreen>(ui, deps());
    watchSnacks();
    screen->show();
    // The counter shows that a sync was begun for this round; the flag alone is false before it
    // starts as well.
    ASSERT_TRUE(stepUntil([&] { return managed.syncs > syncsBefore && !screen->controller().isSyncingManagedCatalog(); }));
    settle();
    EXPECT_EQ(view().hasServers, c.listed);
    EXPECT_EQ(snacks, c.said);
    // The list of texts belongs to the fixture, so it is emptied for the next round, and the old
    // screen is fully gone before another is built.
    snacks.clear();
    screen.reset();
    drain();
  }
}

TEST_F(HomeFlowTest, SmartConnectFallsBackToLoadWhenEveryProbeFails) {
  // Both probes fail after the same 20 ms, so time says nothing about the servers. The last
  // numbers, 90 and 5, are their loads, and server 2 with the lower one has to be chosen.
  serverRepository.servers = {server(1, 4001, QStringLiteral("de"), 90), server(2, 4002, QStringLiteral("de"), 5)};
  connector.scripts[4001] = {20ms, true};
  connector.scripts[4002] = {20ms, true};
  openScreen();
  clickButton();
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  EXPECT_EQ(startedKeys()[0], QStringLiteral("managed:r2"));
  int fallbacks = 0;
  // Adds the comparison as 0 or 1. Events without an error code give an empty string and count as
  // 0, so the sum is the number of fallback reports, and the fallback has to be reported once.
  for (const auto& e : diagnostics.events) fallbacks += e.value("error_code", "") == "probe_failed_native_fallback";
  EXPECT_EQ(fallbacks, 1);
}

TEST_F(HomeFlowTest, ManualSelectionSurvivesARestartWithTheTunnelUp) {
  connectManually(1);
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  // The screen goes first, because it was built on the preferences that are replaced next.
  screen.reset();
  settle();
  // A new run: the store lost its selection, the tunnel is still up, the preferences remain.
  prefs = std::make_unique<tovrin::PreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
  servers.selectServer(std::nullopt);
  settle();
  openScreen();
  // The selection comes back on its own during start-up; the test has chosen nothing since it
  // cleared it.
  ASSERT_TRUE(stepUntil([&] { return servers.state().selectedServerId == 1; }));
  settle();
  EXPECT_EQ(view().selectionMode, tovrin::ServerSelectionMode::manual);
  ASSERT_TRUE(view().headerServer);
  EXPECT_EQ(view().headerServer->id, 1);
  EXPECT_EQ(headerStatus(), QStringLiteral("Connected"));
}

TEST_F(HomeFlowTest, SmartServerIsRestoredAfterARestart) {
  prefs->setString(QStringLiteral("last_connection_mode"), QStringLiteral("smart"));
  prefs->setInt(QStringLiteral("smart_connection_server_id"), 2);
  openScreen();
  // Nothing is connected here, so the remembered server serves as a hint of what the header can
  // name.
  ASSERT_TRUE(stepUntil([&] { return screen->controller().smartConnectionServerHint().has_value(); }));
  EXPECT_EQ(screen->controller().smartConnectionServerHint()->id, 2);
  EXPECT_EQ(view().selectionMode, tovrin::ServerSelectionMode::smart);

  // A remembered id that no longer exists restores nothing.
  screen.reset();
  // 99 is in no list, and the fetch below leaves server 1 alone. The stored id has to be dropped
  // without an error, and no other server may take its place.
  prefs->setInt(QStringLiteral("smart_connection_server_id"), 99);
  managed.summary.reset();
  serverRepository.servers = {server(1, 4001)};
  servers.fetchServers();
  openScreen();
  settle();
  EXPECT_FALSE(screen->controller().smartConnectionServer());
}

TEST_F(HomeFlowTest, StalledRecoveryReconnectsInSmartMode) {
  openScreen();
  clickButton();
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  settle();
  host.setState(FakePluginHost::State::waitingForRecovery);
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::waitingForRecovery; }));
  // Waiting for recovery is left alone at first, so that a short break can heal without a new
  // tunnel.
  EXPECT_EQ(callsOf(op::kStop), 0u);
  // As the clock goes on without a recovery, the controller connects again by itself. At least one
  // stop must have been sent by then, so the old tunnel is not left under the new one.
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 2; }, 100ms));
  EXPECT_GE(callsOf(op::kStop), 1u);
}

TEST_F(HomeFlowTest, ServerPickWhileConnectedDefersTheSwitch) {
  connectManually(1);
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  settle();

  // The second entry is server 2, while the tunnel runs over server 1. The two checks that follow
  // have no wait before them and see the state straight after the pick.
  screen->controller().pickServer(serverRepository.servers[1]);
  // The stored selection stays until the new connection starts; the header shows connecting.
  EXPECT_TRUE(screen->controller().hasPendingHeaderSelection());
  EXPECT_EQ(servers.state().selectedServerId, 1);
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 2; }));
  EXPECT_EQ(startedKeys()[1], QStringLiteral("managed:r2"));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  EXPECT_FALSE(screen->controller().hasPendingHeaderSelection());
  // Only now, with the new tunnel up, is the pending choice gone and server 2 the stored one. Had
  // the switch failed earlier, the old selection would not have been lost.
  EXPECT_EQ(servers.state().selectedServerId, 2);
}

TEST_F(HomeFlowTest, UnavailableOrUnidentifiedPicksStartNothing) {
  // Changed in the repository before the fetch in openScreen(), so the loaded list agrees with the
  // entry that is picked.
  serverRepository.servers[1].available = false;
  openScreen();
  watchSnacks();
  screen->controller().pickServer(serverRepository.servers[1]);
  settle();
  ASSERT_EQ(snacks.size(), 1u);
  EXPECT_EQ(snacks[0], QStringLiteral("Server is temporarily unavailable"));
  // The pick ends with the message: no start reaches the plug-in and the controller does not count
  // as connecting.
  EXPECT_EQ(callsOf(op::kStart), 0u);
  EXPECT_FALSE(screen->controller().isStartingConnection());
}

// The tray's connect on a hidden window does what the button does: smart connect when no server
// is chosen; it reports a connect that could not start or failed, so the window comes up.
TEST_F(HomeFlowTest, ConnectFromOutsideRunsTheButtonsSmartConnectOnAHiddenScreen) {
  openScreen();
  watchSnacks();
  screen->hide();
  const auto connecting = pressFromOutside();
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  EXPECT_EQ(startedKeys()[0], QStringLiteral("managed:r2"));
  // A second press while this one runs does not connect.
  const auto second = pressFromOutside();
  // Checked without a wait: a press that cannot connect has to answer at once, so the caller need
  // not wait for the connection already under way.
  ASSERT_TRUE(second->has_value());
  EXPECT_FALSE(**second);
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return connecting->has_value(); }));
  // The first press was not disturbed by the second and answers true when its own connection is
  // up.
  EXPECT_TRUE(**connecting);
  EXPECT_TRUE(snacks.empty());
  // Connected: the button would disconnect, which the tray's connect never does.
  settle();
  const auto third = pressFromOutside();
  ASSERT_TRUE(third->has_value());
  EXPECT_FALSE(**third);
  EXPECT_EQ(callsOf(op::kStop), 0u);
}

TEST_F(HomeFlowTest, ConnectFromOutsideThatFailsSaysSo) {
  host.script(op::kStart, FakePluginHost::Script::refuse(QStringLiteral("vpn_conflict"), QStringLiteral("busy")));
  openScreen();
  watchSnacks();
  const auto connecting = pressFromOutside();
  ASSERT_TRUE(stepUntil([&] { return connecting->has_value(); }));
  // The caller gets false and the screen has its message, so a window brought up now shows the
  // reason.
  EXPECT_FALSE(**connecting);
  ASSERT_EQ(snacks.size(), 1u);
  EXPECT_EQ(snacks[0], QStringLiteral("Disconnect another VPN before connecting."));
}

// A tunnel that goes down without a stop (killed, crashed) is said on the screen and counts as a
// failed connection towards the support offer; nothing reconnects.
TEST_F(HomeFlowTest, TunnelLostWithoutAStopIsSaidAndCounted) {
  // Makes the fake diagnostics ask for a report after a failure; the offer counted below depends
  // on it.
  diagnostics.offerReport = true;
  int reportOffers = 0;
  connectManually(1);
  // Connected only after connectManually(), because the controller does not exist before. Only
  // requests that stem from a connection failure are counted.
  QObject::connect(&screen->controller(), &tovrin::VpnHomeController::supportDiagnosticsRequested, screen.get(),
                   [&](bool connectionFailure) { reportOffers += connectionFailure ? 1 : 0; });
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  settle();
  // Checked before the loss, so the one text found later can only come from the loss itself.
  ASSERT_TRUE(snacks.empty());

  // The host drops the tunnel by itself; no stop was requested, and that is what sets a loss apart
  // from a disconnect.
  host.setState(FakePluginHost::State::disconnected);
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::disconnected; }));
  settle();
  ASSERT_EQ(snacks.size(), 1u);
  EXPECT_EQ(snacks[0], QStringLiteral("The VPN connection was lost. Connect again to stay protected."));
  EXPECT_EQ(diagnostics.failures, 1);
  EXPECT_EQ(reportOffers, 1);
  EXPECT_EQ(view().buttonMode, VpnHomeButtonMode::disconnected);
  // Leaves time for a delayed reconnect to show itself; the start count has to stay at one.
  clock.advance(5s);
  settle();
  EXPECT_EQ(callsOf(op::kStart), 1u);

  // The user's own stop says nothing.
  clickButton();
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 2; }));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return view().buttonMode == VpnHomeButtonMode::connected; }));
  clickButton();
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::disconnected && !view().isStopping; }, 200ms));
  settle();
  // The texts and the failures are counted over the whole test, so still one of each means that
  // the user's own stop added neither.
  EXPECT_EQ(snacks.size(), 1u);
  EXPECT_EQ(diagnostics.failures, 1);
}

TEST_F(HomeFlowTest, ButtonHasNoActionWhileSettingsLoad) {
  servers.fetchServers();
  settle();
  // Not shown yet: the start-up steps, the settings load among them, have not run.
  screen = std::make_unique<tovrin::VpnHomeScreen>(ui, deps());
  // openScreen() cannot be used here, as it returns only after the settings have loaded, and the
  // state before that is the subject.
  EXPECT_TRUE(screen->controller().isLoadingLocalVpnSettings());
  EXPECT_FALSE(screen->view().mainActionEnabled);
  EXPECT_FALSE(button()->isEnabled());
  // Nor has a press from outside: the caller shows the window instead.
  const auto connecting = pressFromOutside();
  // There is no wait in between: with the settings not loaded, the press has to be refused at once
  // instead of being kept for later.
  ASSERT_TRUE(connecting->has_value());
  EXPECT_FALSE(**connecting);
  EXPECT_EQ(callsOf(op::kStart), 0u);
}

}  // namespace
}  // namespace tovrin::home_test
