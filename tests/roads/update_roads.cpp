// The forced update over the assembled program: a version below the one the service demands
// stops at the update screen, whose button opens the download page in the browser; a signed-in
// computer whose next start learns of the demand leaves home for it, with the tunnel stopped.
#include "road_table.h"
#include "steps.h"

#include "common/l10n/localization_scope.h"

#include <corvel/host_api_contract.h>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

namespace op = ::tovrin::corvel::contract::op;

// Above the program's own version (1.4.0).
constexpr const char* kDemandedVersion = "2.0.0";
// A start whose configuration did not come has shown its page and gone quiet within this.
constexpr auto kStartLimit = 60s;
// Well within the time the program waits for a fresh configuration (10 s).
constexpr auto kConfigurationHeldAtMost = 5s;

QString updateTitle(Program& run) {
  return run.root().localization().localizations().isRussian() ? QStringLiteral("Требуется обновление")
                                                               : QStringLiteral("Update required");
}

bool updateShown(Program& run) { return run.sees(QStringLiteral("force-update")); }

// What the update screen says, and where its button leads.
bool seeTheUpdateAndOpenTheDownload(Walk& w) {
  Program& run = w.run();
  ROAD_CHECK(w) {
    EXPECT_EQ(run.textOf(QStringLiteral("force-update-title")), updateTitle(run));
    EXPECT_TRUE(run.textOf(QStringLiteral("force-update-text")).contains(QString::fromLatin1(kDemandedVersion)));
  }
  const qsizetype opened = run.browser().launched.size();
  if (!w.tap(QStringLiteral("force-update-button"), [&run, opened] { return run.browser().launched.size() > opened; },
             QStringLiteral("the download page"))) {
    return false;
  }
  ROAD_CHECK(w) {
    const QUrl page = run.browser().launched.back();
    EXPECT_EQ(page.scheme(), QStringLiteral("https"));
    EXPECT_EQ(page.host(), QUrl(w.service().baseUrl()).host());
    EXPECT_EQ(page.path(), QStringLiteral("/dev/download/windows"));
  }
  return true;
}

// The configuration asked for at this start (counted in the memo before it) has landed: the
// update shows, or a page to go on from does with the answer or failure in; a request the service
// holds on purpose is only let go after the road.
bool configurationLanded(Walk& w) {
  Program& run = w.run();
  Service& service = w.service();
  return updateShown(run) ||
         ((atLogin(run) || run.sees(QStringLiteral("vpn-home-screen"))) &&
          service.count("GET", "/config") > w.memo.value(QStringLiteral("asked")).toULongLong() &&
          (service.quiet() || service.backend().holdingRequest()));
}

void countTheAsked(Walk& w) {
  // Counted before the start: on a loaded machine its request can be out before start() returns.
  w.memo[QStringLiteral("asked")] = qulonglong(w.service().count("GET", "/config"));
}

// True on the update page. When the configuration did not come the start went on (the login
// screen, or home from what was kept) and leaves the demand to the next start.
bool updateOrTheNextStart(Walk& w) {
  if (updateShown(w.run())) return true;
  w.shown.nextStart = true;
  return false;
}

// A start that learns of a demanded update.
bool updateAtStart(Walk& w) {
  Program& run = w.run();
  if (!w.step(
          QStringLiteral("the update or a page to go on from"),
          [&w, &run] {
            countTheAsked(w);
            run.start();
            return run.started();
          },
          [&w] { return configurationLanded(w); }, kStartLimit)) {
    return false;
  }
  return updateOrTheNextStart(w);
}

bool anOutdatedVersionStopsAtTheUpdate(Walk& w) {
  Program& run = w.run();
  if (!updateAtStart(w)) return false;
  ROAD_CHECK(w) EXPECT_FALSE(run.sees(QStringLiteral("login_screen")));
  if (!seeTheUpdateAndOpenTheDownload(w)) return false;
  // The screen stays: there is nowhere else to go.
  ROAD_CHECK(w) {
    EXPECT_EQ(run.navigator().depth(), 1);
    EXPECT_TRUE(run.sees(QStringLiteral("force-update")));
    EXPECT_EQ(w.service().count("POST", "/auth/device/login"), 0u);
  }
  return true;
}

// Since the earlier start the service demands a newer version.
bool signedInBeforeTheDemand(World& world) {
  if (!signedInBefore(world)) return false;
  world.service.backend().rewriteRoute("GET", "/config", [](devbackend::HttpResponse& response) {
    auto body = nlohmann::ordered_json::parse(response.body);
    body["data"]["latest_version"] = kDemandedVersion;
    body["data"]["force_update"] = true;
    response.body = body.dump();
  });
  return true;
}

// A tunnel is up from before; the kept configuration opens home; the fresh one replaces it with
// the update, and the tunnel stops. The fresh one is held until home shows and, for a while, until
// it has started up, so that runs meet the same home whatever the machine's pace; never so long
// that the program gives up on it.
bool aDemandLearnedAtTheNextStartTakesHomeAway(Walk& w) {
  Program& run = w.run();
  Service& service = w.service();
  if (!w.step(
          QStringLiteral("a tunnel up from before"), [&run] {
            run.plugin().setState(testsupport::FakePluginHost::State::connected);
            return true;
          },
          [] { return true; })) {
    return false;
  }
  const bool homeFirst = w.step(
      QStringLiteral("home from the kept configuration, the fresh one held"),
      [&w, &run, &service] {
        countTheAsked(w);
        service.backend().holdRoute("GET", "/config");
        run.start();
        return run.started();
      },
      // Taken again, or at a next start, the demand may already be kept: then the update comes
      // at once, as it should.
      [&run] { return run.sees(QStringLiteral("vpn-home-screen")) || updateShown(run); }, kStartLimit);
  if (homeFirst && updateShown(run)) {
    service.backend().releaseRoute("GET", "/config");
    ROAD_CHECK(w) ADD_FAILURE() << "the update came before home although the fresh configuration was held";
    return seeTheUpdateAndOpenTheDownload(w);
  }
  if (homeFirst) (void)run.waitQuietly([&run] { return homeHasStartedUp(run); }, kConfigurationHeldAtMost);
  service.backend().releaseRoute("GET", "/config");
  if (!homeFirst || !w.see(QStringLiteral("the update or home kept"), [&w] { return configurationLanded(w); }, kStartLimit) ||
      !updateOrTheNextStart(w) ||
      !w.see(QStringLiteral("home gone, and the tunnel stopped"), [&run] {
        return !run.sees(QStringLiteral("vpn-home-screen")) && run.plugin().callsOf(op::kStop) >= 1;
      })) {
    return false;
  }
  return seeTheUpdateAndOpenTheDownload(w);
}

}  // namespace

void addUpdateRoads(std::vector<Road>& table) {
  table.push_back({.name = "AnOutdatedVersionStopsAtTheUpdate",
                   .service = {.latestVersion = kDemandedVersion, .forceUpdate = true},
                   .walk = anOutdatedVersionStopsAtTheUpdate});
  table.push_back({.name = "ADemandLearnedAtTheNextStartTakesHomeAway",
                   .before = signedInBeforeTheDemand,
                   .walk = aDemandLearnedAtTheNextStartTakesHomeAway});
}

}  // namespace tovrin::roads
