/*
 * Plays a scripted session on one live home screen and hands a picture of each stage to `save`.
 * For each language renderHomeScreenPictures makes a new HomePictures, whose run() fills the fake
 * world, opens the screen and then works the import dialog, the server list, a long server name
 * and a connection. The stages share one screen and one virtual clock, and each starts from where
 * the last one ended, so their order matters. A stage that misses its expected state is printed
 * and counted, and the run carries on with the pictures that follow.
 */
#include "home_screen_gallery.h"

#include "data/repository/subscription_access_state.h"
#include "data/services/access_update_service.h"
#include "feature/vpn_home/home_access_controller.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "support/home_harness.h"
#include "support/login_idle_auth.h"
#include "support/shell_fake_url_launcher.h"
#include "widgets/navigator.h"

#include <QApplication>
#include <QToolButton>

#include <cstdio>
#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using model::VpnState;
constexpr QSize kWindow{390, 780};
// Long enough for the button's change of look and the typed header status to finish.
constexpr auto kSettleTime = 2500ms;
// Together with a start two days back, this makes up the seven days the trial is given in
// buildWorld.
constexpr auto kTrialLeft = std::chrono::hours(24 * 5);

// The name the service gives a server: its country's flag, then its name.
QString flagged(const QString& countryCode, const QString& name) {
  // Each letter becomes the Unicode regional indicator with the same place in the alphabet, and a
  // pair of them is shown as a flag. For "nl", N is 13 past A and gives 0x1F1F3, L is 11 past A
  // and gives 0x1F1F1. The code must be made of Latin letters, as the sum is not checked.
  QString flag;
  for (const QChar c : countryCode.toUpper()) {
    const char32_t symbol = 0x1F1E6 + (c.unicode() - u'A');
    // These symbols lie above 0xFFFF and take two QChars each, so they cannot be appended as a
    // single QChar.
    flag += QString::fromUcs4(&symbol, 1);
  }
  return flag + QLatin1Char(' ') + name;
}

// One row of the catalog. `available` comes last with a default, so a row names it just when the
// server is out of service.
struct CatalogEntry {
  const char* country;
  const char* name;
  const char* city;
  std::chrono::milliseconds latency;
  double load;
  bool available = true;
};

// Six countries, near and far, lightly and heavily loaded, one out of service.
const CatalogEntry kCatalog[] = {
    {"nl", "Netherlands", "Amsterdam", 18ms, 22},  {"de", "Germany", "Frankfurt", 24ms, 48},
    {"fi", "Finland", "Helsinki", 41ms, 15},       {"gb", "United Kingdom", "London", 37ms, 81},
    {"us", "United States", "New York", 96ms, 35}, {"jp", "Japan", "Tokyo", 212ms, 27},
    {"sg", "Singapore", "Singapore", 180ms, 60, false},
    // A name longer than any line it is shown on.
    {"ch", "Switzerland Zurich Oerlikon second edge node of the Alps", "Zurich", 150ms, 70},
};
// Ids are handed out in table order from 1, so 8 is the Zurich row and 1 the Amsterdam row. Moving
// rows in kCatalog means changing these two numbers.
constexpr std::int64_t kLongNamedServer = 8;
constexpr std::int64_t kChosenServer = 1;
constexpr int kFirstPort = 4101;

// One session in one language. Member order matters: accessState is built from world.prefs, so
// `world` has to come first, and members are destroyed in reverse, so `nav` and its screens would
// go before the fakes they use.
struct HomePictures {
  // A reference to the caller's function, which must outlive this object.
  const std::function<QImage(QWidget*, const QString&)>& save;
  bool russian;

  testsupport::HomeHarness world;
  testsupport::FakeSubscriptionRepository subscriptions;
  testsupport::IdleAuthRepository auth;
  SubscriptionAccessState accessState{*world.prefs};
  AccessUpdateService accessUpdates;
  testing::FakeUrlLauncher launcher;
  std::unique_ptr<Navigator> nav;
  // Set in open() as the root of `nav`, and cleared in run() once `nav` is gone.
  VpnHomeScreen* home = nullptr;
  int failures = 0;

  // The screen as a pointer user sees it: no keyboard focus ring on the first control.
  void shoot(const char* state) {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    save(nav.get(), QStringLiteral("home_%1_%2")
                        .arg(QString::fromLatin1(state), russian ? QStringLiteral("ru") : QStringLiteral("en")));
  }

  // Reports a miss and returns without stopping the run, so one failure does not cost the later
  // pictures. Code that needs the condition to hold must test it again itself.
  void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "gallery: home screen (%s): %s\n", russian ? "ru" : "en", what);
    ++failures;
  }

  // Moves virtual time on in small steps so animations and typed text end where a user sees them.
  void settle() {
    int steps = 0;
    const int total = static_cast<int>(kSettleTime / 50ms);
    // The condition is a counter, not a goal: 2500 ms in steps of 50 ms makes 50, and it comes
    // true on its 51st call. The result is ignored because running out the time is the purpose.
    world.stepUntil([&] { return ++steps > total; }, 50ms);
  }

  // Must run before open(), which fetches the servers and starts the screen from the access and
  // profile set here.
  void buildWorld() {
    world.l10n.setPreferredLocales({AppLocale::fromTag(russian ? QStringLiteral("ru") : QStringLiteral("en"))});
    std::int64_t id = 1;
    for (const CatalogEntry& e : kCatalog) {
      // Computed before id++ below, so server 1 gets port 4102 and server 8 gets 4109.
      const int port = kFirstPort + static_cast<int>(id);
      model::Server s = testsupport::server(id++, port, QString::fromLatin1(e.country), e.load);
      s.name = flagged(QString::fromLatin1(e.country), QString::fromUtf8(e.name));
      s.city = QString::fromUtf8(e.city);
      s.available = e.available;
      world.serverRepository.servers.append(s);
      // The scripted latency is looked up by port, so each server needs a port of its own.
      world.connector.scripts[port] = {e.latency, false};
    }
    // A guest on the trial the service grants.
    MobileAccess trial;
    trial.status = QStringLiteral("active");
    trial.source = QStringLiteral("trial");
    // Both ends are counted from the virtual clock, so the trial is always two days old with five
    // left when the session starts.
    trial.startsAt = world.clock.now() - std::chrono::hours(24 * 2);
    trial.endsAt = world.clock.now() + kTrialLeft;
    trial.durationDays = 7;
    // The cached and the fresh answer are the same, so a refresh does not change the picture.
    subscriptions.cached = trial;
    subscriptions.fresh = trial;
    auth.cachedProfile.id = QStringLiteral("guest-7f3a");
    auth.cachedProfile.displayName = russian ? QStringLiteral("Гость") : QStringLiteral("Guest");
  }

  void open() {
    auto access = std::make_shared<HomeAccessDeps>(HomeAccessDeps{.subscriptions = subscriptions,
                                                                  .auth = auth,
                                                                  .accessState = accessState,
                                                                  .accessUpdates = accessUpdates,
                                                                  .preferences = *world.prefs,
                                                                  .urlLauncher = launcher,
                                                                  .appVersion = QStringLiteral("1.4.0")});
    VpnHomeDeps deps = world.deps();
    deps.access = access;
    // The list is fetched and settled before the screen exists, so the screen opens on a filled
    // catalog.
    world.servers.fetchServers();
    world.settle();
    nav = std::make_unique<Navigator>(world.ui);
    nav->resize(kWindow);
    home = new VpnHomeScreen(world.ui, deps);
    nav->setRoot(home);
    nav->show();
    // Three separate starts have to end: the tunnel state, the local settings and the access data.
    // Choosing a server or taking a picture earlier could catch the screen half loaded.
    check(world.stepUntil([&] {
      return world.scope.stateResolved() && !home->controller().isLoadingLocalVpnSettings() &&
             home->access()->managedAccessInitialized();
    }),
          "the screen did not finish starting");
    world.servers.selectServer(kChosenServer);
    // Every available server measured, so the list shows its health marks.
    check(world.stepUntil([&] {
      // The server out of service is passed over, so the wait does not depend on a measurement for
      // it. An empty list would pass at once, which is why the fetch above has to come first.
      for (const auto& s : world.servers.state().servers) {
        if (s.available && !s.pingMs) return false;
      }
      return true;
    }, 20ms),
          "latencies were not measured");
    settle();
  }

  void run() {
    buildWorld();
    open();
    // headerServer may be empty, so it is tested before its id is read.
    check(home->view().buttonMode == VpnHomeButtonMode::disconnected && home->view().headerServer &&
              home->view().headerServer->id == kChosenServer,
          "not disconnected on the chosen server");
    shoot("disconnected");

    // The import control of the server sheet opens the link dialog over the home screen.
    QToolButton* import = home->sheet()->importButton();
    check(import != nullptr && import->isVisible(), "the import control is not shown");
    // A missing button has been counted by the check above; this test keeps the null pointer from
    // being used, and the dialog's picture is then left out.
    if (import != nullptr) {
      import->click();
      settle();
      // Two levels are the home screen and the dialog over it. The pop below brings back the home
      // screen for the next stage.
      check(nav->depth() == 2, "the import dialog did not open");
      shoot("import_dialog");
      nav->pop();
      settle();
    }

    home->sheet()->setSize(HomeServerSheet::kMaxSize);
    settle();
    // An expanded sheet could still show its loading or empty state, so both are ruled out as
    // well.
    check(home->sheet()->isExpanded() && !home->sheet()->showsLoading() && !home->sheet()->showsEmpty(),
          "the server list is not shown");
    shoot("servers");
    home->sheet()->collapse();
    settle();

    // A long name is cut in the header, never spilled past it.
    world.servers.selectServer(kLongNamedServer);
    settle();
    check(home->view().headerServer && home->view().headerServer->id == kLongNamedServer,
          "the long-named server is not shown");
    shoot("long_name");
    // Back to the first server, so the connection below starts from the same choice as the first
    // picture.
    world.servers.selectServer(kChosenServer);
    settle();

    home->controller().mainAction();
    check(world.stepUntil([&] { return world.callsOf(corvel::contract::op::kStart) == 1; }), "connect did not start");
    settle();
    // The start count is tested again after settling, so a second start within those 2.5 seconds
    // is caught. The fake host has not yet been told to connect, so the state must still be
    // connecting.
    check(world.scope.state() == VpnState::connecting && world.callsOf(corvel::contract::op::kStart) == 1,
          "not connecting to the first server");
    shoot("connecting");

    // The script moves the host on by hand; this is what ends the connecting stage.
    world.host.setState(testsupport::FakePluginHost::State::connected);
    check(world.stepUntil([&] { return !home->controller().isStartingConnection(); }), "did not connect");
    settle();
    // The end of the starting phase does not by itself prove success, so the tunnel state and the
    // button are both checked.
    check(world.scope.state() == VpnState::connected && home->view().buttonMode == VpnHomeButtonMode::connected,
          "not connected");
    shoot("connected");

    // The screen goes first, then its pointer is cleared, and the harness drains what is left
    // while the fakes are still alive.
    nav.reset();
    home = nullptr;
    world.drain();
  }
};

}  // namespace

// Adds up the missed checks of both sessions. Each session has its own world, so Russian starts
// disconnected again and its count of starts begins at zero, as the check for exactly one start
// needs.
int renderHomeScreenPictures(const std::function<QImage(QWidget*, const QString&)>& save) {
  int failures = 0;
  for (const bool russian : {false, true}) {
    HomePictures pictures{save, russian};
    pictures.run();
    failures += pictures.failures;
  }
  return failures;
}

}  // namespace tovrin
