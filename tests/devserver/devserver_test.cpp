// The development backend's routes driven by the client's own API operations over pinned HTTPS
// on loopback, so that a wire form the two sides read differently fails here.
#include "data/remote/mobile_api_client.h"
#include "kelvo/bootstrap/bootstrap_document.h"
#include "data/services/server_endpoint_parser.h"
#include "data/services/server_ping_service.h"

#include "dev_api.h"
#include "dev_backend.h"
#include "devserver_arguments.h"
#include "loopback_https_server.h"
#include "self_signed_certificate.h"

#include "support/fake_backend.h"
#include "support/local_backend.h"
#include "support/wait_task.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QUrlQuery>

#include <set>

using namespace tovrin;
using namespace tovrin::kelvo;
using namespace std::chrono_literals;
using devbackend::DevBackend;
using devbackend::LoopbackHttpsServer;
using tovrin::devtest::apiFailure;
using tovrin::devtest::deviceBlock;
using tovrin::testsupport::waitTask;

namespace {

// Shared by the bootstrap test, which expects the document to pin this host, and the mount test,
// which gives it to its pinned origin. The same name is spelled out in the expected API URL and in
// the loopback server's certificate, so a change here must be made there too.
const QString kApiHost = QStringLiteral("api.tovrin-dev.test");
// Far longer than any user takes to decide, within a checkout's and a Telegram sign-in's lifetime.
const auto kLongWait = 9min;

// Leaving out the second argument sends the guest intent. A request without an intent needs an
// explicit std::nullopt, because the default would otherwise fill it in.
DeviceLoginRequest deviceLogin(const QString& uid, std::optional<QString> intent = QStringLiteral("guest_signin")) {
  DeviceLoginRequest request;
  request.uid = uid;
  request.model = QStringLiteral("Test PC");
  request.intent = std::move(intent);
  return request;
}

// Missing text and text that is not ISO both give an invalid QDateTime. Qt treats two invalid
// values as equal and counts zero days between them, so a plain comparison does not show that the
// times were present.
QDateTime isoTime(const std::optional<QString>& text) {
  return text ? QDateTime::fromString(*text, Qt::ISODate) : QDateTime();
}

// A backend started with `arguments` on its command line (and no environment), and a client of it.
struct BackendStartedWith {
  // The lookup answers null for every variable, so settings on the machine that runs the tests
  // cannot change the options. Arguments the parser refuses throw std::invalid_argument out of
  // this constructor.
  explicit BackendStartedWith(const std::vector<std::string>& arguments)
      : local(devbackend::parseDevServerArguments(arguments, [](const char*) -> const char* { return nullptr; })
                  .options) {}
  // The order of these members matters: the client is built from the running backend, and the
  // reference below it is taken from the finished client. Destruction runs the other way, so the
  // client goes before the backend it talks to.
  tovrin::testing::LocalBackend local;
  devtest::DevApi client{local};
  MobileApiClient& api = *client.api;
};

// The page path of a URL the backend handed out ("https://127.0.0.1:port/dev/...").
std::string pagePath(const QString& url) { return QUrl(url).path().toStdString(); }

// GoogleTest builds a new fixture for each test, so each one gets its own backend and client. That
// is why the tests can reuse names such as "uid-1" without meeting each other's accounts.
class DevServerTest : public ::testing::Test {
 protected:
  void advance(std::chrono::milliseconds by) { local.advance(by); }
  QString origin() const { return local.baseUrl().chopped(QStringLiteral("/api/v1").size()); }
  // Keeps only the access token of the login; a test that needs the refresh token or the session
  // id has to call loginDevice itself. Different uids give separate accounts, which the referral
  // test depends on.
  QString guestToken(const QString& uid) { return waitTask(api->loginDevice(deviceLogin(uid))).token; }

  tovrin::testing::LocalBackend local;
  devtest::DevApi client{local};
  // Both references name members of `client` and must be declared after it. They lead to one
  // KelvoClient: `api` was built over it, and the free functions in the api namespace take it
  // directly.
  std::shared_ptr<KelvoClient>& kelvo = client.client;
  std::unique_ptr<MobileApiClient>& api = client.api;
};

TEST_F(DevServerTest, GuestSignInRefreshAndSignOut) {
  const auto login = waitTask(api->loginDevice(deviceLogin("uid-1")));
  ASSERT_FALSE(login.token.isEmpty());
  // The assertions stop the test here, because the lines below dereference both optionals. EXPECT
  // would carry on into an empty one.
  ASSERT_TRUE(login.account && login.device);
  EXPECT_EQ(login.device->uid, "uid-1");
  const auto credentials = login.sessionCredentials();
  ASSERT_TRUE(credentials.isRefreshCapable());

  const auto profile = waitTask(api->me(login.token));
  EXPECT_EQ(profile.id, login.account->id);
  EXPECT_EQ(profile.authProvider, "anonymous");
  EXPECT_EQ(profile.deviceCount, 1);

  // The automatic bootstrap (no intent) finds the device's account again.
  EXPECT_EQ(waitTask(api->loginDevice(deviceLogin("uid-1", std::nullopt))).account->id, login.account->id);

  // A refresh replaces both tokens but keeps the session id. `credentials` goes on holding the
  // first refresh token on purpose, since the retry and the reuse below both send it again.
  const auto refreshed = waitTask(api->refreshSession("key-1", *credentials.refreshToken));
  EXPECT_NE(refreshed.token, login.token);
  EXPECT_NE(refreshed.refreshToken, credentials.refreshToken);
  EXPECT_EQ(refreshed.sessionId, credentials.sessionId);
  // A retried refresh with the same key gets the same answer; the old access token is gone.
  EXPECT_EQ(waitTask(api->refreshSession("key-1", *credentials.refreshToken)).token, refreshed.token);
  const auto stale = apiFailure(api->me(login.token));
  EXPECT_EQ(stale.code(), "UNAUTHORIZED");
  EXPECT_EQ(stale.statusCode(), 401);
  // Shows that the replayed refresh left the session alive, so the 401 further down can only come
  // from the reuse.
  EXPECT_EQ(waitTask(api->me(refreshed.token)).id, login.account->id);

  // The rotated-away token under another key is a reuse: the session ends.
  EXPECT_EQ(apiFailure(api->refreshSession("key-2", *credentials.refreshToken)).code(), "REFRESH_TOKEN_REUSED");
  // The newest access token was never misused itself, yet it stops working, because the reuse ends
  // the whole session and not just the old refresh token.
  EXPECT_EQ(apiFailure(api->me(refreshed.token)).statusCode(), 401);

  // Sign-out needs a live session, and the first one has just been ended, so a second device signs
  // in.
  const QString other = guestToken("uid-2");
  waitTask(api->logout(other));
  EXPECT_EQ(apiFailure(api->me(other)).statusCode(), 401);
  EXPECT_EQ(apiFailure(api->me("garbage")).code(), "UNAUTHORIZED");
}

TEST_F(DevServerTest, EmailCodeSignIn) {
  // The address is sent in mixed case and its code is looked up in lower case, so the backend has
  // to treat both spellings as one mailbox.
  const auto challenge = waitTask(api->requestEmailCode({"Dev@Example.test"}));
  EXPECT_FALSE(challenge.challengeId.isEmpty());
  EXPECT_EQ(challenge.resendAfterSeconds, 30);
  const QString code = local.emailCode("dev@example.test");
  ASSERT_EQ(code.size(), 4);

  // No time has passed since the first request, so the 30 second wait still holds, and the
  // different spelling of the address does not get round it.
  EXPECT_EQ(apiFailure(api->requestEmailCode({"dev@example.test"})).code(), "RATE_LIMITED");
  // Guarantees a mismatch whatever code was issued: "0000" is tried unless that is the real code,
  // in which case "1111" is.
  const QString wrong = code == "0000" ? "1111" : "0000";
  // One wrong guess must not use up the challenge, since the same challenge id is accepted with
  // the right code just below.
  const auto refused = apiFailure(api->verifyEmailCode({challenge.challengeId, wrong, deviceBlock("uid-mail")}));
  EXPECT_EQ(refused.code(), "EMAIL_CODE_INVALID");
  EXPECT_EQ(refused.statusCode(), 400);

  const auto verified = waitTask(api->verifyEmailCode({challenge.challengeId, code, deviceBlock("uid-mail")}));
  ASSERT_FALSE(verified.token.isEmpty());
  ASSERT_TRUE(verified.account);
  EXPECT_TRUE(verified.account->displayNamePromptRequired);
  EXPECT_EQ(waitTask(api->me(verified.token)).authProvider, "email");
  // A code is good once.
  EXPECT_EQ(apiFailure(api->verifyEmailCode({challenge.challengeId, code, deviceBlock("uid-mail")})).code(),
            "EMAIL_AUTH_CHALLENGE_INVALID");
  // An unknown challenge id is answered with the same code as one already used.
  EXPECT_EQ(apiFailure(api->verifyEmailCode({"nope", code, deviceBlock("uid-mail")})).code(),
            "EMAIL_AUTH_CHALLENGE_INVALID");
}

TEST_F(DevServerTest, CatalogConfigurationAndBootstrap) {
  const QString token = guestToken("uid-1");
  const auto servers = waitTask(api->getServers(token));
  ASSERT_GE(servers.size(), 5u);
  std::set<QString> countries;
  std::set<QString> addresses;
  for (const auto& server : servers) {
    ASSERT_TRUE(server.country && server.country->code);
    countries.insert(*server.country->code);
    addresses.insert(server.address);
    EXPECT_TRUE(server.address.startsWith("127.0.0.1:")) << server.address.toStdString();
    EXPECT_FALSE(server.password.isEmpty());
    // Counts what is left after the client has parsed the answer, so a profile the backend writes
    // in a form the client rejects shows up as a wrong size.
    EXPECT_EQ(server.connectionProfiles.size(), 1u) << "profile refused by the client's validation";
  }
  EXPECT_GE(countries.size(), 4u);
  EXPECT_EQ(addresses.size(), servers.size());
  EXPECT_FALSE(kelvo->mirrorKeys().empty());

  const auto optimal = waitTask(api->getOptimalServer(token));
  // Looks the recommended id up in the catalog fetched above, so the two routes have to agree on
  // ids. The result is an iterator into `servers` and is checked against end() before it is used.
  const auto best = std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return s.id == optimal.serverId; });
  ASSERT_NE(best, servers.end());
  EXPECT_TRUE(best->isAvailable);
  EXPECT_FALSE(optimal.candidates.empty());

  const auto config = waitTask(api::config(kelvo, QStringLiteral("windows")));
  EXPECT_FALSE(config.latestVersion.isEmpty());
  EXPECT_TRUE(config.emailLoginEnabled && config.googleLoginEnabled && config.telegramLoginEnabled);
  EXPECT_EQ(config.files.size(), 3u);

  // Without an etag the whole document comes back. Sending the returned etag in the next request
  // must give notModified instead.
  const auto bootstrap = waitTask(api::fetchBootstrap(kelvo, std::nullopt));
  ASSERT_TRUE(bootstrap.etag);
  EXPECT_FALSE(bootstrap.notModified);
  EXPECT_TRUE(waitTask(api::fetchBootstrap(kelvo, bootstrap.etag)).notModified);
  // The backend's own name and its certificate, as the client's document parser takes them.
  const Json* body = std::get_if<Json>(&bootstrap.data);
  // get_if gives null when the answer holds something other than JSON. The pointer leads into
  // `bootstrap`, which has to stay alive while the document is parsed.
  ASSERT_NE(body, nullptr);
  const auto document = BootstrapDocument::tryParse(*body);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->apiUrls, std::vector<QString>{QStringLiteral("https://api.tovrin-dev.test/api/v1")});
  ASSERT_EQ(document->pinnedOrigins.size(), 1u);
  EXPECT_EQ(document->pinnedOrigins[0].host, kApiHost);
  // Compares the pinned certificate with the one the running backend presents, byte for byte. A
  // document with another certificate would make a client that pins it refuse this backend.
  EXPECT_EQ(document->pinnedOrigins[0].certificate, local.certificate());

  EXPECT_TRUE(waitTask(api->sendReachabilityRun(Json{{"run_id", "r1"}}, token)));
  // Both uploads carry the same client_report_id, so the second must return the first report's id:
  // a retried upload does not create another report.
  Json report = {{"client_report_id", "report-key-1"}, {"events", Json::array()}};
  const auto first = waitTask(api->uploadDiagnosticReport(report, token));
  EXPECT_EQ(waitTask(api->uploadDiagnosticReport(report, token))["report_id"], first["report_id"]);
}

TEST_F(DevServerTest, CatalogServersAnswerProbesThatTrustTheDevelopmentCertificate) {
  const auto servers = waitTask(api->getServers(guestToken("uid-1")));
  ASSERT_FALSE(servers.empty());
  // A reference into `servers`, so the list must be kept for as long as the profile is read.
  const Json& profile = servers.front().connectionProfiles.at(0);
  const auto endpoint = ServerEndpointParser::parse(QString::fromStdString(profile["address"].get<std::string>()));
  ASSERT_TRUE(endpoint);
  const QString tlsName = QString::fromStdString(profile["tls_name"].get<std::string>());

  // Both connectors are given these timers, so they are declared first and destroyed last.
  QtTimers timers;
  // Starting from the default configuration adds the development certificate to the usual
  // authorities instead of replacing them.
  QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
  trusting.addCaCertificate(QSslCertificate(local.certificate(), QSsl::Der));
  QtPingSocketConnector developmentBuild(timers, trusting);
  auto socket = waitTask(developmentBuild.connectSocket(endpoint->host, endpoint->port, std::chrono::seconds(5)));
  // Two protocols are offered and the call returns the one agreed on, so this also checks that the
  // server picks h2 during the handshake.
  EXPECT_EQ(waitTask(developmentBuild.secureSocket(socket, tlsName, {"h2", "http/1.1"})), "h2");

  // Anything else sees an untrusted certificate.
  QtPingSocketConnector ordinary(timers);
  // Connecting stays outside the try block and is expected to succeed without any trust, so the
  // failure caught below belongs to the TLS step and not to an unreachable port.
  auto other = waitTask(ordinary.connectSocket(endpoint->host, endpoint->port, std::chrono::seconds(5)));
  try {
    waitTask(ordinary.secureSocket(other, tlsName, {"h2"}));
    ADD_FAILURE() << "the development certificate passed ordinary verification";
  } catch (const PingProbeException& e) {
    EXPECT_EQ(e.kind(), PingFailure::tlsFailed);
  }
}

TEST_F(DevServerTest, CheckoutIsPaidByPayOnItsPage) {
  const QString token = guestToken("uid-1");
  const auto trial = waitTask(api->getAccess(token));
  EXPECT_EQ(trial.status, "active");
  EXPECT_EQ(trial.source, "trial");

  const auto plans = waitTask(api->getPaidPlansData(token));
  ASSERT_EQ(plans.items.size(), 3u);
  EXPECT_FALSE(plans.advantages.empty());
  // A reference into `plans`; its id and duration are compared later with the access that the
  // payment grants.
  const auto& plan = plans.items[1];

  CheckoutSessionRequest request;
  request.planId = plan.id;
  request.returnDeepLink = QStringLiteral("tovrin://checkout/payment?token=T");
  const auto checkout = waitTask(api->createCheckoutSession(request, token));
  ASSERT_TRUE(checkout.checkoutToken);
  EXPECT_TRUE(checkout.checkoutUrl.startsWith(origin()));
  // Nine minutes is well inside the checkout's 30 minute lifetime, so it must be neither expired
  // nor paid by now.
  advance(kLongWait);
  EXPECT_EQ(waitTask(api->checkoutStatus(*checkout.checkoutToken, token)).status, "pending")
      << "nobody pressed anything";

  // The button is pressed on the page itself, found by the path of the URL handed to the client,
  // so the status can change only through what a user would see.
  ASSERT_TRUE(local.press(pagePath(checkout.checkoutUrl), "Pay"));
  EXPECT_EQ(waitTask(api->checkoutStatus(*checkout.checkoutToken, token)).status, "paid");
  EXPECT_FALSE(local.press(pagePath(checkout.checkoutUrl), "Cancel")) << "a paid checkout offers nothing to press";

  const auto paid = waitTask(api->getAccess(token));
  EXPECT_EQ(paid.source, "purchase");
  ASSERT_TRUE(paid.plan);
  EXPECT_EQ(paid.plan->id, plan.id);

  const auto history = waitTask(api->getSubscriptionHistory(token));
  ASSERT_TRUE(history.currentSubscription);
  // The purchase ends the trial: paid access is the paid period, as the history shows it.
  EXPECT_EQ(isoTime(paid.endsAt), isoTime(history.currentSubscription->currentPeriodEndsAt));
  // Ties the paid period to the plan's length. For a plan longer than zero days it also shows that
  // both times parsed, since daysTo gives 0 when either is invalid.
  EXPECT_EQ(isoTime(paid.startsAt).daysTo(isoTime(paid.endsAt)), plan.durationDays);
  EXPECT_TRUE(history.currentSubscription->autoRenew);
  ASSERT_EQ(history.subscriptions.size(), 1u);
  EXPECT_EQ(history.subscriptions[0].paymentId, checkout.paymentId);
  // The request that worked before is refused once a subscription is active, so a user cannot buy
  // a second period on top of the first.
  EXPECT_EQ(apiFailure(api->createCheckoutSession(request, token)).code(), "ACTIVE_SUBSCRIPTION_EXISTS");

  // Cancelling turns off the renewal only: the current subscription must still be in the answer.
  const auto cancelled = waitTask(api->cancelAutoRenew(history.currentSubscription->id, token));
  ASSERT_TRUE(cancelled.currentSubscription);
  EXPECT_FALSE(cancelled.currentSubscription->autoRenew);
  EXPECT_EQ(apiFailure(api->checkoutStatus("ct_unknown", token)).code(), "CHECKOUT_NOT_FOUND");
}

// Every way a checkout can end without a payment leaves the account as it was.
TEST_F(DevServerTest, CheckoutCancelledDeclinedOrNeverPaidChargesNothing) {
  const struct {
    const char* name;
    const char* press;  // nothing: the user never decides
    const char* status;
  } cases[] = {{"cancelled", "Cancel", "canceled"},
               {"declined", "Decline (the card is refused)", "failed"},
               {"never paid", nullptr, "canceled"}};
  int uid = 0;
  // The cases share one backend and its time. Each signs in with a new uid, "uid-1" to "uid-3", so
  // no account carries over the outcome of the case before. Only the last case moves the time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString token = guestToken(QStringLiteral("uid-%1").arg(++uid));
    CheckoutSessionRequest request;
    request.planId = waitTask(api->getPaidPlansData(token)).items[0].id;
    const auto checkout = waitTask(api->createCheckoutSession(request, token));
    ASSERT_TRUE(checkout.checkoutToken);
    if (c.press) {
      ASSERT_TRUE(local.press(pagePath(checkout.checkoutUrl), c.press));
    } else {
      advance(30min);  // the checkout's lifetime
    }
    EXPECT_EQ(waitTask(api->checkoutStatus(*checkout.checkoutToken, token)).status, c.status);
    // Pressing gives a false result once the page no longer offers the button, whichever way the
    // checkout ended.
    EXPECT_FALSE(local.press(pagePath(checkout.checkoutUrl), "Pay")) << "an ended checkout cannot be paid";
    EXPECT_EQ(waitTask(api->getAccess(token)).source, "trial");
    EXPECT_TRUE(waitTask(api->getSubscriptionHistory(token)).subscriptions.empty());
  }
}

TEST(DevServerCheckout, CheckoutIsPaidByItselfOnlyWhenAskedFor) {
  BackendStartedWith backend({"--checkout-auto-pay-ms", "5000"});
  tovrin::testing::LocalBackend& local = backend.local;
  MobileApiClient& api = backend.api;
  const QString token = waitTask(api.loginDevice(deviceLogin("uid-1"))).token;
  CheckoutSessionRequest request;
  request.planId = waitTask(api.getPaidPlansData(token)).items[0].id;
  const auto checkout = waitTask(api.createCheckoutSession(request, token));
  // Checks both sides of the limit: at 4999 ms the checkout is still pending, and one more
  // millisecond reaches the 5000 asked for and pays it, so the limit itself counts as due.
  local.advance(4999ms);
  EXPECT_EQ(waitTask(api.checkoutStatus(*checkout.checkoutToken, token)).status, "pending");
  local.advance(1ms);
  EXPECT_EQ(waitTask(api.checkoutStatus(*checkout.checkoutToken, token)).status, "paid");
}

TEST_F(DevServerTest, PromoCodes) {
  const QString token = guestToken("uid-1");
  // Read before any code is redeemed, because the redemption moves the end date that the later
  // check counts from.
  const auto before = waitTask(api->getAccess(token));

  // A guest without a display name is turned away before the code is used up, since the next call
  // redeems the same code.
  EXPECT_EQ(apiFailure(api->redeemPromo("WELCOME7", std::nullopt, token)).code(), "DISPLAY_NAME_REQUIRED");
  // Spaces around the code and lower case are accepted, while the redemption list further down
  // still shows it as "WELCOME7".
  const auto applied = waitTask(api->redeemPromo(" welcome7 ", QStringLiteral("Dev"), token));
  EXPECT_TRUE(applied.applied);
  EXPECT_EQ(applied.extraDays, 7);
  ASSERT_TRUE(applied.subscription);
  // The seven days are added to the end of the running access, not to the moment of redemption, so
  // the user loses no time that was left.
  EXPECT_EQ(isoTime(applied.subscription->endsAt), isoTime(before.endsAt).addDays(7));
  // The name sent with the redemption is stored in the profile, so the calls below can pass
  // std::nullopt and reach the refusal each of them expects.
  EXPECT_EQ(waitTask(api->me(token)).displayName, "Dev");

  const struct {
    const char* code;
    const char* error;
  } refusals[] = {{"WELCOME7", "PROMO_ALREADY_USED"},
                  {"NO-SUCH-CODE", "PROMO_NOT_FOUND"},
                  {"EXPIRED2020", "PROMO_EXPIRED"},
                  {"SOON", "PROMO_TYPE_PLACEHOLDER"}};
  for (const auto& refusal : refusals) {
    EXPECT_EQ(apiFailure(api->redeemPromo(refusal.code, std::nullopt, token)).code(), refusal.error) << refusal.code;
  }
  const auto redemptions = waitTask(api->getAccessPromoRedemptions(token));
  // Five more attempts than this one were refused, and none of them may leave an entry in the
  // list.
  ASSERT_EQ(redemptions.size(), 1u);
  EXPECT_EQ(redemptions[0].promoCode, "WELCOME7");
  EXPECT_EQ(redemptions[0].appliedValue, 7);
}

TEST_F(DevServerTest, ReferralCodes) {
  const QString referrer = guestToken("uid-1");
  const QString friendToken = guestToken("uid-2");
  const auto referral = waitTask(api->getReferral(referrer));
  EXPECT_FALSE(referral.code.isEmpty());
  EXPECT_FALSE(referral.link.isEmpty());

  EXPECT_EQ(apiFailure(api->applyReferral(referrer, referral.code)).code(), "REFERRAL_OWN_CODE");
  EXPECT_EQ(apiFailure(api->applyReferral(friendToken, "ZZZZZZZZ")).code(), "REFERRAL_NOT_FOUND");
  // The code works in lower case too. The failed attempt with an unknown code has not used up the
  // friend's one referral.
  const auto applied = waitTask(api->applyReferral(friendToken, referral.code.toLower()));
  EXPECT_TRUE(applied.applied);
  EXPECT_EQ(applied.rewardDays, 7);
  EXPECT_EQ(apiFailure(api->applyReferral(friendToken, referral.code)).code(), "REFERRAL_ALREADY_USED");
  const auto after = waitTask(api->getReferral(referrer));
  // Four attempts were made in this test, and only the one that was applied may count for the
  // referrer.
  EXPECT_EQ(after.redemptionsCount, 1);
  EXPECT_EQ(after.totalDaysEarned, 7);
}

TEST_F(DevServerTest, PairingByShortCodeAndByLink) {
  const QString approver = guestToken("uid-1");
  const QString account = waitTask(api->me(approver)).id;

  // The new device has no session, so it sends no access token. It follows the pairing by its long
  // token, while the signed-in device approves it by the short code.
  const auto pairing = waitTask(api->createDevicePairingUnauthenticated({deviceBlock("uid-new")}));
  ASSERT_TRUE(pairing.shortCode);
  EXPECT_EQ(waitTask(api->getDevicePairingStatus(pairing.token)).status, "pending");
  waitTask(api->approveDevicePairingByCode(*pairing.shortCode, approver));
  EXPECT_EQ(apiFailure(api->approveDevicePairingByCode(*pairing.shortCode, approver)).code(), "DEVICE_PAIRING_CONSUMED");
  const auto status = waitTask(api->getDevicePairingStatus(pairing.token));
  EXPECT_EQ(status.status, "approved");
  // The status answer itself delivers the session: once the pairing is approved, the waiting
  // device gets its credentials from the same call it was polling with.
  const auto credentials = status.sessionCredentials();
  ASSERT_TRUE(credentials);
  EXPECT_EQ(waitTask(api->me(credentials->token)).id, account);

  // A signed-in device hands out a link; the device that opens it joins the account.
  const auto link = waitTask(api->createMeDevicePairing(approver));
  const auto joined = waitTask(api->pairDevice({link.token, deviceBlock("uid-third")}));
  EXPECT_EQ(joined.account->id, account);
  EXPECT_EQ(apiFailure(api->pairDevice({link.token, deviceBlock("uid-fourth")})).code(), "DEVICE_PAIRING_CONSUMED");
  // The three are "uid-1", "uid-new" and "uid-third". The fourth device was refused because the
  // link was spent, and it must not have been added.
  EXPECT_EQ(waitTask(api->getMeDevices(approver)).size(), 3u);
  EXPECT_EQ(apiFailure(api->getDevicePairingStatus("pt_unknown")).code(), "DEVICE_PAIRING_NOT_FOUND");
}

TEST_F(DevServerTest, DevicesAreManagedFromThePrimaryDeviceOnly) {
  const QString primary = guestToken("uid-1");
  const auto link = waitTask(api->createMeDevicePairing(primary));
  const QString second = waitTask(api->pairDevice({link.token, deviceBlock("uid-2")})).token;

  const auto devices = waitTask(api->getMeDevices(primary));
  ASSERT_EQ(devices.size(), 2u);
  // The order of the list is not relied on. isCurrent depends on whose token asks, so with exactly
  // two devices the one that is not current must be the second.
  const auto& current = devices[0].isCurrent ? devices[0] : devices[1];
  const auto& other = devices[0].isCurrent ? devices[1] : devices[0];
  EXPECT_TRUE(current.isPrimary);
  EXPECT_FALSE(current.canDelete);
  EXPECT_TRUE(other.canDelete);
  EXPECT_EQ(apiFailure(api->deleteMeDevice(current.id, primary)).code(), "CURRENT_DEVICE_DELETE_FORBIDDEN");
  // `current` is the primary device, and here the other device asks to delete it. The refusal is
  // about who asks, unlike the one above, where the primary device tries to remove itself.
  EXPECT_EQ(apiFailure(api->deleteMeDevice(current.id, second)).code(), "PRIMARY_DEVICE_REQUIRED");

  waitTask(api->deleteMeDevice(other.id, primary));
  EXPECT_EQ(waitTask(api->getMeDevices(primary)).size(), 1u);
  // The token was issued before the removal, so deleting a device has to end its session at once
  // and not just take it off the list.
  EXPECT_EQ(apiFailure(api->me(second)).statusCode(), 401) << "a removed device is signed out";
}

TEST(DevServerPairing, PendingPairingIsApprovedByItselfWhenAskedFor) {
  BackendStartedWith backend({"--pairing-auto-approve-ms", "15000"});
  tovrin::testing::LocalBackend& local = backend.local;
  MobileApiClient& api = backend.api;

  const auto pairing = waitTask(api.createDevicePairingUnauthenticated({deviceBlock("uid-new")}));
  // 14 seconds and then one more make the 15000 ms asked for, so the pairing is pending just
  // before the limit and approved on it, though nobody has approved it.
  local.advance(14s);
  EXPECT_EQ(waitTask(api.getDevicePairingStatus(pairing.token)).status, "pending");
  local.advance(1s);
  const auto approved = waitTask(api.getDevicePairingStatus(pairing.token));
  EXPECT_EQ(approved.status, "approved");
  ASSERT_TRUE(approved.sessionCredentials());
  EXPECT_FALSE(waitTask(api.me(approved.sessionCredentials()->token)).id.isEmpty());
}

TEST_F(DevServerTest, TelegramGuestSessionCompletesOnlyAfterTheUserConfirms) {
  const TelegramAuthSessionRequest request{.uid = QStringLiteral("uid-tg")};
  const auto session = waitTask(api->createGuestTelegramSession(request));
  ASSERT_TRUE(session.clientToken && session.authUrl);
  EXPECT_EQ(session.status, "pending");
  advance(kLongWait);
  EXPECT_EQ(waitTask(api->getGuestTelegramSession(*session.clientToken, session.id)).status, "pending");
  // Completing before the user has confirmed is a conflict, not an end to the session: the same
  // session is confirmed and completed below.
  EXPECT_EQ(apiFailure(api->completeGuestTelegramSession(*session.clientToken, session.id)).statusCode(), 409);
  // A login result the confirmation did not issue confirms nothing.
  const auto resolve = [&](const QString& result) {
    return api->resolveGuestTelegramWidgetSession({result, session.clientToken}, session.id);
  };
  EXPECT_EQ(apiFailure(resolve(QStringLiteral("forged"))).code(), "TELEGRAM_AUTH_RESULT_INVALID");

  // The page that answers the press is kept, because the login result exists only in the link it
  // offers.
  const auto confirmed = local.press(pagePath(*session.authUrl), "Confirm");
  ASSERT_TRUE(confirmed);
  // The page's way back to the app carries the login result, which resolves the session.
  const QRegularExpressionMatch back =
      QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(QString::fromStdString(confirmed->body));
  ASSERT_TRUE(back.hasMatch()) << confirmed->body;
  // The result travels in the part after "#", so a link ending in "#tgAuthResult=abc" yields
  // "abc". Browsers do not send that part to a server, which is why the client has to hand it over
  // in a call of its own.
  const QString result = QUrlQuery(QUrl(back.captured(1)).fragment()).queryItemValue(QStringLiteral("tgAuthResult"));
  EXPECT_EQ(waitTask(resolve(result)).status, "completed");
  EXPECT_EQ(waitTask(api->getGuestTelegramSession(*session.clientToken, session.id)).status, "completed");
  EXPECT_EQ(apiFailure(api->getGuestTelegramSession("wrong-token", session.id)).statusCode(), 404);
  // Only this step issues the account's token. It also moves the session on from "completed" to
  // "consumed", so the status checks for "completed" must come before it.
  const auto completed = waitTask(api->completeGuestTelegramSession(*session.clientToken, session.id));
  ASSERT_FALSE(completed.token.isEmpty());
  const auto profile = waitTask(api->me(completed.token));
  EXPECT_EQ(profile.authProvider, "telegram");
  EXPECT_EQ(profile.telegramLinked, true);
  EXPECT_EQ(waitTask(api->getGuestTelegramSession(*session.clientToken, session.id)).status, "consumed");
}

TEST_F(DevServerTest, GoogleSignInTakesOnlyKnownTokens) {
  GoogleTokenAuthRequest request;
  request.googleIdToken = QStringLiteral("dev-google-ada");
  request.device = deviceBlock("uid-g");
  const auto first = waitTask(api->socialLoginWithGoogleToken(request));
  // The same token signs in twice and must find one account. The first session's token is used
  // again afterwards, so the second sign-in must not end the first.
  const auto again = waitTask(api->socialLoginWithGoogleToken(request));
  EXPECT_EQ(waitTask(api->me(first.token)).id, waitTask(api->me(again.token)).id);
  EXPECT_EQ(waitTask(api->me(first.token)).authProvider, "google");
  for (const char* token : {"", "google-token-1"}) {
    request.googleIdToken = QString::fromLatin1(token);
    const auto refused = apiFailure(api->socialLoginWithGoogleToken(request));
    EXPECT_EQ(refused.statusCode(), 401) << token;
    EXPECT_EQ(refused.code(), "INVALID_ID_TOKEN") << token;
  }
}

TEST(DevServerArguments, RefusesWhatItCannotUse) {
  const auto none = [](const char*) -> const char* { return nullptr; };
  // The entries include a port that is not a number, an option with no value, an unsupported
  // language and a negative delay. Each needs at least one element, since the first one labels a
  // failure.
  const std::vector<std::vector<std::string>> refused = {
      {"--port", "x"}, {"--port"}, {"--language", "de"}, {"--checkout-auto-pay-ms", "-5"}, {"--bogus", "1"},
      {"--force-update", "true"}, {"--checkout-delay-ms", "5000"}};
  for (const auto& arguments : refused) {
    EXPECT_THROW(devbackend::parseDevServerArguments(arguments, none), std::invalid_argument) << arguments[0];
  }
  const auto parsed =
      devbackend::parseDevServerArguments({"--port", "8443", "--pairing-auto-approve-ms", "0", "--language", "ru"}, none);
  EXPECT_EQ(parsed.port, 8443);
  // Zero switches the automatic approval off: the option is left empty and does not become a delay
  // of zero, which would approve at once.
  EXPECT_FALSE(parsed.options.pairingAutoApproveDelay);
  EXPECT_EQ(parsed.options.defaultLanguage, devbackend::Language::russian);
  // What would act for the user is off unless asked for.
  EXPECT_FALSE(parsed.options.checkoutAutoPayDelay);
  EXPECT_FALSE(parsed.options.telegramAutoConfirmDelay);
}

TEST(DevServerBinding, ListensOnLoopbackOnly) {
  devbackend::SelfSignedCertificate certificate("api.tovrin-dev.test");
  auto handler = [](const devbackend::HttpRequest&) { return devbackend::HttpResponse::json(Json::object()); };
  for (const char* address : {"0.0.0.0", "192.168.1.10", "::", "::1", "localhost", "127.0.0.2", ""}) {
    EXPECT_THROW(LoopbackHttpsServer(certificate, handler, address), std::invalid_argument) << address;
  }
  LoopbackHttpsServer server(certificate, handler, "127.0.0.1");
  // No port is passed in, so the one in use has to be read back from the server, and the origin
  // must be built from that same number.
  EXPECT_GT(server.port(), 0);
  EXPECT_EQ(server.origin(), "https://127.0.0.1:" + std::to_string(server.port()));
}

TEST(DevServerMount, ScriptedAnswersComeBeforeTheMountedRoutes) {
  tovrin::testing::TestCertificate certificate;
  DevBackend routes;
  tovrin::testing::FakeBackend fake(certificate);
  // Mounted before the answer for the config route is scripted, so the scripted one has to win by
  // rule and not by having been registered first.
  fake.mount(routes);
  fake.on("GET", "/api/v1/config", tovrin::testing::FakeBackend::Answer::json(R"({"error":{"code":"DOWN","message":"x"}})", 503));
  auto pool = std::make_shared<ApiEndpointPool>(std::vector<QString>{},
                                                std::vector<PinnedApiOrigin>{{fake.url(), kApiHost, certificate.der()}});
  std::shared_ptr<DiagnosticSinkSlot> sinks = std::make_shared<DiagnosticSinkSlot>();
  KelvoClientEnvironment environment;
  environment.deviceHeaders = devtest::noDeviceHeaders;
  environment.diagnostics = sinks;
  auto client = std::make_shared<KelvoClient>(fake.url(), pool, [] { return false; }, environment);
  MobileApiClient api(client);

  const auto login = waitTask(api.loginDevice(deviceLogin("uid-1")));
  EXPECT_EQ(waitTask(api.me(login.token)).id, login.account->id);
  try {
    // The config call is made on the client directly and its failure is caught as KelvoException.
    // apiFailure handles MobileApiException, so it is not used here.
    waitTask(api::config(client, std::nullopt));
    ADD_FAILURE() << "the scripted failure did not come";
  } catch (const KelvoException& e) {
    EXPECT_EQ(e.code(), "DOWN");
  }
  // The login, the profile and the config call make three. Mounted and scripted answers are both
  // recorded, and the 503 must not have been tried again.
  EXPECT_EQ(fake.requests().size(), 3u);
}

}  // namespace
