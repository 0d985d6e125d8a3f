#include "home_fixture.h"

#include "common/async/guarded.h"
#include "data/database/sql_error.h"
#include "data/repository/settings_repository.h"
#include "feature/vpn_home/widgets/vpn_expert_settings_screen.h"
#include "feature/vpn_home/widgets/vpn_settings_components.h"
#include "feature/vpn_home/widgets/vpn_settings_edits.h"
#include "widgets/app_switch.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace tovrin::home_test {
namespace {

using tovrin::model::LocalVpnSettings;
using tovrin::model::RoutingMode;
namespace op = ::tovrin::corvel::contract::op;

class FakeSettingsRepository final : public tovrin::SettingsRepository {
 public:
  LocalVpnSettings stored;
  int writes = 0;
  bool failRead = false;
  bool failWrite = false;
  // When set, a read waits for it, as one through the storage worker does.
  std::optional<tovrin::Completer<void>> readGate;
  QCoro::Task<LocalVpnSettings> getLocalVpnSettings() override {
    if (failRead) throw std::runtime_error("disk");
    if (diskRefusesRead) throw *diskRefusesRead;
    if (readGate) co_await readGate->future();
    // A copy: QCoro moves from an lvalue given to co_return.
    co_return LocalVpnSettings(stored);
  }
  // When set, a read fails as the database does on a disk it cannot be read from.
  std::optional<tovrin::db::SqlException> diskRefusesRead;
  // When set, a write waits for it.
  std::optional<tovrin::Completer<void>> writeGate;
  // When set, a write fails as the database does on a disk that refuses it.
  std::optional<tovrin::db::SqlException> diskRefuses;
  QCoro::Task<void> setLocalVpnSettings(LocalVpnSettings settings) override {
    if (failWrite) throw std::runtime_error("disk full");
    if (diskRefuses) throw *diskRefuses;
    if (writeGate) co_await writeGate->future();
    stored = std::move(settings);
    ++writes;
    co_return;
  }
};

class SettingsScreensTest : public HomeTest {
 protected:
  FakeSettingsRepository settingsRepository;
  std::unique_ptr<tovrin::Navigator> nav;

  void SetUp() override {
    HomeTest::SetUp();
    serverRepository.servers = {server(1, 4001)};
    connector.scripts[4001] = {20ms, false};
    nav = std::make_unique<tovrin::Navigator>(ui);
    nav->resize(420, 860);
    nav->setRoot(new QWidget);
    nav->show();
    ASSERT_TRUE(stepUntil([&] { return scope.stateResolved(); }));
  }
  void TearDown() override {
    nav.reset();
    HomeTest::TearDown();
  }

  tovrin::VpnSettingsDeps settingsDeps() {
    return {.ui = ui,
            .navigator = *nav,
            .settings = settingsRepository,
            .persistence = {.settings = settingsRepository,
                            .servers = serverRepository,
                            .vpn = scope,
                            .endpointAddresses = addresses},
            .vpn = scope,
            .localization = l10n};
  }

  template <class Screen>
  Screen* open(std::optional<Server> headerServer = home_test::server(1, 4001)) {
    auto* page = new Screen(settingsDeps(), std::move(headerServer));
    spawnGuarded(nav->push<bool>(page, tovrin::PageTransition::standard));
    EXPECT_TRUE(stepUntil([&] { return !page->isLoading() || find<QWidget>("vpn-settings-retry")->isVisible(); }));
    settle();
    return page;
  }

  template <class T = QWidget>
  // In the top route first: a route that was just closed may still be on its way out.
  T* find(const char* key) const {
    if (QWidget* top = nav->topRoute()) {
      if (T* inTop = top->findChild<T*>(QString::fromLatin1(key))) return inTop;
    }
    return nav->findChild<T*>(QString::fromLatin1(key));
  }
  void click(const char* key) {
    QWidget* w = find(key);
    ASSERT_NE(w, nullptr) << key;
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    settle();
  }
  // A click where the control is seen: whatever lies on top at that point receives it.
  void clickWhereSeen(const char* key) {
    QWidget* w = find(key);
    ASSERT_NE(w, nullptr) << key;
    const QPoint global = w->mapToGlobal(w->rect().center());
    QWidget* top = nav->childAt(nav->mapFromGlobal(global));
    ASSERT_NE(top, nullptr);
    QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFromGlobal(global));
    settle();
  }
  // Whether the snack bar lies over the control's middle.
  bool underSnack(const char* key) const {
    QWidget* w = find(key);
    tovrin::CustomSnackBar* bar = nav->messenger().current();
    if (w == nullptr || bar == nullptr) return false;
    QWidget* top = nav->childAt(nav->mapFromGlobal(w->mapToGlobal(w->rect().center())));
    return top == bar || bar->isAncestorOf(top);
  }
  QString snack() const {
    tovrin::CustomSnackBar* bar = nav->messenger().current();
    if (bar == nullptr) return {};
    QStringList texts;
    for (auto* label : bar->findChildren<QLabel*>()) texts << label->text();
    return texts.join(QLatin1Char('|'));
  }
  void connectTunnel() {
    spawnGuarded(scope.start(server(1, 4001), {}, {}, {}));
    ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connecting; }));
  }
};

TEST(SettingsEdits, RussiaSwitchRules) {
  struct Case {
    RoutingMode mode;
    QStringList rules;
    bool expectedOn;
    bool turnOn;
    QStringList after;
    RoutingMode afterMode;
  };
  const Case cases[] = {
      {RoutingMode::vpn, {"RU ", "de"}, true, false, {"de"}, RoutingMode::vpn},
      {RoutingMode::vpn, {"de"}, false, true, {"ru", "de"}, RoutingMode::vpn},
      {RoutingMode::vpn, {"ru", "Ru", " ru", "de"}, true, false, {"de"}, RoutingMode::vpn},
      {RoutingMode::bypass, {"x.com", "ru"}, false, true, {"ru", "x.com"}, RoutingMode::vpn},
  };
  for (const Case& c : cases) {
    LocalVpnSettings s;
    s.routingDefaultMode = c.mode;
    s.bypassRules = c.rules;
    s.vpnRules = {"keep.me"};
    EXPECT_EQ(s.isRussiaBypassEnabled(), c.expectedOn) << c.rules.join(',').toStdString();
    const LocalVpnSettings next = tovrin::withRussiaBypass(s, c.turnOn);
    EXPECT_EQ(next.bypassRules, c.after);
    EXPECT_EQ(next.routingDefaultMode, c.afterMode);
    EXPECT_EQ(next.vpnRules, QStringList{"keep.me"});
  }
}

TEST(SettingsEdits, EditorLinesAreNormalisedAndCheckedWithTheirLineNumber) {
  LocalVpnSettings s;
  const LocalVpnSettings routes = tovrin::applyRouteLines(s, " 10.1.0.0/16 \r\n\n10.1.0.0/16\n192.168.5.0/24\n");
  EXPECT_EQ(routes.excludedRoutes, (QStringList{"10.1.0.0/16", "192.168.5.0/24"}));
  EXPECT_EQ(tovrin::applyRouteLines(s, "\n  \n").excludedRoutes.size(), 7);

  const LocalVpnSettings rules =
      tovrin::applyExceptionLines(s, "ru\n*.Example.com\n1.2.3.4:443\n[2001:db8::1]:53\n10.0.0.0/8\n2001:db8::/32");
  EXPECT_EQ(rules.bypassRules.size(), 6);
  LocalVpnSettings bypass = s;
  bypass.routingDefaultMode = RoutingMode::bypass;
  EXPECT_EQ(tovrin::applyExceptionLines(bypass, "a.com").vpnRules, QStringList{"a.com"});
  EXPECT_EQ(tovrin::applyExceptionLines(bypass, "a.com").bypassRules, QStringList{"ru"});

  struct Bad {
    bool routes;
    const char* text;
    int line;
  };
  for (const Bad& bad : {Bad{true, "10.0.0.0/8\n192.168.1.1\n", 2}, Bad{true, "\n\n10.0.0.0/40", 3},
                         Bad{false, "ru\nhttp://x.com/path", 2}, Bad{false, "a b.com", 1},
                         Bad{false, "ok.com\n1.2.3.4:99999", 2}, Bad{false, "x\"]\ninjected = 1", 1}}) {
    try {
      bad.routes ? tovrin::applyRouteLines(s, bad.text) : tovrin::applyExceptionLines(s, bad.text);
      ADD_FAILURE() << bad.text;
    } catch (const tovrin::InvalidSettingsLine& e) {
      EXPECT_EQ(e.line(), bad.line) << bad.text;
    }
  }
}

TEST_F(SettingsScreensTest, ToggleStoresPushesAndReachesTheNextConnect) {
  // The home screen has read the stored record (the defaults, with "ru") before settings open.
  auto home = std::make_unique<tovrin::VpnHomeScreen>(ui, [&] {
    auto d = deps();
    d.loadLocalVpnSettings = [this] { return settingsRepository.getLocalVpnSettings(); };
    return d;
  }());
  home->resize(390, 800);
  home->show();
  servers.fetchServers();
  ASSERT_TRUE(stepUntil([&] { return !home->controller().isLoadingLocalVpnSettings(); }));

  auto* screen = open<tovrin::VpnSettingsScreen>();
  auto* toggle = find<tovrin::AppSwitch>("vpn-settings-russia-bypass-toggle-switch");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isChecked());
  click("vpn-settings-russia-bypass-toggle-switch");
  ASSERT_TRUE(stepUntil([&] { return !screen->isSaving() && settingsRepository.writes == 1; }));
  EXPECT_TRUE(settingsRepository.stored.bypassRules.isEmpty());
  EXPECT_FALSE(toggle->isChecked());
  // Disconnected with a server: the new configuration went to the plug-in at once.
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kUpdateConfiguration) == 1; }));
  EXPECT_FALSE(host.lastConfig()->contains(QStringLiteral("\"*.ru\"")));

  // Back on the home screen, the next connection is built from the stored record, even when it
  // is started before home has read the record again.
  settingsRepository.readGate.emplace();
  home->onSettingsClosed();
  spawnGuarded(home->controller().connectToPickedServer(server(1, 4001), false, std::nullopt, false));
  settle();
  EXPECT_EQ(callsOf(op::kStart), 0);
  settingsRepository.readGate->complete();
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  EXPECT_FALSE(host.lastConfig()->contains(QStringLiteral("\"*.ru\""))) << host.lastConfig()->toStdString();
  home.reset();
}

TEST_F(SettingsScreensTest, WriteFailureRevertsPushFailureKeepsAndSaysSo) {
  auto* screen = open<tovrin::VpnSettingsScreen>();
  auto* toggle = find<tovrin::AppSwitch>("vpn-settings-russia-bypass-toggle-switch");
  settingsRepository.failWrite = true;
  click("vpn-settings-russia-bypass-toggle-switch");
  ASSERT_TRUE(stepUntil([&] { return !screen->isSaving(); }));
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_TRUE(screen->settings().isRussiaBypassEnabled());

  settingsRepository.failWrite = false;
  host.script(op::kUpdateConfiguration, FakePluginHost::Script::refuse("config_error", "Error"));
  click("vpn-settings-russia-bypass-toggle-switch");
  ASSERT_TRUE(stepUntil([&] { return settingsRepository.writes == 1 && !screen->isSaving(); }));
  settle();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_TRUE(snack().contains(QStringLiteral("next connection"))) << snack().toStdString();
}

// A save the disk refuses snaps the switch back and, unlike other failures, says what failed and
// where; the expert page names the disk instead of the server settings.
TEST_F(SettingsScreensTest, SaveTheDiskRefusesSnapsBackAndSaysWhere) {
  const QString file = QStringLiteral("/data/ved_eze_db.sqlite");
  settingsRepository.diskRefuses = tovrin::db::SqlException(13, QStringLiteral("database or disk is full"), file);
  auto* screen = open<tovrin::VpnSettingsScreen>();
  auto* toggle = find<tovrin::AppSwitch>("vpn-settings-russia-bypass-toggle-switch");
  const bool before = toggle->isChecked();
  click("vpn-settings-russia-bypass-toggle-switch");
  ASSERT_TRUE(stepUntil([&] { return !screen->isSaving(); }));
  settle();
  EXPECT_EQ(toggle->isChecked(), before);
  EXPECT_EQ(screen->settings().isRussiaBypassEnabled(), before);
  EXPECT_TRUE(snack().contains(QStringLiteral("disk is full"))) << snack().toStdString();
  EXPECT_TRUE(snack().contains(file)) << snack().toStdString();
  EXPECT_EQ(settingsRepository.writes, 0);
}

// Going back while a save is on its way leaves the save to finish: stored and handed to the
// tunnel, with nothing shown for the page that is gone.
TEST_F(SettingsScreensTest, SaveOutlivesItsPage) {
  QPointer<tovrin::VpnSettingsScreen> screen = open<tovrin::VpnSettingsScreen>();
  settingsRepository.writeGate.emplace();
  click("vpn-settings-russia-bypass-toggle-switch");
  ASSERT_TRUE(screen->isSaving());
  screen->close();
  ASSERT_TRUE(stepUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return screen.isNull();
  }));

  settingsRepository.writeGate->complete();
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kUpdateConfiguration) == 1; }));
  settle();
  EXPECT_EQ(settingsRepository.writes, 1);
  EXPECT_TRUE(settingsRepository.stored.bypassRules.isEmpty());
  EXPECT_TRUE(snack().isEmpty()) << snack().toStdString();
}

TEST_F(SettingsScreensTest, WithoutAServerOnlyStores) {
  auto* screen = open<tovrin::VpnSettingsScreen>(std::nullopt);
  click("vpn-settings-russia-bypass-toggle-switch");
  ASSERT_TRUE(stepUntil([&] { return settingsRepository.writes == 1 && !screen->isSaving(); }));
  settle();
  EXPECT_EQ(callsOf(op::kUpdateConfiguration), 0u);
}

TEST_F(SettingsScreensTest, FailedFirstReadOffersARetryAndNeverShowsDefaults) {
  settingsRepository.failRead = true;
  settingsRepository.stored.bypassRules = {"de"};
  auto* screen = open<tovrin::VpnSettingsScreen>();
  EXPECT_TRUE(screen->isLoading());
  EXPECT_FALSE(find("vpn-settings-russia-bypass-toggle")->isVisible());
  settingsRepository.failRead = false;
  click("vpn-settings-retry");
  ASSERT_TRUE(stepUntil([&] { return !screen->isLoading(); }));
  EXPECT_FALSE(find<tovrin::AppSwitch>("vpn-settings-russia-bypass-toggle-switch")->isChecked());
  EXPECT_EQ(settingsRepository.writes, 0);
}

// A first read the disk refused says what failed and where, not only that the settings are
// unreadable; other failures keep the page's own text.
TEST_F(SettingsScreensTest, FailedFirstReadNamesTheDiskThatRefused) {
  const QString file = QStringLiteral("/data/ved_eze_db.sqlite");
  settingsRepository.diskRefusesRead = tovrin::db::SqlException(14, QStringLiteral("unable to open database file"), file);
  auto* screen = open<tovrin::VpnSettingsScreen>();
  ASSERT_TRUE(stepUntil([&] { return find<QWidget>("vpn-settings-retry")->isVisible(); }));
  EXPECT_TRUE(screen->isLoading());
  auto* line = find<QLabel>("vpn-settings-loading-text");
  ASSERT_NE(line, nullptr);
  const QString said = line->text();
  EXPECT_TRUE(said.contains(file)) << said.toStdString();
}

TEST_F(SettingsScreensTest, LockedWhileConnectingAndTurnOffUnlocks) {
  open<tovrin::VpnSettingsScreen>();
  connectTunnel();
  settle();
  ASSERT_NE(find("vpn-settings-locked-banner"), nullptr);
  EXPECT_TRUE(find("vpn-settings-expert-entry-lock")->isVisible());
  // A tap on the locked switch or card shows the hint and stores nothing; a second replaces it.
  click("vpn-settings-russia-bypass-toggle-switch");
  EXPECT_EQ(snack(), QStringLiteral("Turn off VPN first"));
  click("vpn-settings-expert-entry");
  EXPECT_EQ(snack(), QStringLiteral("Turn off VPN first"));
  EXPECT_EQ(nav->depth(), 2);
  EXPECT_EQ(settingsRepository.writes, 0);

  click("vpn-settings-turn-off");
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::disconnected; }));
  settle();
  EXPECT_EQ(find("vpn-settings-locked-banner"), nullptr);
  EXPECT_TRUE(find<tovrin::AppSwitch>("vpn-settings-russia-bypass-toggle-switch")->isEnabled());
}

TEST_F(SettingsScreensTest, AdvancedModeChangeEditorsAndReset) {
  settingsRepository.stored.bypassRules = {"ru", "de", "fr"};
  auto* screen = open<tovrin::VpnExpertSettingsScreen>();
  EXPECT_EQ(find<QLabel>("vpn-expert-exceptions-entry-value")->text(), QStringLiteral("Rules: 3"));
  EXPECT_EQ(find<QLabel>("vpn-expert-routes-entry-value")->text(), QStringLiteral("7 routes"));

  // The exceptions editor: a bad line is named and nothing is stored; a good text saves and reloads.
  click("vpn-expert-exceptions-entry");
  auto* field = find<QPlainTextEdit>("vpn-expert-exceptions-field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("ru\nde\nfr"));
  field->setPlainText(QStringLiteral("ru\n\nnot a site"));
  click("vpn-expert-exceptions-save-button");
  EXPECT_TRUE(snack().contains(QStringLiteral("Line 3"))) << snack().toStdString();
  EXPECT_EQ(settingsRepository.writes, 0);
  field->setPlainText(QString());
  // The message lies over Save for its 7 s; the click on Save still saves.
  ASSERT_TRUE(underSnack("vpn-expert-exceptions-save-button"));
  clickWhereSeen("vpn-expert-exceptions-save-button");
  ASSERT_TRUE(stepUntil([&] { return nav->depth() == 2 && find<QLabel>("vpn-expert-exceptions-entry-value")->text() ==
                                                                QStringLiteral("Rules: 0"); }));
  EXPECT_TRUE(settingsRepository.stored.bypassRules.isEmpty());

  // Going back from an editor stores nothing.
  click("vpn-expert-routes-entry");
  click("vpn-expert-routes-screen-back");
  ASSERT_TRUE(stepUntil([&] { return nav->depth() == 2; }));
  EXPECT_EQ(settingsRepository.writes, 1);

  // Mode change: optimistic, reverted when the write fails.
  auto* selector = find<QComboBox>("vpn-expert-mode-selector-vpn");
  ASSERT_NE(selector, nullptr);
  settingsRepository.failWrite = true;
  selector->setCurrentIndex(1);
  ASSERT_TRUE(stepUntil([&] { return !screen->isSaving(); }));
  settle();
  EXPECT_EQ(selector->objectName(), QStringLiteral("vpn-expert-mode-selector-vpn"));
  EXPECT_EQ(snack(), QStringLiteral("Action failed. Check server settings and try again."));
  settingsRepository.failWrite = false;
  selector->setCurrentIndex(1);
  ASSERT_TRUE(stepUntil([&] { return settingsRepository.writes == 2 && !screen->isSaving(); }));
  EXPECT_EQ(settingsRepository.stored.routingDefaultMode, RoutingMode::bypass);

  // Reset: cancel changes nothing, confirm restores the defaults once stored.
  click("vpn-expert-reset-button");
  click("vpn-expert-reset-cancel-button");
  ASSERT_TRUE(stepUntil([&] { return nav->depth() == 2; }));
  EXPECT_EQ(settingsRepository.writes, 2);
  click("vpn-expert-reset-button");
  click("vpn-expert-reset-confirm-button");
  ASSERT_TRUE(stepUntil([&] { return settingsRepository.writes == 3 && !screen->isSaving(); }));
  settle();
  EXPECT_EQ(settingsRepository.stored.routingDefaultMode, RoutingMode::vpn);
  EXPECT_EQ(settingsRepository.stored.bypassRules, QStringList{"ru"});
  EXPECT_EQ(settingsRepository.stored.excludedRoutes.size(), 7);
  EXPECT_EQ(snack(), QStringLiteral("Advanced settings were reset."));
}

}  // namespace
}  // namespace tovrin::home_test
