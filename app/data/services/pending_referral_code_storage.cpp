/*
 * Keeps one referral code in the preferences, trimming and checking it both when written and when
 * read. A rejected write leaves an earlier code in place.
 */
#include "data/services/pending_referral_code_storage.h"

#include "common/logging/app_logger.h"
#include "common/storage/preferences_store.h"
#include "common/text/text.h"

namespace tovrin {

bool PendingReferralCodeStorage::isValidCode(const QString& trimmedCode) {
  return text::isPlainToken(trimmedCode, kMaxCodeLength);
}

std::optional<QString> PendingReferralCodeStorage::read() const {
  const auto stored = preferences_.getString(QString::fromLatin1(kKey));
  if (!stored) return std::nullopt;
  const QString code = text::trim(*stored);
  // The preference may hold text that write() never checked; such text reads as absent but is not
  // removed.
  if (!isValidCode(code)) return std::nullopt;
  return code;
}

bool PendingReferralCodeStorage::write(const QString& code) {
  const QString trimmed = text::trim(code);
  if (trimmed.isEmpty()) return false;
  if (!isValidCode(trimmed)) {
    // Logs the length only, so the rejected text stays out of the log. Blank input has already
    // returned without a warning.
    AppLogger::warning("Referral code ignored: not a plain code", {{"length", trimmed.size()}});
    return false;
  }
  preferences_.setString(QString::fromLatin1(kKey), trimmed);
  return true;
}

bool PendingReferralCodeStorage::clear() noexcept {
  return preferences_.tryRemove(QString::fromLatin1(kKey), "pending referral code");
}

}  // namespace tovrin
