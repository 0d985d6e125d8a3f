#pragma once

#include "common/async/lifetime_scope.h"
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include "common/async/future.h"
#include "common/storage/storage_error.h"
#include "data/repository/stored_auth_session.h"

namespace tovrin {

class PreferencesStore;
class SecureStorage;

// A session record the credential store did not take; the stored record is the old one. A failure
// of the disk, as any other the stores throw.
class SessionPersistException : public StorageException {
 public:
  explicit SessionPersistException(QString location = {})
      : StorageException(Code::WriteFailed, QStringLiteral("Unable to persist mobile auth session"),
                         std::move(location)) {}
};

// The one owner of what the client keeps about the signed-in account: the session record
// and its epoch counter, the device uid, the account's profile keys, the sign-out flag, the
// device-pairing cache and cooldown and the cached access record.
//
// Secrets (the session, the legacy token, the pairing cache, the access cache) live only in
// the encrypted credential store; the other keys in the preferences store. Operations on the
// session record run one at a time in call order on this object's chain: build one instance
// per process and share it. Every write of the record raises the epoch; a record whose
// epoch is below the counter is stale and is dropped when read.
class TokenStorage {
 public:
  static constexpr char kSessionKey[] = "mobile_auth_session_json";
  static constexpr char kEpochKey[] = "mobile_auth_session_epoch";
  static constexpr char kLegacyTokenKey[] = "mobile_auth_token";
  static constexpr char kLoginKeysMovedKey[] = "secure_storage_login_keys_migrated";
  static constexpr char kDeviceUidKey[] = "device_uid";
  static constexpr char kAccountIdKey[] = "account_id";
  static constexpr char kDisplayNameKey[] = "display_name";
  static constexpr char kAuthProviderKey[] = "auth_provider";
  static constexpr char kSocialUsernameKey[] = "social_username";
  static constexpr char kTelegramLinkedKey[] = "telegram_linked";
  static constexpr char kTelegramUsernameKey[] = "telegram_username";
  static constexpr char kTelegramPhotoUrlKey[] = "telegram_photo_url";
  static constexpr char kSkipAutoBootstrapKey[] = "skip_auto_bootstrap";
  static constexpr char kPairingQrCacheKey[] = "device_pairing_qr_cache_json";
  static constexpr char kPairingBlockedUntilKey[] = "device_pairing_create_blocked_until_ms";
  static constexpr char kAccessCacheKey[] = "access_cache_json";
  static constexpr char kAccessCacheUpdatedAtKey[] = "access_cache_updated_at_ms";
  // The signature of the legal documents the user accepted on the login screen.
  static constexpr char kLegalConsentKey[] = "login_legal_consent_signature";

  // Both stores must outlive this object.
  TokenStorage(PreferencesStore& preferences, SecureStorage& secure);
  TokenStorage(const TokenStorage&) = delete;
  TokenStorage& operator=(const TokenStorage&) = delete;

  // --- The session record (on the chain).
  ScopedTask<std::optional<StoredAuthSession>> readAuthSession();
  ScopedTask<std::int64_t> readAuthSessionEpoch();
  // Stores `session` under the next epoch when the current epoch is `expectedEpoch`; gives the
  // stored record, or nothing when the epoch has moved. Throws SessionPersistException when
  // the credential store does not take the record.
  ScopedTask<std::optional<StoredAuthSession>> writeAuthSession(StoredAuthSession session,
                                                                 std::int64_t expectedEpoch);
  // After a new session was committed: drops the previous account's data and clears the
  // sign-out flag, when the record still has `epoch`.
  ScopedTask<bool> finalizeAuthSession(std::int64_t epoch);
  // Removes the record; false (and nothing changed) when `expectedEpoch` is given and differs.
  // With `disableAutoBootstrap` (a sign-out) the flag, the counter, the account's plain keys and
  // the seen-subscription flag go in one preferences write first; when that fails it throws and
  // nothing has changed.
  ScopedTask<bool> clearAuthSession(std::optional<std::int64_t> expectedEpoch = std::nullopt,
                                     bool disableAutoBootstrap = false);
  // Removes the account data, keeping the sign-out flag.
  ScopedTask<void> clearAccountData();
  // After a sign-out (the flag set, no record): removes what of the account data is still
  // there, left by a cleanup the disk interrupted or written back by a call that was under way.
  // Writes nothing when nothing is left; a store that refuses is logged and tried at the next call.
  ScopedTask<void> finishSignOut();
  ScopedTask<std::optional<QString>> readToken();

  // --- Device and account keys.
  QCoro::Task<std::optional<QString>> readDeviceUid();
  ScopedTask<void> writeDeviceUid(QString uid);
  QCoro::Task<std::optional<QString>> readAccountId();
  ScopedTask<void> writeAccountId(QString id);
  QCoro::Task<std::optional<QString>> readDisplayName();
  ScopedTask<void> writeDisplayName(QString name);
  QCoro::Task<std::optional<QString>> readAuthProvider();
  ScopedTask<void> writeAuthProvider(QString provider);
  // These three trim, and remove the key for an absent or blank value.
  QCoro::Task<std::optional<QString>> readSocialUsername();
  QCoro::Task<void> writeSocialUsername(std::optional<QString> name);
  QCoro::Task<std::optional<QString>> readTelegramUsername();
  QCoro::Task<void> writeTelegramUsername(std::optional<QString> name);
  QCoro::Task<std::optional<QString>> readTelegramPhotoUrl();
  QCoro::Task<void> writeTelegramPhotoUrl(std::optional<QString> url);
  ScopedTask<bool> readTelegramLinked();
  ScopedTask<void> writeTelegramLinked(bool linked);
  ScopedTask<bool> readSkipAutoBootstrap();
  // True once the user has accepted the legal documents on this installation (any version of
  // them): before that, no account may be made for this device without the user.
  bool hasLegalConsent() const;

  // --- Device pairing.
  QCoro::Task<std::optional<QString>> readDevicePairingQrCacheJson();
  QCoro::Task<void> writeDevicePairingQrCacheJson(QString json);
  QCoro::Task<void> clearDevicePairingQrCache();
  ScopedTask<std::optional<std::int64_t>> readDevicePairingCreateBlockedUntilMs();
  ScopedTask<void> writeDevicePairingCreateBlockedUntilMs(std::int64_t ms);
  QCoro::Task<void> clearDevicePairingCreateBlockedUntil();

  // --- Access cache; write failures reach the caller.
  QCoro::Task<std::optional<QString>> readAccessCacheJson();
  QCoro::Task<void> writeAccessCacheJson(QString json);
  ScopedTask<std::optional<std::int64_t>> readAccessCacheUpdatedAtMs();
  QCoro::Task<void> writeAccessCacheUpdatedAtMs(std::int64_t ms);
  ScopedTask<void> clearAccessCache();

  // --- Installation.
  // Clears the session, the preference login keys and the whole credential store. The epoch
  // counter stays, so epochs keep growing across a reset.
  ScopedTask<void> deleteAll();
  // The first-run wipe's share: every entry of the credential store goes, after the session
  // operations before it; the preferences are left alone, as the wipe replaces them whole
  // right after. A store that refuses is let be, as in deleteAll.
  ScopedTask<void> deleteCredentialStore();
  // Whether this installation already holds account state.
  ScopedTask<bool> hasDeviceIdentityMigrationContext();

  // The login keys, in the order the one-time move walks them.
  static const QStringList& loginKeys();
  static const QStringList& preferenceLoginKeys();

 private:
  class ChainTurn;

  ScopedTask<std::optional<StoredAuthSession>> readSessionLocked();
  std::int64_t counter() const;
  static std::int64_t currentEpoch(std::int64_t counter, const std::optional<StoredAuthSession>& record);
  ScopedTask<void> removeLegacyToken();
  // The login keys less the device uid and the legacy token; less the sign-out flag when kept.
  static QStringList accountDataKeys(bool keepSignOutFlag);
  ScopedTask<void> removeAccountData(bool keepSignOutFlag);
  // Runs one preferences write; false when the store refused it.
  static bool tryWrite(const std::function<void()>& write);

  ScopedTask<void> ensureLoginKeysMoved();
  ScopedTask<std::optional<QString>> safeRead(QString key);
  ScopedTask<void> deleteQuietly(QString key);
  ScopedTask<std::optional<QString>> readPreference(const char* key);
  ScopedTask<void> writeTrimmedOrRemove(const char* key, std::optional<QString> value);
  ScopedTask<void> removeFromBoth(const char* key);
  static std::optional<std::int64_t> parseMillis(const std::optional<QString>& text);

  PreferencesStore& preferences_;
  SecureStorage& secure_;
  // The chain's tail: the last operation queued on the session record.
  Future<void> tail_ = completedTail();

  static Future<void> completedTail();

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  LifetimeScope lifetime_;
};

}  // namespace tovrin
