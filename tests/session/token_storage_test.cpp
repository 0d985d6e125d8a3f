// The stored session record, its epoch, the legacy upgrade, the one-time key move and the
// account keys, over a real preferences file and a credential store.
#include "data/repository/token_storage.h"

#include "common/storage/secure_storage_impl.h"
#include "platform/fake_key_protection.h"
#include "platform/fake_output_file.h"

#include "session_fixtures.h"
#include "support/shell_recording_log_sink.h"
#include "support/wait_task.h"

#include <QRegularExpression>

#include <cerrno>

#include <gtest/gtest.h>

using namespace tovrin;
using tovrin::sessiontest::LostKeySecureStorage;
using tovrin::testsupport::FakeSecureStorage;
using tovrin::testsupport::waitTask;

namespace {

// Builds a record to hand to `writeAuthSession`. Without `refresh` it holds just an access token;
// with it the session id, refresh token and expiry are set together, which makes the record
// refresh capable. The epoch is not set here, since the storage assigns it on a write.
StoredAuthSession session(const QString& token, std::optional<QString> refresh = std::nullopt) {
  StoredAuthSession s;
  s.accessToken = token;
  if (refresh) {
    s.sessionId = QStringLiteral("sid-1");
    s.refreshToken = refresh;
    // A fixed instant, 2023-11-14T22:28:20Z, keeps comparisons of whole records independent of the
    // clock.
    s.tokenExpiresAt = Instant::fromSeconds(1'700'000'900);
  }
  return s;
}

// Puts `TokenStorage` over two stores. The session record and the access and pairing caches belong
// in the credential store; the epoch counter and the other account keys belong in the preferences.
// A record is accepted if it fits the counter, so the tests check both sides. A read through
// `storage` can itself delete or upgrade entries, which is why the helpers look into the stores
// directly.
class TokenStorageTest : public ::testing::Test {
 protected:
  // Gives an empty string for a missing key as well; `hasSecret` tells the two apart. Both look
  // past the simulated lost key at what is really stored.
  QString secret(const char* key) { return secure.inner.entries.value(QString::fromLatin1(key)); }
  bool hasSecret(const char* key) { return secure.inner.entries.contains(QString::fromLatin1(key)); }
  // Empty as long as no counter was written, whereas `readAuthSessionEpoch` reports 0 in that
  // state.
  std::optional<std::int64_t> counter() { return prefs.store->getInt(TokenStorage::kEpochKey); }

  tovrin::sessiontest::TempPreferences prefs;
  LostKeySecureStorage secure;
  // Declared last because members are initialised in order of declaration and this one is built
  // from the two above.
  TokenStorage storage{*prefs.store, secure};
};

// The second argument of a write is the epoch its caller has read. It must equal the counter, and
// the record is then stored under the next number: expected 0 gives 1, expected 1 gives 2, and the
// clear of 2 leaves the counter at 3. A late writer gets an empty result instead of an exception.
TEST_F(TokenStorageTest, EveryWriteAndClearRaisesTheEpochAndStaleWritersLose) {
  EXPECT_EQ(waitTask(storage.readAuthSessionEpoch()), 0);
  auto first = waitTask(storage.writeAuthSession(session("a1", QStringLiteral("r1")), 0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->epoch, 1);
  EXPECT_EQ(counter(), 1);
  EXPECT_EQ(waitTask(storage.readAuthSession()), first);

  // A writer that read epoch 0 before the first write changes nothing.
  EXPECT_FALSE(waitTask(storage.writeAuthSession(session("late"), 0)));
  EXPECT_EQ(waitTask(storage.readToken()), "a1");

  auto second = waitTask(storage.writeAuthSession(session("a2"), 1));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->epoch, 2);

  // The counter is at 2 by now. A sign-out decided on epoch 1 was meant for the session "a1" and
  // must not end "a2".
  EXPECT_FALSE(waitTask(storage.clearAuthSession(1))) << "a clear that read an older epoch keeps the newer session";
  EXPECT_EQ(waitTask(storage.readToken()), "a2");
  // The true asks for the automatic sign-in to be skipped, which is read back below.
  EXPECT_TRUE(waitTask(storage.clearAuthSession(2, true)));
  EXPECT_EQ(waitTask(storage.readAuthSession()), std::nullopt);
  // Two writes and one clear make 3; the refused write and the refused clear did not raise the
  // counter.
  EXPECT_EQ(counter(), 3);
  EXPECT_TRUE(waitTask(storage.readSkipAutoBootstrap()));
  EXPECT_EQ(waitTask(storage.readAuthSessionEpoch()), 3);
}

// The counter stands at 3. The first record is well formed but carries epoch 2, so it is stale.
// The records with a bad token carry 5, which is not behind the counter, so it must be the token
// that gets them refused. An epoch has to be a positive number: 0 and the text "5" are both turned
// down.
TEST_F(TokenStorageTest, RecordsThatCannotBeTakenAreDeletedOnRead) {
  const struct {
    const char* name;
    QString text;
  } cases[] = {
      {"stale epoch", QStringLiteral(R"({"version":1,"access_token":"old","epoch":2})")},
      {"bad json", QStringLiteral("{not json")},
      {"not an object", QStringLiteral("[1]")},
      {"blank token", QStringLiteral(R"({"access_token":"  ","epoch":5})")},
      {"token of wrong type", QStringLiteral(R"({"access_token":7,"epoch":5})")},
      {"epoch zero", QStringLiteral(R"({"access_token":"t","epoch":0})")},
      {"epoch as text", QStringLiteral(R"({"access_token":"t","epoch":"5"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counter and record are set anew for each case, because the read in the case before deleted
    // the record.
    prefs.store->setInt(TokenStorage::kEpochKey, 3);
    secure.inner.entries.insert(TokenStorage::kSessionKey, c.text);
    EXPECT_EQ(waitTask(storage.readAuthSession()), std::nullopt);
    EXPECT_FALSE(hasSecret(TokenStorage::kSessionKey));
  }
}

// The stored text is compared as a whole, so the order of keys, the explicit nulls and the form of
// the timestamps are all fixed. Microseconds ending in 123456 are written as ".123456", and 120
// milliseconds as ".120" with the zero kept.
TEST_F(TokenStorageTest, JsonFormKeepsEveryKeyAndReadsLeniently) {
  StoredAuthSession s = session("tok", QStringLiteral("ref"));
  s.tokenExpiresAt = Instant::fromMicros(1'700'000'000'123'456);
  s.refreshTokenExpiresAt = Instant::fromMillis(1'700'000'000'120);
  s.epoch = 4;
  const Json json = s.toJson();
  EXPECT_EQ(json::dump(json),
            R"({"version":1,"access_token":"tok","session_id":"sid-1","token_expires_at":"2023-11-14T22:13:20.123456Z",)"
            R"("refresh_token":"ref","refresh_token_expires_at":"2023-11-14T22:13:20.120Z","vpn_extension_token":null,)"
            R"("refresh_idempotency_key":null,"epoch":4})");
  EXPECT_EQ(StoredAuthSession::fromJson(json), s);

  // Optional fields that are empty, of the wrong type or not a timestamp are read as absent and
  // the record survives. Losing the whole session over them would sign the user out. The access
  // token is trimmed from " tok " to "tok".
  const auto lenient = StoredAuthSession::fromJson(Json::parse(
      R"({"access_token":" tok ","session_id":"","refresh_token":5,"token_expires_at":"soon","epoch":2})"));
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->accessToken, "tok");
  EXPECT_FALSE(lenient->sessionId);
  EXPECT_FALSE(lenient->refreshToken);
  EXPECT_FALSE(lenient->tokenExpiresAt);

  // Set after the JSON comparison above, which expects null for both.
  s.refreshIdempotencyKey = QStringLiteral("mobile-1-0");
  s.vpnExtensionToken = QStringLiteral("vpn-secret");
  const QString text = s.toString();
  for (const char* hidden : {"tok", "ref", "mobile-1-0", "vpn-secret"}) {
    // The word boundaries make the search match whole words, so "tok" or "ref" inside a longer
    // word, such as a field name, does not count as a leak.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(hidden)))) << hidden;
  }
}

// An older token is turned into a session record if the counter was not written yet. Once it
// stands at 1 this storage has had sessions of its own, and a leftover token must not bring an old
// sign-in back; it is deleted unused.
TEST_F(TokenStorageTest, LegacyTokenIsUpgradedOnceAndOnlyOnAFreshCounter) {
  const struct {
    const char* name;
    bool inPreferences;
    std::optional<std::int64_t> counter;
    bool upgraded;
  } cases[] = {
      {"encrypted, fresh", false, std::nullopt, true},
      {"preferences, fresh", true, std::nullopt, true},
      {"encrypted, counter already 1", false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have raised the counter and written a record, and either would keep the
    // next one from being a fresh start.
    prefs.store->remove(TokenStorage::kEpochKey);
    if (c.counter) prefs.store->setInt(TokenStorage::kEpochKey, *c.counter);
    secure.inner.entries.remove(TokenStorage::kSessionKey);
    if (c.inPreferences) {
      // The blanks around the token show that it is trimmed on the way, as "legacy-token" is
      // expected below.
      prefs.store->setString(TokenStorage::kLegacyTokenKey, QStringLiteral(" legacy-token "));
    } else {
      secure.inner.entries.insert(TokenStorage::kLegacyTokenKey, QStringLiteral("legacy-token"));
    }

    const auto read = waitTask(storage.readAuthSession());
    if (c.upgraded) {
      ASSERT_TRUE(read);
      EXPECT_EQ(read->accessToken, "legacy-token");
      EXPECT_EQ(read->epoch, 1);
      EXPECT_FALSE(read->isRefreshCapable());
      EXPECT_EQ(counter(), 1);
      // Compares with the entry in the store, to prove that the upgrade was written and not just
      // returned.
      EXPECT_EQ(StoredAuthSession::fromJson(Json::parse(secret(TokenStorage::kSessionKey).toStdString())), read);
    } else {
      EXPECT_EQ(read, std::nullopt);
    }
    // Both places are checked in each case, so the old token is gone wherever it came from.
    EXPECT_FALSE(hasSecret(TokenStorage::kLegacyTokenKey));
    EXPECT_FALSE(prefs.store->contains(TokenStorage::kLegacyTokenKey));
  }
}

TEST_F(TokenStorageTest, UndecryptableEntriesAreDroppedWithAWarning) {
  RecordingLogScope logs;
  ASSERT_TRUE(waitTask(storage.writeAuthSession(session("t"), 0)));
  secure.inner.entries.insert(TokenStorage::kAccessCacheKey, QStringLiteral("{}"));
  // Has to follow the writes: a write through `LostKeySecureStorage` takes its key out of this set
  // again, as storing a new value would make the entry readable.
  secure.sealedUnderLostKey = {TokenStorage::kSessionKey, TokenStorage::kAccessCacheKey};

  EXPECT_EQ(waitTask(storage.readAuthSession()), std::nullopt);
  EXPECT_EQ(waitTask(storage.readAccessCacheJson()), std::nullopt);
  EXPECT_FALSE(hasSecret(TokenStorage::kSessionKey));
  EXPECT_FALSE(hasSecret(TokenStorage::kAccessCacheKey));
  int warnings = 0;
  for (const auto& m : logs.messages()) {
    if (m["message"] == "Secure storage decrypt failed; dropping key") ++warnings;
  }
  // One warning for each of the two dropped entries.
  EXPECT_EQ(warnings, 2);

  // Other store failures are not a lost key: they reach the caller and nothing is deleted.
  secure.inner.entries.insert(TokenStorage::kAccessCacheKey, QStringLiteral("{}"));
  // The error code is the same as for a lost key, so the code alone cannot decide whether an entry
  // is dropped. Dropping the cache entry above also unsealed its key, which lets this read get
  // through to the inner store and its failure.
  secure.inner.failOn(FakeSecureStorage::Op::Read, StorageException::Code::ReadFailed);
  EXPECT_THROW(waitTask(storage.readAccessCacheJson()), StorageException);
  EXPECT_TRUE(hasSecret(TokenStorage::kAccessCacheKey));
}

// The first read of a login key starts the move of the whole group, and a flag in the preferences
// records that it is done. The display name shows the conflict: "Kept" stays, and the old copy is
// deleted from the credential store although its value was not used.
TEST_F(TokenStorageTest, LoginKeysMoveOnceFromTheCredentialStore) {
  secure.inner.entries.insert(TokenStorage::kDeviceUidKey, QStringLiteral("uid-1"));
  secure.inner.entries.insert(TokenStorage::kDisplayNameKey, QStringLiteral("Old name"));
  secure.inner.entries.insert(TokenStorage::kPairingQrCacheKey, QStringLiteral("{\"qr\":1}"));
  prefs.store->setString(TokenStorage::kDisplayNameKey, QStringLiteral("Kept"));

  EXPECT_EQ(waitTask(storage.readDeviceUid()), "uid-1");
  EXPECT_EQ(waitTask(storage.readDisplayName()), "Kept") << "a value already in the preferences wins";
  EXPECT_TRUE(prefs.store->getBool(TokenStorage::kLoginKeysMovedKey).value_or(false));
  EXPECT_FALSE(hasSecret(TokenStorage::kDeviceUidKey));
  EXPECT_FALSE(hasSecret(TokenStorage::kDisplayNameKey));
  EXPECT_TRUE(hasSecret(TokenStorage::kPairingQrCacheKey)) << "the pairing cache belongs to the encrypted store";
}

// Runs through a change of account: the write gives epoch 1, the clear 2 and the second write 3.
// Finalizing with 2 is refused and leaves the keys alone, because a sign-in that was overtaken
// must not clean up after a newer one. Finalizing with 3 removes the account's keys from both
// stores.
TEST_F(TokenStorageTest, FinalizeDropsThePreviousAccountButKeepsTheDevice) {
  auto written = waitTask(storage.writeAuthSession(session("t"), 0));
  ASSERT_TRUE(written);
  waitTask(storage.writeDeviceUid(QStringLiteral("uid-1")));
  waitTask(storage.writeDisplayName(QStringLiteral("Old")));
  waitTask(storage.writeAuthProvider(QStringLiteral("google")));
  waitTask(storage.writeSocialUsername(QStringLiteral("old@example.com")));
  waitTask(storage.writeTelegramLinked(true));
  waitTask(storage.writeTelegramUsername(QStringLiteral("tg")));
  waitTask(storage.writeDevicePairingQrCacheJson(QStringLiteral("{}")));
  waitTask(storage.writeDevicePairingCreateBlockedUntilMs(99));
  waitTask(storage.writeAccessCacheJson(QStringLiteral("{}")));
  waitTask(storage.writeAccessCacheUpdatedAtMs(5));
  // Without arguments the clear ends whichever session is stored and leaves the account's keys, as
  // the "Old" read further down shows. Removing them is left to `finalizeAuthSession`.
  waitTask(storage.clearAuthSession());
  written = waitTask(storage.writeAuthSession(session("t2"), 2));
  ASSERT_TRUE(written);

  EXPECT_FALSE(waitTask(storage.finalizeAuthSession(written->epoch - 1)));
  EXPECT_EQ(waitTask(storage.readDisplayName()), "Old");
  EXPECT_TRUE(waitTask(storage.finalizeAuthSession(written->epoch)));

  // The uid belongs to the device and not to the account, so it outlives the change.
  EXPECT_EQ(waitTask(storage.readDeviceUid()), "uid-1");
  for (const char* gone : {TokenStorage::kDisplayNameKey, TokenStorage::kAuthProviderKey,
                           TokenStorage::kSocialUsernameKey, TokenStorage::kTelegramLinkedKey,
                           TokenStorage::kTelegramUsernameKey, TokenStorage::kPairingBlockedUntilKey}) {
    EXPECT_FALSE(prefs.store->contains(gone)) << gone;
  }
  for (const char* gone :
       {TokenStorage::kPairingQrCacheKey, TokenStorage::kAccessCacheKey, TokenStorage::kAccessCacheUpdatedAtKey}) {
    EXPECT_FALSE(hasSecret(gone)) << gone;
  }
  // The flag is kept as text, not as a boolean, and finalizing writes "false" instead of removing
  // the key.
  EXPECT_EQ(prefs.store->getString(TokenStorage::kSkipAutoBootstrapKey), "false");
  EXPECT_EQ(waitTask(storage.readToken()), "t2");
}

// The preferences refuse the sign-out's write: the account stays signed in whole (its session,
// its keys, the automatic sign-in as it was) and the caller hears of it; the next try signs out
// whole. A sign-out that only half held would sign the device's account in again at the next
// start.
TEST_F(TokenStorageTest, SignOutThatThePreferencesRefuseChangesNothing) {
  ASSERT_TRUE(waitTask(storage.writeAuthSession(session("t"), 0)));
  waitTask(storage.writeAccountId(QStringLiteral("acc-1")));
  waitTask(storage.writeDisplayName(QStringLiteral("Ann")));
  // Just the next write fails, so the second attempt below works without clearing the fault.
  prefs.disk.failNth(platform::FileOp::Write, 1, ENOSPC);
  // An empty expected epoch means that the clear applies to whatever session is stored.
  EXPECT_THROW(waitTask(storage.clearAuthSession(std::nullopt, true)), StorageException);
  EXPECT_EQ(waitTask(storage.readToken()), "t");
  EXPECT_FALSE(waitTask(storage.readSkipAutoBootstrap()));
  EXPECT_EQ(waitTask(storage.readAccountId()), "acc-1");
  EXPECT_EQ(waitTask(storage.readDisplayName()), "Ann");

  EXPECT_TRUE(waitTask(storage.clearAuthSession(std::nullopt, true)));
  // This destroys the store object that `storage` was built over, so the checks go on with a new
  // `TokenStorage`.
  prefs.reopen();
  TokenStorage restarted(*prefs.store, secure);
  EXPECT_EQ(waitTask(restarted.readAuthSession()), std::nullopt);
  EXPECT_TRUE(waitTask(restarted.readSkipAutoBootstrap()));
  EXPECT_EQ(waitTask(restarted.readAccountId()), std::nullopt);
  EXPECT_EQ(waitTask(restarted.readDisplayName()), std::nullopt);
}

// What a sign-out left of the account (a delete the disk refused, a profile answer that landed
// after it) goes when the sign-out is finished; a signed-in account or a sign-in under way keeps
// its keys, and a clean store is not written.
TEST_F(TokenStorageTest, FinishingASignOutRemovesOnlyWhatItLeft) {
  ASSERT_TRUE(waitTask(storage.writeAuthSession(session("t"), 0)));
  waitTask(storage.writeAccountId(QStringLiteral("acc-1")));
  waitTask(storage.finishSignOut());
  EXPECT_EQ(waitTask(storage.readAccountId()), "acc-1") << "signed in";

  waitTask(storage.writeDeviceUid(QStringLiteral("uid-1")));
  ASSERT_TRUE(waitTask(storage.clearAuthSession(std::nullopt, true)));
  // Stands for the profile answer that lands after the sign-out has already removed these keys.
  waitTask(storage.writeAccountId(QStringLiteral("acc-1")));
  waitTask(storage.writeDisplayName(QStringLiteral("Ann")));
  // Put straight into the inner store, as an entry that a refused delete left behind.
  secure.inner.entries.insert(TokenStorage::kAccessCacheKey, QStringLiteral("{}"));
  prefs.disk.failNth(platform::FileOp::Write, 1, EIO);
  // The clean-up is tried again later, so a disk error here must not reach the caller and disturb
  // the start.
  EXPECT_NO_THROW(waitTask(storage.finishSignOut()));
  EXPECT_EQ(waitTask(storage.readAccountId()), "acc-1") << "the disk refused; the next start tries again";

  waitTask(storage.finishSignOut());
  prefs.reopen();
  TokenStorage restarted(*prefs.store, secure);
  EXPECT_EQ(waitTask(restarted.readAccountId()), std::nullopt);
  EXPECT_EQ(waitTask(restarted.readDisplayName()), std::nullopt);
  EXPECT_FALSE(hasSecret(TokenStorage::kAccessCacheKey));
  EXPECT_EQ(waitTask(restarted.readDeviceUid()), "uid-1");
  EXPECT_TRUE(waitTask(restarted.readSkipAutoBootstrap()));

  // Resets the tally, so that the check below counts the writes of one `finishSignOut` call and
  // not those of the steps before.
  prefs.disk.resetCounts();
  waitTask(restarted.finishSignOut());
  EXPECT_EQ(prefs.disk.count(platform::FileOp::Write), 0) << "nothing left, nothing written";

  // Asked for instead of written as a number, because a write with the wrong expected epoch would
  // be refused.
  const std::int64_t epoch = waitTask(restarted.readAuthSessionEpoch());
  // The session is written but not finalized, which is the state in the middle of a sign-in. The
  // stored session is enough to keep `finishSignOut` away from the account's keys.
  ASSERT_TRUE(waitTask(restarted.writeAuthSession(session("t2"), epoch)));
  waitTask(restarted.writeAccountId(QStringLiteral("acc-2")));
  waitTask(restarted.finishSignOut());
  EXPECT_EQ(waitTask(restarted.readAccountId()), "acc-2") << "a sign-in under way keeps its account";
}

// Blank text removes the key instead of storing an empty value. Numbers are kept as text, and
// "abc" reads as absent instead of failing. The linked flag is compared exactly, so "TRUE" does
// not count as true.
TEST_F(TokenStorageTest, PlainKeysTrimRemoveAndParse) {
  waitTask(storage.writeSocialUsername(QStringLiteral(" name ")));
  EXPECT_EQ(waitTask(storage.readSocialUsername()), "name");
  waitTask(storage.writeSocialUsername(QStringLiteral("  ")));
  EXPECT_FALSE(prefs.store->contains(TokenStorage::kSocialUsernameKey));

  secure.inner.entries.insert(TokenStorage::kAccessCacheUpdatedAtKey, QStringLiteral("abc"));
  EXPECT_EQ(waitTask(storage.readAccessCacheUpdatedAtMs()), std::nullopt);
  prefs.store->setString(TokenStorage::kPairingBlockedUntilKey, QStringLiteral("1700000000000"));
  EXPECT_EQ(waitTask(storage.readDevicePairingCreateBlockedUntilMs()), 1'700'000'000'000);
  prefs.store->setString(TokenStorage::kTelegramLinkedKey, QStringLiteral("TRUE"));
  EXPECT_FALSE(waitTask(storage.readTelegramLinked()));
}

TEST_F(TokenStorageTest, DeleteAllResetsTheInstallationButKeepsTheEpochGrowing) {
  ASSERT_TRUE(waitTask(storage.writeAuthSession(session("t"), 0)));
  waitTask(storage.writeDeviceUid(QStringLiteral("uid-1")));
  waitTask(storage.writeAccessCacheJson(QStringLiteral("{}")));
  EXPECT_TRUE(waitTask(storage.hasDeviceIdentityMigrationContext()));

  waitTask(storage.deleteAll());
  EXPECT_EQ(waitTask(storage.readAuthSession()), std::nullopt);
  // The write made it 1 and the reset 2. Were the counter removed with the rest, a record or a
  // writer from before the reset could match again.
  EXPECT_EQ(counter(), 2);
  for (const QString& k : TokenStorage::preferenceLoginKeys()) EXPECT_FALSE(prefs.store->contains(k)) << k.toStdString();
  EXPECT_TRUE(secure.inner.entries.isEmpty());
  EXPECT_FALSE(waitTask(storage.hasDeviceIdentityMigrationContext()));
}

TEST_F(TokenStorageTest, SessionOperationsRunOneAtATimeInCallOrder) {
  ASSERT_TRUE(waitTask(storage.writeAuthSession(session("t0"), 0)));
  // Holding the inner store keeps the first operation from finishing, so all three are queued
  // before one completes.
  secure.inner.hold();
  // Both writers read epoch 1 before either ran; the chain lets only the first one win.
  auto first = storage.writeAuthSession(session("first"), 1);
  auto second = storage.writeAuthSession(session("second"), 1);
  auto read = storage.readToken();
  secure.inner.release();
  EXPECT_EQ(waitTask(std::move(first))->accessToken, "first");
  // Its expected epoch was 1, but the first writer has raised the counter to 2, so it loses
  // without an exception.
  EXPECT_EQ(waitTask(std::move(second)), std::nullopt);
  // Queued last, the read sees the winner's token and not "t0", which was stored when it was
  // called.
  EXPECT_EQ(waitTask(std::move(read)), "first");
}

TEST_F(TokenStorageTest, AFailingOperationDoesNotBlockTheChain) {
  secure.inner.failOn(FakeSecureStorage::Op::Write);
  EXPECT_THROW(waitTask(storage.writeAuthSession(session("t"), 0)), SessionPersistException);
  // A counter raised without a new record would make a session stored earlier look stale, so a
  // failed write must not move it.
  EXPECT_EQ(counter(), std::nullopt) << "the counter is left as it was";
  secure.inner.clearFailures();
  // The retry with the same expected epoch 0 succeeds and gets 1, as if the first attempt had not
  // been made.
  EXPECT_EQ(waitTask(storage.writeAuthSession(session("t"), 0))->epoch, 1);
}

// A write torn part way through (a full disk, a kill) must leave the old record readable.
TEST(TokenStorageOnDisk, TornWriteKeepsTheOldRecord) {
  tovrin::sessiontest::TempPreferences prefs;
  // One key protection serves all three storage instances, so each can open what another has
  // written.
  platform::FakeKeyProtection keys;
  const QString path = prefs.dir.filePath(QStringLiteral("credentials.enc"));
  {
    // The inner scopes end each storage before the next one opens the same path, so the record has
    // to come from the file.
    SecureStorageImpl secure(path, keys);
    TokenStorage storage(*prefs.store, secure);
    ASSERT_TRUE(waitTask(storage.writeAuthSession(session("old-token", QStringLiteral("r")), 0)));
  }
  {
    SecureStorageImpl::Options faulty;
    // Output breaks off after 40 bytes, so the new content starts to be written but is not
    // completed. The preferences keep a working disk.
    faulty.writer = platform::AtomicFileWriter(platform::FaultyOutputFile::decorator({.failAfterBytes = 40}));
    SecureStorageImpl secure(path, keys, faulty);
    TokenStorage storage(*prefs.store, secure);
    EXPECT_THROW(waitTask(storage.writeAuthSession(session("new-token"), 1)), SessionPersistException);
  }
  prefs.reopen();
  SecureStorageImpl secure(path, keys);
  TokenStorage storage(*prefs.store, secure);
  const auto read = waitTask(storage.readAuthSession());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->accessToken, "old-token");
  // The record is still at 1 and was accepted, so the counter cannot have moved on to 2 with the
  // failed write. Otherwise the old session would be on disk and yet be refused as stale.
  EXPECT_EQ(read->epoch, 1);
  EXPECT_TRUE(read->isRefreshCapable());
}

}  // namespace
