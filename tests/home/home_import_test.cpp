/*
 * Drives the link import of the home screen, first through the controller and then through the
 * dialog that the server sheet opens. A built link points at port 4009, which the fixture scripts
 * next to the stored server's 4001, so a good import runs on to a start call that the tests count.
 * Outcomes are read from the repository's list, the started keys and the snacks, which are watched
 * only from watchSnacks on. Time is a set clock, so the tests wait with stepUntil and settle, and
 * the tunnel comes up only when a test sets the host to connected.
 */
#include "home_fixture.h"

#include "common/async/guarded.h"
#include "support/quillon_link_record.h"
#include "widgets/navigator.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace tovrin::home_test {
namespace {

namespace op = ::tovrin::corvel::contract::op;
using tovrin::testsupport::Record;

// A link to the loopback port the scripted connector answers on.
QString importLink(const char* address = "127.0.0.1:4009") {
  // Field 1 comes back as the start of the stored name, field 2 as the address and field 6 as the
  // password; a link with only fields 1 and 2 is refused.
  return Record().text(1, "node.example.net").text(2, address).text(5, "alice").text(6, "s3cret").link();
}

class HomeImportTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    serverRepository.servers = {server(1, 4001)};
    connector.scripts[4001] = {20ms, false};
    connector.scripts[4009] = {20ms, false};
    // The stored name ends in this clock's milliseconds, so a fixed start makes the full name
    // predictable: "node.example.net 1760000000123".
    clock.setNow(tovrin::Instant::fromMillis(1'760'000'000'123));
  }

  // Returns a copy of the first match in list order; after two imports of one link the prefix fits
  // both and the earlier entry wins.
  std::optional<Server> stored(const QString& prefix) const {
    for (const auto& s : serverRepository.servers) {
      if (s.name.startsWith(prefix)) return s;
    }
    return std::nullopt;
  }

  // Imports finished so far; the flow outlives the call that starts it.
  std::shared_ptr<int> importsDone = std::make_shared<int>(0);
  // Returns at the end of the flow or as soon as any start has been counted, whichever is first.
  // After an earlier connect the wait is therefore met at once, and the caller has to wait for its
  // own condition.
  void import(const QString& link) {
    const int before = *importsDone;
    // The lambda captures nothing and takes all it needs as parameters: the closure dies with this
    // statement, while parameters live in the coroutine's frame. The controller pointer does not
    // own, so the screen must outlast the flow.
    tovrin::spawnGuarded(
        [](tovrin::VpnHomeController* c, QString l, std::shared_ptr<int> done) -> QCoro::Task<void> {
          co_await c->importServerLink(std::move(l));
          ++*done;
        }(&screen->controller(), link, importsDone),
        "test import");
    ASSERT_TRUE(stepUntil([&] { return *importsDone > before || callsOf(op::kStart) > 0; }));
  }
};

TEST_F(HomeImportTest, ImportedServerIsStoredSelectedAndConnected) {
  openScreen();
  watchSnacks();
  import(importLink());
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  const auto added = stored(QStringLiteral("node.example.net"));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->name, QStringLiteral("node.example.net 1760000000123"));
  EXPECT_EQ(added->ipAddress, QStringLiteral("127.0.0.1:4009"));
  EXPECT_EQ(added->password, QStringLiteral("s3cret"));
  EXPECT_TRUE(added->selected);
  EXPECT_EQ(startedKeys(), std::vector<QString>{QStringLiteral("local:%1").arg(added->id)});
  ASSERT_FALSE(snacks.empty());
  EXPECT_EQ(snacks.front(), QStringLiteral("Server imported"));

  // Wait for the controller's flag as well as the tunnel state, so that selection and header are
  // read after the flow has ended.
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connected && !screen->controller().isStartingConnection(); }));
  settle();
  EXPECT_EQ(servers.state().selectedServerId, added->id);
  EXPECT_EQ(headerTitle(), added->name);
}

TEST_F(HomeImportTest, SameLinkTwiceStoresTwoServersApartByTheTimeSuffix) {
  openScreen();
  import(importLink());
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }, 50ms));
  // Guarantees another millisecond suffix even if the wait above ended without moving the clock.
  clock.advance(5ms);
  import(importLink());
  ASSERT_TRUE(stepUntil([&] { return serverRepository.servers.size() == 3; }));
  EXPECT_NE(serverRepository.servers[1].name, serverRepository.servers[2].name);
  EXPECT_TRUE(serverRepository.servers[1].name.startsWith(QStringLiteral("node.example.net ")));
  EXPECT_TRUE(serverRepository.servers[2].name.startsWith(QStringLiteral("node.example.net ")));
}

TEST_F(HomeImportTest, FailuresShowOneTextAndBadLinksStoreNothing) {
  const struct {
    const char* name;
    QString link;
    bool storeFails;
    QString text;
  } cases[] = {
      {"other scheme", QStringLiteral("https://example.com/x"), false,
       QStringLiteral("Please check the URL: it looks incorrect")},
      {"malformed", QStringLiteral("zq://@@@"), false, QStringLiteral("Please check the URL: it looks incorrect")},
      {"missing field", Record().text(1, "h").text(2, "1.2.3.4:443").link(), false,
       QStringLiteral("Please check the URL: it looks incorrect")},
      {"store refuses", importLink(), true, QStringLiteral("Import failed")},
  };
  openScreen();
  watchSnacks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    snacks.clear();
    // Set in each round, since all cases share one repository and a refusal must not leak into the
    // next.
    serverRepository.failAdds = c.storeFails;
    import(c.link);
    settle();
    EXPECT_EQ(snacks, std::vector<QString>{c.text});
    EXPECT_EQ(serverRepository.servers.size(), 1);
    EXPECT_EQ(callsOf(op::kStart), 0u);
  }
}

// A connect on its way gives way to the imported server: the import never ends unseen.
TEST_F(HomeImportTest, ImportDuringAConnectTakesItsPlace) {
  openScreen();
  watchSnacks();
  clickButton();
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  import(importLink());
  // The import helper returned at once on the first start; only this second one shows that the
  // import got through.
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 2; }));
  const auto added = stored(QStringLiteral("node.example.net "));
  ASSERT_TRUE(added);
  EXPECT_EQ(startedKeys().back(), QStringLiteral("local:%1").arg(added->id));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connected && !screen->controller().isStartingConnection(); }));
  EXPECT_EQ(snacks, std::vector<QString>{QStringLiteral("Server imported")});
}

class HomeImportDialogTest : public HomeImportTest {
 protected:
  std::unique_ptr<tovrin::Navigator> navigator;

  void openInNavigator() {
    openScreen();
    navigator = std::make_unique<tovrin::Navigator>(ui);
    navigator->resize(390, 800);
    navigator->show();
    navigator->setRoot(screen.get());
    // A widget has focus only in the active window, and a later test waits for the field's focus.
    QApplication::setActiveWindow(navigator.get());
    watchSnacks();
  }
  void TearDown() override {
    HomeImportTest::TearDown();
    navigator.reset();
  }
  // The dialog of the sheet on top, if any.
  QWidget* dialog() const {
    // The name alone is not enough: closed() counts a dialog as gone once it is no longer the top
    // route, even if its widget still exists.
    for (auto* d : navigator->findChildren<QWidget*>(QStringLiteral("vpn-home-import-dialog"))) {
      if (navigator->isTopRoute(d)) return d;
    }
    return nullptr;
  }
  void openDialog() {
    tovrin::spawnGuarded(screen->showImportDialog(), "test dialog");
    ASSERT_TRUE(stepUntil([&] { return dialog() != nullptr && dialog()->isVisible(); }));
  }
  // Needs an open dialog, as does press: neither checks dialog() for null.
  QPlainTextEdit* field() const { return dialog()->findChild<QPlainTextEdit*>(QStringLiteral("server-link-field")); }
  void press(const char* key) { QTest::mouseClick(dialog()->findChild<QPushButton*>(QString::fromLatin1(key)), Qt::LeftButton); }
  bool closed() const { return dialog() == nullptr; }
};

TEST_F(HomeImportDialogTest, EmptyFieldOrCancelDoesNothing) {
  openInNavigator();
  openDialog();
  EXPECT_EQ(field()->placeholderText(), QStringLiteral("zq://..."));
  press("server-link-confirm");
  ASSERT_TRUE(stepUntil([&] { return closed(); }, 50ms));
  openDialog();
  // A valid link is in the field, so it is the cancel and not the text that keeps this from
  // importing.
  field()->setPlainText(importLink());
  press("server-link-cancel");
  ASSERT_TRUE(stepUntil([&] { return closed(); }, 50ms));
  settle();
  EXPECT_TRUE(snacks.empty());
  EXPECT_EQ(serverRepository.servers.size(), 1);
}

// The server sheet, where the servers are, offers the import: a pasted link is stored and
// connected.
TEST_F(HomeImportDialogTest, ServerSheetOffersTheImportAndThePastedLinkConnects) {
  openInNavigator();
  auto* control = screen->sheet()->findChild<QToolButton*>(QStringLiteral("vpn-home-import-button"));
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(control->isVisible());
  EXPECT_EQ(control->accessibleName(), QStringLiteral("Add configuration"));
  QTest::mouseClick(control, Qt::LeftButton);
  // The order of the conditions matters: field() may be called only once dialog() is not null.
  ASSERT_TRUE(stepUntil([&] { return dialog() != nullptr && dialog()->isVisible() && field()->hasFocus(); }));
  QGuiApplication::clipboard()->setText(importLink());
  QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field()->toPlainText(), importLink());
  press("server-link-confirm");
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  const auto added = stored(QStringLiteral("node.example.net "));
  ASSERT_TRUE(added);
  EXPECT_EQ(startedKeys(), std::vector<QString>{QStringLiteral("local:%1").arg(added->id)});
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connected && !screen->controller().isStartingConnection(); }));
  settle();
  EXPECT_EQ(headerTitle(), added->name);
}

TEST_F(HomeImportDialogTest, EnterInTheFieldImportsTheTrimmedLink) {
  openInNavigator();
  openDialog();
  field()->setFocus();
  QTest::keyClicks(field(), QStringLiteral("  ") + importLink() + QStringLiteral("  "));
  // Return in a plain text edit normally adds a line, so a start call shows that the field turns
  // the key into an import.
  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  EXPECT_TRUE(stored(QStringLiteral("node.example.net ")));
  EXPECT_EQ(snacks.front(), QStringLiteral("Server imported"));
}

}  // namespace
}  // namespace tovrin::home_test
