#pragma once

#include "common/json/json.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

class DiagnosticReportService;

// The support journal as the home screen uses it.
class HomeDiagnostics {
 public:
  virtual ~HomeDiagnostics() = default;
  virtual void record(const Json& event) = 0;
  // True when the user should be offered a support report now.
  virtual QCoro::Task<bool> registerConnectionFailure() = 0;
  virtual QCoro::Task<void> connectionSucceeded() = 0;
  virtual QCoro::Task<void> flush() = 0;
};

// The journal of the process.
class DiagnosticReportHomeDiagnostics final : public HomeDiagnostics {
 public:
  explicit DiagnosticReportHomeDiagnostics(DiagnosticReportService& service) : service_(service) {}
  void record(const Json& event) override;
  QCoro::Task<bool> registerConnectionFailure() override;
  QCoro::Task<void> connectionSucceeded() override;
  QCoro::Task<void> flush() override;

 private:
  DiagnosticReportService& service_;
};

}  // namespace tovrin
