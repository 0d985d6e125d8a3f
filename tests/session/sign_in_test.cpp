// Sign-in, sign-out and the account profile over the fake backend.
#include "auth_fixture.h"

#include <cerrno>

using namespace tovrin;
using tovrin::sessiontest::errorAnswer;
using tovrin::sessiontest::meAnswer;
using tovrin::sessiontest::sessionAnswer;
using tovrin::testsupport::waitTask;
using tovrin::testing::FakeBackend;

namespace {

// Tests here share one pattern: queue the backend's answers with `fake.on`, call `repository`,
// then check what the caller got, what `storage` holds afterwards and which requests went out. An
// answer has to be registered before the call that needs it. Registering the same method and path
// again changes what the next call receives, which lets one test go from a refusal to a success.
class SignInTest : public tovrin::sessiontest::AuthFixture {
 public:
  // Account state a previous user left behind.
  void leavePreviousAccount() {
    // The values are spread over both stores on purpose: display name, provider and Telegram flag
    // live in the preferences, the two JSON caches in the credential store. A clean-up that
    // handles one store and forgets the other therefore shows up in the tests that call this.
    waitTask(storage.writeDisplayName(QStringLiteral("Previous")));
    waitTask(storage.writeAuthProvider(QStringLiteral("google")));
    waitTask(storage.writeTelegramLinked(true));
    waitTask(storage.writeDevicePairingQrCacheJson(QStringLiteral("{}")));
    waitTask(storage.writeAccessCacheJson(QStringLiteral("{}")));
  }
};

// Whether a stored session counts as a guest's is decided by the stored auth provider. With none
// stored the token is handed back as it is; with "google" stored the same token is replaced by a
// new guest session.
TEST_F(SignInTest, GuestSignInReusesAGuestSessionAndReplacesAnyOther) {
  storeSession(QStringLiteral("guest-token"));
  EXPECT_EQ(waitTask(repository.loginAsGuest()), "guest-token");
  // Without this check a repository that asked the server and got the same token back would pass
  // too.
  EXPECT_TRUE(fake.requests().empty());

  // Nothing but the provider changes between the two calls, so it alone has to send the second one
  // to the server.
  waitTask(storage.writeAuthProvider(QStringLiteral("google")));
  fake.on("POST", kLogin, sessionAnswer("new-guest", "r-guest"));
  EXPECT_EQ(waitTask(repository.loginAsGuest()), "new-guest");
  const auto body = Json::parse(sent(kLogin).at(0).body);
  EXPECT_EQ(body["intent"], "guest_signin");
  EXPECT_EQ(body["platform"], "windows");
  EXPECT_EQ(body["form_factor"], "desktop");
  EXPECT_EQ(body["app_version"], "1.2.3");
  EXPECT_EQ(waitTask(storage.readAuthProvider()), std::nullopt) << "the previous account's keys are gone";
  EXPECT_FALSE(waitTask(storage.readSkipAutoBootstrap()));
}

// A disk that refuses the sign-in's preferences writes (the epoch counter, then the clean-up of
// the previous account): the sign-in fails whole, with no session kept for the next start and
// the issued one revoked.
TEST_F(SignInTest, GuestSignInTheDiskRefusesKeepsNoSession) {
  // Both values go to the preferences file, so they have to be written before the disk starts to
  // refuse.
  waitTask(storage.writeDeviceUid(QStringLiteral("machine-1")));
  waitTask(storage.writeAuthProvider(QStringLiteral("google")));
  fake.on("POST", kLogin, sessionAnswer("new-guest", "r-guest"));
  // From the first rename on, each one fails with a full disk, so no later preferences write in
  // the sign-in can get through either.
  prefs.disk.failFrom(platform::FileOp::Rename, 1, ENOSPC);
  EXPECT_THROW(waitTask(repository.loginAsGuest()), StorageException);
  // The disk works again before the check, so an empty result speaks for the stored state and not
  // for a disk that still refuses.
  prefs.disk.clearFaults();
  // The credential store was not told to fail, so a session record could have been written there.
  // It must not be readable after the sign-in threw.
  EXPECT_EQ(waitTask(storage.readAuthSession()), std::nullopt);
  EXPECT_EQ(sent(kSessionLogout).size(), 1u) << "the issued session is revoked";
}

// The profile answer holds a `display_name` of two blanks and a `name` of " Ann ". The blank one
// counts as missing, the other is trimmed, and "Ann" ends up in the cached profile.
TEST_F(SignInTest, SocialSignInStoresTheSessionAndSyncsTheProfile) {
  leavePreviousAccount();
  fake.on("POST", "/api/v1/auth/social", sessionAnswer("social", "r-social"));
  fake.on("GET", kMe, meAnswer(R"(,"display_name":"  ","name":" Ann ","auth_provider":"google","social_username":"ann@x")"));
  SocialSignInResult result;
  result.firebaseIdToken = QStringLiteral("id-token");
  result.displayName = QStringLiteral("Ann");
  EXPECT_EQ(waitTask(repository.loginWithSocial(result)), "social");

  // Index 0 counts over all requests: the sign-in call goes out before the profile is read.
  const auto request = Json::parse(fake.requests().at(0).body);
  EXPECT_EQ(request["firebase_id_token"], "id-token");
  const AuthProfile cached = waitTask(repository.getCachedProfile());
  EXPECT_EQ(cached.displayName, "Ann") << "a blank display name falls back to the name";
  EXPECT_EQ(cached.authProvider, "google");
  EXPECT_EQ(cached.socialUsername, "ann@x");
  // `leavePreviousAccount` stored true, so false here means that the previous account's link did
  // not carry over to the new one.
  EXPECT_FALSE(cached.telegramLinked);
  EXPECT_FALSE(waitTask(storage.readDevicePairingQrCacheJson()));
  EXPECT_FALSE(waitTask(storage.readAccessCacheJson()));
}

// The session is stored before the profile is read, so a 500 from the profile request must neither
// reach the caller nor undo the sign-in. A Google token goes to its own path, unlike the Firebase
// token in the test above.
TEST_F(SignInTest, CommittedSignInSurvivesAFailingProfileRead) {
  fake.on("POST", "/api/v1/auth/social/google", sessionAnswer("social", "r-social"));
  fake.on("GET", kMe, errorAnswer(500, "INTERNAL"));
  SocialSignInResult result;
  result.googleIdToken = QStringLiteral("g-token");
  EXPECT_EQ(waitTask(repository.loginWithSocial(result)), "social");
  EXPECT_EQ(waitTask(storage.readToken()), "social");
}

// An empty token and a blank one are told apart. "" gives UNAUTHORIZED with a message that names
// the sign-in method, while "   " gives INVALID_AUTH_RESPONSE. Neither may leave a session behind.
TEST_F(SignInTest, SignInAnswersWithoutTokenStoreNothing) {
  const struct {
    const char* name;
    const char* path;
    const char* message;
  } cases[] = {
      {"email", "/api/v1/auth/email/verify", "Email login succeeded without token"},
      {"social", "/api/v1/auth/social", "Social login succeeded without token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("POST", c.path, FakeBackend::Answer::json(R"({"data":{"token":""}})"));
    try {
      if (std::string(c.name) == "email") {
        waitTask(repository.verifyEmailCode(QStringLiteral("ch-1"), QStringLiteral("123456")));
      } else {
        waitTask(repository.loginWithSocial(SocialSignInResult{QStringLiteral("id"), {}, {}}));
      }
      // Reached when the call returns normally. Without it such a case would pass, because the
      // checks in the handler would not run.
      ADD_FAILURE() << "no failure";
    } catch (const MobileApiException& e) {
      EXPECT_EQ(e.code(), "UNAUTHORIZED");
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(waitTask(storage.readAuthSession()), std::nullopt);
  }

  // Three blanks are not an empty string, so this answer gets past the check for a missing token
  // and is refused with the other code.
  fake.on("POST", "/api/v1/auth/email/verify", FakeBackend::Answer::json(R"({"data":{"token":"   "}})"));
  try {
    waitTask(repository.verifyEmailCode(QStringLiteral("ch-1"), QStringLiteral("123456")));
    ADD_FAILURE() << "no failure";
  } catch (const MobileApiException& e) {
    EXPECT_EQ(e.code(), "INVALID_AUTH_RESPONSE");
  }
  EXPECT_EQ(waitTask(storage.readAuthSession()), std::nullopt);
}

TEST_F(SignInTest, EmailCodeRoundTrip) {
  fake.on("POST", "/api/v1/auth/email/code",
          FakeBackend::Answer::json(R"({"data":{"challenge_id":"ch-1","resend_after_seconds":30}})"));
  EXPECT_EQ(waitTask(repository.requestEmailCode(QStringLiteral("a@b.c"))), (EmailAuthChallenge{"ch-1", 30}));

  // The name is given here and left out of the profile answer below, so "Server" in the result can
  // have come from this answer alone.
  fake.on("POST", "/api/v1/auth/email/verify",
          FakeBackend::Answer::json(
              R"({"data":{"token":"mail","session_id":"s","refresh_token":"r","account":{"display_name":"Server","display_name_prompt_required":true}}})"));
  fake.on("GET", kMe, meAnswer(R"(,"auth_provider":"email")"));
  const auto result = waitTask(repository.verifyEmailCode(QStringLiteral("ch-1"), QStringLiteral("123456")));
  EXPECT_EQ(result.displayName, "Server") << "the answer's name when the profile has none";
  EXPECT_TRUE(result.displayNamePromptRequired);
  const auto sentBody = Json::parse(sent("/api/v1/auth/email/verify").at(0).body);
  // The test passes no uid to `verifyEmailCode`; the repository adds the device's own to the
  // request.
  EXPECT_EQ(sentBody["uid"], "machine-1");
  EXPECT_EQ(waitTask(storage.readToken()), "mail");
}

TEST_F(SignInTest, LogoutAlwaysSignsOutLocally) {
  int events = 0;
  auto listening = repository.events().listen([&events](const AuthSessionEvent& e) {
    EXPECT_EQ(toString(e), "AuthSessionEvent.signedOut");
    ++events;
  });
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  leavePreviousAccount();
  accessState.markActiveSubscriptionSeen();
  // The server refuses the revocation, yet `logout` must return normally and the local sign-out
  // must be complete.
  fake.on("POST", kSessionLogout, FakeBackend::Answer::json("", 503));
  waitTask(repository.logout());
  EXPECT_EQ(waitTask(storage.readAuthSession()), std::nullopt);
  EXPECT_TRUE(waitTask(repository.consumeSkipAutoBootstrap()));
  EXPECT_EQ(waitTask(repository.getCachedProfile()), AuthProfile{});
  EXPECT_FALSE(accessState.hasSeenActiveSubscription());
  // The event need not have arrived when `logout` returns, so the test waits for it. An exact
  // count also catches a second event that came in by then.
  EXPECT_TRUE(spinUntil([&events] { return events == 1; }));
  // The refresh token is read before the local session is cleared; otherwise there would be
  // nothing to send here.
  EXPECT_EQ(sent(kSessionLogout).at(0).body, R"({"refresh_token":"r"})");
}

// The credential store refuses every delete (a full or read-only disk): the stored session
// goes stale through the epoch counter, the rest of the sign-out runs and the application
// hears of it.
TEST_F(SignInTest, LogoutCompletesWhenTheCredentialStoreRefusesDeletes) {
  int events = 0;
  auto listening = repository.events().listen([&events](const AuthSessionEvent&) { ++events; });
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  leavePreviousAccount();
  accessState.markActiveSubscriptionSeen();
  // Deletes start to fail after the session and the account keys are stored, so the sign-out meets
  // a full store that it cannot empty.
  secure.inner.failOn(testsupport::FakeSecureStorage::Op::DeleteKey);
  waitTask(repository.logout());
  EXPECT_TRUE(spinUntil([&events] { return events == 1; }));
  EXPECT_EQ(waitTask(storage.readAuthSession()), std::nullopt);
  EXPECT_TRUE(waitTask(repository.consumeSkipAutoBootstrap()));
  EXPECT_EQ(waitTask(repository.getCachedProfile()), AuthProfile{});
  EXPECT_FALSE(accessState.hasSeenActiveSubscription());
  EXPECT_EQ(sent(kSessionLogout).size(), 1u);
  // A later start reads no session either, whatever the store still holds.
  secure.inner.clearFailures();
  // Built from the path, this instance knows what reached the disk and nothing that `prefs.store`
  // may hold in memory. It shares `secure`, so it also meets whatever record the refused deletes
  // left there.
  PreferencesStore reloaded(prefs.store->path());
  TokenStorage restarted(reloaded, secure);
  EXPECT_EQ(waitTask(restarted.readToken()), std::nullopt);
  // The start finishes the sign-out: the store keeps nothing of the account once it takes deletes.
  EXPECT_TRUE(waitTask(repository.consumeSkipAutoBootstrap()));
  EXPECT_EQ(waitTask(storage.readAccessCacheJson()), std::nullopt);
  EXPECT_EQ(waitTask(storage.readDevicePairingQrCacheJson()), std::nullopt);
}

// The flag that this device saw an active subscription belongs to the account that signed out:
// it goes with the sign-out's own write, whatever the disk refuses after it, and a write-back by
// a call that was under way is undone at the next start, so a later sign-in never inherits it.
TEST_F(SignInTest, SignOutForgetsTheSeenSubscriptionOnARefusingDisk) {
  storeSession(QStringLiteral("t"), QStringLiteral("r"));
  accessState.markActiveSubscriptionSeen();
  prefs.disk.failFrom(platform::FileOp::Rename, 2, ENOSPC);  // every write after the sign-out's own
  // No exception is expected: the sign-out's own write got through, and the refusals after it must
  // not turn the call into a failure.
  waitTask(repository.logout());
  EXPECT_TRUE(waitTask(repository.consumeSkipAutoBootstrap()));
  EXPECT_FALSE(accessState.hasSeenActiveSubscription());

  prefs.disk.clearFaults();
  // Plays the call that was under way and writes the flag back after the sign-out.
  accessState.markActiveSubscriptionSeen();
  // The answer is true a second time, so asking does not use up the skip. The same call also
  // removes the flag that was written back.
  EXPECT_TRUE(waitTask(repository.consumeSkipAutoBootstrap()));
  // A second store over the same file checks the disk and not memory. An absent key and a stored
  // false are both accepted.
  PreferencesStore reloaded(prefs.store->path());
  EXPECT_FALSE(reloaded.getBool(QString::fromLatin1(SubscriptionAccessState::kKey)).value_or(false));
}

// The local session goes once the server has accepted the deletion. After a 403 the user is still
// signed in and can try again with the same token.
TEST_F(SignInTest, RefusedAccountDeletionKeepsTheSession) {
  storeSession(QStringLiteral("t"));
  fake.on("DELETE", kMe, errorAnswer(403, "FORBIDDEN"));
  EXPECT_THROW(waitTask(repository.deleteAccount()), MobileApiException);
  EXPECT_EQ(waitTask(storage.readToken()), "t");

  fake.on("DELETE", kMe, FakeBackend::Answer::json("", 204));
  waitTask(repository.deleteAccount());
  EXPECT_EQ(waitTask(storage.readAuthSession()), std::nullopt);
  // The last request is the accepted one. It still carries the token, so the local session has to
  // be cleared after the request and not before it.
  EXPECT_EQ(sent(kMe).back().header("Authorization"), "Bearer t");
}

TEST_F(SignInTest, GuestProfileIsRefreshedFromTheServerUntilItIsLinked) {
  storeSession(QStringLiteral("t"));
  fake.on("GET", kMe, errorAnswer(503, "UNAVAILABLE"));
  waitTask(storage.writeDisplayName(QStringLiteral("Kept")));
  EXPECT_EQ(waitTask(repository.getProfile()).displayName, "Kept") << "offline: the cached profile";

  // `telegram_linked` is what turns this account into a linked one, which ends the refresh on each
  // read.
  fake.on("GET", kMe, meAnswer(R"(,"social_username":" ann ","telegram_linked":true,"device_count":2,"device_limit":5)"));
  const AuthProfile synced = waitTask(repository.getProfile());
  // The two reads differ here: `getProfile` returns what the server said, without a name, while
  // `getDisplayName` still gives the stored "Kept".
  EXPECT_FALSE(synced.displayName);
  EXPECT_EQ(waitTask(repository.getDisplayName()), "Kept") << "no name from the server keeps the stored one";
  EXPECT_EQ(synced.socialUsername, "ann");
  EXPECT_EQ(synced.deviceCount, 2);
  EXPECT_EQ(synced.deviceLimit, 5);
  EXPECT_EQ(synced.id, "acc-1");
  // Taken after the sync, so the comparison covers the next `getProfile` alone.
  const auto before = sent(kMe).size();
  waitTask(repository.getProfile());
  EXPECT_EQ(sent(kMe).size(), before) << "a linked account reads the cache";
}

TEST_F(SignInTest, RenameAndDevices) {
  storeSession(QStringLiteral("t"));
  fake.on("PATCH", kMe, meAnswer(R"(,"display_name":"Server Name")"));
  // The typed name is trimmed before it is sent, and the name in the server's answer is what is
  // returned and stored.
  EXPECT_EQ(waitTask(repository.updateDisplayName(QStringLiteral("  Mine  "))), "Server Name");
  EXPECT_EQ(sent(kMe).at(0).body, R"({"display_name":"Mine"})");
  EXPECT_EQ(waitTask(repository.getDisplayName()), "Server Name");

  // One odd field must not cost the user the whole list. A blank model and a `last_seen_at` that
  // is no timestamp become absent values, and the second device lacks several fields altogether.
  fake.on("GET", "/api/v1/me/devices",
          FakeBackend::Answer::json(
              R"({"data":{"items":[{"id":"d1","uid":"u","platform":"windows","form_factor":"desktop","model":"  ",)"
              R"("last_seen_at":"yesterday","created_at":"2024-05-01T10:00:00Z","is_current":true,"can_delete":false},)"
              R"({"id":"d2","platform":"android","app_version":" 1.0 ","can_delete":true}]}})"));
  const auto devices = waitTask(repository.getDevices());
  // Stops the test on a wrong size, because the lines below index into the list.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, "d1");
  EXPECT_FALSE(devices[0].model);
  EXPECT_FALSE(devices[0].lastSeenAt);
  EXPECT_EQ(devices[0].createdAt, Instant::parseIso8601(u"2024-05-01T10:00:00Z"));
  EXPECT_TRUE(devices[0].isCurrent);
  EXPECT_EQ(devices[1].appVersion, "1.0");
  EXPECT_TRUE(devices[1].canDelete);

  fake.on("DELETE", "/api/v1/me/devices/d2", FakeBackend::Answer::json("", 204));
  waitTask(repository.deleteDevice(QStringLiteral("d2")));
  EXPECT_EQ(sent("/api/v1/me/devices/d2").size(), 1u);
}

}  // namespace
