/*
 * Drives the reviewer screen through real clicks and checks its cards, snack messages and the
 * start and stop calls that reach a fake plugin host. A test adds entries by pasting links into
 * the dialog, toggles or deletes cards, and then sets the host's state by hand to let a connection
 * complete. Since the work behind a click is asynchronous, tests step the event loop until the
 * scope has the wanted state and the controller is no longer busy. The fixture shares one host,
 * scope and navigator, so call counts add up within a test.
 */
#include "home/home_fixture.h"

#include "data/repository/settings_repository.h"
#include "feature/reviewer/widgets/reviewer_screen.h"
#include "common/async/guarded.h"
#include "support/quillon_link_record.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace tovrin::home_test {
namespace {

namespace op = ::tovrin::corvel::contract::op;
using tovrin::ReviewerCard;
using tovrin::ReviewerScreen;
using tovrin::testsupport::Record;

// Returns default settings on each read and drops what is written, so no test depends on stored
// values.
class DefaultSettings final : public tovrin::SettingsRepository {
 public:
  QCoro::Task<tovrin::model::LocalVpnSettings> getLocalVpnSettings() override { co_return tovrin::model::LocalVpnSettings{}; }
  QCoro::Task<void> setLocalVpnSettings(tovrin::model::LocalVpnSettings) override { co_return; }
};

// Builds a link in the form the add dialog accepts. Host and address are what the card shows
// later; the password is a recognisable word so that a test can search for it in the visible
// texts.
QString link(const char* host, const char* password = "hunter2") {
  return Record().text(1, host).text(2, "127.0.0.1:4010").text(5, "alice").text(6, password).link();
}

class ReviewerTest : public HomeTest {
 protected:
  DefaultSettings settings;
  std::unique_ptr<tovrin::Navigator> navigator;
  // Not an owning pointer: the screen is destroyed after the navigator's root is replaced or the
  // navigator itself goes away.
  ReviewerScreen* reviewer = nullptr;
  int profileOpened = 0;
  std::vector<std::pair<QString, tovrin::AppSnackKind>> snackLog;

  void SetUp() override {
    // The base comes first because the navigator and the screen are built from its ui, scope,
    // addresses and l10n.
    HomeTest::SetUp();
    navigator = std::make_unique<tovrin::Navigator>(ui);
    navigator->resize(390, 800);
    navigator->show();
    // The screen is created only after the scope knows its VPN state, so the tests start from a
    // settled state and not from an unresolved one.
    stepUntil([&] { return scope.stateResolved(); });
    reviewer = new ReviewerScreen(ui, *navigator,
                                  tovrin::ReviewerDeps{scope, settings, addresses, l10n},
                                  [this] {
                                    ++profileOpened;
                                    return new QWidget;
                                  });
    navigator->setRoot(reviewer);
    // The screen is the context object, so the connection ends with it. A screen created later by
    // a test is not logged here.
    QObject::connect(&reviewer->controller(), &tovrin::ReviewerController::snackRequested, reviewer,
                     [this](const QString& text, tovrin::AppSnackKind kind) { snackLog.emplace_back(text, kind); });
    settle();
  }
  void TearDown() override {
    // The navigator goes before the base fixture is torn down, because the screen inside it still
    // refers to objects of that fixture.
    navigator.reset();
    HomeTest::TearDown();
  }

  // The dialog of the sheet on top, if any.
  QWidget* dialog() const {
    // A dialog that is closing can still be in the widget tree under the same name, so being the
    // top route decides, not merely being found.
    for (auto* d : navigator->findChildren<QWidget*>(QStringLiteral("reviewer-add-dialog"))) {
      if (navigator->isTopRoute(d)) return d;
    }
    return nullptr;
  }
  // Goes through the same steps as a user: open the dialog, paste, confirm, wait until it is gone.
  // It works for rejected text too, since the dialog closes in that case as well. A failed ASSERT
  // leaves only this helper, not the calling test.
  void add(const QString& text) {
    QTest::mouseClick(reviewer->findChild<QToolButton*>(QStringLiteral("reviewer-add-button")), Qt::LeftButton);
    ASSERT_TRUE(stepUntil([&] { return dialog() != nullptr && dialog()->isVisible(); }));
    dialog()->findChild<QPlainTextEdit*>(QStringLiteral("server-link-field"))->setPlainText(text);
    QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("server-link-confirm")), Qt::LeftButton);
    ASSERT_TRUE(stepUntil([&] { return dialog() == nullptr; }, 50ms));
    settle();
  }
  // at() throws on an index without a card instead of reading past the end.
  ReviewerCard* card(int i) const { return reviewer->cards().at(static_cast<std::size_t>(i)); }
  QString text(int i, const char* key) const { return card(i)->findChild<QLabel*>(QString::fromLatin1(key))->text(); }
  void toggle(int i) { QTest::mouseClick(card(i)->toggleButton(), Qt::LeftButton); }
  // Every text a card shows.
  QStringList cardTexts(int i) const {
    QStringList out;
    // Tooltips are included because a link or password could show up there as easily as in the
    // text.
    for (auto* l : card(i)->findChildren<QLabel*>()) out << l->text() << l->toolTip();
    for (auto* b : card(i)->findChildren<QAbstractButton*>()) out << b->text() << b->toolTip();
    return out;
  }
};

TEST_F(ReviewerTest, CardsShowTheHostNeverTheLinkAndIdsNeverRepeat) {
  EXPECT_TRUE(reviewer->findChild<QLabel*>(QStringLiteral("reviewer-empty-text"))->isVisible());
  const QString first = link("first.example.net");
  add(first);
  ASSERT_EQ(reviewer->cards().size(), 1u);
  EXPECT_EQ(text(0, "reviewer-card-host"), QStringLiteral("first.example.net"));
  EXPECT_EQ(text(0, "reviewer-card-address"), QStringLiteral("127.0.0.1:4010"));
  EXPECT_EQ(text(0, "reviewer-card-protocol"), QStringLiteral("HTTP2"));
  for (const QString& shown : cardTexts(0)) {
    EXPECT_FALSE(shown.contains(QStringLiteral("hunter2")));
    // Twelve characters from inside the link are enough to notice it being shown even in part,
    // without comparing the whole string.
    EXPECT_FALSE(shown.contains(first.mid(5, 12)));
  }
  // The first entry is the active one, but nothing runs yet.
  EXPECT_EQ(reviewer->controller().activeIndex(), 0);
  EXPECT_EQ(text(0, "reviewer-card-status"), QStringLiteral("Disconnected"));
  EXPECT_EQ(card(0)->toggleButton()->text(), QStringLiteral("Connect"));

  add(link("second.example.net"));
  add(link("third.example.net"));
  settle();
  tovrin::spawnGuarded(reviewer->controller().removeConnectionAt(0), "test removal");
  settle();
  add(link("fourth.example.net"));
  QList<std::int64_t> ids;
  for (const auto& e : reviewer->controller().entries()) ids << e.server.id;
  // The entry with id -1 was removed, leaving -2 and -3. The new entry gets -4: a freed id is not
  // reused, and the id does not follow from the list's size, which would have given -3 a second
  // time.
  EXPECT_EQ(ids, (QList<std::int64_t>{-2, -3, -4}));
}

TEST_F(ReviewerTest, BadLinkOrEmptyFieldAddsNothing) {
  add(QString());
  add(QStringLiteral("https://example.com"));
  add(QStringLiteral("zq://!!"));
  EXPECT_TRUE(reviewer->cards().empty());
  // Three attempts give two messages: the empty field closes without one, while the web link and
  // the malformed link are each reported.
  ASSERT_EQ(snackLog.size(), 2u);
  for (const auto& [text, kind] : snackLog) {
    EXPECT_EQ(text, QStringLiteral("Please check the URL: it looks incorrect"));
    EXPECT_EQ(kind, tovrin::AppSnackKind::error);
  }
}

TEST_F(ReviewerTest, ConnectingAnotherEntryStopsTheFirstThenStartsIt) {
  add(link("a.example.net"));
  add(link("b.example.net"));
  toggle(0);
  // The start call is only the request. The fake host stays unconnected until the test sets its
  // state below.
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  EXPECT_EQ(startedKeys().back(), QStringLiteral("local:-1"));
  host.setState(FakePluginHost::State::connected);
  // Both conditions are needed: the buttons are disabled while the controller is busy, so a click
  // made too early would be lost.
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connected && !reviewer->controller().busy(); }));
  settle();
  EXPECT_EQ(text(0, "reviewer-card-status"), QStringLiteral("Connected"));
  EXPECT_EQ(card(0)->toggleButton()->text(), QStringLiteral("Disconnect"));
  EXPECT_EQ(text(1, "reviewer-card-status"), QStringLiteral("Disconnected"));
  // The active card's highlight comes in over 240 ms.
  ASSERT_TRUE(stepUntil([&] { return card(0)->highlight() == 1.0; }));
  EXPECT_EQ(card(1)->highlight(), 0.0);

  toggle(1);
  // Checked without stepping the event loop, so the buttons must be locked within the click
  // itself.
  EXPECT_FALSE(card(0)->toggleButton()->isEnabled());
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 2; }));
  // When the second start arrives, exactly one stop has been made, so the first tunnel was taken
  // down once for the switch.
  EXPECT_EQ(callsOf(op::kStop), 1u);
  EXPECT_EQ(startedKeys().back(), QStringLiteral("local:-2"));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connected && !reviewer->controller().busy(); }));
  settle();
  EXPECT_EQ(text(0, "reviewer-card-status"), QStringLiteral("Disconnected"));
  EXPECT_EQ(text(1, "reviewer-card-status"), QStringLiteral("Connected"));
  ASSERT_TRUE(stepUntil([&] { return card(0)->highlight() == 0.0 && card(1)->highlight() == 1.0; }));

  // The same entry again disconnects.
  toggle(1);
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::disconnected && !reviewer->controller().busy(); }));
  // After a disconnect no entry is active, unlike after the first add, where entry 0 is active
  // without being connected.
  EXPECT_EQ(reviewer->controller().activeIndex(), std::nullopt);
}

TEST_F(ReviewerTest, RemovingTheActiveEntryRemovesTheCardAtOnceThenStops) {
  add(link("a.example.net"));
  add(link("b.example.net"));
  toggle(1);
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connected && !reviewer->controller().busy(); }));
  // Holds the stop open long enough to look at the screen while the removal is still in progress.
  host.setStopDelay(200ms);

  QTest::mouseClick(card(1)->deleteButton(), Qt::LeftButton);
  // No step of the event loop lies between the click and this check, so the card must vanish
  // before the stop is answered. The remaining card is locked in the meantime.
  ASSERT_EQ(reviewer->cards().size(), 1u);
  EXPECT_TRUE(reviewer->controller().busy());
  EXPECT_FALSE(card(0)->toggleButton()->isEnabled());
  EXPECT_FALSE(card(0)->deleteButton()->isEnabled());
  ASSERT_TRUE(stepUntil([&] { return !reviewer->controller().busy(); }));
  EXPECT_EQ(callsOf(op::kStop), 1u);
  EXPECT_TRUE(card(0)->toggleButton()->isEnabled());
  // Waited for separately, so the test does not require the scope to report the disconnect at the
  // moment the controller stops being busy.
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::disconnected; }));
}

TEST_F(ReviewerTest, RemovingAnEarlierEntryKeepsTheSameConfigurationActive) {
  add(link("a.example.net"));
  add(link("b.example.net"));
  toggle(1);
  ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == 1; }));
  host.setState(FakePluginHost::State::connected);
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connected && !reviewer->controller().busy(); }));
  QTest::mouseClick(card(0)->deleteButton(), Qt::LeftButton);
  settle();
  // Deleting entry 0 moves b from index 1 to 0, and the active index must move with it. Otherwise
  // it would point past the end of a list with one entry, and the running tunnel would lose its
  // card.
  EXPECT_EQ(reviewer->controller().activeIndex(), 0);
  EXPECT_EQ(text(0, "reviewer-card-host"), QStringLiteral("b.example.net"));
  EXPECT_EQ(text(0, "reviewer-card-status"), QStringLiteral("Connected"));
  // Removing an entry that is not running must not touch the tunnel.
  EXPECT_EQ(callsOf(op::kStop), 0u);
}

TEST_F(ReviewerTest, RefusedStartsShowTheirTexts) {
  const struct {
    QString code;
    QString text;
    tovrin::AppSnackKind kind;
  } cases[] = {
      {QStringLiteral("vpn_conflict"), QStringLiteral("Disconnect another VPN before connecting."), tovrin::AppSnackKind::info},
      {QStringLiteral("vpn_already_active"), QStringLiteral("VPN is already active. Disconnect it first."),
       tovrin::AppSnackKind::info},
      {QStringLiteral("bad_config"), QStringLiteral("Action failed. Check server settings and try again."),
       tovrin::AppSnackKind::error},
  };
  add(link("a.example.net"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.toStdString());
    // Cleared so that front() below is the message of this case and not of the one before.
    snackLog.clear();
    host.script(op::kStart, FakePluginHost::Script::refuse(c.code, QStringLiteral("refused")));
    toggle(0);
    // Waits for the controller as well as the message, because the next pass clicks the same
    // button and needs it enabled again.
    ASSERT_TRUE(stepUntil([&] { return !snackLog.empty() && !reviewer->controller().busy(); }));
    EXPECT_EQ(snackLog.front().first, c.text);
    EXPECT_EQ(snackLog.front().second, c.kind);
    EXPECT_EQ(text(0, "reviewer-card-status"), QStringLiteral("Disconnected"));
    EXPECT_EQ(card(0)->toggleButton()->text(), QStringLiteral("Connect"));
  }
}

TEST_F(ReviewerTest, ProfileButtonPushesTheProfilePage) {
  QTest::mouseClick(reviewer->findChild<QToolButton*>(QStringLiteral("reviewer-profile-button")), Qt::LeftButton);
  settle();
  EXPECT_EQ(profileOpened, 1);
  // The root screen plus the pushed page make a depth of two; the counter shows that the page was
  // built once.
  EXPECT_EQ(navigator->depth(), 2);
}

// The screen closed while a switch or a removal waits for the first tunnel to stop: the stop
// completes and no start follows.
TEST_F(ReviewerTest, ScreenClosedWhileTheTunnelStopsStartsNothing) {
  for (const bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "removal" : "switch");
    add(link("a.example.net"));
    add(link("b.example.net"));
    // The host is shared by both passes, so the counts are compared with a value taken at the
    // start of each pass.
    const auto starts = callsOf(op::kStart);
    toggle(0);
    ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStart) == starts + 1; }));
    host.setState(FakePluginHost::State::connected);
    ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::connected && !reviewer->controller().busy(); }));
    // The stop is answered only when the test says so.
    host.setStopDelay(std::nullopt);
    const auto stops = callsOf(op::kStop);
    if (removal) {
      QTest::mouseClick(card(0)->deleteButton(), Qt::LeftButton);
    } else {
      // Without the closing below, this switch would go on to start the second entry once the stop
      // is answered.
      toggle(1);
    }
    ASSERT_TRUE(stepUntil([&] { return callsOf(op::kStop) == stops + 1; }));
    // Becomes null when the screen is destroyed, which makes the destruction observable while
    // reviewer still holds the old address.
    QPointer<ReviewerScreen> closed(reviewer);
    navigator->setRoot(new QWidget);
    ASSERT_TRUE(stepUntil([&] {
      // Deferred deletions are not sure to run while a test spins a nested event loop, so they are
      // delivered explicitly. The stop must be answered after the screen is really gone, or the
      // test would not cover this case.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return closed.isNull();
    }));
    // Answers the pending stop. Whatever waited for it now has to end without the destroyed screen
    // and without a new start.
    host.setState(FakePluginHost::State::disconnected);
    ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::disconnected; }));
    settle();
    EXPECT_EQ(callsOf(op::kStart), starts + 1);
    // A fresh screen for the next case.
    host.setStopDelay(std::chrono::milliseconds(0));
    reviewer = new ReviewerScreen(ui, *navigator, tovrin::ReviewerDeps{scope, settings, addresses, l10n},
                                  [] { return new QWidget; });
    navigator->setRoot(reviewer);
    settle();
  }
}

}  // namespace
}  // namespace tovrin::home_test
