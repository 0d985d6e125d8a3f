#pragma once

#include <QString>

#include <optional>

namespace tovrin {

class PreferencesStore;

// An invite code waiting for a signed-in account: one preference text, stored trimmed.
// Codes come from links and the network, so only a plain code form is kept; anything else
// is dropped and reads as absent.
class PendingReferralCodeStorage {
 public:
  static constexpr char kKey[] = "pending_referral_code";
  static constexpr qsizetype kMaxCodeLength = 64;

  // `preferences` must outlive this object.
  explicit PendingReferralCodeStorage(PreferencesStore& preferences) : preferences_(preferences) {}

  // Letters, digits, "-" and "_", 1 to kMaxCodeLength characters, after trimming.
  static bool isValidCode(const QString& trimmedCode);

  std::optional<QString> read() const;
  // False when the code was not stored (blank or not a plain code).
  bool write(const QString& code);
  // Best effort: it follows an answer of the service that stands whatever the disk does. A code
  // that stays is sent again at a later start, where the service's answer drops it. False (and
  // logged) when the disk refused.
  bool clear() noexcept;

 private:
  PreferencesStore& preferences_;
};

}  // namespace tovrin
