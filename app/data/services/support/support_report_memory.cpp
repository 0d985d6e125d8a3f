/*
 * Stores the time of the last submission and, apart from it, the id and time of the last delivered
 * report, and works out their age against the clock at each read. Because the two are separate,
 * clearSubmitted ends the cooldown without forgetting the delivered report.
 */
#include "data/services/support/support_report_memory.h"

namespace tovrin {

namespace {
const QString kSubmitKey = QString::fromLatin1(SupportReportMemory::kLastSubmitAtKey);
const QString kIdKey = QString::fromLatin1(SupportReportMemory::kLastReportIdKey);
const QString kAtKey = QString::fromLatin1(SupportReportMemory::kLastReportAtKey);
}  // namespace

std::optional<Instant> SupportReportMemory::read(const QString& key) const {
  const std::optional<std::int64_t> ms = preferences_.getInt(key);
  if (!ms) return std::nullopt;
  return Instant::fromMillis(*ms);
}

std::optional<SupportRecentReport> SupportReportMemory::recentReport() const {
  const QString id = preferences_.getString(kIdKey).value_or(QString());
  const std::optional<Instant> at = read(kAtKey);
  // The id and the time count only together; if either is missing there is no recent report.
  if (id.isEmpty() || !at) return std::nullopt;
  // A report exactly kRecentReportAge old still counts.
  if (clock_.now() - *at > kRecentReportAge) return std::nullopt;
  return SupportRecentReport{*at, id};
}

std::optional<std::chrono::milliseconds> SupportReportMemory::cooldownRemaining() const {
  const std::optional<Instant> last = lastSubmitAt();
  if (!last) return std::nullopt;
  // The cooldown less the time since the last submission. The cast drops fractions, so less than a
  // millisecond left counts as over.
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(kCooldown - (clock_.now() - *last));
  if (remaining <= std::chrono::milliseconds::zero()) return std::nullopt;
  return remaining;
}

std::optional<Instant> SupportReportMemory::lastSubmitAt() const { return read(kSubmitKey); }

void SupportReportMemory::markSubmitted() { preferences_.setInt(kSubmitKey, clock_.now().millis()); }

void SupportReportMemory::markDelivered(const QString& id) {
  // One write: a disk that refuses it keeps the previous report whole, never this number with
  // the previous report's time.
  preferences_.update({{kIdKey, Json(id.toStdString())}, {kAtKey, Json(clock_.now().millis())}}, {});
}

void SupportReportMemory::clearSubmitted() { preferences_.remove(kSubmitKey); }

}  // namespace tovrin
