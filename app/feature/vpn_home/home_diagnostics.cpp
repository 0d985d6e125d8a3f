/*
 * Forwards each journal call unchanged to the report service, which is held by reference and so
 * must outlive this adapter and the tasks it returns.
 */
#include "feature/vpn_home/home_diagnostics.h"

#include "data/services/diagnostics/diagnostic_report_service.h"

namespace tovrin {

void DiagnosticReportHomeDiagnostics::record(const Json& event) { service_.record(event); }

QCoro::Task<bool> DiagnosticReportHomeDiagnostics::registerConnectionFailure() {
  return service_.registerConnectionFailure();
}

QCoro::Task<void> DiagnosticReportHomeDiagnostics::connectionSucceeded() { return service_.connectionSucceeded(); }

QCoro::Task<void> DiagnosticReportHomeDiagnostics::flush() { return service_.flush(); }

}  // namespace tovrin
