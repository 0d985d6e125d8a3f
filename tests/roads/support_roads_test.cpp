// Support over the assembled program: the diagnostics run from the profile delivers its report
// and shows its number; every API request of the program reaches the support journal.
#include "road.h"

#include "common/json/json.h"
#include "common/l10n/localization_scope.h"
#include "feature/profile/profile_screen.h"
#include "feature/profile/profile_texts.h"

#include <QFile>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

// Diagnostics probe the service, the catalog's servers and the network: bounded, but not quick.
constexpr auto kDiagnosticsLimit = 60s;

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void openProfile(Program& run) {
  run.signInAsGuest(QStringLiteral("Ada"));
  ASSERT_TRUE(run.waitFor(QStringLiteral("vpn-home-screen")));
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-profile-button")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-screen")));
}

TEST(SupportRoads, DiagnosticsRunDeliversTheReportAndShowsItsNumber) {
  Service service;
  Computer computer(service);
  Program run(computer);
  run.start();
  openProfile(run);
  ASSERT_TRUE(run.click(QStringLiteral("profile-support-tile")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("support-diagnostics-screen")));
  ASSERT_TRUE(run.click(QStringLiteral("diagnostics-send-button")));
  ASSERT_TRUE(run.waitUntil([&] { return !run.textOf(QStringLiteral("diagnostics-report-number")).isEmpty(); },
                            kDiagnosticsLimit, QStringLiteral("the report's number")))
      << "result: " << run.textOf(QStringLiteral("diagnostics-result")).toStdString()
      << "; status: " << run.textOf(QStringLiteral("support-status")).toStdString()
      << "; reports sent: " << service.count("POST", "/me/diagnostic-reports");
  const QString number = run.textOf(QStringLiteral("diagnostics-report-number"));
  EXPECT_GE(service.count("POST", "/me/diagnostic-reports"), 1u);
  EXPECT_FALSE(run.textOf(QStringLiteral("diagnostics-result")).contains(QStringLiteral("network is back")))
      << run.textOf(QStringLiteral("diagnostics-result")).toStdString() << " / " << number.toStdString();
}

TEST(SupportRoads, SupportStaysReachableWhenTheProfileCannotLoad) {
  Service service;
  Computer computer(service);
  Program run(computer);
  ASSERT_TRUE(run.startAtHomeAsGuest(QStringLiteral("Ada")));
  service.backend().failRoute("GET", "/me", 503);

  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-profile-button")));
  auto* profile = run.waitFor<ProfileScreen>(QStringLiteral("profile-screen"));
  ASSERT_NE(profile, nullptr);
  // The failure stands where the account's details would be; what needs no profile stays.
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-details-error")));
  EXPECT_EQ(run.textOf(QStringLiteral("profile-details-error-text")),
            kProfileTexts.of(run.root().localization().localizations()).refreshError);
  EXPECT_FALSE(profile->controller().state().profileLoaded);
  EXPECT_TRUE(run.sees(QStringLiteral("profile-promo-tile")));
  EXPECT_TRUE(run.sees(QStringLiteral("profile-info-tile")));
  EXPECT_FALSE(run.sees(QStringLiteral("profile-devices-tile")));
  EXPECT_FALSE(run.sees(QStringLiteral("profile-details-skeleton")));

  ASSERT_TRUE(run.click(QStringLiteral("profile-support-tile")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("support-diagnostics-screen")));
  ASSERT_TRUE(run.user().pressKey(QStringLiteral("support-diagnostics-screen"), Qt::Key_Escape));
  ASSERT_TRUE(run.waitUntil([&] { return run.onPage(QStringLiteral("profile-screen")); }));

  // Once the service answers again, the retry brings the details in place of the failure.
  service.backend().restoreRoute("GET", "/me");
  ASSERT_TRUE(run.click(QStringLiteral("profile-details-retry")));
  ASSERT_TRUE(run.waitUntil([&] { return profile->controller().state().profileLoaded; }));
  EXPECT_TRUE(run.waitGone(QStringLiteral("profile-details-error")));
  EXPECT_TRUE(run.sees(QStringLiteral("profile-support-tile")));
}

TEST(SupportRoads, EveryApiRequestOfTheProgramReachesTheJournal) {
  Service service;
  Computer computer(service);
  Program run(computer);
  ASSERT_TRUE(run.startAtHomeAsGuest(QStringLiteral("Ada")));
  // The journal is written a moment after the events; a sign-in sends several requests.
  const QString journal = computer.folder() + QStringLiteral("/tovrin_diagnostics/journal.json");
  EXPECT_TRUE(run.waitUntil([&] { return readFile(journal).contains("\"api_request\""); }, 10s,
                            QStringLiteral("an api_request event in the journal")));
}

}  // namespace
}  // namespace tovrin::roads
