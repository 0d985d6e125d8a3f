// The fault sweeps: a road runs once to count the file steps (or the requests) it takes, then
// again on a fresh computer once per step with that one failing: a full, read-only or broken
// disk (ENOSPC, EACCES, EIO taking turns), or a service that drops the connection, keeps quiet
// past the client's time-out, answers 500 or answers with a broken body.
//
// After each failure: the program has not ended (the sanitizers report nothing), what it showed
// as done is kept (a second start on the same computer finds the session and the setting), where
// the road stopped a message says so, and after a service failure the road goes through when
// tried again.
//
// CI takes a spread of the points of each road; TOVRIN_FAULT_SWEEP_EVERY_POINT=1 takes every
// file step (the errors taking turns) and every request with each kind of failure.
#include "road.h"

#include "common/l10n/localization_scope.h"
#include "feature/profile/profile_referral.h"
#include "feature/profile/profile_screen.h"
#include "feature/profile/profile_texts.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "platform/fake_file_system.h"
#include "support/file_faults.h"
#include "widgets/app_switch.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <iostream>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

// Points per road in CI; the longer job takes all.
constexpr int kFilePointsPerRoad = 8;
constexpr int kRequestPointsPerRoad = 8;
// A road that cannot go on says so within this.
constexpr auto kMessageLimit = 20s;
// The code's message follows another one within this.
constexpr auto kCodeWordLimit = 2s;

using RequestFault = testing::LocalBackend::RequestFault;

bool everyPoint() { return std::getenv("TOVRIN_FAULT_SWEEP_EVERY_POINT") != nullptr; }

// `count` points spread evenly over 0 .. total-1 (all when there are no more).
std::vector<int> spread(int total, int count) {
  std::vector<int> points;
  if (total <= count) {
    for (int i = 0; i < total; ++i) points.push_back(i);
    return points;
  }
  for (int i = 0; i < count; ++i) points.push_back(i * (total - 1) / (count - 1));
  return points;
}

// What the snack bars on show say (the profile keeps its own beside the application's), and the
// settings' read error.
QString messages(Program& run) {
  QStringList texts{run.snackText()};
  for (CustomSnackBar* bar : run.window().findChildren<CustomSnackBar*>()) {
    if (!bar->isVisible()) continue;
    for (QLabel* label : bar->findChildren<QLabel*>()) texts << label->text();
  }
  if (run.sees(QStringLiteral("vpn-settings-retry"))) texts << run.textOf(QStringLiteral("vpn-settings-retry"));
  texts.removeAll(QString());
  return texts.join(u'\n');
}

bool showsMessage(Program& run) { return !messages(run).isEmpty(); }

// The user closes what a failure said before trying again.
void dismissMessages(Program& run) {
  run.navigator().messenger().hideCurrentSnackBar();
  for (CustomSnackBar* bar : run.window().findChildren<CustomSnackBar*>()) bar->hide();
  run.waitUntil([&] { return !showsMessage(run); }, kMessageLimit, QStringLiteral("no message"));
}

// Waits until `name` shows or a message does; true when `name` shows.
bool reachedOrTold(Program& run, const QString& name) {
  run.waitUntil([&] { return run.sees(name) || showsMessage(run); }, kMessageLimit,
                name + QStringLiteral(" or a message"));
  return run.sees(name);
}

// The guest's way in: true at home, false when a message stopped it.
bool signInAsGuest(Program& run) {
  if (!reachedOrTold(run, QStringLiteral("login_guest_link"))) return false;
  if (!run.click(QStringLiteral("login_guest_link"))) return false;
  run.waitUntil([&] {
    return run.sees(QStringLiteral("consent_privacy")) || run.sees(QStringLiteral("guest_name_input")) ||
           showsMessage(run);
  });
  if (run.sees(QStringLiteral("consent_privacy"))) run.consentIfAsked(QStringLiteral("guest_name_input"));
  if (!reachedOrTold(run, QStringLiteral("guest_name_input"))) return false;
  if (!run.clear(QStringLiteral("guest_name_input"))) return false;
  if (!run.type(QStringLiteral("guest_name_input"), QStringLiteral("Ada"))) return false;
  if (!run.click(QStringLiteral("guest_name_continue"))) return false;
  return reachedOrTold(run, QStringLiteral("vpn-home-screen"));
}

AppSwitch* bypassSwitch(Program& run) {
  return run.user().find<AppSwitch>(QStringLiteral("vpn-settings-russia-bypass-toggle-switch"));
}

// Opens the VPN settings from home; the switch once it can be used, or null after a message.
AppSwitch* openSettings(Program& run) {
  if (!run.click(QStringLiteral("vpn-home-settings-button"))) return nullptr;
  run.waitUntil([&] {
    AppSwitch* toggle = bypassSwitch(run);
    return (toggle != nullptr && toggle->isEnabled()) || showsMessage(run);
  }, kMessageLimit, QStringLiteral("the settings or a message"));
  AppSwitch* toggle = bypassSwitch(run);
  return toggle != nullptr && toggle->isEnabled() ? toggle : nullptr;
}

// What a road showed as done, for the second start to find.
struct Shown {
  bool signedIn = false;
  std::optional<bool> bypass;  // the switch's value after a save the screen kept
};

// ---------------------------------------------------------------------------------------------
// The file sweep.

struct FileRoad {
  const char* name;
  // Before the faults (null: the faults start with the program).
  bool (*setup)(Program&);
  void (*walk)(Program&, Shown&);
};

bool toHome(Program& run) { return run.startAtHomeAsGuest(QStringLiteral("Ada")); }

void guestSignIn(Program& run, Shown& shown) {
  run.start();
  shown.signedIn = signInAsGuest(run);
}

void bypassToggle(Program& run, Shown& shown) {
  shown.signedIn = true;
  AppSwitch* toggle = openSettings(run);
  if (toggle == nullptr) return;
  const bool before = toggle->isChecked();
  ASSERT_TRUE(run.click(QStringLiteral("vpn-settings-russia-bypass-toggle-switch")));
  // A failed save puts the switch back without a word; what it shows once enabled again is kept.
  ASSERT_TRUE(run.waitUntil([&] {
    AppSwitch* now = bypassSwitch(run);
    return now != nullptr && now->isEnabled();
  }));
  shown.bypass = bypassSwitch(run)->isChecked();
  if (*shown.bypass == before) shown.bypass.reset();
}

const FileRoad kFileRoads[] = {
    {"GuestSignIn", nullptr, guestSignIn},
    {"BypassToggle", toHome, bypassToggle},
};

// A second start on the same computer over the system's disk finds what the first one showed.
void expectKept(Computer& computer, const Shown& shown) {
  if (!shown.signedIn) return;
  Program again(computer);
  again.start();
  ASSERT_TRUE(again.waitUntil([&] {
    return again.sees(QStringLiteral("vpn-home-screen")) || again.sees(QStringLiteral("login_screen"));
  }));
  ASSERT_TRUE(again.sees(QStringLiteral("vpn-home-screen"))) << "the signed-in session was lost";
  if (!shown.bypass) return;
  AppSwitch* toggle = openSettings(again);
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->isChecked(), *shown.bypass) << "the setting the screen showed as saved was lost";
}

std::vector<testsupport::StepFault> filePoints(const std::vector<testsupport::StepFault>& steps) {
  std::vector<testsupport::StepFault> points;
  if (everyPoint()) return steps;
  for (int i : spread(int(steps.size()), kFilePointsPerRoad)) points.push_back(steps[std::size_t(i)]);
  return points;
}

class FileFaultSweep : public ::testing::TestWithParam<FileRoad> {};

TEST_P(FileFaultSweep, EachFileStepFailingLeavesTheProgramRunningAndKeepsWhatItShowedAsDone) {
  const FileRoad& road = GetParam();
  std::vector<testsupport::StepFault> steps;
  {
    Service service;
    Computer computer(service);
    platform::FaultyFileSystem disk;
    Program run(computer, {.files = &disk});
    if (road.setup) {
      ASSERT_TRUE(road.setup(run));
    }
    Shown shown;
    steps = testsupport::stepsOf(disk, [&] { road.walk(run, shown); });
    ASSERT_FALSE(HasFailure()) << "the road itself fails";
    ASSERT_TRUE(shown.signedIn);
  }
  ASSERT_FALSE(steps.empty()) << "the road keeps nothing on the disk";
  const auto points = filePoints(steps);
  int injected = 0;
  int stopped = 0;
  for (const auto& point : points) {
    SCOPED_TRACE(::testing::Message() << road.name << ": " << point);
    Service service;
    Computer computer(service);
    Shown shown;
    {
      platform::FaultyFileSystem disk;
      Program run(computer, {.files = &disk});
      if (road.setup) {
      ASSERT_TRUE(road.setup(run));
    }
      testsupport::inject(disk, point);
      road.walk(run, shown);
      injected += disk.injected();
      if (disk.injected() > 0 && !shown.signedIn) ++stopped;
      EXPECT_TRUE(run.exits().empty()) << "the program asked to end";
      disk.clearFaults();
    }
    expectKept(computer, shown);
  }
  std::cout << "file fault sweep " << road.name << ": " << steps.size() << " steps, " << points.size()
            << " points, " << injected << " injected failures, " << stopped << " stopped the road\n";
  EXPECT_GE(injected * 2, int(points.size())) << "most points must have failed a step";
}

INSTANTIATE_TEST_SUITE_P(Roads, FileFaultSweep, ::testing::ValuesIn(kFileRoads),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The service sweep.

struct RequestRoad {
  const char* name;
  bool (*setup)(Program&);
  // True when the road got through; false when a message stopped it.
  bool (*walk)(Program&);
};

bool guestSignInFromStart(Program& run) {
  run.start();
  return signInAsGuest(run);
}

bool guestSignInAgain(Program& run) {
  // The road stopped on the login screen (or at its start): the guest tries once more.
  if (run.sees(QStringLiteral("vpn-home-screen"))) return true;
  dismissMessages(run);
  return signInAsGuest(run);
}

const ProfileTexts& profileTexts(Program& run) { return kProfileTexts.of(run.root().localization().localizations()); }

bool toProfile(Program& run) {
  if (!toHome(run)) return false;
  if (!run.click(QStringLiteral("vpn-home-profile-button"))) return false;
  auto* profile = run.waitFor<ProfileScreen>(QStringLiteral("profile-screen"));
  return profile != nullptr &&
         run.waitUntil([&] { return profile->controller().isIdle() && !profile->referralCard()->isLoading(); }) &&
         run.waitUntil([&] { return run.computer().service().quiet(); });
}

bool applyPromo(Program& run) {
  if (!run.click(QStringLiteral("profile-promo-tile"))) return false;
  if (!run.type(QStringLiteral("profile-promo-code-field"), QStringLiteral("WELCOME7"))) return false;
  if (!run.click(QStringLiteral("profile-promo-apply"))) return false;
  const QString applied = profileTexts(run).promoAppliedBefore;
  // A failing request elsewhere may say so first; the code's own word comes once its dialog went.
  run.waitUntil(
      [&] {
        return messages(run).contains(applied) ||
               (!run.sees(QStringLiteral("profile-promo-dialog")) && showsMessage(run));
      },
      kMessageLimit, QStringLiteral("the code's message"));
  (void)QTest::qWaitFor([&] { return messages(run).contains(applied); }, int(kCodeWordLimit.count()));
  return messages(run).contains(applied);
}

bool applyPromoAgain(Program& run) {
  dismissMessages(run);
  return applyPromo(run);
}

struct RequestSweptRoad {
  RequestRoad road;
  bool (*again)(Program&);
};

const RequestSweptRoad kRequestRoads[] = {
    {{"GuestSignIn", nullptr, guestSignInFromStart}, guestSignInAgain},
    {{"PromoCode", toProfile, applyPromo}, applyPromoAgain},
};

struct RequestPoint {
  int n;
  RequestFault fault;
};

std::ostream& operator<<(std::ostream& out, const RequestPoint& point) {
  static const char* const kNames[] = {"refused", "time-out", "500", "malformed body"};
  return out << "request #" << point.n << " " << kNames[int(point.fault)];
}

constexpr RequestFault kRequestFaults[] = {RequestFault::refused, RequestFault::timeOut, RequestFault::serverError,
                                           RequestFault::malformed};

std::vector<RequestPoint> requestPoints(int requests) {
  std::vector<RequestPoint> points;
  if (everyPoint()) {
    for (int n = 1; n <= requests; ++n) {
      for (RequestFault fault : kRequestFaults) points.push_back({n, fault});
    }
    return points;
  }
  int turn = 0;
  for (int i : spread(requests, kRequestPointsPerRoad)) points.push_back({i + 1, kRequestFaults[turn++ % 4]});
  return points;
}

class BackendFaultSweep : public ::testing::TestWithParam<RequestSweptRoad> {};

TEST_P(BackendFaultSweep, EachRequestFailingLeavesTheProgramRunningSaysSoAndCanBeTriedAgain) {
  const RequestSweptRoad& swept = GetParam();
  const RequestRoad& road = swept.road;
  int requests = 0;
  {
    Service service;
    Computer computer(service);
    Program run(computer);
    if (road.setup) {
      ASSERT_TRUE(road.setup(run));
    }
    const std::size_t before = service.requests().size();
    ASSERT_TRUE(road.walk(run));
    ASSERT_TRUE(run.waitUntil([&] { return service.quiet(); }));
    requests = int(service.requests().size() - before);
  }
  ASSERT_GT(requests, 0) << "the road asks the service nothing";
  const auto points = requestPoints(requests);
  int stopped = 0;
  int injected = 0;
  for (const RequestPoint& point : points) {
    SCOPED_TRACE(::testing::Message() << road.name << ": " << point);
    Service service;
    Computer computer(service);
    Program run(computer);
    if (road.setup) {
      ASSERT_TRUE(road.setup(run));
    }
    service.backend().failNthRequest(point.n, point.fault);
    const bool through = road.walk(run);
    const int failed = service.backend().injectedRequestFaults();
    injected += failed;
    EXPECT_TRUE(run.exits().empty()) << "the program asked to end";
    service.backend().restoreRequests();
    if (through) continue;
    ++stopped;
    std::cout << road.name << ", " << point << ": " << messages(run).toStdString() << "\n";
    EXPECT_TRUE(showsMessage(run)) << "the road stopped without a word";
    EXPECT_TRUE(swept.again(run)) << "the road does not go through when tried again";
  }
  std::cout << "backend fault sweep " << road.name << ": " << requests << " requests, " << points.size()
            << " points, " << injected << " injected failures, " << stopped << " stopped the road\n";
  EXPECT_GE(injected * 2, int(points.size())) << "most points must have failed a request";
}

INSTANTIATE_TEST_SUITE_P(Roads, BackendFaultSweep, ::testing::ValuesIn(kRequestRoads),
                         [](const auto& info) { return std::string(info.param.road.name); });

}  // namespace
}  // namespace tovrin::roads
