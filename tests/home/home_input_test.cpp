// Input on the home screen does what was pressed: one action per press, one pick per click, names
// shown as written, no connect that ends unseen, and a recommendation that follows the screen.
#include "home_fixture.h"

#include "common/async/guarded.h"

#include <QKeyEvent>
#include <QListView>

namespace tovrin::home_test {
namespace {

using tovrin::HomeServerSheet;
namespace op = ::tovrin::corvel::contract::op;

class HomeInputTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    twoServersOfOneCountry();
  }

  int actions(const char* operation) const { return diagnostics.count("user_action", operation); }
  // Connect attempts cancelled, whoever asked.
  int cancels() const {
    int n = 0;
    for (const auto& e : diagnostics.events) n += e.value("stage", "") == "cancel" ? 1 : 0;
    return n;
  }
  void connected() {
    host.setState(FakePluginHost::State::connected);
    ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connected && !screen->controller().isStartingConnection(); }));
  }
  // Lets virtual time run for a while with the world moving.
  void run(std::chrono::milliseconds total) {
    auto left = total / 10ms;
    stepUntil([&] { return --left <= 0; }, 10ms);
  }
};

TEST_F(HomeInputTest, HeldEnterOnTheButtonConnectsOnce) {
  openScreen();
  servers.selectServer(1);
  settle();
  button()->setFocus();
  ASSERT_TRUE(button()->hasFocus());
  QTest::keyPress(button(), Qt::Key_Return);
  for (int i = 0; i < 8; ++i) {
    // What a held key sends; the screen refreshes in between, as the event loop lets it.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(button(), &repeat);
    settle();
  }
  QTest::keyRelease(button(), Qt::Key_Return);
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  EXPECT_EQ(actions("connect_tap"), 1);
  EXPECT_EQ(actions("cancel_tap"), 0);
  EXPECT_EQ(cancels(), 0);
  connected();
}

TEST_F(HomeInputTest, DoubleClickOnTheButtonConnectsOnceAndALaterClickStillCancels) {
  openScreen();
  servers.selectServer(1);
  settle();
  watchSnacks();
  // A double click as the window system delivers it: press, release, double-click press, release.
  const QPoint face = button()->rect().center();
  QTest::mousePress(button(), Qt::LeftButton, {}, face);
  QTest::mouseRelease(button(), Qt::LeftButton, {}, face);
  settle();
  QTest::mouseDClick(button(), Qt::LeftButton, {}, face);
  QTest::mouseRelease(button(), Qt::LeftButton, {}, face);
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  EXPECT_EQ(actions("connect_tap"), 1);
  EXPECT_EQ(actions("cancel_tap"), 0);
  EXPECT_EQ(cancels(), 0);

  // A click of its own, a second later, is the user's cancel.
  run(1s);
  ASSERT_TRUE(screen->controller().isStartingConnection());
  clickButton();
  ASSERT_TRUE(stepUntil([&] {
    return scope.state() == VpnState::disconnected && !screen->controller().isStartingConnection() && !view().isStopping;
  }));
  EXPECT_EQ(actions("cancel_tap"), 1);
  EXPECT_TRUE(snacks.empty());
}

TEST_F(HomeInputTest, DoubleClickOnAServerRowPicksItOnce) {
  openScreen();
  watchSnacks();
  screen->sheet()->setSize(HomeServerSheet::kMaxSize);
  settle();
  QListView* list = screen->findChild<QListView*>(QStringLiteral("vpn-home-server-list"));
  ASSERT_NE(list, nullptr);
  const int row = screen->sheet()->model()->rowOfKey(QStringLiteral("vpn-home-server-option-2"));
  ASSERT_GE(row, 0);
  const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
  QWidget* rows = list->viewport();
  QTest::mousePress(rows, Qt::LeftButton, {}, at);
  QTest::mouseRelease(rows, Qt::LeftButton, {}, at);
  QTest::mouseDClick(rows, Qt::LeftButton, {}, at);
  QTest::mouseRelease(rows, Qt::LeftButton, {}, at);
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  settle();
  EXPECT_EQ(actions("server_pick"), 1);
  EXPECT_EQ(cancels(), 0);
  connected();
  EXPECT_EQ(callsOf(op::kStart), 1u);
  EXPECT_EQ(startedKeys(), std::vector<QString>{QStringLiteral("managed:r2")});
  EXPECT_TRUE(snacks.empty());
}

// A name is what its source wrote: markup in it stays characters, and a long one is cut, not
// spilled past the header.
TEST_F(HomeInputTest, ServerNamesArePlainTextAndCutToFit) {
  const QString name = QStringLiteral("<img src=\"file:///etc/hostname\"><b>Edge</b> with a name far too long "
                                      "for the header of the server sheet");
  serverRepository.servers[0].name = name;
  openScreen();
  servers.selectServer(1);
  settle();
  ASSERT_TRUE(view().headerServer);
  auto* title = screen->findChild<QLabel*>(QStringLiteral("vpn-home-sheet-header-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(title->accessibleName(), name);
  const QString shown = title->text();
  ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(name.startsWith(shown.chopped(1)));
  EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->contentsRect().width());
  EXPECT_LE(title->mapTo(screen.get(), QPoint(title->width(), 0)).x(), screen->width());
}

// Between two steps of a connect the tunnel is down. A click on the sheet header then (to open
// the list) once cancelled the connect with no word; the connect goes on and ends with its text.
TEST_F(HomeInputTest, HeaderClickDuringAConnectNeitherCancelsNorSilencesIt) {
  // Slow probes: smart connect measures for two seconds with the tunnel still down.
  connector.scripts[4001] = {2000ms, false};
  connector.scripts[4002] = {2000ms, false};
  openScreen();
  watchSnacks();
  clickButton();
  settle();
  ASSERT_TRUE(screen->controller().isStartingConnection());
  ASSERT_EQ(scope.state(), VpnState::disconnected);
  QWidget* header = screen->findChild<QWidget*>(QStringLiteral("vpn-home-sheet-header-content"));
  ASSERT_NE(header, nullptr);
  QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(40, header->height() / 2));
  settle();
  // Neither server ever comes up.
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }, 100ms));
  EXPECT_EQ(actions("cancel_tap"), 0);
  EXPECT_EQ(cancels(), 0);
  EXPECT_GE(callsOf(op::kStart), 2u);
  EXPECT_EQ(snacks, std::vector<QString>{QStringLiteral("Failed to connect to any server. Please try again.")});
}

// The recommendation is refreshed whenever what the screen is built from changes, not only at
// its start. Local servers: no latency refresh changes the list behind the test's back.
TEST_F(HomeInputTest, OptimalRecommendationFollowsWhatTheScreenIsBuiltFrom) {
  for (auto& s : serverRepository.servers) s.managed = false;
  openScreen();
  settle();
  int seen = managed.optimalRefreshes;
  EXPECT_GE(seen, 1);

  serverRepository.servers.append(server(3, 4003));
  serverRepository.servers.back().managed = false;
  servers.fetchServers();
  ASSERT_TRUE(stepUntil([&] { return managed.optimalRefreshes > seen; })) << "server list";
  settle();
  seen = managed.optimalRefreshes;

  spawnGuarded(scope.start(serverRepository.servers[0], {}, {}, {}), "test start");
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connecting && managed.optimalRefreshes > seen; }))
      << "VPN state";
  settle();
  seen = managed.optimalRefreshes;

  l10n.setPreferredLocales({tovrin::AppLocale::fromTag(QStringLiteral("ru"))});
  ASSERT_TRUE(stepUntil([&] { return managed.optimalRefreshes > seen; })) << "language";
  settle();
  seen = managed.optimalRefreshes;

  screen->resize(screen->width(), screen->height() - 120);
  ASSERT_TRUE(stepUntil([&] { return managed.optimalRefreshes > seen; })) << "height";
}

}  // namespace
}  // namespace tovrin::home_test
