#include "data/repository/token_storage.h"

#include "common/logging/app_logger.h"
#include "common/storage/preferences_store.h"
#include "common/storage/secure_storage.h"
#include "common/storage/storage_error.h"
#include "common/text/text.h"
#include "data/repository/subscription_access_state.h"

#include <array>
#include <string_view>

namespace tovrin {

using text::trim;
using text::trimmedOrNone;

namespace {

// What the platform's credential stores put in the error of an entry sealed under a lost key.
constexpr std::array<std::string_view, 4> kUndecryptableMarkers = {
    "BadPaddingException", "BAD_DECRYPT", "AEADBadTagException", "IllegalBlockSizeException"};

bool isUndecryptable(const std::exception& error) {
  const std::string_view text = error.what();
  for (auto marker : kUndecryptableMarkers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

QString key(const char* k) { return QString::fromLatin1(k); }

// What a sign-out removes from the preferences besides the account data: the flag that this
// device saw an active subscription, which was the signed-out account's.
QStringList withSeenSubscriptionFlag(QStringList keys) {
  keys << key(SubscriptionAccessState::kKey);
  return keys;
}

}  // namespace

// Holds this operation's place on the chain; completing it lets the next one run, whether
// the operation succeeded or failed.
class TokenStorage::ChainTurn {
 public:
  explicit ChainTurn(TokenStorage& owner) : previous_(owner.tail_) { owner.tail_ = mine_.future(); }
  ChainTurn(const ChainTurn&) = delete;
  ChainTurn& operator=(const ChainTurn&) = delete;
  ~ChainTurn() { mine_.complete(); }
  const Future<void>& previous() const { return previous_; }

 private:
  Future<void> previous_;
  Completer<void> mine_;
};

Future<void> TokenStorage::completedTail() {
  Completer<void> done;
  done.complete();
  return done.future();
}

TokenStorage::TokenStorage(PreferencesStore& preferences, SecureStorage& secure)
    : preferences_(preferences), secure_(secure) {}

const QStringList& TokenStorage::loginKeys() {
  static const QStringList keys = {key(kLegacyTokenKey),         key(kDeviceUidKey),        key(kAccountIdKey),
                                   key(kDisplayNameKey),         key(kAuthProviderKey),     key(kSocialUsernameKey),
                                   key(kTelegramLinkedKey),      key(kTelegramUsernameKey), key(kTelegramPhotoUrlKey),
                                   key(kSkipAutoBootstrapKey),   key(kPairingQrCacheKey),   key(kPairingBlockedUntilKey)};
  return keys;
}

const QStringList& TokenStorage::preferenceLoginKeys() {
  static const QStringList keys = [] {
    QStringList out = loginKeys();
    out.removeAll(key(kLegacyTokenKey));
    out.removeAll(key(kPairingQrCacheKey));
    return out;
  }();
  return keys;
}

// --- The session record.

ScopedTask<std::optional<StoredAuthSession>> TokenStorage::readAuthSession() {
  ChainTurn turn(*this);
  co_await turn.previous();
  co_return co_await readSessionLocked();
}

ScopedTask<std::int64_t> TokenStorage::readAuthSessionEpoch() {
  ChainTurn turn(*this);
  co_await turn.previous();
  auto record = co_await readSessionLocked();
  co_return currentEpoch(counter(), record);
}

ScopedTask<std::optional<StoredAuthSession>> TokenStorage::writeAuthSession(StoredAuthSession session,
                                                                             std::int64_t expectedEpoch) {
  ChainTurn turn(*this);
  co_await turn.previous();
  auto record = co_await readSessionLocked();
  const std::int64_t current = currentEpoch(counter(), record);
  if (current != expectedEpoch) co_return std::nullopt;
  StoredAuthSession stored = session.copyWith(current + 1);
  try {
    co_await secure_.write(key(kSessionKey), QString::fromStdString(json::dump(stored.toJson())));
  } catch (const StorageException& error) {
    if (error.code() != StorageException::Code::WriteFailed) throw;
    throw SessionPersistException(error.location());
  }
  // The record carries its epoch: a counter the disk refused to raise reads it as current all
  // the same, so the committed session stands rather than failing after the fact.
  if (!tryWrite([this, &stored] { preferences_.setInt(key(kEpochKey), stored.epoch); })) {
    AppLogger::warning("Session epoch counter not raised; the stored record carries it", {{"epoch", stored.epoch}});
  }
  co_await removeLegacyToken();
  co_return stored;
}

ScopedTask<bool> TokenStorage::finalizeAuthSession(std::int64_t epoch) {
  ChainTurn turn(*this);
  co_await turn.previous();
  auto record = co_await readSessionLocked();
  if (!record || record->epoch != epoch || currentEpoch(counter(), record) != epoch) co_return false;
  co_await removeAccountData(false);
  preferences_.setString(key(kSkipAutoBootstrapKey), QStringLiteral("false"));
  co_return true;
}

ScopedTask<bool> TokenStorage::clearAuthSession(std::optional<std::int64_t> expectedEpoch,
                                                 bool disableAutoBootstrap) {
  ChainTurn turn(*this);
  co_await turn.previous();
  auto record = co_await readSessionLocked();
  const std::int64_t current = currentEpoch(counter(), record);
  if (expectedEpoch && *expectedEpoch != current) co_return false;
  bool counted = true;
  if (disableAutoBootstrap) {
    // A sign-out: one write carries what makes it hold across starts (the flag that stops the
    // automatic device login, the raised counter), the account's plain keys and the seen
    // subscription. A disk that refuses it leaves the account signed in as it was, and the caller
    // hears of it.
    preferences_.update({{key(kSkipAutoBootstrapKey), Json("true")}, {key(kEpochKey), Json(current + 1)}},
                        withSeenSubscriptionFlag(accountDataKeys(true)));
  } else {
    // The counter moves first: should the delete fail, the old record reads as stale.
    counted = tryWrite([this, current] { preferences_.setInt(key(kEpochKey), current + 1); });
  }
  bool deleted = true;
  try {
    co_await secure_.deleteKey(key(kSessionKey));
  } catch (const StorageException&) {
    deleted = false;
  }
  if (!counted && !deleted) {
    throw StorageException(StorageException::Code::WriteFailed,
                           QStringLiteral("sign-out: the session record could be neither removed nor made stale"),
                           preferences_.path());
  }
  if (!counted || !deleted) {
    AppLogger::warning("Session cleared with a store refusing part of it",
                       {{"epoch_counter", counted}, {"record_deleted", deleted}});
  }
  try {
    co_await removeLegacyToken();
  } catch (const StorageException&) {
    // The counter already makes any legacy token unusable.
  }
  co_return true;
}

bool TokenStorage::tryWrite(const std::function<void()>& write) {
  try {
    write();
    return true;
  } catch (const StorageException&) {
    return false;
  }
}

ScopedTask<void> TokenStorage::clearAccountData() {
  ChainTurn turn(*this);
  co_await turn.previous();
  co_await removeAccountData(true);
}

ScopedTask<void> TokenStorage::finishSignOut() {
  ChainTurn turn(*this);
  co_await turn.previous();
  try {
    const auto flag = co_await readPreference(kSkipAutoBootstrapKey);
    if (flag != QStringLiteral("true")) co_return;
    const auto record = co_await readSessionLocked();
    if (record) co_return;
    co_await removeAccountData(true);
  } catch (const StorageException& error) {
    AppLogger::warning("Account data left by a sign-out not cleared", {{"error", std::string(error.what())}});
  }
}

ScopedTask<std::optional<QString>> TokenStorage::readToken() {
  auto record = co_await readAuthSession();
  if (!record) co_return std::nullopt;
  co_return record->accessToken;
}

std::int64_t TokenStorage::counter() const {
  try {
    return preferences_.getInt(key(kEpochKey)).value_or(0);
  } catch (const StorageException&) {
    return 0;
  }
}

std::int64_t TokenStorage::currentEpoch(std::int64_t counter, const std::optional<StoredAuthSession>& record) {
  std::int64_t epoch = record ? std::max(counter, record->epoch) : counter;
  return std::max<std::int64_t>(epoch, 0);
}

ScopedTask<std::optional<StoredAuthSession>> TokenStorage::readSessionLocked() {
  co_await ensureLoginKeysMoved();
  const std::int64_t count = counter();
  auto text = co_await safeRead(key(kSessionKey));
  if (text && !text->isEmpty()) {
    std::optional<StoredAuthSession> record;
    if (auto parsed = json::tryParse(text->toStdString()); parsed && parsed->is_object()) {
      try {
        record = StoredAuthSession::fromJson(*parsed);
      } catch (const std::invalid_argument&) {
        record.reset();
      }
    }
    if (record && record->epoch >= count) co_return record;
    co_await deleteQuietly(key(kSessionKey));
  }

  if (count < 1) {
    auto legacy = co_await safeRead(key(kLegacyTokenKey));
    if (!legacy) legacy = preferences_.getString(key(kLegacyTokenKey));
    const QString token = legacy ? trim(*legacy) : QString();
    if (!token.isEmpty()) {
      StoredAuthSession upgraded;
      upgraded.accessToken = token;
      upgraded.epoch = 1;
      bool confirmed = true;
      try {
        co_await secure_.write(key(kSessionKey), QString::fromStdString(json::dump(upgraded.toJson())));
      } catch (const StorageException&) {
        confirmed = false;
      }
      if (confirmed) {
        preferences_.setInt(key(kEpochKey), 1);
        co_await removeLegacyToken();
      }
      co_return upgraded;
    }
  } else {
    co_await removeLegacyToken();
  }
  co_return std::nullopt;
}

ScopedTask<void> TokenStorage::removeLegacyToken() {
  preferences_.remove(key(kLegacyTokenKey));
  co_await deleteQuietly(key(kLegacyTokenKey));
}

QStringList TokenStorage::accountDataKeys(bool keepSignOutFlag) {
  QStringList keys = loginKeys();
  keys.removeAll(key(kDeviceUidKey));
  keys.removeAll(key(kLegacyTokenKey));
  if (keepSignOutFlag) keys.removeAll(key(kSkipAutoBootstrapKey));
  return keys;
}

ScopedTask<void> TokenStorage::removeAccountData(bool keepSignOutFlag) {
  QStringList keys = accountDataKeys(keepSignOutFlag);
  // A sign-out's clean-up also forgets that this device saw an active subscription: it was the
  // signed-out account's, and a later sign-in must not inherit it. A sign-in keeps it.
  preferences_.removeKeys(keepSignOutFlag ? withSeenSubscriptionFlag(keys) : keys);
  keys << key(kAccessCacheKey) << key(kAccessCacheUpdatedAtKey);
  for (const QString& k : keys) co_await deleteQuietly(k);
}

// --- The one-time move and the safe read.

ScopedTask<void> TokenStorage::ensureLoginKeysMoved() {
  if (preferences_.getBool(key(kLoginKeysMovedKey)).value_or(false)) co_return;
  std::vector<std::pair<QString, Json>> moved;
  bool found = false;
  for (const QString& k : preferenceLoginKeys()) {
    const auto value = co_await safeRead(k);
    if (!value) continue;
    found = true;
    if (!preferences_.contains(k)) moved.emplace_back(k, Json(value->toStdString()));
  }
  // The credential store holds none of them (a new installation): nothing to move and nothing to
  // mark. The mark would be a durable write on the way to the first page; a later read looks
  // again, in memory.
  if (!found) co_return;
  moved.emplace_back(key(kLoginKeysMovedKey), Json(true));
  // One write with its mark. A disk that refuses it leaves the keys where they were, read from
  // there, and the move to a later start: it never stops the read that needed it.
  if (!preferences_.tryUpdate(moved, {}, "login keys move")) co_return;
  for (const QString& k : preferenceLoginKeys()) {
    try {
      co_await secure_.deleteKey(k);
    } catch (const StorageException&) {
      co_return;
    }
  }
}

ScopedTask<std::optional<QString>> TokenStorage::safeRead(QString k) {
  std::optional<QString> value;
  bool drop = false;
  try {
    value = co_await secure_.read(k);
  } catch (const StorageException& error) {
    if (!isUndecryptable(error)) throw;
    AppLogger::warning("Secure storage decrypt failed; dropping key",
                       {{"key", k.toStdString()}, {"error", std::string(error.what())}});
    drop = true;
  }
  if (drop) {
    co_await deleteQuietly(k);
    co_return std::nullopt;
  }
  co_return value;
}

ScopedTask<void> TokenStorage::deleteQuietly(QString k) {
  try {
    co_await secure_.deleteKey(k);
  } catch (const StorageException&) {
    // Best effort: the entry goes with the next successful write or clear.
  }
}

// --- Plain keys.

ScopedTask<std::optional<QString>> TokenStorage::readPreference(const char* k) {
  co_await ensureLoginKeysMoved();
  std::optional<QString> value = preferences_.getString(key(k));
  if (value || preferences_.getBool(key(kLoginKeysMovedKey)).value_or(false)) co_return value;
  // Not moved (the disk refused): the value is still where it was.
  co_return co_await safeRead(key(k));
}

ScopedTask<void> TokenStorage::removeFromBoth(const char* k) {
  preferences_.remove(key(k));
  co_await deleteQuietly(key(k));
}

ScopedTask<void> TokenStorage::writeTrimmedOrRemove(const char* k, std::optional<QString> value) {
  if (auto text = trimmedOrNone(std::move(value))) {
    preferences_.setString(key(k), *text);
    co_return;
  }
  co_await removeFromBoth(k);
}

QCoro::Task<std::optional<QString>> TokenStorage::readDeviceUid() { return readPreference(kDeviceUidKey); }
ScopedTask<void> TokenStorage::writeDeviceUid(QString uid) {
  preferences_.setString(key(kDeviceUidKey), uid);
  co_return;
}
QCoro::Task<std::optional<QString>> TokenStorage::readAccountId() { return readPreference(kAccountIdKey); }
ScopedTask<void> TokenStorage::writeAccountId(QString id) {
  preferences_.setString(key(kAccountIdKey), id);
  co_return;
}
QCoro::Task<std::optional<QString>> TokenStorage::readDisplayName() { return readPreference(kDisplayNameKey); }
ScopedTask<void> TokenStorage::writeDisplayName(QString name) {
  preferences_.setString(key(kDisplayNameKey), name);
  co_return;
}
QCoro::Task<std::optional<QString>> TokenStorage::readAuthProvider() { return readPreference(kAuthProviderKey); }
ScopedTask<void> TokenStorage::writeAuthProvider(QString provider) {
  preferences_.setString(key(kAuthProviderKey), provider);
  co_return;
}
QCoro::Task<std::optional<QString>> TokenStorage::readSocialUsername() { return readPreference(kSocialUsernameKey); }
QCoro::Task<void> TokenStorage::writeSocialUsername(std::optional<QString> name) {
  return writeTrimmedOrRemove(kSocialUsernameKey, std::move(name));
}
QCoro::Task<std::optional<QString>> TokenStorage::readTelegramUsername() {
  return readPreference(kTelegramUsernameKey);
}
QCoro::Task<void> TokenStorage::writeTelegramUsername(std::optional<QString> name) {
  return writeTrimmedOrRemove(kTelegramUsernameKey, std::move(name));
}
QCoro::Task<std::optional<QString>> TokenStorage::readTelegramPhotoUrl() {
  return readPreference(kTelegramPhotoUrlKey);
}
QCoro::Task<void> TokenStorage::writeTelegramPhotoUrl(std::optional<QString> url) {
  return writeTrimmedOrRemove(kTelegramPhotoUrlKey, std::move(url));
}
ScopedTask<bool> TokenStorage::readTelegramLinked() {
  const auto value = co_await readPreference(kTelegramLinkedKey);
  co_return value == QStringLiteral("true");
}
ScopedTask<void> TokenStorage::writeTelegramLinked(bool linked) {
  preferences_.setString(key(kTelegramLinkedKey), linked ? QStringLiteral("true") : QStringLiteral("false"));
  co_return;
}
ScopedTask<bool> TokenStorage::readSkipAutoBootstrap() {
  const auto value = co_await readPreference(kSkipAutoBootstrapKey);
  co_return value == QStringLiteral("true");
}

bool TokenStorage::hasLegalConsent() const {
  try {
    return !preferences_.getString(key(kLegalConsentKey)).value_or(QString()).isEmpty();
  } catch (const StorageException&) {
    return false;
  }
}

// --- Device pairing.

QCoro::Task<std::optional<QString>> TokenStorage::readDevicePairingQrCacheJson() {
  return safeRead(key(kPairingQrCacheKey));
}
QCoro::Task<void> TokenStorage::writeDevicePairingQrCacheJson(QString json) {
  return secure_.write(key(kPairingQrCacheKey), std::move(json));
}
QCoro::Task<void> TokenStorage::clearDevicePairingQrCache() { return removeFromBoth(kPairingQrCacheKey); }
ScopedTask<std::optional<std::int64_t>> TokenStorage::readDevicePairingCreateBlockedUntilMs() {
  const auto value = co_await readPreference(kPairingBlockedUntilKey);
  co_return parseMillis(value);
}
ScopedTask<void> TokenStorage::writeDevicePairingCreateBlockedUntilMs(std::int64_t ms) {
  preferences_.setString(key(kPairingBlockedUntilKey), QString::number(ms));
  co_return;
}
QCoro::Task<void> TokenStorage::clearDevicePairingCreateBlockedUntil() {
  return removeFromBoth(kPairingBlockedUntilKey);
}

// --- Access cache.

QCoro::Task<std::optional<QString>> TokenStorage::readAccessCacheJson() { return safeRead(key(kAccessCacheKey)); }
QCoro::Task<void> TokenStorage::writeAccessCacheJson(QString json) {
  return secure_.write(key(kAccessCacheKey), std::move(json));
}
ScopedTask<std::optional<std::int64_t>> TokenStorage::readAccessCacheUpdatedAtMs() {
  const auto value = co_await safeRead(key(kAccessCacheUpdatedAtKey));
  co_return parseMillis(value);
}
QCoro::Task<void> TokenStorage::writeAccessCacheUpdatedAtMs(std::int64_t ms) {
  return secure_.write(key(kAccessCacheUpdatedAtKey), QString::number(ms));
}
ScopedTask<void> TokenStorage::clearAccessCache() {
  co_await secure_.deleteKey(key(kAccessCacheKey));
  co_await secure_.deleteKey(key(kAccessCacheUpdatedAtKey));
}

std::optional<std::int64_t> TokenStorage::parseMillis(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString value = trim(*text);
  if (value.isEmpty()) return std::nullopt;
  bool ok = false;
  const qlonglong parsed = value.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return static_cast<std::int64_t>(parsed);
}

// --- Installation.

ScopedTask<void> TokenStorage::deleteAll() {
  co_await clearAuthSession();
  preferences_.removeKeys(preferenceLoginKeys());
  try {
    co_await secure_.deleteAll();
  } catch (const StorageException&) {
    // The store's own file problems are reported by the store; nothing more to do here.
  }
}

ScopedTask<void> TokenStorage::deleteCredentialStore() {
  ChainTurn turn(*this);
  co_await turn.previous();
  try {
    co_await secure_.deleteAll();
  } catch (const StorageException&) {
    // Reported by the store itself.
  }
}

ScopedTask<bool> TokenStorage::hasDeviceIdentityMigrationContext() {
  // One answer per step, each awaited on its own line: no await inside a condition.
  bool found = false;
  const auto token = co_await readToken();
  found = trimmedOrNone(token).has_value();
  if (!found) {
    const auto name = co_await readDisplayName();
    const auto provider = co_await readAuthProvider();
    const auto social = co_await readSocialUsername();
    found = trimmedOrNone(name) || trimmedOrNone(provider) || trimmedOrNone(social);
  }
  if (!found) found = co_await readTelegramLinked();
  if (!found) {
    const auto username = co_await readTelegramUsername();
    const auto photo = co_await readTelegramPhotoUrl();
    found = trimmedOrNone(username) || trimmedOrNone(photo);
  }
  if (!found) {
    const auto cache = co_await readAccessCacheJson();
    const auto updatedAt = co_await readAccessCacheUpdatedAtMs();
    found = trimmedOrNone(cache) || updatedAt.has_value();
  }
  if (!found) found = co_await readSkipAutoBootstrap();
  co_return found;
}

}  // namespace tovrin
