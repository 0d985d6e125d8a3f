// Support over the assembled program: the diagnostics run from the profile delivers its report
// and shows its number; a failed API request reaches the support journal as what it was.
#include "road_table.h"
#include "steps.h"

#include "common/json/json.h"
#include "common/l10n/localization_scope.h"
#include "data/services/diagnostics/diagnostic_journal_store.h"
#include "data/services/support/support_report_memory.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/support/support_diagnostics_texts.h"

#include <QFile>

#include <corvel/host_api_contract.h>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

namespace op = ::tovrin::corvel::contract::op;

// Diagnostics probe the service, the catalog's servers and the network: bounded, but not quick.
constexpr auto kDiagnosticsLimit = 60s;
// A report kept for later goes out at the service's next foreground pass (every 60 s), or the
// retry after a failed one; virtual time.
constexpr auto kDeliveryLimit = 5min;

// The result line says the report waits for the network.
bool reportPending(Program& run) {
  const SupportDiagnosticsTexts& texts = kSupportDiagnosticsTexts.of(run.root().localization().localizations());
  return run.sees(QStringLiteral("diagnostics-result")) &&
         run.textOf(QStringLiteral("diagnostics-result")) == texts.resultPending;
}

bool reportShown(Program& run) {
  return !reportNumber(run).isEmpty() && run.sees(QStringLiteral("diagnostics-result"));
}

// The support tile, the main button and the run: the report delivered and its number shown.
bool diagnosticsRun(Walk& w) {
  Program& run = w.run();
  w.shown.signedIn = true;
  if (!w.tap(QStringLiteral("profile-support-tile"), [&run] { return run.canClick(QStringLiteral("diagnostics-send-button")); },
             QStringLiteral("support"))) {
    return false;
  }
  const bool sent = w.tap(QStringLiteral("diagnostics-send-button"), [&run] { return reportShown(run); },
                          QStringLiteral("the report's number"), kDiagnosticsLimit);
  // Whatever the delivery, the run's checks went to the journal.
  if (run.sees(QStringLiteral("diagnostics-result"))) w.shown.journaled << QStringLiteral("diagnostic_check/");
  w.shown.reportKept = !sent && reportPending(run);
  if (!sent) return false;
  // The number shown, as the program remembers it for the support screen's next opening (a disk
  // that refused the memory keeps the number on screen only).
  const SupportReportMemory memory(run.services().preferences(), run.services().clock());
  const std::optional<SupportRecentReport> remembered = memory.recentReport();
  if (remembered && remembered->id == reportNumber(run)) w.shown.reportNumber = remembered->id;
  ROAD_CHECK(w) {
    EXPECT_GE(w.service().count("POST", "/me/diagnostic-reports"), 1u);
    EXPECT_FALSE(run.textOf(QStringLiteral("diagnostics-result")).contains(QStringLiteral("network is back")))
        << run.textOf(QStringLiteral("diagnostics-result")).toStdString();
    EXPECT_TRUE(w.shown.reportNumber) << "the number shown is not the one remembered";
    // The run paused the tunnel for its checks and starts the same server again after them.
    if (w.world.road.connected) {
      EXPECT_GE(run.plugin().callsOf(op::kStop), 1u);
      EXPECT_TRUE(run.waitUntil([&] { return run.vpn().state() == model::VpnState::connected; }));
      const std::vector<QString> keys = run.plugin().startedKeys();
      EXPECT_EQ(keys.size(), 2u);
      if (keys.size() == 2) {
        EXPECT_EQ(keys[1], keys[0]);
      }
    }
  }
  return true;
}

// A report the service could not take is sent again: a kept one at the service's next pass, one
// it refused from the support screen's button.
bool diagnosticsAgain(Walk& w) {
  Program& run = w.run();
  if (reportPending(run)) {
    return w.step(
        QStringLiteral("the kept report's number"),
        [&run] {
          return run.advanceUntil([&] { return !reportNumber(run).isEmpty(); }, kDeliveryLimit, 1s,
                                  QStringLiteral("the kept report's number"));
        },
        [&run] { return reportShown(run); });
  }
  return w.see(QStringLiteral("the send button"), [&run] { return run.canClick(QStringLiteral("diagnostics-send-button")); });
}

// The journal on the disk; null when there is none yet.
Json journalOnDisk(const QString& folder) {
  QFile file(folder + u'/' + QString::fromLatin1(DiagnosticJournalStore::kFolderName) + u'/' +
             QString::fromLatin1(DiagnosticJournalStore::kJournalFile));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const std::optional<Json> journal = json::tryParse(file.readAll().toStdString());
  return journal && journal->is_object() ? *journal : Json();
}

std::vector<Json> journalEvents(const QString& folder) {
  const Json journal = journalOnDisk(folder);
  if (!journal.contains("events")) return {};
  return journal["events"].get<std::vector<Json>>();
}

// A request the service fails reaches the journal as that request: its operation, a failure,
// and the service's status.
bool theJournalRecordsAFailedRequest(Walk& w) {
  Program& run = w.run();
  Service& service = w.service();
  w.shown.signedIn = true;
  // The journal takes the account over at its next write; what is recorded before that belongs
  // to no one and goes. The request fails once the journal is the account's.
  const QString folder = w.world.computer.folder();
  if (!w.see(QStringLiteral("the journal kept for the account"),
             [folder] {
               const Json journal = journalOnDisk(folder);
               return journal.contains("owner") && journal["owner"].is_string();
             })) {
    return false;
  }
  if (!w.step(
          QStringLiteral("the profile's details failing"),
          [&run, &service] {
            service.backend().failRoute("GET", "/me", 503);
            return run.click(QStringLiteral("vpn-home-profile-button"));
          },
          [&run] { return run.sees(QStringLiteral("profile-details-error")); })) {
    return false;
  }
  service.backend().restoreRoute("GET", "/me");
  // The journal is written a moment after the events.
  // A sweep may fail the same request its own way first: any failure of it is the road's.
  const auto failedWith = [folder](const char* code) {
    const std::vector<Json> events = journalEvents(folder);
    return std::any_of(events.begin(), events.end(), [code](const Json& event) {
      return event.value("name", "") == "api_request" && event.value("operation", "") == "get_me" &&
             event.value("outcome", "") == "failed" && (code == nullptr || event.value("error_code", "") == code);
    });
  };
  if (!w.see(QStringLiteral("the failed request in the journal"), [failedWith] { return failedWith(nullptr); })) {
    return false;
  }
  ROAD_CHECK(w) EXPECT_TRUE(failedWith("HTTP_503")) << "the journal holds another failure than the service's 503";
  w.shown.journaled << QStringLiteral("api_request/failed");
  return true;
}

}  // namespace

void addSupportRoads(std::vector<Road>& table) {
  const Road diagnostics{.name = "DiagnosticsRun", .setUp = toProfile, .walk = diagnosticsRun, .again = diagnosticsAgain};
  table.push_back(diagnostics);
  table.push_back(whileConnected(diagnostics));
  table.push_back({.name = "TheJournalRecordsAFailedRequest", .setUp = toHome, .walk = theJournalRecordsAFailedRequest});
}

}  // namespace tovrin::roads
