// The forced update over the assembled program: a version below the one the service demands
// stops at the update screen, whose button opens the download page in the browser; a signed-in
// computer whose next start learns of the demand leaves home for it, with the tunnel stopped.
#include "road.h"

#include "common/l10n/localization_scope.h"

#include <corvel/host_api_contract.h>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

namespace op = ::tovrin::corvel::contract::op;

// Above the program's own version (1.4.0).
constexpr const char* kDemandedVersion = "2.0.0";

QString updateTitle(Program& run) {
  return run.root().localization().localizations().isRussian() ? QStringLiteral("Требуется обновление")
                                                               : QStringLiteral("Update required");
}

// What the update screen says, and where its button leads.
void seeTheUpdateAndOpenTheDownload(Program& run, Service& service) {
  EXPECT_EQ(run.textOf(QStringLiteral("force-update-title")), updateTitle(run));
  EXPECT_TRUE(run.textOf(QStringLiteral("force-update-text")).contains(QString::fromLatin1(kDemandedVersion)));
  const qsizetype opened = run.browser().launched.size();
  ASSERT_TRUE(run.click(QStringLiteral("force-update-button")));
  ASSERT_TRUE(run.waitUntil([&] { return run.browser().launched.size() == opened + 1; }));
  const QUrl page = run.browser().launched.back();
  EXPECT_EQ(page.scheme(), QStringLiteral("https"));
  EXPECT_EQ(page.host(), QUrl(service.baseUrl()).host());
  EXPECT_EQ(page.path(), QStringLiteral("/dev/download/windows"));
}

TEST(UpdateRoads, AnOutdatedVersionStopsAtTheUpdateWhoseButtonOpensTheDownloadPage) {
  Service service({.latestVersion = kDemandedVersion, .forceUpdate = true});
  Computer computer(service);
  Program run(computer);
  run.start();
  ASSERT_TRUE(run.waitFor(QStringLiteral("force-update")));
  EXPECT_FALSE(run.sees(QStringLiteral("login_screen")));
  seeTheUpdateAndOpenTheDownload(run, service);
  // The screen stays: there is nowhere else to go.
  EXPECT_EQ(run.navigator().depth(), 1);
  EXPECT_TRUE(run.sees(QStringLiteral("force-update")));
  EXPECT_EQ(service.count("POST", "/auth/device/login"), 0u);
}

TEST(UpdateRoads, ADemandLearnedAtTheNextStartTakesHomeAwayAndStopsTheTunnel) {
  Service service;
  Computer computer(service);
  {
    Program first(computer);
    ASSERT_TRUE(first.startAtHomeAsGuest(QStringLiteral("Ada")));
  }
  // Since then the service demands a newer version.
  service.backend().rewriteRoute("GET", "/config", [](devbackend::HttpResponse& response) {
    auto body = nlohmann::ordered_json::parse(response.body);
    body["data"]["latest_version"] = kDemandedVersion;
    body["data"]["force_update"] = true;
    response.body = body.dump();
  });

  Program run(computer);
  // A tunnel is up from before.
  run.plugin().setState(testsupport::FakePluginHost::State::connected);
  run.start();
  // The kept configuration opens home; the fresh one replaces it with the update.
  ASSERT_TRUE(run.waitFor(QStringLiteral("force-update")));
  EXPECT_TRUE(run.waitGone(QStringLiteral("vpn-home-screen")));
  EXPECT_GE(run.plugin().callsOf(op::kStop), 1u);
  seeTheUpdateAndOpenTheDownload(run, service);
  service.backend().restoreRoute("GET", "/config");
}

}  // namespace
}  // namespace tovrin::roads
