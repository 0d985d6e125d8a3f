/*
 * Checks the parts the home screen is built from, each as far alone as it can be: the status
 * button on a manual clock, the functions behind header texts and access days, and the controller
 * and sheet on the full fixture. The button tests play the owner by handing in mode and busy flag,
 * then tap, move the clock, and read presses, look, timers or painted regions. The order of those
 * steps is the scenario, as no real time is waited for. The table tests run rows of input and
 * expected output through one function and name the row that fails.
 */
#include "home_fixture.h"

#include "corvel/models/platform_exception.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/mobile_access.h"
#include "feature/vpn_home/home_access_view.h"

#include <QPainter>

#include <algorithm>

namespace tovrin::home_test {
namespace {

using tovrin::ButtonLook;
using tovrin::ServerSelectionMode;
using tovrin::VpnHomeButtonMode;
using tovrin::VpnHomeView;
using tovrin::VpnStatusButton;

// Keeps the regions a widget is asked to paint.
class PaintRecorder : public QObject {
 public:
  std::vector<QRegion> regions;
  // Returns false so that the widget still gets the event and paints; the recorder only notes the
  // region beforehand.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(e)->region());
    return false;
  }
};

class StatusButtonTest : public ::testing::Test {
 protected:
  tovrin::testing::ManualClock clock;
  tovrin::MotionSettings motion;
  tovrin::ThemeData theme = tovrin::DarkTheme::data();
  tovrin::AppHaptics haptics;
  // The order of these members matters: ui is built from the ones above it and the button from ui,
  // and they are destroyed in reverse.
  tovrin::UiContext ui{clock, clock, motion, theme, haptics};
  VpnStatusButton button{ui};
  // Counts how often the button ran its action, which is not the number of taps: some are dropped
  // and some are deferred.
  int presses = 0;

  void SetUp() override { button.show(); }
  void set(VpnHomeButtonMode mode, bool busy = false, bool enabled = true) {
    // An empty function is what makes the button disabled; there is no separate flag for it.
    std::function<void()> action;
    if (enabled) action = [this] { ++presses; };
    button.setInputs(mode, action, busy, QStringLiteral("label"));
  }
};

TEST_F(StatusButtonTest, ConnectTapShowsTransitioningBeforeTheOwnerMoves) {
  set(VpnHomeButtonMode::disconnected);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(button.isVisuallyTransitioning());
  clock.advance(400ms);
  // Compared for equality, so 400 ms must be enough for the look to have arrived at its end value,
  // though the owner still says disconnected.
  EXPECT_EQ(button.currentLook(), ButtonLook::forState(false, true));
  // The owner reports busy: the look stays transitioning through isBusy.
  set(VpnHomeButtonMode::disconnected, true);
  EXPECT_TRUE(button.isVisuallyTransitioning());
  set(VpnHomeButtonMode::disconnected, false);
  // Busy going off with the mode still disconnected ends the transition the tap began; otherwise a
  // connect that fails early would leave the button turning.
  EXPECT_FALSE(button.isVisuallyTransitioning());
}

// One action per transition: a tap that comes before the owner has shown the last one's effect
// would cancel the connect it asked for.
TEST_F(StatusButtonTest, SecondTapBeforeTheOwnerMovesIsIgnored) {
  set(VpnHomeButtonMode::disconnected);
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::keyClick(&button, Qt::Key_Space);
  // The click made it 1 and the space key was dropped. Once the owner shows transitioning, Return
  // gets through as 2 and the click right after it is dropped in turn; back at disconnected, the
  // last click makes 3.
  EXPECT_EQ(presses, 1);
  set(VpnHomeButtonMode::transitioning, true);
  QTest::keyClick(&button, Qt::Key_Return);  // the cancel of a connect the user now sees
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(presses, 2);
  set(VpnHomeButtonMode::disconnected);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(presses, 3);
}

TEST_F(StatusButtonTest, DisconnectTapIsDeferredAndDroppedWhenTheModeLeaves) {
  set(VpnHomeButtonMode::connected);
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseClick(&button, Qt::LeftButton);
  // The delay is 120 ms: nothing has run at 119, and one more millisecond fires it.
  clock.advance(119ms);
  EXPECT_EQ(presses, 0);
  clock.advance(1ms);
  EXPECT_EQ(presses, 1);  // two taps within the delay act once

  // The owner showed that stop and is connected again: a new tap, dropped when the mode leaves.
  set(VpnHomeButtonMode::transitioning);
  set(VpnHomeButtonMode::connected);
  QTest::mouseClick(&button, Qt::LeftButton);
  set(VpnHomeButtonMode::transitioning);
  // Well past the 120 ms, so the tap would have acted by now had the mode change not dropped it.
  clock.advance(200ms);
  EXPECT_EQ(presses, 1);
}

// The halo and the connect wave reach past the face: drawn whole, never cut at the widget's edge,
// and a press on them is not a press on the button.
TEST_F(StatusButtonTest, HaloIsDrawnWholeAndOnlyTheFaceTakesPresses) {
  set(VpnHomeButtonMode::transitioning);
  set(VpnHomeButtonMode::connected);
  clock.advance(300ms);  // the wave is out at its widest
  for (VpnHomeButtonMode mode : {VpnHomeButtonMode::connected, VpnHomeButtonMode::transitioning}) {
    // Connected was set before the wave was timed and is not set again, so the first picture
    // catches the wave on its way.
    if (mode != VpnHomeButtonMode::connected) set(mode);
    QImage picture(button.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // Only DrawChildren is passed, so the window background is not filled in and a pixel the
    // button leaves alone keeps alpha 0.
    button.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    int edgeInk = 0;
    // One index walks all four edges, which works only while the widget is square.
    for (int i = 0; i < picture.width(); ++i) {
      for (const QPoint p : {QPoint(i, 0), QPoint(i, picture.height() - 1), QPoint(0, i), QPoint(picture.width() - 1, i)}) {
        if (qAlpha(picture.pixel(p)) != 0) ++edgeInk;
      }
    }
    EXPECT_EQ(edgeInk, 0) << "mode " << static_cast<int>(mode);
  }

  set(VpnHomeButtonMode::disconnected);
  clock.advance(1s);
  QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
  EXPECT_EQ(presses, 0);
  // Without a position QTest clicks the centre of the widget, which is on the face; the click
  // before it, at (4, 4), was in the corner outside it.
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
}

TEST_F(StatusButtonTest, DisabledButtonIgnoresTaps) {
  set(VpnHomeButtonMode::disconnected, false, false);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(presses, 0);
  // With no action to run, a tap must not start the look of a transition either, as no owner would
  // ever end it.
  EXPECT_FALSE(button.isVisuallyTransitioning());
}

TEST_F(StatusButtonTest, ConnectedPlaysWaveAndHapticsWhateverStartedIt) {
  std::vector<tovrin::ButtonHaptic> felt;
  QObject::connect(&button, &VpnStatusButton::hapticRequested, [&](tovrin::ButtonHaptic h) { felt.push_back(h); });
  set(VpnHomeButtonMode::transitioning);
  set(VpnHomeButtonMode::connected);
  clock.advance(100ms);
  EXPECT_TRUE(button.accentRunning());
  // The order counts as well: the medium impact comes first, then the selection click, both within
  // 100 ms of connecting.
  EXPECT_EQ(felt, (std::vector{tovrin::ButtonHaptic::mediumImpact, tovrin::ButtonHaptic::selectionClick}));
  // A failed connection returning to disconnected plays nothing.
  felt.clear();
  // Lets the wave of the successful connect run out, so that the last check speaks for the failed
  // one alone.
  clock.advance(1s);
  set(VpnHomeButtonMode::transitioning);
  set(VpnHomeButtonMode::disconnected);
  EXPECT_TRUE(felt.empty());
  EXPECT_FALSE(button.accentRunning());
}

TEST_F(StatusButtonTest, ReducedMotionStopsEverythingButTheConnectingRing) {
  motion.setReduceMotion(true);
  set(VpnHomeButtonMode::disconnected);
  clock.advance(2s);
  EXPECT_FALSE(button.tickerActive());
  const double still = button.rotation();
  clock.advance(1s);
  // Exact equality is meant: with motion reduced and the button idle, nothing may be added to the
  // angle at all.
  EXPECT_EQ(button.rotation(), still);
  EXPECT_EQ(button.breathScale(), 1.0);

  set(VpnHomeButtonMode::transitioning);
  EXPECT_EQ(button.currentLook(), ButtonLook::forState(false, true));  // no look animation
  clock.advance(100ms);
  // The connecting ring still turns, since it is what tells the user that something is under way.
  EXPECT_NE(button.rotation(), still);

  set(VpnHomeButtonMode::connected);
  clock.advance(100ms);
  EXPECT_FALSE(button.accentRunning());
  // Leaves time for the ring to come to rest; after that the ticker must have stopped by itself.
  clock.advance(3s);
  EXPECT_FALSE(button.tickerActive());
}

TEST_F(StatusButtonTest, SettledButtonDrawsItsLayersOnce) {
  // With motion reduced nothing changes between the grabs, so a layer drawn again could only be a
  // cache that was not used.
  motion.setReduceMotion(true);
  set(VpnHomeButtonMode::connected);
  clock.advance(3s);
  button.grab();
  // Counted after a first grab, which may still have to fill the cached layers.
  const int redraws = button.layerRedraws();
  button.grab();
  button.grab();
  EXPECT_EQ(button.layerRedraws(), redraws);
}

// The plain ring is a soft gradient turning once in 4 s: it runs at the slow rate, each frame
// repaints the ring's band only, from the same pixmaps. The comet gets more frames; hidden, nothing runs.
TEST_F(StatusButtonTest, TurningRingRepaintsItsBandAtTheSlowRateFromCachedPixmaps) {
  set(VpnHomeButtonMode::connected);
  clock.advance(2s);  // the look and the speed have settled
  PaintRecorder recorder;
  // Installed after the settling time, so that only frames of the steady turn are recorded.
  button.installEventFilter(&recorder);
  const int redraws = button.layerRedraws();
  const double before = button.rotation();
  // At 100 ms a frame, 990 ms hold nine or ten ticks, so the limit of 11 leaves one to spare.
  clock.advance(990ms);
  EXPECT_NE(button.rotation(), before);
  ASSERT_FALSE(recorder.regions.empty());
  EXPECT_LE(recorder.regions.size(), 11u);  // 10 frames a second, not 60
  const QPoint centre = button.rect().center();
  for (const QRegion& region : recorder.regions) {
    // Subtracting the ring leaves nothing only if the repaint lies wholly inside it. The centre
    // check below is needed too, as this one would still pass if ringRegion() grew to the full
    // square.
    EXPECT_TRUE((region - button.ringRegion()).isEmpty()) << region.boundingRect().x() << "," << region.boundingRect().y();
    EXPECT_FALSE(region.contains(centre));
  }
  EXPECT_EQ(button.layerRedraws(), redraws);

  set(VpnHomeButtonMode::transitioning);
  clock.advance(1s);
  EXPECT_EQ(button.frameInterval(), VpnStatusButton::kCometFrameInterval);
  set(VpnHomeButtonMode::connected);
  clock.advance(2s);
  EXPECT_EQ(button.frameInterval(), VpnStatusButton::kSlowFrameInterval);

  button.hide();
  EXPECT_FALSE(button.tickerActive());
  // The clock is shared through ui, so a hidden button must leave no timer on it, not merely
  // ignore its ticks.
  EXPECT_EQ(clock.pendingTimers(), 0u);
  button.show();
  EXPECT_TRUE(button.tickerActive());
}

// A composed step looks as the layers drawn one by one: the two differ only where the comet's
// ends lie, as the step is at most half a step off the exact angle.
void expectComposedLooksLayered(VpnStatusButton& button) {
  const QRect square = button.ringRegion().boundingRect();
  const QImage composed = button.grab(square).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage layered = button.grab().toImage().copy(square).convertToFormat(QImage::Format_ARGB32);
  // The square is in widget coordinates but copy() takes image pixels, so the sizes agree only at
  // a device pixel ratio of 1. Stopping here keeps unlike pixels from being compared.
  ASSERT_EQ(composed.size(), layered.size());
  int differing = 0;
  for (int y = 0; y < composed.height(); ++y) {
    for (int x = 0; x < composed.width(); ++x) {
      const QRgb a = composed.pixel(x, y);
      const QRgb b = layered.pixel(x, y);
      // The largest difference of the three colour channels decides; alpha is not looked at. (100,
      // 50, 20) against (110, 80, 20) gives 30, which is over 24 and counts.
      const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      if (d > 24) ++differing;
    }
  }
  // Fewer than one pixel in fifty may differ: for a square of 200 by 200 that is fewer than 800 of
  // 40000.
  EXPECT_LT(differing, composed.width() * composed.height() / 50) << differing << " pixels differ";
}

// The settled comet shows a step of its turn a frame, each composed once: after a turn a frame
// draws no layer and composes nothing, and only the ring's square is repainted, as one rectangle.
// Leaving the comet or hiding lets the pictures go.
TEST_F(StatusButtonTest, SettledCometShowsComposedStepsOfItsTurn) {
  set(VpnHomeButtonMode::disconnected);
  clock.advance(2s);
  set(VpnHomeButtonMode::transitioning);  // from breathing, as a press does
  // Must cover both the settling and a full turn after it, because a step is composed only when it
  // is first shown.
  clock.advance(3s);
  EXPECT_EQ(button.cometStepsComposed(), VpnStatusButton::kCometStepsPerTurn);

  PaintRecorder recorder;
  button.installEventFilter(&recorder);
  const int redraws = button.layerRedraws();
  clock.advance(1s);
  // One second is about one turn at a step a frame; the margin of one either way allows for where
  // in a frame the second begins.
  EXPECT_GE(recorder.regions.size(), static_cast<std::size_t>(VpnStatusButton::kCometStepsPerTurn - 1));
  EXPECT_LE(recorder.regions.size(), static_cast<std::size_t>(VpnStatusButton::kCometStepsPerTurn + 1));
  const QRect square = button.ringRegion().boundingRect();
  for (const QRegion& region : recorder.regions) EXPECT_EQ(region, QRegion(square));
  EXPECT_EQ(button.layerRedraws(), redraws);
  // The count stays at one turn's worth, so the second turn reused the pictures of the first.
  EXPECT_EQ(button.cometStepsComposed(), VpnStatusButton::kCometStepsPerTurn);

  expectComposedLooksLayered(button);

  set(VpnHomeButtonMode::connected);
  clock.advance(1s);
  EXPECT_EQ(button.cometStepsComposed(), 0);
  set(VpnHomeButtonMode::transitioning, true);
  clock.advance(3s);
  // Only makes sure that there are pictures to let go; how many have been composed does not matter
  // here.
  EXPECT_GT(button.cometStepsComposed(), 0);
  button.hide();
  EXPECT_EQ(button.cometStepsComposed(), 0);
}

// Over a backdrop the steps hold the part of it behind them: a frame paints no backdrop of its
// own and still looks as the layers over it. Moved in its window, the button composes anew.
TEST_F(StatusButtonTest, SettledCometStepsCarryTheBackdropBehindThem) {
  // Locals are destroyed in reverse order, so the release guard below runs while the window still
  // stands. A QWidget deletes its children, and this child is a member of the fixture, not a heap
  // object.
  QWidget window;
  window.resize(400, 400);
  button.setParent(&window);
  // The fixture owns the button: it leaves the window before the window goes.
  const std::unique_ptr<QWidget, void (*)(QWidget*)> release(&button, [](QWidget* b) { b->setParent(nullptr); });
  button.move(60, 20);
  window.show();
  int backdrops = 0;
  button.setBackdrop([&](QPainter& p, const QRegion& exposed) {
    ++backdrops;
    // A gradient over the window, so that another place shows another part of it.
    const QPoint at = button.mapTo(&window, QPoint());
    // The gradient is laid in window coordinates shifted into the button's. At y 20 in a window
    // 400 high it runs from -20 to 380, so the button's top shows it at 5 percent; after the move
    // to y 140 the top shows it at 35 percent.
    QLinearGradient g(0, -at.y(), 0, window.height() - at.y());
    g.setColorAt(0, QColor(0, 0, 40));
    g.setColorAt(1, QColor(250, 220, 120));
    for (const QRect& r : exposed) p.fillRect(r, g);
  });
  set(VpnHomeButtonMode::disconnected);
  clock.advance(2s);
  set(VpnHomeButtonMode::transitioning);
  clock.advance(3s);
  ASSERT_EQ(button.cometStepsComposed(), VpnStatusButton::kCometStepsPerTurn);

  // Reset once every step is composed, and checked before the comparison below, whose grabs may
  // paint the backdrop themselves.
  backdrops = 0;
  clock.advance(1s);
  EXPECT_EQ(backdrops, 0);
  expectComposedLooksLayered(button);

  button.move(60, 140);
  // Two frames are time for a few new steps only, so a full count here would mean that the steps
  // of the old place were kept.
  clock.advance(VpnStatusButton::kCometFrameInterval * 2);
  EXPECT_LT(button.cometStepsComposed(), VpnStatusButton::kCometStepsPerTurn);
  // About one turn, which composes the steps again with the backdrop of the new place.
  clock.advance(1s);
  expectComposedLooksLayered(button);
}

// The breathing core moves a fraction of a pixel a frame: it is repainted once it has visibly
// grown or shrunk, and the frames between repaint the ring alone.
TEST_F(StatusButtonTest, BreathingCoreIsRepaintedOnlyWhenItVisiblyChanged) {
  set(VpnHomeButtonMode::disconnected);
  clock.advance(2s);
  PaintRecorder recorder;
  button.installEventFilter(&recorder);
  clock.advance(3600ms);  // one breath
  const QPoint centre = button.rect().center();
  // The centre stands for the core: the ring's band leaves it out, so a region that contains it
  // repainted more than the ring.
  const auto withCore = std::count_if(recorder.regions.begin(), recorder.regions.end(),
                                      [&](const QRegion& r) { return r.contains(centre); });
  // Without this the test would also pass if the core had stopped breathing.
  EXPECT_GT(withCore, 0);
  // Fewer than half may touch the core: of 36 repaints, at most 17.
  EXPECT_LT(withCore * 2, static_cast<long>(recorder.regions.size()));
  for (const QRegion& region : recorder.regions) EXPECT_TRUE((region - QRegion(button.faceRect())).isEmpty());
}

TEST(ButtonLookTest, EachModeLooksDifferent) {
  const ButtonLook idle = ButtonLook::forState(false, false);
  const ButtonLook busy = ButtonLook::forState(false, true);
  const ButtonLook on = ButtonLook::forState(true, false);
  EXPECT_FALSE(idle == busy);
  EXPECT_FALSE(busy == on);
  EXPECT_FALSE(idle == on);
  EXPECT_EQ(busy.comet, 1.0);
  // Both ends must be met exactly, since the button tests compare a finished look with forState by
  // equality.
  EXPECT_EQ(ButtonLook::lerp(idle, on, 0), idle);
  EXPECT_EQ(ButtonLook::lerp(idle, on, 1), on);
}

// ---- header texts ----

Server named(QString name, std::optional<QString> city = std::nullopt, bool available = true) {
  Server s = server(7, 4007);
  s.name = std::move(name);
  s.city = std::move(city);
  s.available = available;
  return s;
}

TEST(SheetHeaderTest, TitleAndStatusFollowTheTable) {
  const auto& t = tovrin::kVpnHomeTexts.en;
  struct Case {
    const char* what;
    VpnHomeView view;
    QString title;
    QString status;
  };
  // Gives a resolved view that has servers, so that each row below changes only what it is about.
  auto v = [](ServerSelectionMode mode, VpnState state) {
    VpnHomeView view;
    view.selectionMode = mode;
    view.vpnState = state;
    view.stateResolved = true;
    view.hasServers = true;
    return view;
  };
  std::vector<Case> cases;
  {
    VpnHomeView x = v(ServerSelectionMode::smart, VpnState::disconnected);
    // While the state is unresolved the header must not claim disconnected, although that is what
    // vpnState holds.
    x.stateResolved = false;
    cases.push_back({"unresolved", x, t.smartConnect, t.checkingConnection});
  }
  {
    VpnHomeView x = v(ServerSelectionMode::smart, VpnState::connected);
    // A name that is only a flag is kept, as taking the flag off would leave nothing; the row with
    // "Gone" after the flag shows it taken off.
    x.smartHintServer = named(QStringLiteral("\U0001F1E9\U0001F1EA"));
    cases.push_back({"flag-only hint", x, t.smartConnect, QStringLiteral("\U0001F1E9\U0001F1EA • Connected")});
  }
  {
    VpnHomeView x = v(ServerSelectionMode::smart, VpnState::connected);
    x.connectedServerName = QStringLiteral("  Berlin  ");
    cases.push_back({"snapshot fallback", x, t.smartConnect, QStringLiteral("Berlin • Connected")});
    // The row before holds its own copy of the view, so x can be changed and used again. A name of
    // blanks counts as none: the status is then the plain word, with no separator before it.
    x.connectedServerName = QStringLiteral("   ");
    cases.push_back({"blank snapshot name", x, t.smartConnect, t.connected});
  }
  {
    VpnHomeView x = v(ServerSelectionMode::manual, VpnState::connected);
    x.connectedServerName = QStringLiteral("\U0001F1E9\U0001F1EA Gone");
    cases.push_back({"connected via a server that left", x, QStringLiteral("Gone"), t.connected});
  }
  {
    VpnHomeView x = v(ServerSelectionMode::manual, VpnState::disconnected);
    x.hasServers = false;
    cases.push_back({"no servers", x, t.noServerSelected, t.createServer});
    // With servers to choose from, the invitation to create one gives way to an empty status.
    x.hasServers = true;
    cases.push_back({"servers, none selected", x, t.noServerSelected, QString()});
  }
  {
    VpnHomeView x = v(ServerSelectionMode::manual, VpnState::disconnected);
    // The city is set here too, so the row shows that being unavailable wins over it.
    x.headerServer = named(QStringLiteral("Edge"), QStringLiteral("Riga"), false);
    cases.push_back({"unavailable", x, QStringLiteral("Edge"), t.serverUnavailable});
    x.headerServer->available = true;
    cases.push_back({"idle shows the city", x, QStringLiteral("Edge"), QStringLiteral("Riga")});
  }
  {
    VpnHomeView x = v(ServerSelectionMode::manual, VpnState::connected);
    x.headerServer = named(QStringLiteral("Edge"));
    x.forceHeaderConnecting = true;
    cases.push_back({"pending pick", x, QStringLiteral("Edge"), t.connecting});
    // forceHeaderConnecting is still set, so this row shows that stopping takes precedence over a
    // pending pick, as the pick did over connected.
    x.isStopping = true;
    cases.push_back({"stopping", x, QStringLiteral("Edge"), t.disconnecting});
  }
  for (const auto& c : cases) {
    const auto h = tovrin::sheetHeaderContent(c.view, t);
    EXPECT_EQ(h.title, c.title) << c.what;
    EXPECT_EQ(h.status, c.status) << c.what;
  }
}

TEST(HomeAccessDaysTest, WholeDaysNeverNegativeAndNoneForLifetime) {
  const tovrin::Instant now = tovrin::Instant::fromMicros(1'700'000'000'000'000);
  struct Case {
    const char* what;
    std::chrono::hours end;
    std::optional<std::chrono::hours> effectiveEnd;
    std::optional<std::int64_t> planDays;
    std::optional<std::int64_t> expected;
  };
  // Days are cut down to whole ones: 30 hours give 1, 20 give 0. An effective end 5 hours past
  // gives 0 rather than a negative number, while an end that is itself past gives no value, as
  // does the lifetime plan however near its end date.
  const Case cases[] = {
      {"30 hours", 30h, std::nullopt, 30, 1},
      {"20 hours", 20h, std::nullopt, 30, 0},
      {"effective end already past", 48h, -5h, 30, 0},
      {"lifetime plan", 30h, std::nullopt, 36500, std::nullopt},
      {"ended", -1h, std::nullopt, 30, std::nullopt},
  };
  for (const auto& c : cases) {
    tovrin::MobileAccess access;
    access.status = QStringLiteral("active");
    access.endsAt = now + c.end;
    // Left unset when the row has none, so that endsAt alone decides.
    if (c.effectiveEnd) access.effectiveEndsAt = now + *c.effectiveEnd;
    access.durationDays = c.planDays;
    EXPECT_EQ(tovrin::homeAccessDaysLeft(access, now), c.expected) << c.what;
  }
}

// ---- error texts and journal ----

class HomeControllerTest : public HomeTest {};

TEST_F(HomeControllerTest, ErrorTextsFollowTheirOrder) {
  serverRepository.servers = {server(1, 4001)};
  openScreen();
  const auto& c = screen->controller();
  using tovrin::ConnectionCandidatesExhaustedException;
  using tovrin::ConnectionFlowMode;
  using tovrin::PlatformException;
  // Takes the error by value with its own type; through a base type, make_exception_ptr would copy
  // only the base part and the controller could not tell the errors apart.
  auto text = [&](auto error) { return c.resolveActionErrorMessage(std::make_exception_ptr(error)); };
  EXPECT_EQ(text(ConnectionCandidatesExhaustedException(ConnectionFlowMode::smart, 1)),
            QStringLiteral("Action failed. Check server settings and try again."));
  // The number of candidates decides: with one tried the text points at its settings, with three
  // it speaks of all servers.
  EXPECT_EQ(text(ConnectionCandidatesExhaustedException(ConnectionFlowMode::smart, 3)),
            QStringLiteral("Failed to connect to any server. Please try again."));
  EXPECT_EQ(text(PlatformException(QStringLiteral("vpn_already_active"))),
            QStringLiteral("VPN is already active. Disconnect it first."));
  EXPECT_EQ(text(PlatformException(QStringLiteral("vpn_start_timeout"))),
            QStringLiteral("Disconnect another VPN before connecting."));
  // The code is unknown here, so the message decides: trimmed, it is the key of a known text. The
  // next row's message is no key and is shown as it stands.
  EXPECT_EQ(text(PlatformException(QStringLiteral("x"), QStringLiteral(" homeConnectFailedAllServers "))),
            QStringLiteral("Failed to connect to any server. Please try again."));
  EXPECT_EQ(text(PlatformException(QStringLiteral("x"), QStringLiteral("Tunnel exited"))), QStringLiteral("Tunnel exited"));
  // The text of an error of another kind must not reach the user, only the general sentence.
  EXPECT_EQ(text(std::runtime_error("secret detail")), QStringLiteral("Action failed. Check server settings and try again."));
}

TEST_F(HomeControllerTest, NoAvailableServerCodeIsReadLoosely) {
  // The catalog sync is the step that fails.
  class FailingManaged final : public tovrin::ManagedServerRepository {
   public:
    QCoro::Task<void> syncFromApi() override {
      // The co_return after the throw is never reached, but it makes this a coroutine: the error
      // is kept in the task and comes out where it is awaited, not from the call itself. The
      // blanks around the code are there to be trimmed.
      throw tovrin::MobileApiException(QStringLiteral(" no_available_server "), QStringLiteral("m"), 503);
      co_return;
    }
    QCoro::Task<bool> applyMirrorCatalog() override { co_return false; }
    QCoro::Task<int> applyHostnameAliases(std::map<QString, QString>) override { co_return 0; }
    QCoro::Task<std::optional<tovrin::kelvo::OptimalServerSummary>> getCachedOptimalServer() override {
      co_return std::nullopt;
    }
    QCoro::Task<void> refreshOptimalServerCache() override { co_return; }
    QCoro::Task<tovrin::kelvo::OptimalServerSummary> fetchOptimalServer() override { co_return {}; }
  } failing;
  auto d = deps();
  tovrin::VpnHomeDeps withFailing{.vpn = d.vpn,
                                  .servers = d.servers,
                                  .serverRepository = d.serverRepository,
                                  .managedRepository = failing,
                                  .pingService = d.pingService,
                                  .preferences = d.preferences,
                                  .endpointAddresses = d.endpointAddresses,
                                  .diagnostics = d.diagnostics,
                                  .localization = d.localization,
                                  .clock = clock,
                                  .timers = clock};
  screen = std::make_unique<tovrin::VpnHomeScreen>(ui, withFailing);
  watchSnacks();
  screen->show();
  // The screen is built by hand to take the failing repository, so the test does its own waiting
  // for start-up before it clicks.
  ASSERT_TRUE(stepUntil([&] { return scope.stateResolved() && !screen->controller().isLoadingLocalVpnSettings(); }));
  snacks.clear();
  clickButton();
  ASSERT_TRUE(stepUntil([&] { return !screen->controller().isStartingConnection(); }));
  ASSERT_EQ(snacks.size(), 1u);
  EXPECT_EQ(snacks[0], QStringLiteral("All servers are currently unavailable"));
  // failing is a local that the screen was built with, so the screen has to go before this body
  // ends and not wait for the fixture.
  screen.reset();
}

TEST_F(HomeControllerTest, StateJournalSkipsTheFirstBuildAndNetworkLossWarnsOnce) {
  serverRepository.servers = {server(1, 4001)};
  openScreen();
  watchSnacks();
  EXPECT_EQ(diagnostics.count("vpn_state", "disconnected"), 0);
  host.setState(FakePluginHost::State::waitingForNetwork);
  ASSERT_TRUE(stepUntil([&] { return scope.state() == VpnState::waitingForNetwork; }));
  settle();
  // Builds the view once more in the same state: the journal and the warning must follow a change
  // of state, not each build.
  screen->controller().buildView();
  settle();
  EXPECT_EQ(diagnostics.count("vpn_state", "waiting_for_network"), 1);
  EXPECT_EQ(std::count(snacks.begin(), snacks.end(),
                       QStringLiteral("Network error. Check your connection and try again.")),
            1);
}

TEST_F(HomeControllerTest, SheetListsRowsLazilyAndHidesTheHeaderServer) {
  for (int i = 1; i <= 300; ++i) serverRepository.servers << server(i, 5000 + i);
  openScreen();
  servers.selectServer(3);
  settle();
  auto* sheet = screen->sheet();
  EXPECT_FALSE(sheet->isExpanded());
  EXPECT_EQ(sheet->model()->rowCount(), 0);  // collapsed: header only
  sheet->setSize(0.8);
  settle();
  ASSERT_TRUE(sheet->isExpanded());
  EXPECT_EQ(sheet->model()->rowCount(), 300);  // smart row + 299 servers, the header's one left out
  // -1 means that no row has this key; server 3 is already shown in the header.
  EXPECT_EQ(sheet->model()->rowOfKey(QStringLiteral("vpn-home-server-option-3")), -1);
  EXPECT_EQ(sheet->model()->rowOfKey(QStringLiteral("vpn-home-smart-connect-option")), 0);
  sheet->collapse();
  // The collapse takes time: it is still running at 150 ms and must be over at 350.
  clock.advance(150ms);
  EXPECT_TRUE(sheet->isCollapsing());
  clock.advance(200ms);
  EXPECT_FALSE(sheet->isCollapsing());
  EXPECT_FALSE(sheet->isExpanded());
}

TEST(SheetMinSizeTest, HeaderHeightClampedToAFifth) {
  QWidget host;
  tovrin::testing::ManualClock clock;
  tovrin::MotionSettings motion;
  tovrin::ThemeData theme = tovrin::DarkTheme::data();
  tovrin::AppHaptics haptics;
  tovrin::UiContext ui{clock, clock, motion, theme, haptics};
  // The host owns the sheet as its Qt parent, so the test does not delete it.
  auto* sheet = new tovrin::HomeServerSheet(ui, &host);
  host.resize(390, 400);
  // The header's share of the height is capped. The second size shows 0.112 of 1000, a header of
  // 112 pixels; at a height of 400 that would be 0.28, so the cap of 0.22 applies.
  EXPECT_DOUBLE_EQ(sheet->minSize(), 0.22);
  host.resize(390, 1000);
  EXPECT_DOUBLE_EQ(sheet->minSize(), 0.112);
}

}  // namespace
}  // namespace tovrin::home_test
