// The profile screen driven as a user would, against the loopback fake backend.
#include "profile_fixture.h"

#include "support/outside_text.h"
#include "support/shell_recording_log_sink.h"

#include "common/async/guarded_zone.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <QAccessible>

#include "feature/profile/info_links_screen.h"
#include "feature/profile/profile_referral.h"
#include "widgets/elided_label.h"
#include "widgets/link_copy_panel.h"

#include <QClipboard>
#include <cerrno>
#include <QGuiApplication>

using namespace tovrin;
using namespace tovrin::profiletest;

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ProfileScreenTest : public ProfileFixture {};

// An empty 204, the answer with which the fake backend confirms a DELETE.
FakeBackend::Answer noContent() { return FakeBackend::Answer::json("", 204); }

}  // namespace

// Start-up has two stages: the stored name appears first, then the answer from the service
// replaces it. The late answer keeps the stages apart, and a snapshot taken on a signal catches
// the first one.
TEST_F(ProfileScreenTest, ShowsTheCachedProfileThenRefreshesSilently) {
  // The session and the name have to be in storage before build(), since the first stage is drawn
  // from them.
  storeSession(QStringLiteral("tok"), QStringLiteral("refresh"));
  tovrin::testsupport::waitTask(storage.writeDisplayName(QStringLiteral("Cached Name")));
  FakeBackend::Answer late = meAnswer();
  late.fault = FakeBackend::Fault::delayAnswer;
  late.slowInterval = std::chrono::milliseconds(1200);
  fake.on("GET", kMe, late);

  // The cached name at once, the details still loading: read the moment the cached profile is
  // in, however slowly the machine gets there.
  struct Shown {
    // The loaded flag starts as true, so the later check for false can pass just when the snapshot
    // really wrote it.
    QString name;
    bool loaded = true;
  };
  std::optional<Shown> first;
  // Connecting from this hook, and not after build() returns, keeps an early change signal from
  // being missed.
  onBuilt = [&] {
    QObject::connect(&screen->controller(), &ProfileController::changed, screen, [&] {
      // Takes the first state that is no longer loading and leaves it alone afterwards, so the
      // refreshed name can't overwrite the cached one.
      if (first || screen->controller().state().loading) return;
      first = Shown{find<QLabel>(QStringLiteral("profile-display-name"))->text(), loaded()};
    });
  };
  build(activeAccess(clock.now()));
  ASSERT_TRUE(settleUntil([&] { return first.has_value(); }));
  EXPECT_EQ(first->name, "Cached Name");
  EXPECT_FALSE(first->loaded);

  // Real time only: the refresh's own time-out runs on the virtual clock.
  ASSERT_TRUE(spinUntil([&] { return loaded(); }));
  settle();
  EXPECT_EQ(find<QLabel>(QStringLiteral("profile-display-name"))->text(), "Dana Scully");
  EXPECT_EQ(find<QLabel>(QStringLiteral("profile-account-identifier"))->text(), "dana@example.org");
  EXPECT_EQ(find(QStringLiteral("profile-details-skeleton")), nullptr);
  auto* devices = find<ProfileCardButton>(QStringLiteral("profile-devices-tile"));
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(devices->badge(), std::optional<QString>(QStringLiteral("2/5")));  // the list's length
  EXPECT_NE(find(QStringLiteral("profile-access-card")), nullptr);
  EXPECT_EQ(find<QPushButton>(QStringLiteral("profile-version"))->text(), "v1.4.2 (57)");
  // One start-up makes exactly one history request, and the refresh that succeeded leaves no
  // message.
  EXPECT_EQ(count("GET", kHistory), 1u);
  EXPECT_TRUE(snackText().isEmpty());
}

// Covers three situations in turn on one screen: a failure before anything was loaded, the pause
// between unforced refreshes, and a failure after a load. Each relies on the state the one before
// it left behind.
TEST_F(ProfileScreenTest, FailedRefreshOffersRetryAndThrottlesUnforcedRefreshes) {
  fake.on("GET", kMe, errorAnswer(500, "INTERNAL"));
  build();
  // Never loaded: the failure stands where the details would be, with its retry; what needs no
  // profile stays.
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("profile-details-error")) != nullptr; }));
  EXPECT_EQ(find<QLabel>(QStringLiteral("profile-details-error-text"))->text(), en.refreshError);
  EXPECT_FALSE(loaded());
  EXPECT_NE(find(QStringLiteral("profile-user-card")), nullptr);
  for (const char* tile : {"profile-promo-tile", "profile-info-tile", "profile-support-tile"}) {
    EXPECT_NE(find(QString::fromLatin1(tile)), nullptr) << tile;
  }
  EXPECT_EQ(find(QStringLiteral("profile-details-skeleton")), nullptr);
  EXPECT_TRUE(snackText().isEmpty());
  const auto failedOnce = count("GET", kMe);
  click(QStringLiteral("profile-details-retry"));
  // The error is on screen from the first failure, so waiting for it would end at once. The higher
  // request count together with an idle controller marks the end of the second attempt.
  ASSERT_TRUE(settleUntil([&] { return count("GET", kMe) > failedOnce && screen->controller().isIdle(); }));
  EXPECT_NE(find(QStringLiteral("profile-details-error")), nullptr);

  // Back to the window within 15 s of the failure: nothing; after 15 s: a new refresh.
  const auto before = count("GET", kMe);
  // The refresh belongs to the return from inactive to active, which is why both calls are made
  // each time.
  screen->controller().onApplicationActive(false);
  screen->controller().onApplicationActive(true);
  settle(2);
  EXPECT_EQ(count("GET", kMe), before);
  // The good answer is put in place after the check for no request, so a load can come just from
  // the refresh that follows the pause.
  fake.on("GET", kMe, meAnswer());
  // One second past the 15 s limit, counted on the test's own clock, so the test doesn't wait in
  // real time.
  clock.advance(std::chrono::seconds(16));
  screen->controller().onApplicationActive(false);
  screen->controller().onApplicationActive(true);
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  EXPECT_GT(count("GET", kMe), before);
  EXPECT_EQ(find(QStringLiteral("profile-details-error")), nullptr);

  // A later failure keeps what was loaded and says so in a message with the same retry.
  fake.on("GET", kMe, errorAnswer(500, "INTERNAL"));
  // The argument forces the refresh. The last one ran a moment ago, and an unforced call would
  // fall within the pause and send nothing.
  spawnGuarded(screen->controller().refreshProfileSilently(true), "profile refresh");
  ASSERT_TRUE(waitSnack(en.refreshError));
  auto* bar = screen->snackBars().current();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->objectName(), "profile-refresh-error");
  EXPECT_EQ(bar->duration(), std::chrono::seconds(10));
  // What was loaded stays in place: the error panel of the first case must not come back over it.
  EXPECT_TRUE(loaded());
  EXPECT_EQ(find(QStringLiteral("profile-details-error")), nullptr);
  EXPECT_NE(find(QStringLiteral("profile-support-tile")), nullptr);
}

// The backend answers with "Fox Mulder" while "fox mulder" is sent, so the label can show the
// capitals just by taking the name from the answer.
TEST_F(ProfileScreenTest, RenameSendsTheTrimmedNameAndShowsTheStoredForm) {
  fake.on("PATCH", kMe, meAnswer("Fox Mulder"));
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));

  // Blanks only: no request.
  click(QStringLiteral("profile-edit-name-button"));
  // type() adds to what the field holds, so the present name is removed first.
  find<QLineEdit>(QStringLiteral("profile-name-field"))->clear();
  type(QStringLiteral("profile-name-field"), QStringLiteral("   "));
  click(QStringLiteral("profile-name-apply"));
  // Gives a request that shouldn't exist the time to show up before the count is read.
  settle();
  EXPECT_EQ(count("PATCH", kMe), 0u);

  click(QStringLiteral("profile-edit-name-button"));
  find<QLineEdit>(QStringLiteral("profile-name-field"))->clear();
  type(QStringLiteral("profile-name-field"), QStringLiteral("  fox mulder "));
  // The second attempt uses the Return key where the first used the button, so both ways of
  // applying are covered.
  QTest::keyClick(find<QLineEdit>(QStringLiteral("profile-name-field")), Qt::Key_Return);
  ASSERT_TRUE(settleUntil([&] { return count("PATCH", kMe) == 1; }));
  // The quotes are part of the search: a blank left on either side of the name would make it fail.
  EXPECT_NE(fake.requests().back().body.find("\"fox mulder\""), std::string::npos);
  ASSERT_TRUE(settleUntil([&] { return find<QLabel>(QStringLiteral("profile-display-name"))->text() == "Fox Mulder"; }));
  // The flag has to drop once the save is done.
  EXPECT_FALSE(screen->controller().state().savingDisplayName);
}

// A refused rename must leave three things behind: a message, the old name on the label and a
// saving flag that is off again.
TEST_F(ProfileScreenTest, RenameFailureKeepsTheOldNameAndSaysWhy) {
  fake.on("PATCH", kMe, errorAnswer(503, "SERVICE_UNAVAILABLE"));
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  click(QStringLiteral("profile-edit-name-button"));
  type(QStringLiteral("profile-name-field"), QStringLiteral("X"));
  click(QStringLiteral("profile-name-apply"));
  ASSERT_TRUE(settleUntil([&] { return screen && !snackText().isEmpty(); }));
  EXPECT_EQ(find<QLabel>(QStringLiteral("profile-display-name"))->text(), "Dana Scully");
  EXPECT_FALSE(screen->controller().state().savingDisplayName);
}

// Signing out is decided on this device: the request fails with a 503, and still the session is
// erased, one event is sent and the first route returns.
TEST_F(ProfileScreenTest, SignOutReturnsToTheFirstRouteAndClearsTheSession) {
  int signedOut = 0;
  auto events = repository.events().listen([&](const AuthSessionEvent&) { ++signedOut; });
  fake.on("POST", kSessionLogout, errorAnswer(503, "DOWN"));  // the service's answer does not matter
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  click(QStringLiteral("profile-account-menu-button"));
  click(QStringLiteral("profile-account-sign-out"));
  ASSERT_TRUE(settleUntil([&] { return nav->depth() == 1; }));
  // The login page may be the route's own widget or lie inside it; findChild doesn't look at the
  // widget it is called on, so both are checked.
  EXPECT_EQ(nav->topRoute()->findChild<QWidget*>(QStringLiteral("login-page")) != nullptr ||
                nav->topRoute()->objectName() == "login-page",
            true);
  // Exactly one event: a listener that acts on a sign-out must not be made to act twice.
  EXPECT_EQ(signedOut, 1);
  EXPECT_FALSE(tovrin::testsupport::waitTask(storage.readAuthSession()).has_value());
}

// A disk that refuses the sign-out keeps the account signed in; the profile says the disk failed,
// and where, rather than the request; the user can try again. Told, the failure is handled: the
// log notes it once as a warning, and nothing reaches the guarded zone as uncaught.
TEST_F(ProfileScreenTest, SignOutTheDiskRefusesSaysSoAndCanBeTriedAgain) {
  // Counts what reaches the guarded zone as uncaught. The handler holds a pointer to this object,
  // so the destructor takes it out before the object is gone and later tests don't call into it.
  struct ZoneCount {
    int reports = 0;
    ZoneCount() {
      GuardedZone::setHandler([this](std::string_view, std::exception_ptr) { ++reports; });
    }
    ~ZoneCount() { GuardedZone::resetHandler(); }
  } zone;
  RecordingLogScope log;
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  // From the first write on, each one fails with "no space left". This is set after loading, so
  // the start of the screen isn't disturbed.
  prefs.disk.failFrom(tovrin::platform::FileOp::Write, 1, ENOSPC);
  click(QStringLiteral("profile-account-menu-button"));
  click(QStringLiteral("profile-account-sign-out"));
  ASSERT_TRUE(waitSnack(QStringLiteral("disk is full"))) << snackText().toStdString();
  // Lets late work finish before counting, since a report or a log line that came afterwards would
  // go unnoticed.
  settle();
  EXPECT_EQ(zone.reports, 0);
  const auto records = log.records();
  const auto signOutNotes = std::count_if(records.begin(), records.end(), [](const LogRecord& r) {
    return r.message.find("Sign-out failed") != std::string::npos;
  });
  EXPECT_EQ(signOutNotes, 1);
  // Goes through all the records: none may speak of an uncaught error, and the one about the
  // sign-out must be a warning.
  for (const LogRecord& r : records) {
    EXPECT_EQ(r.message.find("Uncaught"), std::string::npos) << r.message;
    if (r.message.find("Sign-out failed") != std::string::npos) EXPECT_EQ(r.level, LogLevel::warning);
  }
  // The message names the store's path, so the user learns which place on the disk refused.
  EXPECT_TRUE(snackText().contains(prefs.store->path())) << snackText().toStdString();
  // The session is still stored and the profile is still the second route, which is what makes
  // another try possible.
  EXPECT_TRUE(tovrin::testsupport::waitTask(storage.readAuthSession()).has_value());
  EXPECT_FALSE(screen->controller().state().deletingAccount);
  EXPECT_EQ(nav->depth(), 2);

  // The same clicks now succeed, which shows that the failed attempt left no busy flag or stuck
  // menu behind.
  prefs.disk.clearFaults();
  click(QStringLiteral("profile-account-menu-button"));
  click(QStringLiteral("profile-account-sign-out"));
  ASSERT_TRUE(settleUntil([&] { return nav->depth() == 1; }));
  EXPECT_FALSE(tovrin::testsupport::waitTask(storage.readAuthSession()).has_value());
}

// The same dialog is gone through three times: cancelled, refused by the backend and confirmed.
// The session may disappear in the third round alone.
TEST_F(ProfileScreenTest, DeleteAccountAsksFirstAndSignsOutOnlyAfterTheBackendConfirmed) {
  fake.on("DELETE", kMe, errorAnswer(503, "SERVICE_UNAVAILABLE"));
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));

  // Cancel deletes nothing.
  click(QStringLiteral("profile-account-menu-button"));
  click(QStringLiteral("profile-account-delete"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("profile-delete-account-text"))->text(), en.deleteText);
  click(QStringLiteral("profile-delete-account-cancel"));
  settle();
  EXPECT_EQ(count("DELETE", kMe), 0u);

  // Refused by the backend: an error, still signed in, actions free again.
  click(QStringLiteral("profile-account-menu-button"));
  click(QStringLiteral("profile-account-delete"));
  click(QStringLiteral("profile-delete-account-confirm"));
  ASSERT_TRUE(settleUntil([&] { return !snackText().isEmpty(); }));
  // One confirmed dialog sends one request: a refused deletion isn't repeated by itself.
  EXPECT_EQ(count("DELETE", kMe), 1u);
  EXPECT_TRUE(tovrin::testsupport::waitTask(storage.readAuthSession()).has_value());
  EXPECT_FALSE(screen->controller().state().deletingAccount);
  EXPECT_EQ(nav->depth(), 2);

  fake.on("DELETE", kMe, noContent());
  click(QStringLiteral("profile-account-menu-button"));
  click(QStringLiteral("profile-account-delete"));
  click(QStringLiteral("profile-delete-account-confirm"));
  ASSERT_TRUE(settleUntil([&] { return nav->depth() == 1; }));
  EXPECT_FALSE(tovrin::testsupport::waitTask(storage.readAuthSession()).has_value());
}

// The unlink and the reload of the list after it are two requests. The first succeeds and the
// second fails, and the user must hear about the first.
TEST_F(ProfileScreenTest, UnlinkingADeviceReportsSuccessEvenWhenTheReloadFails) {
  fake.on("DELETE", "/api/v1/me/devices/d2", noContent());
  build(activeAccess(clock.now()));
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  click(QStringLiteral("profile-devices-tile"));
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("profile-devices-sheet")) != nullptr; }));
  EXPECT_EQ(find<QLabel>(QStringLiteral("profile-devices-summary"))->text(), "2/5");
  EXPECT_EQ(find(QStringLiteral("profile-devices-notice")), nullptr);  // this is the primary device
  // With two of five devices used there is room for another, so the add button is offered.
  EXPECT_NE(find(QStringLiteral("profile-devices-add")), nullptr);
  // The current device cannot be deleted: no control on its tile.
  EXPECT_EQ(find(QStringLiteral("profile-device-d1"))->findChild<QWidget*>(QStringLiteral("profile-device-delete")),
            nullptr);

  // Set once the sheet is filled, so the failure strikes the reload after the unlink and not the
  // first read.
  fake.on("GET", kDevices, errorAnswer(500, "INTERNAL"));
  // The delete buttons on the tiles share one object name, so the search has to start from the
  // tile of d2.
  auto* remove = find(QStringLiteral("profile-device-d2"))->findChild<QPushButton*>(QStringLiteral("profile-device-delete"));
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton);
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("profile-delete-device")) != nullptr; }));
  EXPECT_EQ(find<QLabel>(QStringLiteral("profile-delete-device-text"))->text(),
            "Device Laptop will be unlinked from this account.");
  click(QStringLiteral("profile-delete-device-confirm"));
  ASSERT_TRUE(waitSnack(en.deviceDeleted));
  // The marker for the device being deleted must clear even though the reload failed, or the sheet
  // would go on treating the deletion as running.
  ASSERT_TRUE(settleUntil([&] { return !screen->controller().state().deletingDeviceId; }));
  EXPECT_EQ(count("DELETE", "/api/v1/me/devices/d2"), 1u);
  // Waits on to see that the failed reload doesn't put its own message over the success.
  settle(4);
  EXPECT_TRUE(snackText().contains(en.deviceDeleted));
}

// An approved device joins the account only when it next asks the service: the sheet follows the
// list until it is there, and a sheet opened again shows it too.
TEST_F(ProfileScreenTest, ApprovedDeviceShowsInTheSheetOnceItJoins) {
  // Stands in for the whole pairing flow and reports an approval at once. It is set before
  // build(), like the other routes the tests replace.
  routes.addDevice = [](LifetimeScope&) -> QCoro::Task<bool> { co_return true; };
  build(activeAccess(clock.now()));
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  click(QStringLiteral("profile-devices-tile"));
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("profile-device-d2")) != nullptr; }));
  // Requests from the start must be over before the count is taken, or one of them would pass for
  // the first look after the approval.
  ASSERT_TRUE(settleUntil([&] { return screen->controller().isIdle(); }));
  const std::size_t before = count("GET", kDevices);

  click(QStringLiteral("profile-devices-add"));
  // The service still lists two devices at the first look after the approval.
  ASSERT_TRUE(settleUntil([&] { return count("GET", kDevices) > before; }));
  // The profile and the list change together, so device_count 3 and the three listed devices agree
  // on "3/5".
  fake.on("GET", kMe, FakeBackend::Answer::json(R"({"data":{"id":"acc-1","status":"active","display_name":"Dana Scully",)"
                                                R"("auth_provider":"google","device_count":3,"device_limit":5}})"));
  fake.on("GET", kDevices, devicesAnswer({deviceJson("d1", true, true, false, "Work PC"),
                                          deviceJson("d2", false, false, true, "Laptop"),
                                          deviceJson("d3", false, false, true, "New PC")}));
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("profile-device-d3")) != nullptr; }));
  EXPECT_EQ(find<QLabel>(QStringLiteral("profile-devices-summary"))->text(), "3/5");
  // Once it is there, the looking stops.
  settle(30);
  // Two long waits with the same count on both sides: polling that went on would raise it in the
  // second one.
  const std::size_t after = count("GET", kDevices);
  settle(30);
  EXPECT_EQ(count("GET", kDevices), after);

  // Reopened: the same list. (A closed sheet may still be sliding out, so the new one is looked
  // for in the top route.)
  const QPointer<QWidget> first(find(QStringLiteral("profile-devices-sheet")));
  // Looks in the top route alone and returns null if there is none, so a sheet that is still
  // sliding out isn't taken for the new one.
  const auto sheetOnTop = [&]() -> QWidget* {
    QWidget* top = nav->topRoute();
    return top ? top->findChild<QWidget*>(QStringLiteral("profile-devices-sheet")) : nullptr;
  };
  click(QStringLiteral("profile-devices-close"));
  ASSERT_TRUE(settleUntil([&] { return sheetOnTop() == nullptr; }));
  click(QStringLiteral("profile-devices-tile"));
  // The QPointer turns null when the old sheet is destroyed, so a new sheet that happens to get
  // the same address is still told apart from it.
  ASSERT_TRUE(settleUntil([&] { return sheetOnTop() != nullptr && sheetOnTop() != first.data(); }));
  QWidget* again = sheetOnTop();
  EXPECT_TRUE(again->findChild<QWidget*>(QStringLiteral("profile-device-d3")));
  EXPECT_EQ(again->findChild<QLabel*>(QStringLiteral("profile-devices-summary"))->text(), "3/5");
}

// What the backend names (the account, its identifier, the devices) is shown as the characters it
// is, in every label and dialog that shows it.
TEST_F(ProfileScreenTest, BackendTextsAreNeverReadAsMarkup) {
  using tovrin::testsupport::drawsAsMarkup;
  using tovrin::testsupport::kMarkupValue;
  // dump() returns the value with its quotes and escapes, so it is joined into the JSON below
  // without quotes around it.
  const std::string value = nlohmann::json(kMarkupValue.toStdString()).dump();  // quoted for JSON
  fake.on("GET", kMe, FakeBackend::Answer::json(R"({"data":{"id":"acc-1","status":"active","display_name":)" + value +
                                                R"(,"auth_provider":"google","social_username":)" + value +
                                                R"(,"device_count":2,"device_limit":5}})"));
  // The second device is written out by hand because the value has to reach app_version as well as
  // model.
  fake.on("GET", kDevices, devicesAnswer({deviceJson("d1", true, true, false, "Work PC"),
                                          R"({"id":"d2","platform":"windows","form_factor":"desktop","app_version":)" +
                                              value + R"(,"model":)" + value +
                                              R"(,"is_current":false,"is_primary":false,"can_delete":true})"}));
  build(activeAccess(clock.now()));
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  settle();
  click(QStringLiteral("profile-devices-tile"));
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("profile-device-d2")) != nullptr; }));
  // Opening the delete dialog last leaves the sheet in place beneath it, so all five labels exist
  // when the loop looks for them.
  QTest::mouseClick(find(QStringLiteral("profile-device-d2"))->findChild<QPushButton*>(QStringLiteral("profile-device-delete")),
                    Qt::LeftButton);
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("profile-delete-device-text")) != nullptr; }));
  // The scope says where to search: a device tile for names that repeat on each tile, the
  // navigator for the dialog.
  struct Row {
    QWidget* scope;
    const char* name;
  };
  for (const Row& row : {Row{screen, "profile-display-name"}, Row{screen, "profile-account-identifier"},
                         Row{find(QStringLiteral("profile-device-d2")), "profile-device-title"},
                         Row{find(QStringLiteral("profile-device-d2")), "profile-device-meta"},
                         Row{nav.get(), "profile-delete-device-text"}}) {
    const auto* label = row.scope->findChild<QLabel*>(QString::fromLatin1(row.name));
    ASSERT_TRUE(label) << row.name;
    // A one-line title may be cut with an ellipsis: its whole text is what it was given.
    const auto* elided = qobject_cast<const ElidedLabel*>(label);
    const QString text = elided ? elided->fullText() : label->text();
    // A search and not an equality, because the meta line and the dialog put words of their own
    // around the value.
    EXPECT_TRUE(text.contains(kMarkupValue)) << row.name << ": " << text.toStdString();
    EXPECT_FALSE(drawsAsMarkup(label)) << row.name;
  }
}

// A known error code from the service is turned into its own text, the same one the screen uses
// when it refuses pairing on a secondary device.
TEST_F(ProfileScreenTest, UnlinkingRefusedByTheServerShowsItsText) {
  fake.on("DELETE", "/api/v1/me/devices/d2", errorAnswer(409, "PRIMARY_DEVICE_REQUIRED"));
  build(activeAccess(clock.now()));
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  click(QStringLiteral("profile-devices-tile"));
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("profile-device-d2")) != nullptr; }));
  QTest::mouseClick(find(QStringLiteral("profile-device-d2"))->findChild<QPushButton*>(QStringLiteral("profile-device-delete")),
                    Qt::LeftButton);
  click(QStringLiteral("profile-delete-device-confirm"));
  ASSERT_TRUE(waitSnack(en.primaryOnly));
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("profile-device-d2")) != nullptr; }));
  // The delete button has to be back on the tile, so that the user can try again after the
  // refusal.
  EXPECT_NE(find(QStringLiteral("profile-device-d2"))->findChild<QPushButton*>(QStringLiteral("profile-device-delete")),
            nullptr);
}

// Without access the profile offers neither the devices tile nor the QR button, and opening the
// devices by another way must be refused as well.
TEST_F(ProfileScreenTest, DevicesWithoutAccessOnASecondaryDeviceRefusePairing) {
  // Here d1 is the current device but d2 is the primary one; the flags after the id stand for
  // current, primary and deletable.
  fake.on("GET", kDevices, devicesAnswer({deviceJson("d1", true, false, false), deviceJson("d2", false, true, true)}));
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  EXPECT_EQ(find(QStringLiteral("profile-devices-tile")), nullptr);
  EXPECT_EQ(find(QStringLiteral("profile-show-device-qr-button")), nullptr);
  // Called directly, since there is no control to click. The refusal has to come from the method
  // itself.
  spawnGuarded(screen->openDevices(), "test");
  ASSERT_TRUE(waitSnack(en.primaryOnly));
}

// The system's text scale reaches the menu: large text stands its tiles in one column, standard
// text two per row, and a change while the profile shows is followed.
TEST_F(ProfileScreenTest, LargeSystemTextStandsTheMenuInOneColumn) {
  build(activeAccess(clock.now()));
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  settle();
  // Two tiles share a row if their global y is equal. A missing tile also gives false, which is
  // why the check of the x positions follows.
  const auto sameRow = [&] {
    QWidget* info = find(QStringLiteral("profile-info-tile"));
    QWidget* support = find(QStringLiteral("profile-support-tile"));
    return info && support && info->mapToGlobal(QPoint()).y() == support->mapToGlobal(QPoint()).y();
  };
  EXPECT_TRUE(sameRow());
  ui.textScale->setFactor(1.3);
  settle();
  EXPECT_FALSE(sameRow());
  // An equal x shows that the tiles stand one under the other, not merely that the row was broken.
  EXPECT_EQ(find(QStringLiteral("profile-info-tile"))->mapToGlobal(QPoint()).x(),
            find(QStringLiteral("profile-support-tile"))->mapToGlobal(QPoint()).x());
  ui.textScale->setFactor(1.0);
  settle();
  EXPECT_TRUE(sameRow());
}

// Follows one code through both services: the answer REFERRAL_NOT_FOUND sends it on to the promo
// endpoint, whose 14 days end up in the message.
TEST_F(ProfileScreenTest, CodeIsTriedAsReferralThenAsPromo) {
  fake.on("POST", kReferralApply, errorAnswer(404, "REFERRAL_NOT_FOUND"));
  fake.on("POST", kRedeem, FakeBackend::Answer::json(R"({"data":{"applied":true,"extra_days":14}})"));
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  click(QStringLiteral("profile-promo-tile"));
  // A stored name: no name field, and Apply waits for a non-blank code.
  EXPECT_EQ(find(QStringLiteral("profile-promo-name-field")), nullptr);
  // These two blanks stay in the field. Later input is added behind them: two blanks, "spRing",
  // the pasted "Ab" and one blank make "  spRingAb ".
  type(QStringLiteral("profile-promo-code-field"), QStringLiteral("  "));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("profile-promo-apply"))->isEnabled());
  // Typed and pasted letters stay as they are: the keyboard is only asked for capitals.
  auto* code = find<QLineEdit>(QStringLiteral("profile-promo-code-field"));
  EXPECT_TRUE(code->inputMethodHints() & Qt::ImhPreferUppercase);
  type(QStringLiteral("profile-promo-code-field"), QStringLiteral("spRing"));
  QGuiApplication::clipboard()->setText(QStringLiteral("Ab"));
  // Pasting goes through the field's own shortcut, so a conversion applied to pasted text alone
  // would be caught too.
  QTest::keyClick(code, Qt::Key_V, Qt::ControlModifier);
  type(QStringLiteral("profile-promo-code-field"), QStringLiteral(" "));
  EXPECT_EQ(code->text(), QStringLiteral("  spRingAb "));
  click(QStringLiteral("profile-promo-apply"));
  ASSERT_TRUE(waitSnack(QStringLiteral("Promo applied! +14 days of access added.")));
  EXPECT_EQ(count("POST", kReferralApply), 1u);
  ASSERT_EQ(count("POST", kRedeem), 1u);
  for (const auto& r : fake.requests()) {
    if (r.path == kReferralApply) {
      EXPECT_EQ(r.body.find("Dana"), std::string::npos);  // the name never goes there
    }
    if (r.path == kRedeem) {
      // The code is sent without its outer blanks but with its letters as typed; the quotes in the
      // search make sure of both.
      EXPECT_NE(r.body.find("\"spRingAb\""), std::string::npos);
      EXPECT_NE(r.body.find("Dana Scully"), std::string::npos);
    }
  }
  EXPECT_EQ(serverFetches, 1);
}

// The hero card with its action is a button for the keyboard and for accessibility too.
TEST_F(ProfileScreenTest, HeroCardIsAButtonForKeysAndAccessibility) {
  // Counts the calls of the card's route. Each way of pressing must add exactly one.
  int opened = 0;
  routes.subscriptionCardTap = [&](ProfileController&) { ++opened; };
  build(activeAccess(clock.now()));
  // The card can be pressed once the state allows it, so waiting for the load alone could be too
  // early.
  ASSERT_TRUE(settleUntil([&] { return loaded() && screen->heroCard()->tappable(); }));
  auto* card = find(QStringLiteral("profile-hero-tap"));
  ASSERT_NE(card, nullptr);
  card->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(card->hasFocus());
  QTest::keyClick(card, Qt::Key_Space);
  QTest::keyClick(card, Qt::Key_Return);
  EXPECT_EQ(opened, 2);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(card);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role(), QAccessible::Button);
  EXPECT_FALSE(node->text(QAccessible::Name).isEmpty());
  // Presses the card the way a screen reader would, through the accessible interface and without
  // any key or mouse event.
  node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(opened, 3);
  // A click on the card, away from its own buttons.
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 12, 12));
  // Two keys, one accessible press and one click make four; a press handled twice would show up
  // here.
  EXPECT_EQ(opened, 4);
}

TEST_F(ProfileScreenTest, CodeErrorsEndWithOneMessage) {
  // A row without a promo answer is one where the promo endpoint must not be asked, and redeems
  // holds the expected number of calls to it.
  struct Case {
    const char* name;
    FakeBackend::Answer referral;
    std::optional<FakeBackend::Answer> promo;
    const char* message;
    std::size_t redeems;
  };
  // The first two rows differ in their name alone, and the loop reads "refresh failing" out of
  // that name to make the access request fail. Renaming that row changes what it tests.
  const std::vector<Case> cases = {
      {"referral applied", FakeBackend::Answer::json(R"({"data":{"reward_days":7,"referrer_name":"Bob"}})"),
       std::nullopt, "Referral applied! +7 days from Bob.", 0},
      {"referral applied, access refresh failing", FakeBackend::Answer::json(R"({"data":{"reward_days":7,"referrer_name":"Bob"}})"),
       std::nullopt, "Referral applied! +7 days from Bob.", 0},
      {"own referral code", errorAnswer(409, "REFERRAL_OWN_CODE"), std::nullopt,
       "You cannot use your own referral code.", 0},
      {"expired promo", errorAnswer(404, "REFERRAL_NOT_FOUND"), errorAnswer(400, "PROMO_EXPIRED"),
       "Promo code has expired.", 1},
      {"unknown promo failure", errorAnswer(404, "REFERRAL_NOT_FOUND"), errorAnswer(400, "SOMETHING_NEW"),
       "Promo apply failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("POST", kReferralApply, c.referral);
    fake.on("GET", kAccess, std::string(c.name).find("refresh failing") != std::string::npos ? errorAnswer(500, "INTERNAL")
                                                                                            : accessAnswer());
    if (c.promo) fake.on("POST", kRedeem, *c.promo);
    // One fake backend serves all the rows and its count keeps growing, so the difference is
    // compared: in the last row it goes from 1 to 2, which is 1.
    const auto redeemsBefore = count("POST", kRedeem);
    build();
    ASSERT_TRUE(settleUntil([&] { return loaded(); }));
    click(QStringLiteral("profile-promo-tile"));
    type(QStringLiteral("profile-promo-code-field"), QStringLiteral("CODE1"));
    click(QStringLiteral("profile-promo-apply"));
    ASSERT_TRUE(waitSnack(QString::fromUtf8(c.message))) << snackText().toStdString();
    // An applied referral and the user's own code both end the attempt, so nothing is redeemed; an
    // unknown referral code goes on to the promo endpoint.
    EXPECT_EQ(count("POST", kRedeem) - redeemsBefore, c.redeems);
  }
}

// A code the service took whose new access could not be read stays a success; the new access
// shows once the user opens the profile again (home hands over the record it read before its own
// read after the close landed) or comes back to the window.
TEST_F(ProfileScreenTest, AccessUnreadAfterACodeShowsWhenTheProfileOpensAgainOrTheWindowReturns) {
  const MobileAccess old = activeAccess(clock.now());
  // Far beyond the end of the old record, so a match can come just from the new answer.
  const char* const later = "2099-01-01T00:00:00Z";
  struct Case {
    const char* name;
    bool referral;
    bool reopen;
  };
  // Two kinds of code times two ways of coming back, each with the same demand at the end.
  const std::vector<Case> cases = {{"promo, opened again", false, true},
                                   {"promo, back to the window", false, false},
                                   {"referral, opened again", true, true},
                                   {"referral, back to the window", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("POST", kReferralApply,
            c.referral ? FakeBackend::Answer::json(R"({"data":{"reward_days":7,"referrer_name":"Bob"}})")
                       : errorAnswer(404, "REFERRAL_NOT_FOUND"));
    fake.on("POST", kRedeem, FakeBackend::Answer::json(R"({"data":{"applied":true,"extra_days":7}})"));
    // The code is accepted but the read of the new access fails, which sets up the state this test
    // is about.
    fake.on("GET", kAccess, errorAnswer(500, "INTERNAL"));
    build(old);
    ASSERT_TRUE(settleUntil([&] { return loaded() && screen->controller().isIdle(); }));
    click(QStringLiteral("profile-promo-tile"));
    type(QStringLiteral("profile-promo-code-field"), QStringLiteral("WEEK7"));
    click(QStringLiteral("profile-promo-apply"));
    ASSERT_TRUE(waitSnack(c.referral ? QStringLiteral("Referral applied! +7 days from Bob.")
                                     : QStringLiteral("Promo applied! +7 days of access added.")))
        << snackText().toStdString();
    // The old end must still be there: the days from the message aren't added to the record on
    // this side.
    EXPECT_EQ(screen->controller().state().access->endsAt, old.endsAt);

    fake.on("GET", kAccess, accessAnswer("active", "promo", later));
    if (c.reopen) {
      // Hands over the old record on purpose: the profile has to replace it with what the service
      // now says.
      build(old);
    } else {
      // One second more than the throttle, or the return to the window would fall within the pause
      // and send nothing.
      clock.advance(ProfileController::kRefreshThrottle + std::chrono::seconds(1));
      screen->controller().onApplicationActive(false);
      screen->controller().onApplicationActive(true);
    }
    ASSERT_TRUE(settleUntil([&] {
      const std::optional<MobileAccess>& shown = screen->controller().state().access;
      return shown && shown->endsAt == Instant::parseIso8601(QString::fromLatin1(later));
    }));
  }
}

// The two buttons share one "copied" mark that moves to the one pressed last and goes out by
// itself after about two seconds.
TEST_F(ProfileScreenTest, ReferralSheetCopiesTheCodeAndTheLink) {
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  // The referral data has its own request, so its button may come later than the rest of the
  // profile.
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("profile-referral-open")) != nullptr; }));
  click(QStringLiteral("profile-referral-open"));
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("referral-sheet")) != nullptr; }));
  EXPECT_EQ(find<QLabel>(QStringLiteral("referral-code"))->text(), "DANA7");
  EXPECT_NE(find(QStringLiteral("referral-stats")), nullptr);

  click(QStringLiteral("referral-copy-code"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "DANA7");
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("referral-copy-code"))->text().contains(en.copied));
  clock.advance(std::chrono::seconds(1));
  click(QStringLiteral("referral-send"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://invite.example/DANA7");
  // Just one second has passed since the code was copied, so this label was put back by the second
  // press and not by time.
  EXPECT_EQ(find<QPushButton>(QStringLiteral("referral-copy-code"))->text(), en.copy);
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("referral-send"))->text().contains(en.linkCopied));
  // Now 1.9 s after the second press and 2.9 s after the first. The mark must still stand, so the
  // time left from the first press may not clear the second.
  clock.advance(std::chrono::milliseconds(1900));
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("referral-send"))->text().contains(en.linkCopied));
  // At 2.1 s after the press the mark is gone, which puts its length between 1.9 and 2.1 s.
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(find<QPushButton>(QStringLiteral("referral-send"))->text(), en.sendLink);
}

TEST_F(ProfileScreenTest, FailedReferralRequestHidesTheCard) {
  fake.on("GET", kReferral, errorAnswer(500, "INTERNAL"));
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  // The card is also absent before any answer arrives, so its absence means something just after
  // the failure is known.
  ASSERT_TRUE(settleUntil([&] { return screen->referralCard()->hasFailed(); }));
  EXPECT_EQ(find(QStringLiteral("profile-referral-card")), nullptr);
}

TEST_F(ProfileScreenTest, InformationOpensOnlyWebDocuments) {
  // Five entries cover a padded url, a blank title, a script, an empty url and a local file. The
  // script line needs its own raw string delimiter, because its text contains a bracket followed
  // by a quote, which would end the plain form.
  fake.on("GET", kConfig, FakeBackend::Answer::json(
                              R"({"data":{"latest_version":"1.4.0","files":[)"
                              R"({"id":"terms","name":"terms of use","url":" https://docs.example/terms "},)"
                              R"({"id":"","name":"  ","url":"https://docs.example/blank"},)"
                              R"js({"id":"y","name":"script","url":"javascript:alert(1)"},)js"
                              R"({"id":"z","name":"no url","url":""},)"
                              R"({"id":"w","name":"local","url":"file:///etc/passwd"}]}})"));
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  click(QStringLiteral("profile-info-tile"));
  InfoLinksScreen* info = nullptr;
  ASSERT_TRUE(settleUntil([&] {
    info = find<InfoLinksScreen>(QStringLiteral("info-links-screen"));
    return info && info->phase() == InfoLinksScreen::Phase::loaded;
  }));
  ASSERT_EQ(info->links().size(), 3u);  // blank titles and urls left out, order kept
  // The blanks around the address in the list are gone here, and the launcher later receives the
  // same short form.
  EXPECT_EQ(info->links()[0].url, "https://docs.example/terms");
  // Each tap tells what became of it: opened (nothing to say), refused, or no browser.
  const auto panelShown = [&] {
    // The panel may exist while hidden, so its visibility is asked for relative to the screen;
    // that also works if the window itself isn't shown.
    auto* panel = find<LinkCopyPanel>(QStringLiteral("info-link-not-opened"));
    return panel != nullptr && panel->isVisibleTo(info);
  };
  click(QStringLiteral("info-document-0"));
  settle(2);
  EXPECT_FALSE(panelShown());
  // After the filtering, index 1 is the script entry. It is still listed, but a tap is refused,
  // and the panel offers no copy button for it.
  click(QStringLiteral("info-document-1"));
  settle(2);
  ASSERT_TRUE(panelShown());
  EXPECT_EQ(find<QLabel>(QStringLiteral("link-copy-message"))->text(), kInfoLinksTexts.en.linkRefused);
  EXPECT_EQ(find(QStringLiteral("link-copy-button")), nullptr);
  // From here on the launcher reports failure, so a good link leads to the panel with a button for
  // copying it.
  launcher.result = false;
  click(QStringLiteral("info-document-0"));
  settle(2);
  ASSERT_TRUE(panelShown());
  EXPECT_EQ(find<QLabel>(QStringLiteral("link-copy-message"))->text(), LinkCopyPanel::browserFailedText(false));
  click(QStringLiteral("link-copy-button"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://docs.example/terms"));
  // Both requests come from the two taps on document 0; the refused link never reached the
  // launcher.
  ASSERT_EQ(launcher.requests.size(), 2u);
  EXPECT_EQ(launcher.requests[0].toString(), "https://docs.example/terms");
  EXPECT_NE(find(QStringLiteral("info-support-tile")), nullptr);
}

// A failed list and an empty one use the same label with different texts, and the support tile
// works regardless of the list.
TEST_F(ProfileScreenTest, InformationFailureOffersRetryAndKeepsSupport) {
  fake.on("GET", kConfig, errorAnswer(500, "INTERNAL"));
  bool supportOpened = false;
  // The page carries an object name so the test can find it, while the flag shows that this route
  // and no other produced it.
  routes.supportDiagnostics = [&] {
    supportOpened = true;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("support-page"));
    return page;
  };
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  click(QStringLiteral("profile-info-tile"));
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("info-retry")) != nullptr; }));
  EXPECT_EQ(find<QLabel>(QStringLiteral("info-message-text"))->text(), kInfoLinksTexts.en.listFailed);
  fake.on("GET", kConfig, FakeBackend::Answer::json(R"({"data":{"latest_version":"1.4.0","files":[]}})"));
  click(QStringLiteral("info-retry"));
  // The label exists from the failure on, so its text is what has to be waited for.
  ASSERT_TRUE(settleUntil([&] {
    auto* text = find<QLabel>(QStringLiteral("info-message-text"));
    return text && text->text() == kInfoLinksTexts.en.noDocuments;
  }));
  click(QStringLiteral("info-support-tile"));
  ASSERT_TRUE(settleUntil([&] { return supportOpened && find(QStringLiteral("support-page")) != nullptr; }));
}

// Connected time must come from a clock that runs evenly. The wall clock goes back two hours in
// the middle of the period, and the total may not notice.
TEST_F(ProfileScreenTest, ConnectedTimeIgnoresWallClockJumps) {
  prefs.store->setInt(QString::fromLatin1(ProfileController::kTotalConnectedKey), 1000);
  build();
  // The stored 1000 ms has to be read before the connection starts, so that the new time is added
  // to it.
  ASSERT_TRUE(settleUntil([&] { return screen->controller().state().preferencesLoaded; }));
  ProfileController& c = screen->controller();
  c.onVpnStateChanged(model::VpnState::connected);
  clock.advance(std::chrono::seconds(60));
  clock.jumpWallClock(-std::chrono::hours(2));
  clock.advance(std::chrono::seconds(30));
  c.onVpnStateChanged(model::VpnState::disconnected);
  // 1000 ms stored, plus 60 s and 30 s of connection: 1000 + 60000 + 30000 = 91000.
  EXPECT_EQ(prefs.store->getInt(QString::fromLatin1(ProfileController::kTotalConnectedKey)), 91000);

  // Closing the profile while connected counts the open period.
  c.onVpnStateChanged(model::VpnState::connected);
  clock.advance(std::chrono::seconds(10));
  // The pointer is cleared before the navigator takes the screen down with it. After the reset the
  // reference c is dead too, so the total is read from the store: 91000 + 10000.
  screen = nullptr;
  nav.reset();
  EXPECT_EQ(prefs.store->getInt(QString::fromLatin1(ProfileController::kTotalConnectedKey)), 101000);
}

// The connected total is a best-effort memory: a disk that refuses it never fails the VPN state
// change that ends a connected period, nor the close of a profile while connected.
TEST_F(ProfileScreenTest, ConnectedTotalOnARefusingDiskNeverFailsTheStopOrTheClose) {
  build();
  ASSERT_TRUE(settleUntil([&] { return screen->controller().state().preferencesLoaded; }));
  ProfileController& c = screen->controller();
  c.onVpnStateChanged(model::VpnState::connected);
  clock.advance(std::chrono::seconds(30));
  // The failure is placed on the rename and begins once the preferences are loaded.
  prefs.disk.failFrom(platform::FileOp::Rename, 1, ENOSPC);
  EXPECT_NO_THROW(c.onVpnStateChanged(model::VpnState::disconnected));
  // The total in memory counts the 30 s although the disk took nothing.
  EXPECT_EQ(c.state().totalConnectedMs, 30000);

  c.onVpnStateChanged(model::VpnState::connected);
  clock.advance(std::chrono::seconds(10));
  // The screen goes while the disk still refuses, so the save made on closing meets the same
  // failure.
  screen = nullptr;
  nav.reset();
  prefs.disk.clearFaults();
  // Opening the store again shows what is really on the disk. The missing key proves that both
  // saves failed and neither was reported as an error.
  prefs.reopen();
  EXPECT_FALSE(prefs.store->contains(QString::fromLatin1(ProfileController::kTotalConnectedKey)));
}

// The profile starts without access, so the devices tile is absent at first and can appear just
// through the update that is sent while the screen is open.
TEST_F(ProfileScreenTest, AccessUpdatesReachTheOpenProfile) {
  build();
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  EXPECT_EQ(find(QStringLiteral("profile-devices-tile")), nullptr);
  accessUpdates.emitAccess(activeAccess(clock.now()));
  ASSERT_TRUE(settleUntil([&] { return find(QStringLiteral("profile-devices-tile")) != nullptr; }));
  EXPECT_NE(find(QStringLiteral("profile-access-card")), nullptr);
}

// The record is active, so a card, a promo tile and a coloured hero would normally follow; the
// last argument of build() has to suppress them all, requests included.
TEST_F(ProfileScreenTest, HiddenSubscriptionFeaturesSkipHistoryPromoAndReferral) {
  build(activeAccess(clock.now()), false, true);
  ASSERT_TRUE(settleUntil([&] { return loaded(); }));
  // Leaves time for unwanted requests to go out before they are counted as zero.
  settle();
  EXPECT_EQ(count("GET", kHistory), 0u);
  EXPECT_EQ(count("GET", kReferral), 0u);
  EXPECT_EQ(find(QStringLiteral("profile-promo-tile")), nullptr);
  EXPECT_EQ(find(QStringLiteral("profile-access-card")), nullptr);
  EXPECT_EQ(screen->heroCard()->tone(), ProfileHeroTone::neutral);
  // There is no tile to click, so the dialog is asked for directly and has to stay closed by its
  // own check.
  spawnGuarded(screen->showPromoDialog(false), "test");
  settle();
  EXPECT_EQ(find(QStringLiteral("profile-promo-dialog")), nullptr);
}
