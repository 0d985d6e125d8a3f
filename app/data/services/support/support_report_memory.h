#pragma once

#include "common/storage/preferences_store.h"
#include "common/time/clock.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tovrin {

// The last delivered support report: its server number and when it reached the service.
struct SupportRecentReport {
  Instant at;
  QString id;
  friend bool operator==(const SupportRecentReport&, const SupportRecentReport&) = default;
};

// When the user last started a support report (the submit cooldown) and which report last
// reached the service. All state lives in the preferences, so every instance shares it.
class SupportReportMemory {
 public:
  static constexpr char kLastSubmitAtKey[] = "support_last_submit_at_ms";
  static constexpr char kLastReportIdKey[] = "support_last_report_id";
  static constexpr char kLastReportAtKey[] = "support_last_report_at_ms";
  static constexpr std::chrono::seconds kCooldown{600};
  // A delivered report is offered to support for this long (inclusive).
  static constexpr std::chrono::seconds kRecentReportAge{604'800};

  SupportReportMemory(PreferencesStore& preferences, const Clock& clock) : preferences_(preferences), clock_(clock) {}

  std::optional<SupportRecentReport> recentReport() const;
  // What is left of the cooldown; none when none is left. A stamp in the future (the clock was
  // set back) gives more than the full cooldown: callers clamp what they show.
  std::optional<std::chrono::milliseconds> cooldownRemaining() const;
  std::optional<Instant> lastSubmitAt() const;
  void markSubmitted();
  // The number and the time together; a failed write changes neither and throws.
  void markDelivered(const QString& id);
  void clearSubmitted();

 private:
  std::optional<Instant> read(const QString& key) const;

  PreferencesStore& preferences_;
  const Clock& clock_;
};

}  // namespace tovrin
