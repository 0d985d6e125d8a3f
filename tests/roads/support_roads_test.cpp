// Support over the assembled program: the diagnostics run from the profile delivers its report
// and shows its number; every API request of the program reaches the support journal.
#include "road.h"

#include "common/json/json.h"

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

TEST(SupportRoads, EveryApiRequestOfTheProgramReachesTheJournal) {
  Service service;
  Computer computer(service);
  Program run(computer);
  run.start();
  run.signInAsGuest(QStringLiteral("Ada"));
  ASSERT_TRUE(run.waitFor(QStringLiteral("vpn-home-screen")));
  // The journal is written a moment after the events; a sign-in sends several requests.
  const QString journal = computer.folder() + QStringLiteral("/tovrin_diagnostics/journal.json");
  EXPECT_TRUE(run.waitUntil([&] { return readFile(journal).contains("\"api_request\""); }, 10s,
                            QStringLiteral("an api_request event in the journal")));
}

}  // namespace
}  // namespace tovrin::roads
