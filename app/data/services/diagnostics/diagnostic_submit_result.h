#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tovrin {

enum class DiagnosticSubmitStatus {
  sent,            // the backend acknowledged the report
  pending,         // queued; an upload is outstanding or will be retried
  signInRequired,  // nobody is signed in
  rejected,        // not queued, refused by the backend, or overtaken by an account change
};

// What became of one support report.
struct DiagnosticSubmitResult {
  DiagnosticSubmitStatus status = DiagnosticSubmitStatus::rejected;
  std::optional<QString> reportId;        // the backend's id; only when sent
  std::optional<QString> clientReportId;  // the report's own id
  std::optional<std::int64_t> epoch;      // the journal epoch the report was queued in
  // The disk refused the report's queue (the file, empty when unknown): what to tell the user
  // instead of the network or the service.
  std::optional<QString> storageFailure;

  bool operator==(const DiagnosticSubmitResult&) const = default;
};

}  // namespace tovrin
