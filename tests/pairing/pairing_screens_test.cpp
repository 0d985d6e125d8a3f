// The pairing pages and sheets driven as a user would, over the real repositories and the
// loopback backend (scripted answers, or the development backend's pairing routes), on
// virtual time.
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/theme/dark_theme.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/repository/device_pairing_repository_impl.h"
#include "feature/app/links/app_link_handler.h"
#include "feature/device_pairing/deferred_pairing_confirmation.h"
#include "feature/device_pairing/device_add_flow.h"
#include "feature/device_pairing/device_pairing_qr_screen.h"
#include "feature/device_pairing/device_pairing_scan_screen.h"
#include "feature/device_pairing/qr_code_view.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_context.h"

#include "pairing_dev_routes.h"
#include "session/auth_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <qrencode.h>

#include <gtest/gtest.h>

using namespace tovrin;
using namespace std::chrono_literals;
using tovrin::sessiontest::errorAnswer;
using tovrin::testing::FakeBackend;
using testsupport::waitTask;

namespace {

// A signed-out device creates its pairing at kCreate and a signed-in one at kMeCreate, so the path
// in the request log also tells which state the repository saw.
constexpr char kCreate[] = "/api/v1/auth/device/pairings";
constexpr char kMeCreate[] = "/api/v1/me/devices/pairings";
constexpr char kStatus[] = "/api/v1/auth/device/pairings/status";
constexpr char kApproveByCode[] = "/api/v1/me/devices/pairings/approve-by-code";
constexpr char kApprove[] = "/api/v1/me/devices/pairings/approve";
constexpr char kMatch[] = "/api/v1/auth/device/pairings/match";
constexpr char kPair[] = "/api/v1/auth/device/pair";

// What a spawned coroutine left behind, polled by the tests from outside. The two members are
// separate because a page can close without a result: done is then true while value stays empty.
struct Outcome {
  bool done = false;
  std::optional<bool> value;
};

// Writes through a pointer, so the Outcome has to live until the task ends. The value is stored
// before done is raised, so a test that sees done can read value. If the task throws, neither is
// written and done stays false.
QCoro::Task<void> record(QCoro::Task<std::optional<bool>> task, Outcome* out) {
  out->value = co_await std::move(task);
  out->done = true;
}

// The same for flows that end in a plain bool: once done is true, value is always set.
QCoro::Task<void> recordFlag(QCoro::Task<bool> task, Outcome* out) {
  out->value = co_await std::move(task);
  out->done = true;
}

// A free coroutine keeps its parameters in its own frame across the wait for the answer, which the
// captures of a lambda coroutine would not get. The QPointer turns null if the navigator is
// destroyed meanwhile.
QCoro::Task<bool> askOnSheet(QPointer<Navigator> navigator, DeferredPairingOffer offer) {
  co_return co_await confirmDeferredPairing(navigator, false, std::move(offer));
}

// Runs real pages in a real navigator while time stands still unless a test moves it. Two kinds of
// waiting follow from that: virtual time drives timers and expiry, and real time lets loopback
// answers arrive through the event loop.
class ScreensFixture : public tovrin::sessiontest::AuthFixture {
 public:
  ScreensFixture() {
    // Signing in reads the account, so a standing answer is needed here. An answer set with on
    // serves repeated requests; one given to enqueue is used once and goes first.
    fake.on("GET", kMe, tovrin::sessiontest::meAnswer());
    // The locale is fixed because the tests compare visible texts literally.
    scope = std::make_unique<LocalizationScope>(std::vector{AppLocale::fromTag(QStringLiteral("en-US"))});
    nav = std::make_unique<Navigator>(ui);
    nav->resize(420, 860);
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("root-page"));
    nav->setRoot(root);
    // The navigator must really be shown: isVisible is false for a widget with a hidden ancestor,
    // so shown() would find nothing.
    nav->show();
    // The clipboard is shared by the whole process, and several tests wait for it to become
    // non-empty or expect it to stay empty.
    QApplication::clipboard()->clear();
  }

  ~ScreensFixture() override {
    // Completes the waiters of open routes, then lets requests still on the wire land.
    nav->setRoot(new QWidget);
    // The navigator goes while the repositories, the fake backend and outcome still exist, since
    // members and bases are destroyed only after this body. Coroutines that finish during the
    // following 300 ms of real time can therefore still use them.
    nav.reset();
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  // A create answer whose session expires `lifetime` from now (negative: already expired).
  FakeBackend::Answer created(const std::string& token, std::chrono::seconds lifetime, bool withCode = true,
                              bool withLink = true) {
    // Members that are switched off are left out of the JSON altogether. For example
    // created("pt-1", 10min, true, false) carries the payload "tovrin-pair:pt-1" and the code
    // 111111 but no link_url.
    std::string body = R"({"data":{"token":")" + token + R"(","qr_payload":"tovrin-pair:)" + token + "\"";
    if (withCode) body += R"(,"short_code":")" + codeOf(token) + "\"";
    // The expiry is fixed when this function is called, not when the answer is sent. An answer
    // enqueued before a jump is older by that jump when it arrives.
    body += R"(,"expires_at":")" + (clock.now() + lifetime).toIso8601().toStdString() + "\"";
    if (withLink) body += R"(,"link_url":"https://pair.test/)" + token + "\"";
    return FakeBackend::Answer::json(body + "}}");
  }
  // Neighbouring pairings get different codes, so the code on the page shows that one replaced the
  // other: pt-1 gives 111111, pt-2 gives 222222 and pt-3 gives 111111 again.
  static std::string codeOf(const std::string& token) { return token == "pt-2" ? "222222" : "111111"; }

  static FakeBackend::Answer pending() { return FakeBackend::Answer::json(R"({"data":{"status":"pending"}})"); }
  // The token given here is what the page is expected to store as this device's session token.
  static FakeBackend::Answer approved(const std::string& token) {
    return FakeBackend::Answer::json(R"({"data":{"status":"approved","auth_token":")" + token +
                                     R"(","token_expires_at":"2099-01-01T00:00:00Z"}})");
  }

  // The navigator deletes the page when its route goes, so a test that looks at it afterwards has
  // to hold it in a QPointer.
  DevicePairingQrScreen* openQr() {
    auto* screen = new DevicePairingQrScreen(ui, *nav, *scope, pairing, repository);
    // Cleared before the push; otherwise the done of an earlier opening would end the next wait at
    // once.
    outcome = {};
    spawnGuarded(record(nav->push<bool>(screen), &outcome));
    return screen;
  }

  // Advances virtual time in small steps, spinning the event loop, until `done`.
  template <class Pred>
  bool advanceUntil(Pred done, std::chrono::milliseconds step = 100ms) {
    // The clock moves before the condition is checked, so at least one step passes even if the
    // condition already holds. With 100 ms steps a 3 s timer takes about 30 rounds, or some 150 ms
    // of real sleep. Checks that something has not happened yet must leave room for these extra
    // steps.
    return spinUntil([&] {
      // Real time for the loopback answers too, so virtual time does not race ahead of them.
      QThread::msleep(5);
      clock.advance(step);
      // Objects given to deleteLater are not deleted by processEvents alone when no event loop is
      // running, as in a test body. Without this line a wait for a page to be destroyed would
      // never end.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return done();
    });
  }
  // Moves virtual time by `d` at once and lets what it started run for a moment.
  void jump(std::chrono::microseconds d) {
    // The whole interval passes in one advance, so this suits checks that nothing happens within a
    // span. Chains of timers and requests need the small steps of advanceUntil.
    clock.advance(d);
    settle();
  }
  // Spins the event loop for 150 ms of real time with the virtual clock standing still. Used where
  // there is no condition to wait for, mostly before checking that nothing happened.
  static void settle() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  template <class T = QWidget>
  T* shown(const QString& name) const {
    // Pages under the top one and hidden parts can carry the same object name, so the first
    // visible match is taken. Null means absent or hidden alike.
    for (T* w : nav->findChildren<T*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  // A missing label gives an empty text, so a wait for a given text also covers the time before
  // the label exists.
  QString textOf(const QString& name) const {
    auto* label = shown<QLabel>(name);
    return label ? label->text() : QString();
  }
  // Joins the labels of the current snack bar with blanks. Empty means that no bar is current,
  // which the tests use both as a wait condition and as proof of silence.
  QString snackText() const {
    auto* bar = nav->messenger().current();
    if (!bar) return {};
    QStringList parts;
    for (auto* label : bar->findChildren<QLabel*>()) parts << label->text();
    return parts.join(u' ');
  }
  // A failed ASSERT leaves only this helper, not the calling test, which goes on to its next line.
  void click(const QString& name) {
    QWidget* w = shown(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }

  MotionSettings motion;
  ThemeData theme = DarkTheme::data();
  AppHaptics haptics;
  // Built from motion, theme and haptics, which must stay declared above it because members are
  // constructed in order of declaration.
  UiContext ui{clock, clock, motion, theme, haptics};
  // The fingerprint is fixed at 1280 by 800 and ru-RU, independent of the real window and of the
  // en-US page texts. The deferred sheet is expected to show exactly these values.
  DevicePairingRepositoryImpl pairing{{repository, api, storage, clock,
                                       PairingFingerprintSource{[] { return QSize(1280, 800); },
                                                                [] { return QStringLiteral("ru-RU"); }}}};
  std::unique_ptr<LocalizationScope> scope;
  std::unique_ptr<Navigator> nav;
  Outcome outcome;
};

// --- The QR page of a signed-out device, against scripted answers.

using QrScreenTest = ScreensFixture;

TEST_F(QrScreenTest, ShowsThePairingAndSignsInOnApproval) {
  fake.enqueue("POST", kCreate, created("pt-1", 10min));
  openQr();
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-image")) != nullptr; }));
  EXPECT_EQ(textOf(QStringLiteral("qr-short-code-text")), "Code: 111111");
  EXPECT_NE(shown(QStringLiteral("qr-copy-code")), nullptr);
  EXPECT_NE(shown(QStringLiteral("qr-send-link")), nullptr);
  EXPECT_NE(shown(QStringLiteral("qr-link-hint")), nullptr);

  // The picture reads back as the symbol the encoder makes of the payload at level L.
  auto* view = shown<QrCodeView>(QStringLiteral("qr-image"));
  ASSERT_NE(view, nullptr);
  const QImage image = view->grab().toImage();
  const QByteArray payload("tovrin-pair:pt-1");
  // Version 0 lets libqrencode take the smallest symbol that fits. The payload has 16 bytes and
  // version 1 at level L holds 17, so the reference is 21 modules wide.
  QRcode* reference = QRcode_encodeData(payload.size(), reinterpret_cast<const unsigned char*>(payload.data()), 0,
                                        QR_ECLEVEL_L);
  ASSERT_NE(reference, nullptr);
  // Checked as a fatal assertion first, because the loop below walks the picture by the
  // reference's width.
  ASSERT_EQ(view->matrix().size, reference->width);
  const QRect symbol = view->symbolRect();
  const int module = view->modulePixels();
  // symbolRect and modulePixels are in logical pixels while the grabbed image is in device pixels.
  // With symbol.x() 10, modules of 8 and x 2, the centre is 10 + 16 + 4 = 30, which is pixel 60 at
  // a ratio of 2.
  const qreal ratio = image.devicePixelRatio();
  int mismatches = 0;
  for (int y = 0; y < reference->width; ++y) {
    for (int x = 0; x < reference->width; ++x) {
      const QPoint centre(qRound((symbol.x() + x * module + module / 2.0) * ratio),
                          qRound((symbol.y() + y * module + module / 2.0) * ratio));
      const bool dark = qGray(image.pixel(centre)) < 128;
      // The lowest bit of a libqrencode module byte is its colour, 1 for dark; the other bits
      // describe the module's role and must be masked off. Counting the differences gives one
      // result for the whole symbol instead of a failure per module.
      if (dark != ((reference->data[y * reference->width + x] & 1) != 0)) ++mismatches;
    }
  }
  QRcode_free(reference);
  EXPECT_EQ(mismatches, 0);

  // Polling every 3 s with the pairing token; the approval signs this device in and closes.
  fake.enqueue("GET", kStatus, pending());
  fake.enqueue("GET", kStatus, approved("paired-token"));
  // Stops 300 ms short of the first poll. The margin covers virtual time that advanceUntil may
  // have spent after the page started its timer.
  jump(2700ms);
  EXPECT_TRUE(sent(kStatus).empty());
  ASSERT_TRUE(advanceUntil([&] { return sent(kStatus).size() == 1; }));
  EXPECT_EQ(sent(kStatus).at(0).header("X-Pairing-Token"), "pt-1");
  ASSERT_TRUE(advanceUntil([&] { return outcome.done; }));
  EXPECT_EQ(outcome.value, true);
  EXPECT_EQ(waitTask(storage.readToken()), "paired-token");
  // Three more poll intervals pass without a request, so the count stays at the pending and the
  // approved answer.
  jump(10s);
  EXPECT_EQ(sent(kStatus).size(), 2u);
}

// The approval stores the session and then reads the account, as the other sign-in roads do; a
// failed read leaves the device signed in all the same.
TEST_F(QrScreenTest, ApprovalReadsTheProfileAndAFailedReadStillSignsIn) {
  struct Case {
    const char* name;
    FakeBackend::Answer me;
    QString cachedName;
  };
  const std::vector<Case> cases{
      {"profile read fails", errorAnswer(503, "SERVICE_UNAVAILABLE"), QString()},
      {"profile read", tovrin::sessiontest::meAnswer(R"(,"display_name":"Ann")"), QStringLiteral("Ann")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = "pt-" + std::to_string(++n);
    // The second round has to start signed out and without a cached pairing. With a session the
    // creation would go to kMeCreate, and with a cache entry it might not ask the backend at all.
    if (n > 1) {
      waitTask(repository.logout());
      waitTask(pairing.discardCachedDevicePairing());
    }
    fake.on("GET", kMe, c.me);
    fake.enqueue("POST", kCreate, created(token, 10min));
    // The request log grows over both rounds, so the reads are counted from here.
    const auto mesBefore = sent(kMe).size();
    openQr();
    ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-image")) != nullptr; }));
    fake.enqueue("GET", kStatus, approved("paired-" + token));
    ASSERT_TRUE(advanceUntil([&] { return outcome.done; }));
    EXPECT_EQ(outcome.value, true);
    EXPECT_EQ(waitTask(storage.readToken()), QString::fromStdString("paired-" + token));
    // Exactly one read in both cases: a 503 is not tried again.
    EXPECT_EQ(sent(kMe).size(), mesBefore + 1);
    EXPECT_EQ(waitTask(repository.getCachedProfile()).displayName.value_or(QString()), c.cachedName);
  }
}

TEST_F(QrScreenTest, ReopeningShowsTheCachedPairingAndClosingStopsPolling) {
  fake.enqueue("POST", kCreate, created("pt-1", 10min, true, false));
  openQr();
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-image")) != nullptr; }));
  // A code without a link: the copy button only, and no link hint.
  EXPECT_NE(shown(QStringLiteral("qr-copy-code")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("qr-send-link")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("qr-link-hint")), nullptr);
  click(QStringLiteral("qr-copy-code"));
  // The bare digits are copied, without the "Code: " that the label puts in front.
  EXPECT_EQ(QApplication::clipboard()->text(), "111111");
  EXPECT_EQ(snackText(), "Code copied");

  // A failing poll is ignored; the next tick polls again.
  fake.enqueue("GET", kStatus, errorAnswer(500, "INTERNAL"));
  fake.on("GET", kStatus, pending());
  // The standing pending answer is reached only because the failed first poll did not stop the
  // timer.
  ASSERT_TRUE(advanceUntil([&] { return sent(kStatus).size() == 2; }));
  EXPECT_NE(shown(QStringLiteral("qr-image")), nullptr);

  click(QStringLiteral("pairing-back"));
  ASSERT_TRUE(advanceUntil([&] { return outcome.done; }));
  // Leaving with the back button must not look like a sign-in; whether the result is empty or
  // false is left open.
  EXPECT_NE(outcome.value, true);
  settle();  // a poll sent before the close lands
  const auto polls = sent(kStatus).size();
  // Twenty seconds would hold six polls if the timer had survived the page.
  jump(20s);
  EXPECT_EQ(sent(kStatus).size(), polls);

  // No further create answer is enqueued: the pairing still has more than nine of its ten minutes
  // and has to come from the cache, which the request count below confirms.
  openQr();
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-image")) != nullptr; }));
  EXPECT_EQ(textOf(QStringLiteral("qr-short-code-text")), "Code: 111111");
  EXPECT_EQ(sent(kCreate).size(), 1u);
}

// The page destroyed while it waits: its controller ends at the wait, and what lands afterwards
// reaches no page. An approval already taken is still committed to its end (the device is signed
// in and its profile read), as the approval is used up either way.
TEST_F(QrScreenTest, PageDestroyedWhileARequestIsOnTheWire) {
  struct Case {
    const char* name;
    bool approve;  // false: destroyed while the pairing is created; true: while the commit reads the profile
  };
  for (const Case& c : {Case{"pairing created", false}, Case{"approval committed", true}}) {
    SCOPED_TRACE(c.name);
    waitTask(pairing.discardCachedDevicePairing());
    // Both answers are prepared, but only the one this case is about is held back, which freezes
    // the page at a known point.
    FakeBackend::Answer create = created("pt-1", 10min);
    FakeBackend::Answer me = tovrin::sessiontest::meAnswer(R"(,"display_name":"Ann")");
    (c.approve ? me : create).fault = FakeBackend::Fault::holdUntilReleased;
    fake.on("GET", kMe, me);
    fake.enqueue("POST", kCreate, create);
    const auto creates = sent(kCreate).size();
    const auto mes = sent(kMe).size();
    QPointer<DevicePairingQrScreen> page(openQr());
    if (c.approve) {
      ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-image")) != nullptr; }));
      fake.enqueue("GET", kStatus, approved("paired-token"));
      ASSERT_TRUE(advanceUntil([&] { return sent(kMe).size() == mes + 1; }));
    } else {
      ASSERT_TRUE(advanceUntil([&] { return sent(kCreate).size() == creates + 1; }));
    }
    // Replacing the root drops the open routes. The test then waits until the page is really
    // deleted and releases the answer only after that, so the answer is certain to land without a
    // page.
    nav->setRoot(new QWidget);
    ASSERT_TRUE(advanceUntil([&] { return page.isNull(); }));
    fake.releaseHeld();
    EXPECT_NE(outcome.value, true);
    const auto polls = sent(kStatus).size();
    if (c.approve) {
      EXPECT_EQ(waitTask(storage.readToken()), "paired-token");
      // The commit has no page left but still runs to its end: the held profile answer reaches the
      // cache.
      EXPECT_TRUE(advanceUntil([&] { return waitTask(repository.getCachedProfile()).displayName == QStringLiteral("Ann"); }));
    } else {
      // Here there is no visible effect to wait for, so the late answer simply gets 300 ms of real
      // time to do harm.
      settle();
      settle();
    }
    jump(10s);
    EXPECT_EQ(sent(kStatus).size(), polls) << "nothing polls for a page that is gone";
  }
}

TEST_F(QrScreenTest, FailedCommitOfTheApprovalShowsTheErrorCardAndRetryMakesANewPairing) {
  fake.enqueue("POST", kCreate, created("pt-1", 10min));
  openQr();
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-image")) != nullptr; }));
  // Writes start to fail only once the pairing is on the page, so it is the commit of the approval
  // that meets the failure.
  secure.inner.failOn(tovrin::testsupport::FakeSecureStorage::Op::Write);
  fake.enqueue("GET", kStatus, approved("paired-token"));
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-error-card")) != nullptr; }));
  // The credential store refused the write: the card names the disk, not the request.
  EXPECT_TRUE(textOf(QStringLiteral("qr-error-message")).startsWith(QStringLiteral("Could not save or read the app's data")))
      << textOf(QStringLiteral("qr-error-message")).toStdString();
  EXPECT_FALSE(outcome.done);
  // The card ends the polling: three intervals pass and the one approved poll stays the last.
  jump(10s);
  EXPECT_EQ(sent(kStatus).size(), 1u);

  // The used-up pairing is not shown again: "Try again" makes a new one.
  secure.inner.clearFailures();
  fake.enqueue("POST", kCreate, created("pt-2", 10min));
  click(QStringLiteral("qr-retry"));
  ASSERT_TRUE(advanceUntil([&] { return textOf(QStringLiteral("qr-short-code-text")) == "Code: 222222"; }));
  // The first pairing had most of its ten minutes left, so a second request proves that it was
  // dropped from the cache and not merely expired.
  EXPECT_EQ(sent(kCreate).size(), 2u);
}

TEST_F(QrScreenTest, FailedSilentRefreshShowsTheErrorCard) {
  fake.on("GET", kStatus, pending());
  fake.enqueue("POST", kCreate, created("pt-1", 1min));
  openQr();
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-image")) != nullptr; }));
  fake.enqueue("POST", kCreate, errorAnswer(500, "INTERNAL"));
  // The pairing's one minute was counted from before the page opened, so this jump goes past its
  // expiry and the enqueued 500 answers the refresh.
  jump(1min);
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-error-card")) != nullptr; }));
  const auto polls = sent(kStatus).size();
  jump(10s);
  EXPECT_EQ(sent(kStatus).size(), polls);
}

TEST_F(QrScreenTest, RefreshesAtExpiryAndAfterThirtySecondsWhenAlreadyExpired) {
  fake.on("GET", kStatus, pending());
  fake.enqueue("POST", kCreate, created("pt-1", 10min));
  openQr();
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-image")) != nullptr; }));
  // Answered already expired: the next refresh comes 30 s later.
  fake.enqueue("POST", kCreate, created("pt-2", -5s));
  jump(10min);
  // Opening the page took at least one step, so the clock is already past the first expiry, yet no
  // refresh has been sent. It goes out during the steps that follow.
  EXPECT_EQ(sent(kCreate).size(), 1u);
  ASSERT_TRUE(advanceUntil([&] { return textOf(QStringLiteral("qr-short-code-text")) == "Code: 222222"; }, 200ms));
  EXPECT_EQ(sent(kCreate).size(), 2u);
  // Compares the module matrix too, since the code label could change while the old picture stays.
  EXPECT_EQ(shown<QrCodeView>(QStringLiteral("qr-image"))->matrix().dark,
            encodeQrMatrix(QStringLiteral("tovrin-pair:pt-2")).dark);

  fake.enqueue("POST", kCreate, created("pt-3", 10min));
  // The wait of 30 s began a few steps ago at most, so 29 s leaves one second, or five steps of
  // 200 ms, before the refresh is due.
  jump(29s);
  EXPECT_EQ(sent(kCreate).size(), 2u);
  ASSERT_TRUE(advanceUntil([&] { return sent(kCreate).size() == 3; }, 200ms));
  ASSERT_TRUE(advanceUntil([&] { return textOf(QStringLiteral("qr-short-code-text")) == "Code: 111111"; }));
}

TEST_F(QrScreenTest, RateLimitShowsTheErrorCardAndBacksOff) {
  fake.enqueue("POST", kCreate, errorAnswer(429, "RATE_LIMITED"));
  openQr();
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-error-card")) != nullptr; }));
  EXPECT_EQ(textOf(QStringLiteral("qr-error-title")), "Could not create QR code");
  // The expected text comes from the same localizer the app has, so this pins which error is shown
  // and not its wording.
  EXPECT_EQ(textOf(QStringLiteral("qr-error-message")),
            localizeMobileApiError(false, MobileApiException(QStringLiteral("RATE_LIMITED"), {}, 429)));

  // Within 30 s "Try again" only says to wait.
  jump(10s);
  click(QStringLiteral("qr-retry"));
  settle();
  EXPECT_EQ(snackText(), "Too many attempts. Wait a little and try again.");
  // The tap was answered locally: no second request went out.
  EXPECT_EQ(sent(kCreate).size(), 1u);
  EXPECT_NE(shown(QStringLiteral("qr-error-card")), nullptr);
}

TEST_F(QrScreenTest, SendingTheLinkFirstExtendsAShortLivedPairing) {
  fake.on("GET", kStatus, pending());
  fake.enqueue("POST", kCreate, created("pt-1", 20min));
  openQr();
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-send-link")) != nullptr; }));
  click(QStringLiteral("qr-send-link"));
  // Copying may have to wait for a new pairing, so the test waits for the clipboard text instead
  // of reading it right after the click.
  ASSERT_TRUE(advanceUntil([&] { return !QApplication::clipboard()->text().isEmpty(); }));
  EXPECT_EQ(QApplication::clipboard()->text(), "Confirm the sign-in on my device in Tovrin: https://pair.test/pt-1");
  EXPECT_EQ(snackText(), "Link copied");
  // With about 20 minutes left the shown pairing is good enough, and its link goes out without a
  // new request.
  EXPECT_EQ(sent(kCreate).size(), 1u);

  // 5 minutes left: a pairing with at least 8 more minutes is made first, and its link sent.
  jump(15min);
  // Without this the wait below would be satisfied by the first link.
  QApplication::clipboard()->clear();
  fake.enqueue("POST", kCreate, created("pt-2", 10min));
  click(QStringLiteral("qr-send-link"));
  ASSERT_TRUE(advanceUntil([&] { return !QApplication::clipboard()->text().isEmpty(); }));
  EXPECT_EQ(QApplication::clipboard()->text(), "Confirm the sign-in on my device in Tovrin: https://pair.test/pt-2");
  EXPECT_EQ(sent(kCreate).size(), 2u);
  EXPECT_EQ(textOf(QStringLiteral("qr-short-code-text")), "Code: 222222");
}

TEST_F(QrScreenTest, PairingWithoutCodeOrLinkShowsOnlyTheQrAndSteps) {
  fake.enqueue("POST", kCreate, created("pt-1", 10min, false, false));
  auto* screen = openQr();
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("qr-image")) != nullptr; }));
  EXPECT_NE(shown(QStringLiteral("qr-how-it-works")), nullptr);
  EXPECT_EQ(textOf(QStringLiteral("qr-step-2")),
            "In the profile tap \"Scan QR\" and point the camera at this code. Or enter the 6-digit code manually.");
  for (const char* absent : {"qr-short-code", "qr-send-link", "qr-copy-code", "qr-link-hint"}) {
    EXPECT_EQ(shown(QString::fromLatin1(absent)), nullptr) << absent;
  }
  // findChildren counts hidden buttons as well, so the copy and send buttons are not merely
  // invisible but were not built.
  EXPECT_EQ(screen->findChildren<QPushButton*>().size(), 1);  // the back button
}

TEST(QrScreenLayout, ImageSideFollowsTheAvailableSpace) {
  // The side stops at 220 however wide the page is: 420 and 1200 give the same. Height counts too,
  // as 420 by 600 falls to 184, the value of a 300 wide page at height 800. At height 900, widths
  // of 250 and 200 give 174 and 164.
  const struct {
    QSize available;
    int side;
  } cases[] = {{{420, 800}, 220}, {{300, 800}, 184}, {{250, 900}, 174}, {{1200, 900}, 220},
               {{420, 600}, 184}, {{200, 900}, 164}};
  for (const auto& c : cases) {
    EXPECT_EQ(DevicePairingQrScreen::qrSide(c.available), c.side) << c.available.width() << "x" << c.available.height();
  }
}

// --- Approval on a signed-in device, against the development backend's pairing routes.

class ApproveTest : public tovrin::pairingtest::WithDevRoutes<ScreensFixture> {
 public:
  // Opens the code page and returns its field, or null if the field is not visible after the short
  // real-time wait. The fixture has already signed this device in as a guest, so approvals carry a
  // session.
  PairingCodeField* openCodePage() {
    auto* page = new DevicePairingScanScreen(ui, *nav, *scope, pairing);
    outcome = {};
    spawnGuarded(record(nav->push<bool>(page), &outcome));
    settle();
    return shown<PairingCodeField>(QStringLiteral("device-pairing-code-field"));
  }

  // The add-device flow in the scope of the screen that opens it.
  QCoro::Task<bool> addDevice() { return runAddDeviceFlow(opener, ui, *nav, *scope, pairing); }

  // Last: the flow ends before the navigator goes.
  tovrin::LifetimeScope opener;
};

TEST_F(ApproveTest, CodePageSubmitsOnTheSixthDigitAndKeepsARejectedCode) {
  // This local hides the fixture's shown() for the rest of the test, which is why the field comes
  // from openCodePage.
  const auto shown = otherDevicePairing();
  ASSERT_TRUE(shown.shortCode);
  const QString code = *shown.shortCode;
  // The generated code could itself be 000000, so the wrong one is chosen to differ in that case.
  const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
  PairingCodeField* field = openCodePage();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->hasFocus());

  // Five digits and Enter: nothing is sent, nothing said.
  QTest::keyClicks(field, wrong.left(5));
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_TRUE(sent(kApproveByCode).empty());
  EXPECT_TRUE(snackText().isEmpty());

  // The sixth digit submits; the rejection is said and the digits stay for another try.
  QTest::keyClicks(field, wrong.right(1));
  ASSERT_TRUE(advanceUntil([&] { return !snackText().isEmpty(); }));
  EXPECT_EQ(sent(kApproveByCode).size(), 1u);
  EXPECT_EQ(snackText(), localizeMobileApiError(false, MobileApiException(QStringLiteral("DEVICE_PAIRING_NOT_FOUND"),
                                                                          {}, 404)));
  EXPECT_EQ(field->text(), wrong);
  EXPECT_TRUE(field->isEnabled());
  EXPECT_FALSE(outcome.done);

  // A paste with blanks keeps the digits only and submits at once.
  field->selectAll();
  // The code 482913 is pasted as "48 29 x13": two blanks' worth of noise and a letter, more than
  // six characters before filtering. The rejected digits were selected first so that the paste
  // replaces them.
  QApplication::clipboard()->setText(code.left(2) + " " + code.mid(2, 2) + " x" + code.right(2));
  field->paste();
  EXPECT_EQ(field->text(), code);
  ASSERT_TRUE(advanceUntil([&] { return outcome.done; }));
  EXPECT_EQ(outcome.value, true);
  EXPECT_EQ(snackText(), "Device added successfully");
  EXPECT_EQ(json::parse(sent(kApproveByCode).back().body).value("short_code", ""), code.toStdString());
  // The pairing routes themselves confirm it: the other device's token now yields credentials.
  EXPECT_TRUE(waitTask(pairing.checkDevicePairingSessionApproved(shown.token)));
}

TEST_F(ApproveTest, CodePageSaysWhyTheBackendRefused) {
  const struct {
    FakeBackend::Answer answer;
    const char* code;
    int status;
  } cases[] = {{errorAnswer(410, "DEVICE_PAIRING_EXPIRED"), "DEVICE_PAIRING_EXPIRED", 410},
               {errorAnswer(429, "TOO_MANY_ATTEMPTS"), "TOO_MANY_ATTEMPTS", 429},
               {errorAnswer(503, "UNAVAILABLE"), "UNAVAILABLE", 503}};
  PairingCodeField* field = openCodePage();
  ASSERT_NE(field, nullptr);
  for (const auto& c : cases) {
    // The scripted answer goes before the mounted pairing routes, which would otherwise refuse
    // this made-up code in their own way.
    fake.enqueue("POST", kApproveByCode, c.answer);
    // The previous refusal must be gone, or the wait below would end on the old message.
    nav->messenger().removeCurrentSnackBar();
    field->setText(QStringLiteral("123456"));
    ASSERT_TRUE(advanceUntil([&] { return !snackText().isEmpty(); })) << c.code;
    EXPECT_EQ(snackText(), localizeMobileApiError(false, MobileApiException(QString::fromLatin1(c.code), {}, c.status)))
        << c.code;
    EXPECT_TRUE(field->isEnabled());
    // Emptied so that the same six digits are a change of text in the next round and submit again.
    field->clear();
  }
  EXPECT_FALSE(outcome.done);
}

// The code page closed while its approval is on the wire: the refusal that lands afterwards is
// said nowhere.
TEST_F(ApproveTest, CodePageClosedWhileTheApprovalIsOnTheWireSaysNothing) {
  FakeBackend::Answer refusal = errorAnswer(410, "DEVICE_PAIRING_EXPIRED");
  refusal.fault = FakeBackend::Fault::holdUntilReleased;
  fake.enqueue("POST", kApproveByCode, refusal);
  PairingCodeField* field = openCodePage();
  ASSERT_NE(field, nullptr);
  QPointer<DevicePairingScanScreen> page(nav->findChild<DevicePairingScanScreen*>());
  field->setText(QStringLiteral("123456"));
  ASSERT_TRUE(advanceUntil([&] { return sent(kApproveByCode).size() == 1u; }));
  nav->setRoot(new QWidget);
  ASSERT_TRUE(advanceUntil([&] { return page.isNull(); }));
  fake.releaseHeld();
  settle();
  settle();
  // The messenger belongs to the navigator, which outlives the page, so a late message would have
  // had a place to appear.
  EXPECT_TRUE(snackText().isEmpty());
  EXPECT_NE(outcome.value, true);
}

// An approval link feeds the pairing repository only; the link's other routes are not taken.
class ApprovalLinkServices final : public AppLinkServices {
 public:
  explicit ApprovalLinkServices(DevicePairingRepository& pairing) : pairing_(pairing) {}
  void emitTelegramAuthLink(const QUrl&) override {}
  bool emitCheckoutToken(const QString&) override { return false; }
  std::optional<QString> pendingCheckoutToken() const override { return std::nullopt; }
  QCoro::Task<void> pairThisDevice(QString) override { co_return; }
  // Hands over the repository's own task, so a failure reaches the link handler as the repository
  // threw it.
  QCoro::Task<void> approvePairing(QString token) override { return pairing_.approveDevicePairing(std::move(token)); }
  QCoro::Task<std::optional<ReferralActivationResult>> applyPendingReferral() override { co_return std::nullopt; }

 private:
  DevicePairingRepository& pairing_;
};

// The question closes with the yes, before the approval goes: a failed approval says why, and
// the same link opened again asks again and lets the other device in.
TEST_F(ApproveTest, ApprovalLinkThatFailedAsksAgainWhenOpenedAgain) {
  const auto other = otherDevicePairing();
  const QUrl link(QStringLiteral("tovrinvpn://device-pair?token=%1&action=approve").arg(other.token));
  ApprovalLinkServices services(pairing);
  AppLinkHandler handler({.navigator = [this] { return nav.get(); },
                          .services = services,
                          .tokens = storage,
                          .preferences = *prefs.store,
                          .isRussian = [] { return false; }});
  // Opens the link and says yes, as both the failing rounds and the last one need. False means
  // that the question never appeared; the ASSERT around the call then ends the test.
  const auto askedAndConfirmed = [&] {
    handler.lifetimeScope().spawn(handler.handleUri(link), "approval link");
    if (!advanceUntil([&] { return shown(QStringLiteral("link-confirm-accept")) != nullptr; })) return false;
    click(QStringLiteral("link-confirm-accept"));
    return true;
  };

  FakeBackend::Answer dropped = FakeBackend::Answer::json("{}");
  // The request reaches the backend but no answer comes back, so the expected error below is
  // HTTP_0 without a status.
  dropped.fault = FakeBackend::Fault::closeAfterRequest;
  const struct {
    const char* what;
    FakeBackend::Answer answer;
    QString said;
  } cases[] = {
      {"unavailable", errorAnswer(503, "UNAVAILABLE"),
       localizeMobileApiError(false, MobileApiException(QStringLiteral("UNAVAILABLE"), {}, 503))},
      {"expired", errorAnswer(410, "DEVICE_PAIRING_EXPIRED"),
       localizeMobileApiError(false, MobileApiException(QStringLiteral("DEVICE_PAIRING_EXPIRED"), {}, 410))},
      {"connection dropped", dropped,
       localizeMobileApiError(false, MobileApiException(QStringLiteral("HTTP_0"), {}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.enqueue("POST", kApprove, c.answer);
    nav->messenger().removeCurrentSnackBar();
    // The log keeps the requests of earlier rounds, so each round is checked for exactly one more.
    const std::size_t before = sent(kApprove).size();
    ASSERT_TRUE(askedAndConfirmed());
    ASSERT_TRUE(advanceUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), c.said);
    EXPECT_EQ(nav->messenger().current()->kind(), AppSnackKind::error);
    EXPECT_EQ(sent(kApprove).size(), before + 1);
    EXPECT_TRUE(advanceUntil([&] { return shown(QStringLiteral("link-confirm-accept")) == nullptr; }))
        << "the question stays after its answer";
    // The scripted refusals never reached the pairing routes, so the other device's pairing is
    // still open there and can be approved in the last round.
    EXPECT_FALSE(waitTask(pairing.checkDevicePairingSessionApproved(other.token)));
  }

  nav->messenger().removeCurrentSnackBar();
  // Nothing is enqueued this time, so the pairing routes answer and the same token is approved.
  ASSERT_TRUE(askedAndConfirmed());
  ASSERT_TRUE(advanceUntil([&] { return !snackText().isEmpty(); }));
  EXPECT_EQ(snackText(), "Device added successfully");
  EXPECT_EQ(json::parse(sent(kApprove).back().body).value("pairing_token", ""), other.token.toStdString());
  EXPECT_TRUE(waitTask(pairing.checkDevicePairingSessionApproved(other.token)));
}

TEST_F(ApproveTest, AddDeviceByCodeSignsTheOtherDeviceIn) {
  const auto other = otherDevicePairing();
  // A separate Outcome, because the code page is opened inside the flow and the flow's own result
  // is what counts here.
  Outcome flow;
  spawnGuarded(recordFlag(addDevice(), &flow));
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("device-add-scan")) != nullptr; }));
  EXPECT_EQ(textOf(QStringLiteral("device-add-title")), "Add Device");
  click(QStringLiteral("device-add-scan"));
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("device-pairing-code-field")) != nullptr; }));
  // The sixth digit submits, so typing the code is enough to finish both the page and the flow.
  QTest::keyClicks(shown(QStringLiteral("device-pairing-code-field")), *other.shortCode);
  ASSERT_TRUE(advanceUntil([&] { return flow.done; }));
  EXPECT_EQ(flow.value, true);
  const auto credentials = waitTask(pairing.checkDevicePairingSessionApproved(other.token));
  ASSERT_TRUE(credentials);
  // The other device receives a session of its own; the approving device's token is not handed on.
  EXPECT_NE(waitTask(storage.readToken()), credentials->token);
}

TEST_F(ApproveTest, InviteCopiesTheAccountLinkAndReusesALongEnoughPairing) {
  for (int round = 0; round < 2; ++round) {
    QApplication::clipboard()->clear();
    Outcome flow;
    spawnGuarded(recordFlag(addDevice(), &flow));
    ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("device-add-invite")) != nullptr; }));
    click(QStringLiteral("device-add-invite"));
    ASSERT_TRUE(advanceUntil([&] { return flow.done; }));
    EXPECT_EQ(flow.value, false);  // invited: no device to reload yet
    // The second invitation, 2 minutes later, still has more than 180 s of the first.
    EXPECT_EQ(sent(kMeCreate).size(), 1u);
    // Asks with the same 180 s minimum to learn the link of the cached pairing. Had this call made
    // a new one in the first round, the count of requests in the second round would show it.
    const auto link = waitTask(pairing.createDevicePairing(std::chrono::seconds(180))).linkUrl;
    ASSERT_TRUE(link);
    EXPECT_EQ(QApplication::clipboard()->text(),
              "Open this link to sign in to my Tovrin account on this device: " + *link);
    EXPECT_EQ(snackText(), "Link copied");
    jump(2min);
  }
}

TEST_F(ApproveTest, InviteWithoutALinkClosesTheSheetWithAnError) {
  fake.enqueue("POST", kMeCreate, created("pt-1", 10min, true, false));
  Outcome flow;
  spawnGuarded(recordFlag(addDevice(), &flow));
  ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("device-add-invite")) != nullptr; }));
  click(QStringLiteral("device-add-invite"));
  ASSERT_TRUE(advanceUntil([&] { return flow.done; }));
  // An ordinary invitation also ends in false, so it is the message and the empty clipboard below
  // that tell the failure apart.
  EXPECT_EQ(flow.value, false);
  EXPECT_TRUE(advanceUntil([&] { return shown(QStringLiteral("device-add-sheet")) == nullptr; }));
  EXPECT_EQ(snackText(), "Could not complete the request. Please try again later.");
  EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
}

// --- The start-up question before a deferred match joins an account.

class DeferredSheetTest : public ScreensFixture {
 public:
  // Both answers stand ready from the start, so whether kPair is called depends on the user's
  // answer alone.
  DeferredSheetTest() {
    fake.on("POST", kMatch, FakeBackend::Answer::json(R"({"data":{"status":"matched","pairing_token":"pt-m"}})"));
    fake.on("POST", kPair, tovrin::sessiontest::sessionAnswer("matched-token"));
  }

  // Takes a deferred match up to the question, checks that nothing has been joined yet, and
  // presses the named button. The lambda is not a coroutine itself: it passes its captured pointer
  // on to askOnSheet.
  void run(const char* button) {
    QPointer<Navigator> navigator(nav.get());
    spawnGuarded(recordFlag(pairing.tryPairDeferredDevice([navigator](DeferredPairingOffer offer) {
                              return askOnSheet(navigator, std::move(offer));
                            }),
                            &outcome));
    ASSERT_TRUE(advanceUntil([&] { return shown(QStringLiteral("deferred-pairing-sheet")) != nullptr; }));
    // The sheet has to name the values of the fixture's fingerprint, as they are all that the
    // match rests on.
    EXPECT_EQ(textOf(QStringLiteral("deferred-pairing-matched-by")),
              "Matched by window size 1280 × 800 and language ru-RU only.");
    EXPECT_TRUE(sent(kPair).empty());
    click(QString::fromLatin1(button));
    ASSERT_TRUE(advanceUntil([&] { return outcome.done; }));
  }
};

TEST_F(DeferredSheetTest, DecliningJoinsNothing) {
  run("deferred-pairing-decline");
  EXPECT_EQ(outcome.value, false);
  EXPECT_TRUE(sent(kPair).empty());
  // The match alone leaves no trace: without a yes this device has no session.
  EXPECT_FALSE(waitTask(storage.readToken()));
}

TEST_F(DeferredSheetTest, AcceptingJoinsTheMatchedAccount) {
  run("deferred-pairing-accept");
  EXPECT_EQ(outcome.value, true);
  // One yes sends one pairing request, and the token it returns becomes this device's session.
  EXPECT_EQ(sent(kPair).size(), 1u);
  EXPECT_EQ(waitTask(storage.readToken()), "matched-token");
}

}  // namespace
