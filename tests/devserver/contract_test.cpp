// The development backend's contract: for every route in each state it can be in, its real answer
// is read by the client's own operations and records and must mean what the client acts on. A
// backend that answers what no client of the service would receive fails here, not in a trial.
#include "data/remote/mobile_api_client.h"
#include "data/repository/auth_repository_impl.h"
#include "common/crypto/aes_gcm.h"
#include "data/repository/billing_records.h"
#include "data/repository/mobile_access.h"
#include "data/repository/mobile_banners_repository.h"
#include "data/repository/telegram_auth_repository.h"
#include "data/services/diagnostics/diagnostic_sanitizer.h"
#include "feature/app/links/app_link_route.h"
#include "feature/device_pairing/device_pairing_scan_screen.h"
#include "feature/login/widgets/email_auth_controller.h"
#include "kelvo/bootstrap/bootstrap_document.h"
#include "kelvo/kelvo_operations.h"

#include "dev_api.h"
#include "dev_backend.h"
#include "devserver_arguments.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <cstring>

using namespace tovrin;
using namespace tovrin::kelvo;
using namespace std::chrono_literals;
using tovrin::devtest::deviceBlock;
using tovrin::testsupport::waitTask;

namespace {

// Two pairing rows stand on either side of this value: at 9 min 59 s a pairing must still be
// pending, and at exactly 10 min it must have expired. So it has to match the backend's own
// lifetime to within a second; a longer or shorter one there fails one of the two rows.
const auto kPairingLifetime = 10min;
// Far longer than any user takes to decide, within a checkout's and a Telegram sign-in's lifetime.
const auto kLongWait = 9min;
// Must name a plan the backend sells: the checkout rows buy it, and an id it does not sell, such
// as `plan-none`, is answered with PLAN_NOT_PURCHASABLE.
const char* const kPlanId = "plan-quarter";

// One letter in the Cyrillic block U+0400 to U+04FF is enough, so a Russian name with digits or
// Latin words in it still counts. An empty text gives false, which is why the row on English plans
// tests for an empty name as well.
bool hasCyrillic(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x400 && c.unicode() <= 0x4FF; });
}

// The backend as `scripts/run.sh` starts it, in an environment that names no language.
const std::vector<std::string> kRunScriptArguments = {"--handoff", "/nonexistent/backend.json"};
// Takes the place of the environment lookup in the argument parser: null for any name means that
// the variable is not set. Without it the language of the plans would depend on the LANG of the
// machine that runs the tests.
const char* noEnvironment(const char*) { return nullptr; }

// What a row works with: a backend whose clock the row can move, and the client's own operations
// pointed at it. The helpers below either go through the client and its records, as the app does,
// or straight to the backend's pages and routes for what a user or another caller would do.
class Contract {
 public:
  Contract() { start(devbackend::parseDevServerArguments(kRunScriptArguments, noEnvironment).options); }

  // A fresh backend with `options`, and a client of it.
  void start(const devbackend::DevBackendOptions& backendOptions) {
    // Callers pass the options of a temporary parse result. The copy is made first, so that the
    // backend is built from the member, which lives as long as this object.
    options = backendOptions;
    // The old client was built on the old backend, so it has to go before the assignment to
    // `local` destroys that backend. `api` points into the client and is set again last; a pointer
    // or reference taken from either before start() must not be used after it.
    client.reset();
    local = std::make_unique<tovrin::testing::LocalBackend>(options);
    client = std::make_unique<devtest::DevApi>(*local);
    api = client->api.get();
  }

  // The time on the backend's clock, not the machine's. After advance() the two differ, so a row
  // that asks whether access is active has to ask it for this instant: 120 days on, a subscription
  // that has ended would still look active by the system clock.
  Instant now() const {
    return Instant::fromMicros(
        std::chrono::duration_cast<std::chrono::microseconds>(local->now().time_since_epoch()).count());
  }
  // Moves the backend's time without waiting, so rows can cross a lifetime of ten minutes or of
  // months at once.
  void advance(std::chrono::milliseconds by) { local->advance(by); }

  // Signs the device in as a guest and gives its access token. The same uid comes back to the same
  // account on a later call, which the row on an ended subscription relies on, unless that account
  // was deleted in between. Different uids stand for different accounts.
  QString guest(const QString& uid) {
    DeviceLoginRequest request;
    request.uid = uid;
    request.intent = QStringLiteral("guest_signin");
    return waitTask(api->loginDevice(request)).token;
  }

  // For a call the backend must refuse: gives the client's exception, so that a row can check its
  // code and status. A QCoro task can be moved but not copied, hence the move into the helper.
  template <class T>
  MobileApiException refused(QCoro::Task<T> task) {
    return devtest::apiFailure(std::move(task));
  }

  // Reads the answer through the record the app itself uses. An answer that is well formed but
  // means something else to that record then shows up in the row's checks.
  MobileAccess access(const QString& token) { return MobileAccess::fromApi(waitTask(api->getAccess(token))); }
  MobileSubscriptionHistory history(const QString& token) {
    return MobileSubscriptionHistory::fromApi(waitTask(api->getSubscriptionHistory(token)));
  }

  // A checkout for `kPlanId`.
  MobileCheckoutSession checkout(const QString& token) {
    // Opens a new session on each call and does not pay it. An account whose subscription renews
    // is refused here with ACTIVE_SUBSCRIPTION_EXISTS, and the exception then leaves the row.
    CheckoutSessionRequest request;
    request.planId = QString::fromLatin1(kPlanId);
    return MobileCheckoutSession::fromApi(waitTask(api->createCheckoutSession(request, token)));
  }

  // The user's press of `button` on the page at `url`, which the backend handed out.
  std::optional<devbackend::HttpResponse> press(const QUrl& url, const std::string& button,
                                                const std::map<std::string, std::string>& typed = {}) {
    // Takes only the path of the address; the host is dropped, since the press goes to the local
    // backend directly. The button is named by its full label, and the result may be empty, so
    // callers check it before they read the page.
    return local->press(url.path().toStdString(), button, typed);
  }

  // A checkout for `kPlanId`, paid by the user on the test payment page.
  MobileCheckoutSession paidCheckout(const QString& token) {
    // Leaves the account with a subscription that renews, which the rows on renewal, reactivation
    // and a second checkout start from. The status is checked here so that a payment that did not
    // go through is reported at its cause and not as an odd history later.
    const auto session = checkout(token);
    // EXPECT and not ASSERT: googletest's ASSERT macros return without a value and do not compile
    // in a function that returns one. A failed press is recorded and the helper goes on.
    EXPECT_TRUE(press(session.checkoutUri, "Pay"));
    EXPECT_EQ(waitTask(api->checkoutStatus(*session.checkoutToken, token)).status, "paid");
    return session;
  }

  // A Telegram sign-in of this device confirmed by the Telegram user `user` on its page and
  // completed: the answer's account.
  QString telegramSignIn(const QString& uid, const std::string& user) {
    // The uid picks the device and `user` picks the Telegram user, so a row can change one and
    // hold the other. The order is fixed: open the session, confirm it on its page, complete it,
    // then ask whose account the new token belongs to.
    const TelegramAuthSessionRequest request{.uid = uid};
    const auto opened = TelegramAuthSessionSnapshot::fromData(waitTask(api->createGuestTelegramSession(request)));
    // The address is tested before it is dereferenced, so a session without one is recorded as a
    // failure here and not read through an empty optional.
    EXPECT_TRUE(opened.authUrl && press(*opened.authUrl, "Confirm", {{"username", user}}));
    const auto completed = waitTask(api->completeGuestTelegramSession(*opened.clientToken, opened.sessionId));
    return waitTask(api->me(completed.token)).id;
  }

  // A signed-out device's pairing, shown as its QR code and short code.
  DevicePairingCreateData newDevicePairing(const QString& uid) {
    // The new device keeps `token` to poll for the outcome, while the owner approves with either
    // the short code or the token in the link. Nothing is signed in until that approval.
    return waitTask(api->createDevicePairingUnauthenticated({deviceBlock(uid)}));
  }

  // A request the client's operations cannot shape: straight into the routes, read as JSON. No
  // token: a request without one.
  Json direct(const char* method, const char* path, const QString& token,
              std::optional<std::string> acceptLanguage = std::nullopt) {
    // Serves the rows that need a chosen Accept-Language or the raw JSON of a route. `path` is
    // given without the API prefix, which is added here. It is meant for answers that succeed: any
    // status but 200 is recorded as a failure with the body shown.
    devbackend::HttpRequest request;
    request.method = method;
    request.path = std::string(devbackend::DevBackend::kApiPrefix) + path;
    if (!token.isEmpty()) request.headers.emplace_back("Authorization", "Bearer " + token.toStdString());
    if (acceptLanguage) request.headers.emplace_back("Accept-Language", *acceptLanguage);
    const auto answer = local->routes().handle(request);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Json::parse(answer.body);
  }

  devbackend::DevBackendOptions options;
  // Declared before `client` on purpose. Members are destroyed in reverse order, so at the end of
  // a row the client goes first and never outlives the backend it talks to.
  std::unique_ptr<tovrin::testing::LocalBackend> local;
  std::unique_ptr<devtest::DevApi> client;
  // Borrowed from `client`, not owned. It changes with each start(), so rows read it through the
  // Contract each time.
  MobileApiClient* api = nullptr;
};

// One case of the contract: a name for the test report and the steps that check it.
struct Row {
  // Becomes the last part of the test's name, so googletest requires it to be unique in the table
  // and made of letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; whatever a row
  // needs comes through the Contract. An ASSERT that fails returns from the lambda, which ends
  // that row and no other.
  void (*check)(Contract&);
};

// Each row runs on a Contract of its own. That is why many rows can use "uid-1" and expect a new
// account on a trial, and why the order of the rows does not matter.
const Row kRows[] = {
    // --- session ---------------------------------------------------------------------------------
    {"guest_sign_in_gives_a_refreshable_session",
     [](Contract& c) {
       DeviceLoginRequest request;
       request.uid = QStringLiteral("uid-guest");
       const auto login = waitTask(c.api->loginDevice(request));
       EXPECT_FALSE(login.token.isEmpty());
       EXPECT_TRUE(login.sessionCredentials().isRefreshCapable());
       // Stops the row if either record is absent, as both are dereferenced below.
       ASSERT_TRUE(login.device && login.account);
       EXPECT_EQ(login.device->uid, "uid-guest");
       // A refresh has to give a session that can be refreshed again and that still belongs to the
       // same account; the new token is tried on me() to prove the second part.
       const auto refreshed = waitTask(c.api->refreshSession("key-1", *login.refreshToken));
       EXPECT_TRUE(refreshed.isRefreshCapable());
       EXPECT_EQ(waitTask(c.api->me(refreshed.token)).id, login.account->id);
     }},
    {"reused_refresh_token_ends_the_session_for_good",
     [](Contract& c) {
       DeviceLoginRequest request;
       request.uid = QStringLiteral("uid-1");
       const auto login = waitTask(c.api->loginDevice(request));
       // The first refresh spends the token. Showing the same one again must give a 401 that the
       // client takes as the end of the session, unlike an unknown token, which sends it to a
       // device login in the next row.
       waitTask(c.api->refreshSession("key-1", *login.refreshToken));
       const auto reused = c.refused(c.api->refreshSession("key-2", *login.refreshToken));
       EXPECT_TRUE(AuthRepositoryImpl::isTerminalSessionError(reused)) << reused.code().toStdString();
       EXPECT_EQ(reused.statusCode(), 401);
     }},
    {"unknown_refresh_token_falls_back_to_device_login",
     [](Contract& c) {
       // The client tells two failures of a refresh apart: this one must be of the kind it
       // recovers from by signing the device in again, not of the kind that ends the session.
       const auto unknown = c.refused(c.api->refreshSession("key-1", "rt_unknown"));
       EXPECT_TRUE(AuthRepositoryImpl::isRefreshFallbackError(unknown)) << unknown.code().toStdString();
     }},
    {"signed_out_token_is_refused_as_unauthorized",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       // Signs out with the access token alone. The 401 that follows must not read as terminal;
       // the row below signs out with the refresh token too, and there the refresh must.
       waitTask(c.api->logout(token));
       const auto refused = c.refused(c.api->me(token));
       EXPECT_EQ(refused.statusCode(), 401);
       EXPECT_FALSE(AuthRepositoryImpl::isTerminalSessionError(refused)) << "a stale token is recovered, not fatal";
     }},
    {"session_signed_out_by_its_refresh_token_ends_for_good",
     [](Contract& c) {
       DeviceLoginRequest request;
       request.uid = QStringLiteral("uid-1");
       const auto login = waitTask(c.api->loginDevice(request));
       waitTask(c.api->logoutSession(login.token, *login.refreshToken, QStringLiteral("session")));
       EXPECT_EQ(c.refused(c.api->me(login.token)).statusCode(), 401);
       const auto refresh = c.refused(c.api->refreshSession("key-1", *login.refreshToken));
       EXPECT_TRUE(AuthRepositoryImpl::isTerminalSessionError(refresh))
           << refresh.code().toStdString() << ": a signed-out session is not recovered by a device login";
     }},
    {"deleted_account_ends_its_sessions_and_the_device_can_start_anew",
     [](Contract& c) {
       // Built by hand with the same intent as guest(), because that helper gives back the access
       // token alone and this row needs the refresh token as well.
       DeviceLoginRequest request;
       request.uid = QStringLiteral("uid-1");
       request.intent = QStringLiteral("guest_signin");
       const auto login = waitTask(c.api->loginDevice(request));
       // The id has to be read before the deletion, since me() refuses the token afterwards. It is
       // compared at the end with the account that the same device gets when it signs in again.
       const QString account = waitTask(c.api->me(login.token)).id;
       waitTask(c.api->deleteAccount(login.token));
       EXPECT_TRUE(AuthRepositoryImpl::isTerminalSessionError(c.refused(c.api->refreshSession("key-1", *login.refreshToken))));
       EXPECT_EQ(c.refused(c.api->me(login.token)).statusCode(), 401);
       EXPECT_NE(waitTask(c.api->me(c.guest("uid-1"))).id, account) << "a deleted account came back";
     }},
    {"profile_counts_devices_and_keeps_a_new_name",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       const auto profile = waitTask(c.api->me(token));
       EXPECT_EQ(profile.authProvider, "anonymous");
       EXPECT_EQ(profile.deviceCount, 1);
       // A missing limit counts as 0 and fails, so the backend has to send one.
       EXPECT_GE(profile.deviceLimit.value_or(0), 1);
       EXPECT_EQ(waitTask(c.api->updateMe(QStringLiteral("Ada"), token)).displayName, "Ada");
       // An update without a name clears the one set just before; it does not leave "Ada" in
       // place.
       EXPECT_FALSE(waitTask(c.api->updateMe(std::nullopt, token)).displayName);
     }},
    {"device_list_marks_the_current_primary_device",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       const auto devices = waitTask(c.api->getMeDevices(token));
       ASSERT_EQ(devices.size(), 1u);
       EXPECT_TRUE(devices[0].isCurrent && devices[0].isPrimary);
       // The flag the app shows and the backend's refusal have to agree: the device in use is
       // marked as one that cannot be deleted, and trying it anyway gives the matching error code.
       EXPECT_FALSE(devices[0].canDelete);
       EXPECT_EQ(c.refused(c.api->deleteMeDevice(devices[0].id, token)).code(), "CURRENT_DEVICE_DELETE_FORBIDDEN");
     }},

    // --- e-mail sign-in --------------------------------------------------------------------------
    {"email_code_fits_the_code_sheet",
     [](Contract& c) {
       // The code is asked for with capitals in the address and looked up in lower case, so the
       // two spellings must lead to the same mailbox. The sheet takes a fixed number of digits,
       // and a code of another length or with letters could not be typed into it.
       waitTask(c.api->requestEmailCode({"Dev@Example.test"}));
       const QString code = c.local->emailCode("dev@example.test");
       EXPECT_EQ(code.size(), EmailAuthController::kCodeLength) << code.toStdString();
       EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](QChar ch) { return ch.isDigit(); }));
     }},
    {"right_email_code_signs_in_and_asks_for_a_name",
     [](Contract& c) {
       const auto challenge = waitTask(c.api->requestEmailCode({"dev@example.test"}));
       EXPECT_GT(challenge.resendAfterSeconds, 0);
       const auto verified = waitTask(c.api->verifyEmailCode(
           {challenge.challengeId, c.local->emailCode("dev@example.test"), deviceBlock("uid-mail")}));
       EXPECT_FALSE(verified.token.isEmpty());
       EXPECT_TRUE(verified.sessionCredentials().isRefreshCapable());
       ASSERT_TRUE(verified.account);
       // A new e-mail account has no name yet, and this flag is what makes the client ask for one.
       EXPECT_TRUE(verified.account->displayNamePromptRequired);
       EXPECT_EQ(waitTask(c.api->me(verified.token)).authProvider, "email");
     }},
    {"wrong_email_code_reads_as_incorrect",
     [](Contract& c) {
       const auto challenge = waitTask(c.api->requestEmailCode({"dev@example.test"}));
       // Picks a code that is certain to be wrong: "0000", unless that happens to be the real one,
       // and then "1111". A fixed guess would sign in on the rare run where it matched.
       const QString wrong = c.local->emailCode("dev@example.test") == "0000" ? "1111" : "0000";
       const auto refused = c.refused(c.api->verifyEmailCode({challenge.challengeId, wrong, deviceBlock("uid-mail")}));
       EXPECT_EQ(refused.code(), "EMAIL_CODE_INVALID");
       EXPECT_EQ(refused.statusCode(), 400);
     }},
    {"early_resend_reads_as_rate_limited_and_a_late_one_sends_a_new_code",
     [](Contract& c) {
       const auto first = waitTask(c.api->requestEmailCode({"dev@example.test"}));
       EXPECT_EQ(c.refused(c.api->requestEmailCode({"dev@example.test"})).statusCode(), 429);
       // Waits exactly as long as the first answer told the client to. If the backend named a
       // shorter time than it enforces, the next request would still be refused with 429 and the
       // row would fail.
       c.advance(std::chrono::seconds(first.resendAfterSeconds));
       // A new challenge id shows that a second code was really issued and that the first answer
       // was not just repeated.
       EXPECT_NE(waitTask(c.api->requestEmailCode({"dev@example.test"})).challengeId, first.challengeId);
     }},

    // --- Google and Telegram sign-in -------------------------------------------------------------
    {"google_sign_in_gives_a_session",
     [](Contract& c) {
       GoogleTokenAuthRequest request;
       request.googleIdToken = QString::fromStdString(devbackend::DevBackend::knownGoogleTokens().front());
       request.device = deviceBlock("uid-g");
       const auto answer = waitTask(c.api->socialLoginWithGoogleToken(request));
       EXPECT_TRUE(answer.sessionCredentials().isRefreshCapable());
       EXPECT_EQ(waitTask(c.api->me(answer.token)).authProvider, "google");
     }},
    {"empty_or_unknown_google_token_signs_nobody_in",
     [](Contract& c) {
       // Four requests in all: an empty token and an unknown one, each through the Google route
       // and the Firebase route. An empty token has to be refused like any other bad one, and on
       // the Google route the refusal must not end a session that the user already has.
       for (const char* token : {"", "not-from-google"}) {
         GoogleTokenAuthRequest google;
         google.googleIdToken = QString::fromLatin1(token);
         google.device = deviceBlock("uid-g");
         const auto refused = c.refused(c.api->socialLoginWithGoogleToken(google));
         EXPECT_EQ(refused.statusCode(), 401) << token;
         EXPECT_FALSE(AuthRepositoryImpl::isTerminalSessionError(refused)) << token;
         SocialAuthRequest firebase;
         firebase.firebaseIdToken = QString::fromLatin1(token);
         firebase.device = deviceBlock("uid-g");
         EXPECT_EQ(c.refused(c.api->socialLogin(firebase)).statusCode(), 401) << token;
       }
     }},
    {"telegram_session_waits_for_the_users_confirmation_and_moves_through_the_flows_words",
     [](Contract& c) {
       const TelegramAuthSessionRequest request{.uid = QStringLiteral("uid-tg")};
       const auto opened = TelegramAuthSessionSnapshot::fromData(waitTask(c.api->createGuestTelegramSession(request)));
       EXPECT_EQ(opened.status, "pending");
       EXPECT_FALSE(opened.isTerminal());
       ASSERT_TRUE(opened.authUrl && opened.clientToken);
       c.advance(kLongWait);
       // Polled after nine minutes without a press. The session must not confirm itself, or the
       // client would never be tried in the state where the user has yet to decide.
       const auto unanswered = TelegramAuthSessionSnapshot::fromData(
           waitTask(c.api->getGuestTelegramSession(*opened.clientToken, opened.sessionId)));
       EXPECT_EQ(unanswered.status, "pending") << "nobody confirmed";
       EXPECT_FALSE(unanswered.isTerminal());
       ASSERT_TRUE(c.press(*opened.authUrl, "Confirm"));
       const auto confirmed = TelegramAuthSessionSnapshot::fromData(
           waitTask(c.api->getGuestTelegramSession(*opened.clientToken, opened.sessionId)));
       EXPECT_EQ(confirmed.status, "completed");
       EXPECT_TRUE(confirmed.telegramUsername);
       // Completing hands out the app's session and spends the Telegram one. The same poll reads
       // "completed" before this line and "consumed" after it, so the order of these calls is part
       // of what is checked.
       const auto completed = waitTask(c.api->completeGuestTelegramSession(*opened.clientToken, opened.sessionId));
       EXPECT_TRUE(completed.sessionCredentials().isRefreshCapable());
       EXPECT_EQ(TelegramAuthSessionSnapshot::fromData(
                     waitTask(c.api->getGuestTelegramSession(*opened.clientToken, opened.sessionId)))
                     .status,
                 "consumed");
     }},
    {"telegram_link_back_resolves_only_with_the_result_the_confirmation_gave",
     [](Contract& c) {
       const TelegramAuthSessionRequest request{.uid = QStringLiteral("uid-tg")};
       const auto opened = TelegramAuthSessionSnapshot::fromData(waitTask(c.api->createGuestTelegramSession(request)));
       // Builds a new request at each call for the same session and client token, so that the
       // result text is the one thing that differs between the attempt that fails and the one that
       // succeeds.
       const auto resolve = [&](const QString& result) {
         return c.api->resolveGuestTelegramWidgetSession({result, opened.clientToken}, opened.sessionId);
       };
       // The refusal must be the caller's error and not a breakdown of the server. An exception
       // without a status counts as 500 and fails, since 500 is not below 500.
       EXPECT_LT(c.refused(resolve(QStringLiteral("made-up"))).statusCode().value_or(500), 500);
       const auto page = c.press(*opened.authUrl, "Confirm");
       ASSERT_TRUE(page);
       // Reads the first link on the page that the press gave back, which is the one the user
       // would follow to the app.
       const QRegularExpressionMatch href =
           QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(QString::fromStdString(page->body));
       ASSERT_TRUE(href.hasMatch()) << page->body;
       // The way back is the app's Telegram link; the result in it resolves the session.
       const QUrl back(href.captured(1));
       EXPECT_EQ(resolveAppLink(back).kind, AppLinkRoute::Kind::telegramAuth);
       // The result travels in the part after "#", not in the query, so the fragment is itself
       // parsed as a query: "#tgAuthResult=abc" gives "abc".
       const QString result = QUrlQuery(back.fragment()).queryItemValue(QStringLiteral("tgAuthResult"));
       EXPECT_EQ(TelegramAuthSessionSnapshot::fromData(waitTask(resolve(result))).status, "completed");
     }},
    {"telegram_sign_in_joins_the_account_of_that_telegram_user_only",
     [](Contract& c) {
       // Three devices and two Telegram users. The first and third devices confirm as the same
       // user and must share an account; the second must get another. The account follows the
       // Telegram user and not the device.
       const QString first = c.telegramSignIn(QStringLiteral("uid-1"), "first_user");
       const QString other = c.telegramSignIn(QStringLiteral("uid-2"), "other_user");
       EXPECT_NE(other, first) << "another Telegram user joined the first one's account";
       EXPECT_EQ(c.telegramSignIn(QStringLiteral("uid-3"), "first_user"), first);
     }},

    // --- device pairing --------------------------------------------------------------------------
    {"pending_pairing_is_not_approved_without_the_owner",
     [](Contract& c) {
       const auto pairing = c.newDevicePairing("uid-new");
       // One second short of the lifetime, the latest moment at which the pairing has to be alive.
       // It must still be waiting and must carry no credentials.
       c.advance(kPairingLifetime - 1s);
       const auto status = waitTask(c.api->getDevicePairingStatus(pairing.token));
       EXPECT_EQ(status.status, "pending");
       EXPECT_FALSE(status.sessionCredentials());
     }},
    {"pairing_code_fits_the_add_device_screen_and_approves",
     [](Contract& c) {
       const QString owner = c.guest("uid-owner");
       const auto pairing = c.newDevicePairing("uid-new");
       ASSERT_TRUE(pairing.shortCode);
       // The owner types this code into a field of fixed length, so a shorter or longer one could
       // not be entered there.
       EXPECT_EQ(pairing.shortCode->size(), PairingCodeField::kLength);
       waitTask(c.api->approveDevicePairingByCode(*pairing.shortCode, owner));
       // The approval was made with the owner's token, but the new device learns of it by polling
       // with the pairing's token and receives its credentials in that answer. Both tokens must
       // then name the same account.
       const auto status = waitTask(c.api->getDevicePairingStatus(pairing.token));
       EXPECT_EQ(status.status, "approved");
       const auto credentials = status.sessionCredentials();
       ASSERT_TRUE(credentials);
       EXPECT_TRUE(credentials->isRefreshCapable());
       EXPECT_EQ(waitTask(c.api->me(credentials->token)).id, waitTask(c.api->me(owner)).id);
     }},
    {"pairing_qr_link_reaches_the_approval_route",
     [](Contract& c) {
       const QString owner = c.guest("uid-owner");
       const auto pairing = c.newDevicePairing("uid-new");
       EXPECT_FALSE(pairing.qrPayload.isEmpty());
       ASSERT_TRUE(pairing.linkUrl && pairing.expiresAt);
       const auto route = resolveAppLink(QUrl(*pairing.linkUrl));
       EXPECT_EQ(route.kind, AppLinkRoute::Kind::approvePairing);
       // The link must carry the very token the new device polls with, as the owner's approval
       // through the link is matched to the waiting device by it.
       EXPECT_EQ(route.token, pairing.token);
       waitTask(c.api->approveDevicePairing(route.token, owner));
       EXPECT_EQ(waitTask(c.api->getDevicePairingStatus(pairing.token)).status, "approved");
       // By now the pairing was approved and the outcome read. A second approval must be refused
       // as consumed, with a conflict status, and not quietly accepted again.
       const auto again = c.refused(c.api->approveDevicePairing(route.token, owner));
       EXPECT_EQ(again.code(), "DEVICE_PAIRING_CONSUMED");
       EXPECT_EQ(again.statusCode(), 409);
     }},
    {"expired_pairing_reads_as_expired",
     [](Contract& c) {
       const QString owner = c.guest("uid-owner");
       const auto pairing = c.newDevicePairing("uid-new");
       c.advance(kPairingLifetime);
       // The poll is held to two things, not being approved and carrying no credentials, whatever
       // word it uses. The exact error code is required of the owner's attempt to approve.
       const auto status = waitTask(c.api->getDevicePairingStatus(pairing.token));
       EXPECT_NE(status.status, "approved");
       EXPECT_FALSE(status.sessionCredentials());
       EXPECT_EQ(c.refused(c.api->approveDevicePairingByCode(*pairing.shortCode, owner)).code(),
                 "DEVICE_PAIRING_EXPIRED");
     }},
    {"invitation_link_joins_the_account",
     [](Contract& c) {
       const QString owner = c.guest("uid-owner");
       // The other direction of pairing: here the signed-in owner makes the link and the new
       // device redeems it. So the link must open a different route of the app, devicePair and not
       // approvePairing.
       const auto invitation = waitTask(c.api->createMeDevicePairing(owner));
       ASSERT_TRUE(invitation.linkUrl);
       const auto route = resolveAppLink(QUrl(*invitation.linkUrl));
       EXPECT_EQ(route.kind, AppLinkRoute::Kind::devicePair);
       const auto joined = waitTask(c.api->pairDevice({route.token, deviceBlock("uid-second")}));
       EXPECT_TRUE(joined.sessionCredentials().isRefreshCapable());
       EXPECT_EQ(joined.account->id, waitTask(c.api->me(owner)).id);
       // The owner's own device and the one that just joined. A count of 1 would mean that the
       // second device got a session without being listed.
       EXPECT_EQ(waitTask(c.api->getMeDevices(owner)).size(), 2u);
     }},
    {"invitation_opened_inside_its_own_account_reads_as_same_account",
     [](Contract& c) {
       const QString owner = c.guest("uid-owner");
       const auto invitation = waitTask(c.api->createMeDevicePairing(owner));
       // The owner's token is sent along with the invitation, which is how the backend can tell
       // that the device already belongs to the account that made it.
       EXPECT_EQ(c.refused(c.api->pairDevice({invitation.token, deviceBlock("uid-owner")}, owner)).code(),
                 "DEVICE_PAIRING_SAME_ACCOUNT");
     }},
    {"unmatched_fingerprint_reads_as_not_found",
     [](Contract& c) {
       // No match is an ordinary answer with a status word, not a refusal, so this call must not
       // throw.
       const auto match = waitTask(c.api->matchDevicePairingFingerprint({1920, 1080, QStringLiteral("en-US")}));
       EXPECT_EQ(match.status, "not_found");
       EXPECT_FALSE(match.pairingToken);
     }},

    // --- catalog and configuration ---------------------------------------------------------------
    {"catalog_servers_keep_their_profiles_and_carry_report_ready_ids",
     [](Contract& c) {
       const auto servers = waitTask(c.api->getServers(c.guest("uid-1")));
       ASSERT_FALSE(servers.empty());
       for (const auto& server : servers) {
         // Checked with the sanitizer that diagnostics use, so the catalog's ids have the form
         // that it recognizes.
         EXPECT_TRUE(DiagnosticSanitizer::isUlid(server.id)) << server.id.toStdString();
         EXPECT_EQ(server.connectionProfiles.size(), 1u) << server.id.toStdString();
         EXPECT_TRUE(server.country && server.country->code);
       }
       // Looked at after the catalog was fetched through this same client, which must by then hold
       // a mirror key.
       EXPECT_FALSE(c.api->client().mirrorKeys().empty());
     }},
    {"optimal_server_is_an_available_catalog_server",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       const auto servers = waitTask(c.api->getServers(token));
       const auto optimal = waitTask(c.api->getOptimalServer(token));
       // The server is named by its id alone, so the client has to find it in the catalog. An id
       // missing there, or one of a server that is not available, would leave it with nothing to
       // connect to.
       const auto best =
           std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return s.id == optimal.serverId; });
       ASSERT_NE(best, servers.end());
       EXPECT_TRUE(best->isAvailable);
       ASSERT_FALSE(optimal.candidates.empty());
       // Ranks count from 1 and the best candidate comes first.
       EXPECT_EQ(optimal.candidates.front().rank, 1);
     }},
    {"configuration_offers_every_sign_in_and_a_listed_default_plan",
     [](Contract& c) {
       const auto config = waitTask(api::config(c.client->client, QStringLiteral("windows")));
       EXPECT_TRUE(config.emailLoginEnabled && config.googleLoginEnabled && config.telegramLoginEnabled);
       ASSERT_TRUE(config.defaultPlanId);
       const auto plans = MobilePaidPlansData::fromApi(waitTask(c.api->getPaidPlansData(c.guest("uid-1"))));
       // The default plan comes from the configuration and the plans from another route; an id
       // without a listed plan would preselect nothing.
       EXPECT_TRUE(std::any_of(plans.plans.begin(), plans.plans.end(),
                               [&](const auto& plan) { return plan.id == *config.defaultPlanId; }));
     }},
    {"forced_update_started_with_its_arguments_reads_as_forced_for_older_versions",
     [](Contract& c) {
       auto arguments = kRunScriptArguments;
       arguments.insert(arguments.end(), {"--latest-version", "2.0.0", "--force-update", "yes"});
       c.start(devbackend::parseDevServerArguments(arguments, noEnvironment).options);
       // `c.client` is read again here because start() has just replaced both the backend and the
       // client.
       const auto config = waitTask(api::config(c.client->client, QStringLiteral("windows")));
       EXPECT_TRUE(config.forceUpdate);
       EXPECT_EQ(config.latestVersion, QStringLiteral("2.0.0"));
       // The forced update opens this page, and only over https.
       EXPECT_TRUE(config.windowsDownloadUrl.startsWith(QStringLiteral("https://")))
           << config.windowsDownloadUrl.toStdString();
     }},
    {"banners_read_for_signed_out_and_signed_in_users",
     [](Contract& c) {
       // As the banners repository reads them: the list under "data", each through MobileBanner.
       const auto read = [](const Json& answer) {
         // Parses every item, so that one banner the client's record cannot read fails the row.
         std::vector<MobileBanner> list;
         for (const auto& item : answer.at("data")) list.push_back(MobileBanner::fromJson(item));
         return list;
       };
       const auto anonymous = read(c.direct("GET", "/mobile/banners", QString()));
       const auto mine = read(c.direct("GET", "/me/mobile/banners", c.guest("uid-1"), "ru"));
       ASSERT_FALSE(anonymous.empty());
       // A signed-in user must get more banners than an anonymous one: the two routes are not the
       // same list under two names.
       EXPECT_GT(mine.size(), anonymous.size());
       EXPECT_TRUE(std::any_of(anonymous.begin(), anonymous.end(), [](const auto& b) { return b.isAdvertising; }));
       // This request asked for "ru", so the title has to be in Russian; the anonymous request
       // named no language.
       EXPECT_TRUE(hasCyrillic(mine.front().title));
       for (const auto& banner : mine) EXPECT_FALSE(banner.title.isEmpty());
     }},
    {"bootstrap_document_and_signed_mirror_are_taken_by_the_client",
     [](Contract& c) {
       const auto fetched = waitTask(api::fetchBootstrap(c.client->client, std::nullopt));
       // The fetched data is a variant, and get_if gives null when it does not hold JSON. The
       // check below stops the row before the pointer is used.
       const Json* body = std::get_if<Json>(&fetched.data);
       ASSERT_NE(body, nullptr);
       const auto document = BootstrapDocument::tryParse(*body);
       ASSERT_TRUE(document) << "the client drops the document";
       EXPECT_EQ(document->pinnedOrigins.size(), 1u);
       // The mirror, verified with the key the hand-off names, carries the catalog and the configuration.
       const auto key = c.local->routes().mirrorSigningKey();
       // Built from the backend's own signing key, keyed by its id, so that verify() accepts this
       // backend's signature. The production verifier further down gets the same document and has
       // to refuse it.
       const SignedBootstrapVerifier verifier(
           SignedBootstrapVerifier::decodeKeys({{QString::fromStdString(key.keyId), QString::fromStdString(key.publicKeyBase64Url)}}),
           systemClock());
       devbackend::HttpRequest get;
       get.method = "GET";
       // A complete path already, so the request is made here and not through direct(), which
       // would put the API prefix in front of it.
       get.path = devbackend::DevBackend::kMirrorPath;
       const auto mirror = verifier.verify(Json::parse(c.local->routes().handle(get).body));
       ASSERT_TRUE(mirror) << "the signed mirror is refused";
       // The mirror and the plain route must describe the same thing: the same bootstrap document,
       // as many servers as the catalog lists, and a configuration for Windows.
       EXPECT_TRUE(mirror->document.sameAs(*document));
       EXPECT_EQ(mirror->servers.size(), waitTask(c.api->getServers(c.guest("uid-1"))).size());
       EXPECT_TRUE(mirror->config.contains("windows"));
       EXPECT_FALSE(SignedBootstrapVerifier::production(systemClock()).verify(Json::parse(c.local->routes().handle(get).body)))
           << "a production build must not take a development document";
     }},
    {"mirror_key_opens_credentials_sealed_with_it",
     [](Contract& c) {
       // Called for its effect on the client and not for the list: the mirror key is read from the
       // client just after.
       waitTask(c.api->getServers(c.guest("uid-1")));
       const auto& keys = c.api->client().mirrorKeys();
       ASSERT_EQ(keys.size(), 1u);
       // Standard base64 of 32 bytes, as MirrorCredentials.open takes it.
       const QByteArray key = QByteArray::fromBase64(keys.begin()->second.toLatin1());
       ASSERT_EQ(key.size(), 32);
       // The row seals its own credentials with the key the client holds and opens them with the
       // client's code. Success shows that both sides agree on the form of the key, the layout of
       // the sealed bytes and the field names.
       const QByteArray sealed = crypto::aesGcmSeal(key, R"({"u":"login","p":"secret"})");
       const auto opened = MirrorCredentials::open(QString::fromLatin1(sealed.toBase64()), keys.begin()->second);
       ASSERT_TRUE(opened);
       EXPECT_EQ(opened->password, "secret");
     }},
    {"reachability_run_is_accepted",
     [](Contract& c) { EXPECT_TRUE(waitTask(c.api->sendReachabilityRun(Json{{"run_id", "r1"}}, c.guest("uid-1")))); }},

    // --- access, plans and checkout --------------------------------------------------------------
    {"new_account_has_an_active_trial",
     [](Contract& c) {
       const auto access = c.access(c.guest("uid-1"));
       EXPECT_TRUE(access.isActive(c.now()));
       EXPECT_EQ(access.source, "trial");
       // A trial gives access, but it must not be taken for something the user paid for.
       EXPECT_FALSE(access.isPaidSource());
       EXPECT_GE(access.durationDays.value_or(0), 1);
     }},
    {"pending_checkout_reads_as_open",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       CheckoutSessionRequest request;
       request.planId = QString::fromLatin1(kPlanId);
       const auto session = MobileCheckoutSession::fromApi(waitTask(c.api->createCheckoutSession(request, token)));
       EXPECT_FALSE(session.isStubProvider());
       EXPECT_TRUE(session.checkoutUri.isValid());
       ASSERT_TRUE(session.checkoutToken);
       c.advance(kLongWait);
       const QString status = waitTask(c.api->checkoutStatus(*session.checkoutToken, token)).status;
       // These are the three words that end a checkout for the client; any other reads as still
       // open. After nine minutes without a decision none of them may appear.
       EXPECT_TRUE(status != "paid" && status != "failed" && status != "canceled")
           << status.toStdString() << ": nobody paid";
     }},
    {"checkout_cancelled_declined_or_never_paid_reads_as_ended_without_a_payment",
     [](Contract& c) {
       const struct {
         // The whole label of the button as the page shows it, or null for a user who leaves the
         // page alone. An abandoned checkout has to read like a cancelled one, which is why both
         // are given "canceled".
         const char* press;  // nothing: the user never decides and the checkout's lifetime ends
         const char* status;
       } endings[] = {{"Cancel", "canceled"}, {"Decline (the card is refused)", "failed"}, {nullptr, "canceled"}};
       int uid = 0;
       for (const auto& ending : endings) {
         // A separate account for each ending, uid-1 to uid-3, so that what one of them left
         // behind cannot affect the next.
         const QString token = c.guest(QStringLiteral("uid-%1").arg(++uid));
         const auto session = c.checkout(token);
         if (ending.press) {
           ASSERT_TRUE(c.press(session.checkoutUri, ending.press));
         } else {
           // Long enough to outlast the checkout's lifetime, where the nine minutes of kLongWait
           // are still within it.
           c.advance(30min);
         }
         // The words the checkout flow stops on.
         EXPECT_EQ(waitTask(c.api->checkoutStatus(*session.checkoutToken, token)).status, ending.status);
         EXPECT_TRUE(c.history(token).payments.empty());
         EXPECT_FALSE(c.access(token).isPaidSource());
       }
     }},
    {"paid_checkout_reads_as_paid",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       const auto session = c.paidCheckout(token);
       const auto history = c.history(token);
       ASSERT_EQ(history.payments.size(), 1u) << "the payment does not read as successful";
       // The payment in the history, the subscription it belongs to and the session that started
       // it are tied together by ids, and the client follows these links. Each one is compared
       // here.
       EXPECT_EQ(history.payments[0].paymentId, session.paymentId);
       EXPECT_TRUE(history.payments[0].isInitial());
       ASSERT_TRUE(history.currentSubscription);
       EXPECT_EQ(history.payments[0].subscriptionId, history.currentSubscription->id);
       EXPECT_TRUE(history.currentSubscription->autoRenew && history.currentSubscription->nextChargeAt);
       const auto access = c.access(token);
       EXPECT_TRUE(access.isActive(c.now()));
       EXPECT_TRUE(access.isPaidSource());
       // The access and the history come from two routes and have to name the same end, or the app
       // would show two different dates for one subscription.
       EXPECT_EQ(access.endsAt, history.latestPaidAccessEndsAt());
     }},
    {"payment_page_links_back_to_the_checkout_return",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       CheckoutSessionRequest request;
       request.planId = QString::fromLatin1(kPlanId);
       const auto session = MobileCheckoutSession::fromApi(waitTask(c.api->createCheckoutSession(request, token)));
       // The page is fetched and not pressed: the way back to the app must be on it before the
       // user has decided anything.
       devbackend::HttpRequest page;
       page.method = "GET";
       page.path = session.checkoutUri.path().toStdString();
       const auto answer = c.local->routes().handle(page);
       ASSERT_EQ(answer.status, 200);
       const QRegularExpressionMatch href =
           QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(QString::fromStdString(answer.body));
       ASSERT_TRUE(href.hasMatch()) << answer.body;
       const auto route = resolveAppLink(QUrl(href.captured(1)));
       EXPECT_EQ(route.kind, AppLinkRoute::Kind::checkout);
       // The app finds the checkout again by this token, so the link has to carry the one that the
       // session was opened with.
       EXPECT_EQ(route.token, session.checkoutToken);
     }},
    {"second_checkout_while_renewing_reads_as_active_subscription_exists",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       c.paidCheckout(token);
       CheckoutSessionRequest request;
       request.planId = QString::fromLatin1(kPlanId);
       EXPECT_EQ(c.refused(c.api->createCheckoutSession(request, token)).code(), "ACTIVE_SUBSCRIPTION_EXISTS");
     }},
    {"unknown_plan_or_checkout_reads_as_checkout_failure",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       CheckoutSessionRequest request;
       request.planId = QStringLiteral("plan-none");
       // The two unknown things must be told apart by their codes, one for a plan that cannot be
       // bought and one for a checkout that does not exist.
       EXPECT_EQ(c.refused(c.api->createCheckoutSession(request, token)).code(), "PLAN_NOT_PURCHASABLE");
       EXPECT_EQ(c.refused(c.api->checkoutStatus("ct_unknown", token)).code(), "CHECKOUT_NOT_FOUND");
     }},
    {"auto_renew_off_keeps_the_subscription_without_a_next_charge",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       c.paidCheckout(token);
       const QString id = c.history(token).currentSubscription->id;
       const auto after = MobileSubscriptionHistory::fromApi(waitTask(c.api->cancelAutoRenew(id, token)));
       ASSERT_TRUE(after.currentSubscription);
       EXPECT_FALSE(after.currentSubscription->autoRenew);
       // With renewal off no date for the next charge may remain, though the subscription itself
       // stays current. Turning renewal on again must restore it on the same subscription.
       EXPECT_FALSE(after.currentSubscription->nextChargeAt);
       EXPECT_TRUE(MobileSubscriptionHistory::fromApi(waitTask(c.api->enableAutoRenew(id, token)))
                       .currentSubscription->autoRenew);
     }},
    {"lapsed_subscription_reactivates_with_the_saved_method",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       c.paidCheckout(token);
       const QString id = c.history(token).currentSubscription->id;
       // Lapsed means here that renewal was turned off; no time passes and the paid period is
       // still running. Reactivation takes the same subscription id.
       waitTask(c.api->cancelAutoRenew(id, token));
       const auto reactivated = MobileReactivateSession::fromApi(waitTask(c.api->reactivate(id, token)));
       EXPECT_TRUE(reactivated.hasSavedMethod());
       // The client confirms a saved-card charge by its checkout's status.
       ASSERT_TRUE(reactivated.checkoutToken);
       EXPECT_EQ(waitTask(c.api->checkoutStatus(*reactivated.checkoutToken, token)).status, "paid");
       const auto history = c.history(token);
       // The second payment follows the first in the list and must not count as an initial one,
       // since it continues a subscription that was already there.
       ASSERT_EQ(history.payments.size(), 2u);
       EXPECT_FALSE(history.payments[1].isInitial());
       EXPECT_EQ(history.payments[1].paymentId, reactivated.paymentId);
       // The subscription renews again after the first reactivation, so a second one has nothing
       // to bring back and must be refused.
       EXPECT_EQ(c.refused(c.api->reactivate(id, token)).code(), "SUBSCRIPTION_NOT_REACTIVATABLE");
     }},
    {"ended_subscription_moves_to_the_last_one",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       c.paidCheckout(token);
       // Renewal is turned off first, so that the jump in time below ends the subscription and
       // leaves no reason to extend it.
       waitTask(c.api->cancelAutoRenew(c.history(token).currentSubscription->id, token));
       c.advance(std::chrono::hours(24) * 120);
       // Signs in again after the 120 days and does not lean on the old token. The device must
       // come back to its old account, or there would be no last subscription to find.
       const QString fresh = c.guest("uid-1");
       const auto history = c.history(fresh);
       EXPECT_FALSE(history.currentSubscription);
       ASSERT_TRUE(history.lastSubscription);
       EXPECT_FALSE(history.lastSubscription->isActive());
       EXPECT_FALSE(c.access(fresh).isActive(c.now()));
     }},
    {"plans_come_in_english_without_a_language",
     [](Contract& c) {
       const auto plans = MobilePaidPlansData::fromApi(waitTask(c.api->getPaidPlansData(c.guest("uid-1"))));
       ASSERT_EQ(plans.plans.size(), 3u);
       ASSERT_FALSE(plans.advantages.empty());
       for (const auto& plan : plans.plans) {
         // Emptiness is tested as well, because a name with no letters at all would pass as
         // English.
         EXPECT_FALSE(plan.name.isEmpty() || hasCyrillic(plan.name)) << plan.name.toStdString();
         EXPECT_GT(plan.priceMinor, 0);
         // The price to compare with may equal the real one but not be lower, as it would then
         // show a negative discount.
         EXPECT_GE(plan.compareAtPriceMinor, plan.priceMinor);
       }
       for (const auto& advantage : plans.advantages) EXPECT_FALSE(hasCyrillic(advantage.title));
     }},
    {"plans_come_in_russian_for_a_russian_request",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       const auto plans = MobilePaidPlansData::fromApi(
           PaidPlansEnvelope::fromJson(c.direct("GET", "/me/subscriptions/plans", token, "ru-RU,ru;q=0.9,en;q=0.8"))
               .data);
       // The request weighs Russian at 1.0 and 0.9 and English at 0.8, so every plan and advantage
       // has to come in Russian, and so does the plan name in the access answer below.
       ASSERT_FALSE(plans.plans.empty() || plans.advantages.empty());
       for (const auto& plan : plans.plans) EXPECT_TRUE(hasCyrillic(plan.name)) << plan.name.toStdString();
       for (const auto& advantage : plans.advantages) EXPECT_TRUE(hasCyrillic(advantage.title));
       const auto access =
           MobileAccess::fromApi(SubscriptionEnvelope::fromJson(c.direct("GET", "/me/access", token, "ru")).data);
       EXPECT_TRUE(access.planName && hasCyrillic(*access.planName));
       // A weaker Russian preference loses to English.
       const auto english = PaidPlansEnvelope::fromJson(
           c.direct("GET", "/me/subscriptions/plans", token, "en-GB,ru;q=0.5"));
       // In "en-GB,ru;q=0.5" English has no weight and so counts as 1, which beats 0.5. A backend
       // that merely looked for "ru" in the header would answer in Russian.
       EXPECT_FALSE(hasCyrillic(english.data.items.front().name));
     }},
    {"plans_follow_the_language_the_server_was_started_in",
     [](Contract& c) {
       // The client names no language on this request: a Russian environment gets Russian plans.
       c.start(devbackend::parseDevServerArguments(
                   kRunScriptArguments, [](const char* name) { return std::strcmp(name, "LANG") ? nullptr : "ru_RU.UTF-8"; })
                   .options);
       const auto plans = MobilePaidPlansData::fromApi(waitTask(c.api->getPaidPlansData(c.guest("uid-1"))));
       ASSERT_FALSE(plans.plans.empty());
       EXPECT_TRUE(hasCyrillic(plans.plans.front().name)) << plans.plans.front().name.toStdString();
       // The second half of the row: the environment still says Russian for every name it is asked
       // about, and the `--language` argument has to win over it.
       auto english = kRunScriptArguments;
       english.insert(english.end(), {"--language", "en"});
       c.start(devbackend::parseDevServerArguments(english, [](const char*) -> const char* { return "ru_RU.UTF-8"; })
                   .options);
       EXPECT_FALSE(hasCyrillic(
           MobilePaidPlansData::fromApi(waitTask(c.api->getPaidPlansData(c.guest("uid-1")))).plans.front().name));
     }},

    // --- promo and referral codes ----------------------------------------------------------------
    {"promo_code_extends_access_and_lists_as_a_redemption",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       const auto before = c.access(token);
       // Typed in lower case with spaces around it, as a user might. It must still redeem the
       // code, which the list below names as WELCOME7.
       const auto applied = waitTask(c.api->redeemPromo(QStringLiteral(" welcome7 "), QStringLiteral("Dev"), token));
       EXPECT_TRUE(applied.applied);
       EXPECT_EQ(applied.extraDays, 7);
       const auto after = c.access(token);
       // The seven days are added to the end the access already had, not to the present moment, so
       // no day of the running trial is lost.
       EXPECT_EQ(*after.endsAt, *before.endsAt + std::chrono::hours(24 * 7));
       const auto items = waitTask(c.api->getAccessPromoRedemptions(token));
       ASSERT_EQ(items.size(), 1u);
       const auto redemption = MobilePromoRedemption::fromApi(items[0]);
       EXPECT_EQ(redemption.promoCode, "WELCOME7");
       EXPECT_TRUE(redemption.subscriptionIsActive());
       EXPECT_EQ(redemption.grantedEndsAt, after.endsAt);
     }},
    {"refused_promo_codes_read_as_the_codes_the_client_knows",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       // A guest has no name yet, so the first try without one is refused for that reason. The
       // next try gives a name, and it stays: the loop below sends none and gets the refusals of
       // the codes themselves.
       EXPECT_EQ(c.refused(c.api->redeemPromo("WELCOME7", std::nullopt, token)).code(), "DISPLAY_NAME_REQUIRED");
       waitTask(c.api->redeemPromo("WELCOME7", QStringLiteral("Dev"), token));
       // Another account uses up this code. The first account then meets a code that is exhausted,
       // and not one that it has already used itself.
       waitTask(c.api->redeemPromo("ONCE1", QStringLiteral("Dev"), c.guest("uid-2")));
       const struct {
         const char* code;
         const char* error;
       } refusals[] = {{"WELCOME7", "PROMO_ALREADY_USED"},
                       {"ONCE1", "PROMO_EXHAUSTED"},
                       {"NO-SUCH-CODE", "PROMO_NOT_FOUND"},
                       {"EXPIRED2020", "PROMO_EXPIRED"},
                       {"SOON", "PROMO_TYPE_PLACEHOLDER"}};
       for (const auto& refusal : refusals) {
         const auto refused = c.refused(c.api->redeemPromo(refusal.code, std::nullopt, token));
         EXPECT_EQ(refused.code(), refusal.error) << refusal.code;
         EXPECT_LT(refused.statusCode().value_or(0), 500) << refusal.code;
       }
     }},
    {"promo_code_tried_as_a_referral_reads_as_referral_not_found",
     [](Contract& c) {
       // The promo sheet tries a referral first and goes on to the promo only on exactly this code.
       EXPECT_EQ(c.refused(c.api->applyReferral(c.guest("uid-1"), "WELCOME7")).code(), "REFERRAL_NOT_FOUND");
     }},
    {"referral_code_credits_both_accounts_and_its_link_reaches_the_referral_route",
     [](Contract& c) {
       const QString referrer = c.guest("uid-1");
       const QString invited = c.guest("uid-2");
       const auto referral = waitTask(c.api->getReferral(referrer));
       const auto route = resolveAppLink(QUrl(referral.link));
       EXPECT_EQ(route.kind, AppLinkRoute::Kind::referral) << referral.link.toStdString();
       EXPECT_EQ(route.token, referral.code);
       EXPECT_EQ(c.refused(c.api->applyReferral(referrer, referral.code)).code(), "REFERRAL_OWN_CODE");
       // Read after the refused attempt with the owner's own code and just before the invited
       // account applies it, so that the difference measured below is this one reward.
       const auto before = c.access(invited);
       const auto applied = waitTask(c.api->applyReferral(invited, referral.code));
       EXPECT_TRUE(applied.applied);
       EXPECT_EQ(applied.rewardDays, referral.plan.rewardDaysReferred);
       const auto after = c.access(invited);
       EXPECT_EQ(*after.endsAt, *before.endsAt + std::chrono::hours(24) * referral.plan.rewardDaysReferred);
       EXPECT_EQ(after.source, "trial") << "a bonus on a running trial keeps it a trial";
       EXPECT_EQ(c.refused(c.api->applyReferral(invited, referral.code)).code(), "REFERRAL_ALREADY_USED");
       // The code was tried three times: by its owner, by the invited account and by that account
       // again. One attempt succeeded, so the count must be 1.
       EXPECT_EQ(waitTask(c.api->getReferral(referrer)).redemptionsCount, 1);
     }},

    // --- diagnostics -----------------------------------------------------------------------------
    {"delivered_report_reads_as_sent_with_its_number",
     [](Contract& c) {
       const QString token = c.guest("uid-1");
       // The report carries an id chosen by the client. Sending the same report twice must give
       // the same number back, so that a retry after a lost answer does not create a second
       // report.
       const Json report = {{"client_report_id", "6f1c2a4e-8d3b-4c5a-9e7f-0a1b2c3d4e5f"}, {"events", Json::array()}};
       const Json receipt = waitTask(c.api->uploadDiagnosticReport(report, token));
       // A receipt without a number becomes an empty text here, which fails the check on the next
       // line and does not throw.
       const QString id = QString::fromStdString(receipt.value("report_id", ""));
       EXPECT_TRUE(DiagnosticSanitizer::isUlid(id)) << id.toStdString();
       EXPECT_EQ(waitTask(c.api->uploadDiagnosticReport(report, token))["report_id"], receipt["report_id"])
           << "a retried upload is the same report";
     }},
};

// Holds nothing itself; it exists so that the table can be passed in one row at a time.
class DevBackendContract : public ::testing::TestWithParam<Row> {};

// One test body for the whole table. The Contract is local to it, so each row starts its own
// backend and drops it at the end, even when the row stops early.
TEST_P(DevBackendContract, AnswerMeansWhatTheClientActsOn) {
  Contract contract;
  GetParam().check(contract);
}

// Names each test after its row in place of the default index, so one row can be picked with a
// filter such as `*expired_pairing_reads_as_expired`, and adding a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(Routes, DevBackendContract, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
