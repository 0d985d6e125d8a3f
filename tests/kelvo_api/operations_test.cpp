// The REST operations and the gateway over real sockets against the loopback fake backend.
#include "data/remote/mobile_api_client.h"

#include "common/logging/app_logger.h"
#include "common/utils/app_version.h"

#include "support/fake_backend.h"
#include "support/shell_recording_log_sink.h"
#include "support/wait_task.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <set>

using namespace tovrin;
using namespace tovrin::kelvo;
using tovrin::testing::FakeBackend;
using tovrin::testsupport::waitTask;

namespace {

// Completes at once with default values, so tests using it don't run the real device-header
// resolver.
QCoro::Task<DeviceHeaderValues> noDeviceHeaders() { co_return DeviceHeaderValues{}; }

// GoogleTest builds a new fixture for each test, so the request log, the registered answers and
// the client start fresh. Tests register an answer, run an operation to its end with waitTask,
// then read what the backend logged.
class ApiOperationsTest : public ::testing::Test {
 protected:
  // The null second argument is the endpoint pool, so the client knows just the given base
  // address. The environment shares the fixture's sinks, which must therefore exist before this
  // runs.
  std::shared_ptr<KelvoClient> makeClient(const QString& base) {
    KelvoClientEnvironment environment;
    environment.deviceHeaders = noDeviceHeaders;
    environment.diagnostics = sinks;
    return std::make_shared<KelvoClient>(base, nullptr, [] { return false; }, environment);
  }

  // Valid just while the test has sent exactly one request; later steps read requests().back()
  // instead. EXPECT_EQ does not stop the function, so an empty log yields a default request rather
  // than a call to back() on an empty container.
  FakeBackend::LoggedRequest only() const {
    const auto log = fake.requests();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? FakeBackend::LoggedRequest{} : log.back();
  }

  // Runs the task to its end and hands back what it threw, whatever the type, so a test can look
  // at more than the type. Null means the task finished without throwing.
  template <class T>
  static std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
      waitTask(std::move(task));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // Members are initialised in this order, and the order matters: makeClient reads sinks, and the
  // client's initialiser needs the address of the running fake.
  std::shared_ptr<DiagnosticSinkSlot> sinks = std::make_shared<DiagnosticSinkSlot>();
  FakeBackend fake;
  std::shared_ptr<KelvoClient> client = makeClient(fake.url());
};

// Turns a captured exception into a copy of type E whose code, message and status can be checked
// one by one. The pointer must not be null, as std::rethrow_exception requires. Another type has
// no E to return, so it is reported and thrown on, which ends the test.
template <class E>
E as(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return e;
  } catch (...) {
    ADD_FAILURE() << "unexpected exception type";
    throw;
  }
}

}  // namespace

TEST_F(ApiOperationsTest, SessionRequestsOnTheWire) {
  fake.on("POST", "/api/v1/auth/device/login", FakeBackend::Answer::json(R"({"data":{"token":"t1"}})"));
  DeviceLoginRequest login;
  login.uid = "u-1";
  login.intent = QStringLiteral("guest_signin");
  EXPECT_EQ(waitTask(api::loginDevice(client, login)).token, "t1");
  // This was the first request of the test, so the exact count that only() demands still holds.
  auto sent = only();
  // Compares the whole text, so key order counts as well. Fields left unset in the request still
  // appear: the strings as "" and firebase_uid as null.
  EXPECT_EQ(sent.body,
            R"({"uid":"u-1","platform":"windows","form_factor":"desktop","model":"","os_version":"",)"
            R"("app_version":"","firebase_uid":null,"intent":"guest_signin"})");
  EXPECT_FALSE(sent.header("Authorization"));

  // Here data is a string and not an object, and the token stands beside it. The refresh still
  // finds "fresh", so it also accepts a token at the top level.
  fake.on("POST", "/api/v1/auth/session/refresh", FakeBackend::Answer::json(R"({"data":"x","token":"fresh"})"));
  EXPECT_EQ(waitTask(api::refreshSession(client, "key-1", "rt")).token, "fresh");
  sent = fake.requests().back();
  EXPECT_EQ(sent.header("Idempotency-Key"), "key-1");
  EXPECT_EQ(sent.body, R"({"refresh_token":"rt"})");

  // Registering the same route again replaces its answer. A token of two spaces counts as no token
  // at all, which is an invalid response although the answer itself is well-formed JSON.
  fake.on("POST", "/api/v1/auth/session/refresh", FakeBackend::Answer::json(R"({"data":{"token":"  "}})"));
  const auto invalid = as<KelvoException>(failureOf(api::refreshSession(client, "key-2", "rt")));
  EXPECT_EQ(invalid.code(), "INVALID_RESPONSE");
  EXPECT_EQ(invalid.message(), "Mobile session refresh did not return an access token");
  // An empty body under status 200 is told apart from a body without a token: it has its own
  // message.
  fake.on("POST", "/api/v1/auth/session/refresh", FakeBackend::Answer{200, "", "application/json"});
  EXPECT_EQ(as<KelvoException>(failureOf(api::refreshSession(client, "key-3", "rt"))).message(),
            "Empty response from mobile session refresh");

  // An empty access token must leave the Authorization header out, not send "Bearer " with nothing
  // after it. The refresh token in the body still names the session to end.
  fake.on("POST", "/api/v1/auth/session/logout", FakeBackend::Answer{204, ""});
  waitTask(api::logoutSession(client, "", "rt", QStringLiteral("session")));
  sent = fake.requests().back();
  EXPECT_FALSE(sent.header("Authorization"));
  EXPECT_EQ(sent.body, R"({"refresh_token":"rt","scope":"session"})");

  // This operation insists on a data envelope, so {"ok":true} raises FormatError. The request had
  // already gone out by then, which is why its bearer header can still be read from the log.
  fake.on("POST", "/api/v1/auth/logout", FakeBackend::Answer::json(R"({"ok":true})"));
  EXPECT_THROW(waitTask(api::logout(client, "at")), FormatError);
  EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer at");
}

TEST_F(ApiOperationsTest, PathParametersThatNameAnotherResourceAreRefused) {
  fake.on("DELETE", "/api/v1/me/devices/dev-1", FakeBackend::Answer{204, ""});
  waitTask(api::deleteMeDevice(client, "at", "dev-1"));
  EXPECT_EQ(only().method, "DELETE");
  // As a path segment, ".." would climb out of the checkout path, and the empty id below would
  // leave the path of the device list. Both are refused as std::invalid_argument before a request
  // is made, so the log still holds just the one delete.
  EXPECT_THROW(waitTask(api::checkoutStatus(client, "at", "..")), std::invalid_argument);
  EXPECT_THROW(waitTask(api::deleteMeDevice(client, "at", "")), std::invalid_argument);
  EXPECT_EQ(fake.requests().size(), 1u) << "a refused parameter sends nothing";
}

TEST_F(ApiOperationsTest, BootstrapAndConfig) {
  fake.enqueue("GET", "/api/v1/bootstrap",
               FakeBackend::Answer{200, R"({"version":1})", "application/json", {{"etag", "\"v1\""}}});
  // An empty etag means that nothing is cached: the request carries no If-None-Match, and the full
  // answer comes back with the etag taken from its header.
  auto fresh = waitTask(api::fetchBootstrap(client, QStringLiteral("")));
  EXPECT_FALSE(fresh.notModified);
  EXPECT_EQ(fresh.etag, "\"v1\"");
  EXPECT_EQ(std::get<Json>(fresh.data)["version"], 1);
  EXPECT_FALSE(fake.requests().back().header("If-None-Match"));

  // The 304 answer has neither a body nor an etag header, so the etag in the result must be the
  // one the caller passed in. A caller can store the result's etag without checking notModified
  // first.
  fake.enqueue("GET", "/api/v1/bootstrap", FakeBackend::Answer{304, ""});
  auto same = waitTask(api::fetchBootstrap(client, QStringLiteral("\"v1\"")));
  EXPECT_TRUE(same.notModified);
  EXPECT_EQ(same.etag, "\"v1\"");
  EXPECT_EQ(fake.requests().back().header("If-None-Match"), "\"v1\"");

  // A 201 is a success in HTTP terms, but bootstrap does not accept it as one: the call fails and
  // the exception keeps 201 as its status.
  fake.enqueue("GET", "/api/v1/bootstrap", FakeBackend::Answer::json("{}", 201));
  EXPECT_EQ(as<KelvoException>(failureOf(api::fetchBootstrap(client, std::nullopt))).statusCode(), 201);

  // The config is read here without a data envelope, while the wire table further down answers the
  // same operation with one. Both forms must stay readable.
  fake.on("GET", "/api/v1/config", FakeBackend::Answer::json(R"({"latest_version":"2.0"})"));
  EXPECT_EQ(waitTask(api::config(client, std::nullopt)).latestVersion, "2.0");
  // Without a platform the query is left out entirely, not sent as an empty parameter.
  EXPECT_EQ(fake.requests().back().query, "");
  waitTask(api::config(client, QStringLiteral("windows")));
  EXPECT_EQ(fake.requests().back().query, "platform=windows");
}

TEST_F(ApiOperationsTest, DevicesPairingAndServerAnswers) {
  // A null data value is a valid way to say that there are no devices, whereas the empty body
  // registered next is an error. Code that treated both alike would hide a broken answer as an
  // empty list.
  fake.on("GET", "/api/v1/me/devices", FakeBackend::Answer::json(R"({"data":null})"));
  EXPECT_TRUE(waitTask(api::meDevices(client, "at")).empty());
  fake.on("GET", "/api/v1/me/devices", FakeBackend::Answer{200, ""});
  EXPECT_EQ(as<KelvoException>(failureOf(api::meDevices(client, "at"))).message(), "Empty response from me devices");

  // For pairing matches an empty body is a normal outcome and reads as "not_found", so the caller
  // needs no exception handling for it.
  fake.on("POST", "/api/v1/auth/device/pairings/match", FakeBackend::Answer{200, ""});
  EXPECT_EQ(waitTask(api::matchDevicePairingFingerprint(client, {1, 2, "en-US", std::nullopt})).status, "not_found");
  fake.on("POST", "/api/v1/auth/device/pair", FakeBackend::Answer::json(R"({"data":{"token":"p"}})"));
  // The access token is optional here, and an empty one counts as none, so pairing works for a
  // client that is not signed in.
  waitTask(api::pairDevice(client, {}, QStringLiteral("")));
  EXPECT_FALSE(fake.requests().back().header("Authorization"));

  // An object without a status reads as "pending", so a sparse answer does not end the pairing
  // early. The pairing token travels in its own header, not in the query.
  fake.on("GET", "/api/v1/auth/device/pairings/status", FakeBackend::Answer::json(R"({})"));
  EXPECT_EQ(waitTask(api::getDevicePairingStatus(client, "pt")).status, "pending");
  EXPECT_EQ(fake.requests().back().header("X-Pairing-Token"), "pt");

  // The client starts with one mirror key and the server answer mentions none. A successful
  // servers call must then replace the stored set with an empty one, so keys from an earlier
  // answer do not linger.
  client->replaceMirrorKeys({{"old", "k"}});
  fake.on("GET", "/api/v1/servers", FakeBackend::Answer::json(R"({"data":{"servers":[{"id":"s1"},{"id":"s2"}]}})"));
  EXPECT_EQ(waitTask(api::servers(client, "at")).size(), 2u);
  EXPECT_TRUE(client->mirrorKeys().empty());

  // The accepted flag is read at the top level. Wrapped in data it is not seen and the result is
  // false, though the request itself succeeded.
  fake.on("POST", "/api/v1/me/reachability-probes", FakeBackend::Answer::json(R"({"data":{"accepted":true}})"));
  EXPECT_FALSE(waitTask(api::sendReachabilityRun(client, "at", Json::object())));
  fake.on("POST", "/api/v1/me/reachability-probes", FakeBackend::Answer::json(R"({"accepted":true})"));
  EXPECT_TRUE(waitTask(api::sendReachabilityRun(client, "at", Json::object())));
}

TEST_F(ApiOperationsTest, SubscriptionsReferralAndDiagnostics) {
  fake.on("POST", "/api/v1/me/subscriptions/checkout",
          FakeBackend::Answer::json(R"({"data":{"payment_id":"p","checkout_url":"https://pay"}})"));
  CheckoutSessionRequest checkout;
  checkout.planId = "year";
  EXPECT_EQ(waitTask(api::createCheckoutSession(client, "at", checkout)).paymentId, "p");
  EXPECT_EQ(only().body, R"({"plan_id":"year","is_test":false,"return_deep_link":null})");

  // Cancelling takes two requests: the POST for the change, then a GET of the history. With the
  // checkout above, that makes three in the log. The 500 comes from the second one, so a caller
  // that sees this failure can't conclude that the change did not happen.
  fake.on("POST", "/api/v1/me/subscriptions/sub-1/cancel-auto-renew", FakeBackend::Answer::json("{}"));
  fake.on("GET", "/api/v1/me/subscriptions/history", FakeBackend::Answer::json(R"({"error":{"code":"X"}})", 500));
  EXPECT_EQ(as<KelvoException>(failureOf(api::cancelAutoRenew(client, "at", "sub-1"))).statusCode(), 500);
  EXPECT_EQ(fake.requests().size(), 3u) << "the change was sent before the history read failed";

  // An empty data object is enough for success: without a flag that says otherwise, the result
  // reports the referral as applied.
  fake.on("POST", "/api/v1/me/referral/apply", FakeBackend::Answer::json(R"({"data":{}})"));
  EXPECT_TRUE(waitTask(api::applyReferral(client, "at", "FRIEND")).applied);
  EXPECT_EQ(fake.requests().back().body, R"({"code":"FRIEND"})");

  // The idempotency key is taken from the report's own client_report_id, so uploading the same
  // report again carries the same key.
  Json report = Json::object();
  report["client_report_id"] = "r-1";
  fake.on("POST", "/api/v1/me/diagnostic-reports", FakeBackend::Answer::json(R"({"data":{"report_id":"srv"}})"));
  EXPECT_EQ(waitTask(api::uploadDiagnosticReport(client, "at", report))["report_id"], "srv");
  EXPECT_EQ(fake.requests().back().header("Idempotency-Key"), "r-1");
  // An upload counts as acknowledged just when the answer holds a report id. An empty data object
  // is a failure even under a success status.
  fake.on("POST", "/api/v1/me/diagnostic-reports", FakeBackend::Answer::json(R"({"data":{}})"));
  EXPECT_EQ(as<KelvoException>(failureOf(api::uploadDiagnosticReport(client, "at", report))).message(),
            "Invalid diagnostic acknowledgement");
}

// The environment here leaves deviceHeaders at its default, so the resolver that the fixture
// replaces runs for once, and the build's version must reach the request header.
TEST_F(ApiOperationsTest, ApplicationVersionOfTheBuildOnTheWire) {
  KelvoClientEnvironment environment;  // the real device-header resolver
  environment.diagnostics = sinks;
  auto real = std::make_shared<KelvoClient>(fake.url(), nullptr, [] { return false; }, environment);
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"data":{"id":"a","status":"active"}})"));
  waitTask(api::me(real, "at"));
  // Checked first, since with an empty constant the comparison below could pass on an empty header
  // and prove nothing.
  ASSERT_FALSE(kAppVersion.empty());
  EXPECT_EQ(only().header("X-App-Version"), std::string(kAppVersion));
}

// Operations whose answer is optional read any other 2xx shape as their Parts' empty result.
TEST_F(ApiOperationsTest, OptionalAnswersOfAnotherShapeAreNoTransportFailure) {
  // The three answers are a JSON array, a bare number and plain text: successful statuses, but
  // none of them the object that the operations look into.
  for (const FakeBackend::Answer& odd : {FakeBackend::Answer::json("[1]"), FakeBackend::Answer::json("7"),
                                         FakeBackend::Answer{200, "accepted", "text/plain"}}) {
    fake.on("POST", "/api/v1/me/reachability-probes", odd);
    EXPECT_FALSE(waitTask(api::sendReachabilityRun(client, "at", Json::object()))) << odd.body;
    fake.on("POST", "/api/v1/auth/device/pairings/match", odd);
    EXPECT_EQ(waitTask(api::matchDevicePairingFingerprint(client, {1, 2, "en", std::nullopt})).status, "not_found")
        << odd.body;
    // The report upload is the contrast case, because its acknowledgement is required. The same
    // odd answers give INVALID_RESPONSE, with no status code, as the HTTP exchange itself did not
    // fail.
    fake.on("POST", "/api/v1/me/diagnostic-reports", odd);
    const auto e = as<KelvoException>(failureOf(api::uploadDiagnosticReport(client, "at", Json::object())));
    EXPECT_EQ(e.code(), "INVALID_RESPONSE") << odd.body;
    EXPECT_EQ(e.statusCode(), std::nullopt);
  }
  // A report without an id (or a blank one) goes without an idempotency key, never with an empty one.
  for (const char* report : {"{}", R"({"client_report_id":""})", R"({"client_report_id":"  "})",
                             R"({"client_report_id":7})"}) {
    // The route still holds the last odd answer from the loop above, so these uploads fail.
    // failureOf catches that and the result is dropped on purpose, as just the request's header
    // matters here. The number 7 shows that an id which is not a string counts as missing too.
    failureOf(api::uploadDiagnosticReport(client, "at", json::parse(std::string_view(report))));
    EXPECT_FALSE(fake.requests().back().header("Idempotency-Key")) << report;
  }
}

// Nested JSON is refused at 65 levels, before anything recurses into it.
TEST_F(ApiOperationsTest, DeeplyNestedAnswersAreInvalidNotACrash) {
  // Wraps inner in the given number of objects: nested(2, "1") gives {"a":{"a":1}}. An inner "{}"
  // adds one more level of its own, while a number adds none.
  const auto nested = [](int levels, const std::string& inner) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += R"({"a":)";
    text += inner;
    for (int i = 0; i < levels; ++i) text += '}';
    return text;
  };
  // The error object is at depth 2, its meta at 3: 61 more levels make 64 in all.
  fake.on("GET", "/api/v1/me",
          FakeBackend::Answer::json(R"({"error":{"code":"DEEP","meta":)" + nested(61, "{}") + "}}", 422));
  // This is the deepest answer that is still read: the outer object and the error make 2 levels,
  // meta adds 61 and its innermost object 1, which is 64. The error's own code and the status 422
  // come through.
  auto e = as<KelvoException>(failureOf(api::me(client, "at")));
  EXPECT_EQ(e.code(), "DEEP");
  EXPECT_EQ(e.statusCode(), 422);

  // The first text has one level more than the accepted case, 2 + 62 + 1 = 65. The second is
  // 50,000 arrays deep and would exhaust the stack of a parser that recursed without a limit. The
  // third has 70 brackets, but inside a string value.
  const std::string hostile[] = {
      R"({"error":{"code":"DEEP","meta":)" + nested(62, "{}") + "}}",
      std::string(50'000, '[') + std::string(50'000, ']'),
      R"({"error":{"code":"X","message":")" + std::string(70, '[') + R"("}})",
  };
  // Covers the first two texts; the third must be accepted and is checked after the loop. The
  // backend answers 500, yet the exception carries no status, because the unreadable body takes
  // precedence over the HTTP error.
  for (std::size_t i = 0; i < 2; ++i) {
    fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(hostile[i], 500));
    e = as<KelvoException>(failureOf(api::me(client, "at")));
    EXPECT_EQ(e.code(), "INVALID_RESPONSE") << i;
    EXPECT_EQ(e.statusCode(), std::nullopt);
  }
  // Brackets inside strings are text, not nesting.
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(hostile[2], 500));
  EXPECT_EQ(as<KelvoException>(failureOf(api::me(client, "at"))).code(), "X");

  // The limit holds for successful answers too. The outer object, data and 100 nested objects make
  // 102 levels, and the call fails even though latest_version itself is readable and the deep part
  // is a different field.
  fake.on("GET", "/api/v1/config",
          FakeBackend::Answer::json(R"({"data":{"latest_version":"1.0.0","diagnostics":)" + nested(100, "1") + "}}"));
  EXPECT_EQ(as<KelvoException>(failureOf(api::config(client, std::nullopt))).code(), "INVALID_RESPONSE");
}

TEST_F(ApiOperationsTest, GatewayTurnsApiErrorsIntoMobileApiExceptionsAndLogsOnce) {
  // Must stand before the gateway is built, because the constructor already writes the first
  // record that is checked here.
  RecordingLogScope logs;
  MobileApiClient gateway(client);
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_EQ(logs.messages()[0]["message"], "Mobile API client initialized");

  fake.on("GET", "/api/v1/me",
          FakeBackend::Answer::json(R"({"error":{"code":"UNAUTHORIZED","message":"Token expired"}})", 401));
  // The gateway replaces the client's exception type with its own but keeps code, message and
  // status, so callers above it depend on one type.
  const auto e = as<MobileApiException>(failureOf(gateway.me("at")));
  EXPECT_EQ(e.code(), "UNAUTHORIZED");
  EXPECT_EQ(e.message(), "Token expired");
  EXPECT_EQ(e.statusCode(), 401);
  auto last = logs.messages().back();
  EXPECT_EQ(last["message"], "Mobile API error response");
  // The context is compared as dumped text, which also fixes its key order. It holds the
  // operation, the code and the status; neither the access token nor the server's message is in
  // it.
  EXPECT_EQ(json::dump(last["context"]), R"({"operation":"me","code":"UNAUTHORIZED","status_code":401})");

  // An answer that can't be read is not turned into a MobileApiException: FormatError passes
  // through with its type unchanged. It is logged with a different message and at error level.
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"id":"no-envelope"})"));
  EXPECT_THROW(waitTask(gateway.me("at")), FormatError);
  EXPECT_EQ(logs.messages().back()["message"], "Unexpected mobile API failure");
  EXPECT_EQ(logs.records().back().level, LogLevel::error);

  // Counts just the records written under the application logger's name, so records from other
  // loggers don't disturb the comparison below.
  const auto appRecords = [&logs] {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.loggerName == AppLogger::kLoggerName ? 1 : 0;
    return n;
  };
  // Taken right before the two calls, so the count covers just them. The first fails on a status
  // of the wrong type, the second on a 404. The 404 is still converted to the gateway's exception,
  // so leaving out the log record does not change how the error is reported.
  const auto before = appRecords();
  fake.on("POST", "/api/v1/auth/device/pairings/match", FakeBackend::Answer::json(R"({"data":{"status":5}})"));
  EXPECT_THROW(waitTask(gateway.matchDevicePairingFingerprint({})), FormatError);
  fake.on("POST", "/api/v1/me/diagnostic-reports", FakeBackend::Answer::json("{}", 404));
  EXPECT_EQ(as<MobileApiException>(failureOf(gateway.uploadDiagnosticReport(Json::object(), "at"))).statusCode(), 404);
  EXPECT_EQ(appRecords(), before) << "neither failure writes a gateway record";

  // Nothing accepts connections on this port, so no HTTP status ever exists. The code becomes
  // HTTP_0 while statusCode stays empty, and the log shows that as null, not as 0.
  MobileApiClient offline(makeClient(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(FakeBackend::refusingPort())));
  const auto down = as<MobileApiException>(failureOf(offline.getServers("at")));
  EXPECT_EQ(down.code(), "HTTP_0");
  EXPECT_EQ(down.statusCode(), std::nullopt);
  EXPECT_EQ(json::dump(logs.messages().back()["context"]),
            R"({"operation":"servers","code":"HTTP_0","status_code":null})");
}


namespace {

using Call = QCoro::Task<void> (*)(api::Client);

// One operation as the backend must see it.
struct WireRow {
  // The text up to the first space is the operation's name. What follows tells variants apart, as
  // in "logoutSession without token or scope", and is cut off when operations are counted.
  const char* name;
  const char* method;
  const char* path;
  const char* query;
  // True means that the header must be exactly "Bearer at", so the row's call has to pass "at" as
  // its access token. False means that the header must be absent.
  bool bearer;
  // The operation's own headers with their values; the others of this kind must be absent.
  std::vector<std::pair<std::string, std::string>> own;
  // The exact body text: key order, null against absent. Empty: no body.
  std::string body;
  // An answer the operation reads without complaint.
  std::string answer;
  // A plain function pointer, so the lambdas can't capture. That matters for coroutines: a
  // captured value lives in the lambda object and not in the coroutine, while the client passed as
  // a parameter by value is copied into the coroutine and lasts until it ends.
  Call call;
};

// Each request is checked against this whole list, so a header that belongs to one operation is
// noticed when it leaks into another. A new header of this kind must be added here, or rows that
// name it would go unchecked.
const char* const kOwnHeaderNames[] = {"Idempotency-Key", "If-None-Match", "X-Pairing-Token",
                                       "X-Telegram-Client-Token"};

// The values must match kDevice below, which is the same block written out as the expected text.
// Change both together.
DeviceBlock device() {
  DeviceBlock d;
  d.uid = "u-1";
  d.model = "Desk";
  d.osVersion = "6.1";
  d.appVersion = "1.2.3";
  return d;
}

// Has no outer braces, so a row can put it between other keys, as in "{" + kDevice + "}" or after
// a pairing token. Its key order differs from that of the device login body, which has form_factor
// right after platform.
const std::string kDevice = R"("uid":"u-1","platform":"windows","model":"Desk","os_version":"6.1",)"
                            R"("app_version":"1.2.3","form_factor":"desktop")";
const std::string kTokens = R"({"data":{"token":"t","refresh_token":"r"}})";
const std::string kTelegram = R"({"data":{"id":"s-1","status":"pending"}})";
const std::string kProfile = R"({"data":{"id":"a","status":"active"}})";
const std::string kPairing = R"({"data":{"token":"p","qr_payload":"q"}})";
const std::string kReferral = R"({"data":{"code":"C","link":"https://r.test/C","plan":{"name":"p",)"
                              R"("reward_days_referrer":7,"reward_days_referred":7},"redemptions_count":0,)"
                              R"("total_days_earned":0}})";

// Arguments are named locals: g++ 12 destroys a braced temporary argument of a coroutine twice.
std::vector<WireRow> wireRows() {
  using C = api::Client;
  using T = QCoro::Task<void>;
  // Values follow the field order of WireRow. There are 48 rows for 46 operations, as
  // fetchBootstrap and logoutSession have two each. Adding a row also changes the counts that the
  // tests below expect.
  return {
      {"fetchBootstrap", "GET", "/api/v1/bootstrap", "", false, {{"If-None-Match", "\"e1\""}}, "", "{}",
       +[](C c) -> T { co_await api::fetchBootstrap(c, QStringLiteral("\"e1\"")); }},
      {"fetchBootstrap without etag", "GET", "/api/v1/bootstrap", "", false, {}, "", "{}",
       +[](C c) -> T { co_await api::fetchBootstrap(c, QString()); }},
      {"config", "GET", "/api/v1/config", "platform=windows", false, {}, "", R"({"data":{"latest_version":"1"}})",
       +[](C c) -> T { co_await api::config(c, QStringLiteral("windows")); }},
      {"loginDevice", "POST", "/api/v1/auth/device/login", "", false, {},
       R"({"uid":"u-1","platform":"windows","form_factor":"desktop","model":"","os_version":"","app_version":"",)"
       R"("firebase_uid":null,"intent":"guest_signin"})",
       kTokens,
       +[](C c) -> T {
         DeviceLoginRequest r;
         r.uid = "u-1";
         r.intent = QStringLiteral("guest_signin");
         co_await api::loginDevice(c, r);
       }},
      {"refreshSession", "POST", "/api/v1/auth/session/refresh", "", false, {{"Idempotency-Key", "k-1"}},
       R"({"refresh_token":"rt"})", kTokens, +[](C c) -> T { co_await api::refreshSession(c, "k-1", "rt"); }},
      {"logoutSession", "POST", "/api/v1/auth/session/logout", "", true, {},
       R"({"refresh_token":"rt","scope":"session"})", "",
       +[](C c) -> T { co_await api::logoutSession(c, "at", "rt", QStringLiteral("session")); }},
      {"logoutSession without token or scope", "POST", "/api/v1/auth/session/logout", "", false, {},
       R"({"refresh_token":"rt"})", "", +[](C c) -> T { co_await api::logoutSession(c, "", "rt", std::nullopt); }},
      {"logout", "POST", "/api/v1/auth/logout", "", true, {}, "", R"({"data":{"logged_out":true}})",
       +[](C c) -> T { co_await api::logout(c, "at"); }},
      {"me", "GET", "/api/v1/me", "", true, {}, "", kProfile, +[](C c) -> T { co_await api::me(c, "at"); }},
      {"updateMe", "PATCH", "/api/v1/me", "", true, {}, R"({"display_name":null})", kProfile,
       +[](C c) -> T {
         // The request is left untouched, and the expected body still holds display_name as null:
         // an unset name is sent, not dropped.
         UpdateMeRequest r;
         co_await api::updateMe(c, "at", r);
       }},
      {"deleteMe", "DELETE", "/api/v1/me", "", true, {}, R"({"mode":"allow_reregistration"})", "",
       +[](C c) -> T { co_await api::deleteMe(c, "at"); }},
      {"meDevices", "GET", "/api/v1/me/devices", "", true, {}, "", R"({"data":{"items":[]}})",
       +[](C c) -> T { co_await api::meDevices(c, "at"); }},
      {"deleteMeDevice", "DELETE", "/api/v1/me/devices/dev-1", "", true, {}, "", "",
       +[](C c) -> T { co_await api::deleteMeDevice(c, "at", "dev-1"); }},
      {"createDevicePairing", "POST", "/api/v1/auth/device/pairings", "", false, {}, "{" + kDevice + "}", kPairing,
       +[](C c) -> T {
         DevicePairingCreateRequest r{device()};
         co_await api::createDevicePairing(c, r);
       }},
      {"createMeDevicePairing", "POST", "/api/v1/me/devices/pairings", "", true, {}, "", kPairing,
       +[](C c) -> T { co_await api::createMeDevicePairing(c, "at"); }},
      {"getDevicePairingStatus", "GET", "/api/v1/auth/device/pairings/status", "", false, {{"X-Pairing-Token", "pt"}},
       "", R"({"data":{"status":"pending"}})", +[](C c) -> T { co_await api::getDevicePairingStatus(c, "pt"); }},
      {"approveDevicePairing", "POST", "/api/v1/me/devices/pairings/approve", "", true, {}, R"({"pairing_token":"pt"})",
       "",
       +[](C c) -> T {
         // The approval needs both tokens in different places: the access token as bearer header
         // and the pairing token in the body.
         DevicePairingApproveRequest r{QStringLiteral("pt")};
         co_await api::approveDevicePairing(c, "at", r);
       }},
      {"approveDevicePairingByCode", "POST", "/api/v1/me/devices/pairings/approve-by-code", "", true, {},
       R"({"short_code":"123456"})", "",
       +[](C c) -> T {
         DevicePairingApproveByCodeRequest r{QStringLiteral("123456")};
         co_await api::approveDevicePairingByCode(c, "at", r);
       }},
      {"matchDevicePairingFingerprint", "POST", "/api/v1/auth/device/pairings/match", "", false, {},
       R"({"screen_width":1920,"screen_height":1080,"language":"en-US"})", R"({"data":{}})",
       +[](C c) -> T {
         // The last field is empty and its key is missing from the expected body. The referral
         // match further down treats its unset platform the other way and sends null, so the two
         // bodies can't share one rule.
         DevicePairingMatchRequest r{1920, 1080, QStringLiteral("en-US"), std::nullopt};
         co_await api::matchDevicePairingFingerprint(c, r);
       }},
      {"pairDevice", "POST", "/api/v1/auth/device/pair", "", true, {}, R"({"pairing_token":"pt",)" + kDevice + "}",
       kTokens,
       +[](C c) -> T {
         DevicePairingAuthRequest r{QStringLiteral("pt"), device()};
         co_await api::pairDevice(c, r, QStringLiteral("at"));
       }},
      {"socialLogin", "POST", "/api/v1/auth/social", "", false, {},
       R"({"firebase_id_token":"ft",)" + kDevice + R"(,"display_name":"Ann"})", kTokens,
       +[](C c) -> T {
         // The device block is written flat between the token and the name, not as a nested
         // object.
         SocialAuthRequest r{QStringLiteral("ft"), device(), QStringLiteral("Ann")};
         co_await api::socialLogin(c, r);
       }},
      {"socialLoginWithGoogleToken", "POST", "/api/v1/auth/social/google", "", false, {},
       R"({"google_id_token":"",)" + kDevice + "}", kTokens,
       +[](C c) -> T {
         // A null QString is written as "", while the optional name without a value loses its key
         // altogether. The two kinds of emptiness give different bodies.
         GoogleTokenAuthRequest r{QString(), device(), std::nullopt};
         co_await api::socialLoginWithGoogleToken(c, r);
       }},
      {"requestEmailCode", "POST", "/api/v1/auth/email/code", "", false, {}, R"({"email":"a@b.test"})",
       R"({"data":{"challenge_id":"c"}})",
       +[](C c) -> T {
         EmailAuthCodeRequest r{QStringLiteral("a@b.test")};
         co_await api::requestEmailCode(c, r);
       }},
      {"verifyEmailCode", "POST", "/api/v1/auth/email/verify", "", false, {},
       R"({"challenge_id":"c","code":"123456",)" + kDevice + "}", kTokens,
       +[](C c) -> T {
         EmailAuthVerifyRequest r{QStringLiteral("c"), QStringLiteral("123456"), device()};
         co_await api::verifyEmailCode(c, r);
       }},
      {"createGuestTelegramSession", "POST", "/api/v1/auth/telegram/guest-sessions", "", false, {},
       R"({"intent":"signin","uid":"u-1","platform":"windows"})", kTelegram,
       +[](C c) -> T {
         // The intent is not set here, so "signin" in the expected body is the default of the
         // request type.
         TelegramAuthSessionRequest r;
         r.uid = QStringLiteral("u-1");
         r.platform = QStringLiteral("windows");
         co_await api::createGuestTelegramSession(c, r);
       }},
      {"guestTelegramSession", "GET", "/api/v1/auth/telegram/guest-sessions/s-1", "", false,
       {{"X-Telegram-Client-Token", "ct"}}, "", kTelegram,
       +[](C c) -> T { co_await api::guestTelegramSession(c, "s-1", "ct"); }},
      {"resolveGuestTelegramWidgetSession", "POST", "/api/v1/auth/telegram/guest-sessions/s-1/resolve-widget", "",
       false, {}, R"({"tg_auth_result":"res","client_token":"ct"})", kTelegram,
       +[](C c) -> T {
         // A guest has no access token, so the client token goes into the body here. The status
         // read just above sends the same token as a header instead.
         TelegramAuthWidgetResolveRequest r{QStringLiteral("res"), QStringLiteral("ct")};
         co_await api::resolveGuestTelegramWidgetSession(c, "s-1", r);
       }},
      {"completeGuestTelegramSession", "POST", "/api/v1/auth/telegram/guest-sessions/s-1/complete", "", false, {},
       R"({"client_token":"ct"})", kTokens,
       +[](C c) -> T { co_await api::completeGuestTelegramSession(c, "s-1", "ct"); }},
      {"telegramSession", "GET", "/api/v1/auth/telegram/sessions/s-1", "", true, {}, "", kTelegram,
       +[](C c) -> T { co_await api::telegramSession(c, "at", "s-1"); }},
      {"resolveTelegramWidgetSession", "POST", "/api/v1/auth/telegram/sessions/s-1/resolve-widget", "", true, {},
       R"({"tg_auth_result":"res"})", kTelegram,
       +[](C c) -> T {
         // The signed-in variant identifies itself with the bearer header. Its client token is
         // left empty, and the key must then be absent rather than null.
         TelegramAuthWidgetResolveRequest r{QStringLiteral("res"), std::nullopt};
         co_await api::resolveTelegramWidgetSession(c, "at", "s-1", r);
       }},
      {"completeTelegramSession", "POST", "/api/v1/auth/telegram/sessions/s-1/complete", "", true, {}, "", kTokens,
       +[](C c) -> T { co_await api::completeTelegramSession(c, "at", "s-1"); }},
      {"servers", "GET", "/api/v1/servers", "", true, {}, "", R"({"data":{"servers":[]}})",
       +[](C c) -> T { co_await api::servers(c, "at"); }},
      {"optimalServer", "GET", "/api/v1/servers/optimal", "", true, {}, "", R"({"data":{"id":"s1"}})",
       +[](C c) -> T { co_await api::optimalServer(c, "at"); }},
      {"sendReachabilityRun", "POST", "/api/v1/me/reachability-probes", "", true, {}, R"({"run":1,"note":null})",
       R"({"accepted":true})",
       +[](C c) -> T {
         // The report goes out as given: run stays ahead of note, and the null is kept. A step
         // that dropped nulls or sorted keys would break the exact comparison.
         const Json run = json::parse(std::string_view(R"({"run":1,"note":null})"));
         co_await api::sendReachabilityRun(c, "at", run);
       }},
      {"access", "GET", "/api/v1/me/access", "", true, {}, "", R"({"data":{"status":"active"}})",
       +[](C c) -> T { co_await api::access(c, "at"); }},
      {"redeemPromo", "POST", "/api/v1/me/access/redeem-promo", "", true, {}, R"({"code":"P1","display_name":null})",
       R"({"data":{}})",
       +[](C c) -> T {
         PromoRedeemRequest r;
         r.code = "P1";
         co_await api::redeemPromo(c, "at", r);
       }},
      {"accessPromoRedemptions", "GET", "/api/v1/me/access/promo-redemptions", "", true, {}, "",
       R"({"data":{"items":[]}})", +[](C c) -> T { co_await api::accessPromoRedemptions(c, "at"); }},
      {"paidPlansData", "GET", "/api/v1/me/subscriptions/plans", "", true, {}, "", R"({"data":{}})",
       +[](C c) -> T { co_await api::paidPlansData(c, "at"); }},
      {"subscriptionHistory", "GET", "/api/v1/me/subscriptions/history", "", true, {}, "", R"({"data":{}})",
       +[](C c) -> T { co_await api::subscriptionHistory(c, "at"); }},
      {"createCheckoutSession", "POST", "/api/v1/me/subscriptions/checkout", "", true, {},
       R"({"plan_id":"year","is_test":false,"return_deep_link":null})",
       R"({"data":{"payment_id":"p","checkout_url":"https://pay"}})",
       +[](C c) -> T {
         // Sets just the plan. The expected body shows the other two fields being sent with their
         // defaults, false and null.
         CheckoutSessionRequest r;
         r.planId = "year";
         co_await api::createCheckoutSession(c, "at", r);
       }},
      {"checkoutStatus", "GET", "/api/v1/me/subscriptions/checkout/ck-1/status", "", true, {}, "",
       R"({"data":{"status":"pending"}})", +[](C c) -> T { co_await api::checkoutStatus(c, "at", "ck-1"); }},
      {"reactivate", "POST", "/api/v1/me/subscriptions/sub-1/reactivate", "", true, {}, "", R"({"data":{}})",
       +[](C c) -> T { co_await api::reactivate(c, "at", "sub-1"); }},
      {"cancelAutoRenew", "POST", "/api/v1/me/subscriptions/sub-1/cancel-auto-renew", "", true, {}, "", "",
       +[](C c) -> T { co_await api::cancelAutoRenew(c, "at", "sub-1"); }},
      {"enableAutoRenew", "POST", "/api/v1/me/subscriptions/sub-1/enable-auto-renew", "", true, {}, "", "",
       +[](C c) -> T { co_await api::enableAutoRenew(c, "at", "sub-1"); }},
      {"getReferral", "GET", "/api/v1/me/referral", "", true, {}, "", kReferral,
       +[](C c) -> T { co_await api::getReferral(c, "at"); }},
      {"applyReferral", "POST", "/api/v1/me/referral/apply", "", true, {}, R"({"code":"FRIEND"})", R"({"data":{}})",
       +[](C c) -> T { co_await api::applyReferral(c, "at", "FRIEND"); }},
      {"matchReferralFingerprint", "POST", "/api/v1/auth/referral/match", "", false, {},
       R"({"screen_width":1280,"screen_height":720,"language":"ru-RU","platform":null})", R"({"data":{}})",
       +[](C c) -> T {
         // The platform stays unset and is expected as an explicit null.
         ReferralMatchRequest r;
         r.screenWidth = 1280;
         r.screenHeight = 720;
         r.language = "ru-RU";
         co_await api::matchReferralFingerprint(c, r);
       }},
      {"uploadDiagnosticReport", "POST", "/api/v1/me/diagnostic-reports", "", true, {{"Idempotency-Key", "r-1"}},
       R"({"client_report_id":"r-1","events":[]})", R"({"data":{"report_id":"srv"}})",
       +[](C c) -> T {
         // The id serves twice: it becomes the Idempotency-Key header and also stays in the body.
         const Json report = json::parse(std::string_view(R"({"client_report_id":"r-1","events":[]})"));
         co_await api::uploadDiagnosticReport(c, "at", report);
       }},
  };
}

}  // namespace

// Every operation as it reaches the backend: method, path and query, the headers it must and
// must not carry, and its body to the byte.
TEST_F(ApiOperationsTest, EveryOperationOnTheWire) {
  const auto rows = wireRows();
  std::set<std::string> operations;
  for (const auto& row : rows) {
    // Without a space, find returns npos and substr keeps the whole name. With one, just the first
    // word stays, so the variants of an operation fall together in the set.
    operations.insert(std::string(row.name).substr(0, std::string(row.name).find(' ')));
    // All answers are registered before the first call. Rows with the same method and path
    // overwrite each other here, so they must use the same answer, as the two logoutSession rows
    // do with their empty one.
    fake.on(row.method, row.path, FakeBackend::Answer::json(row.answer));
  }
  // The auto-renew operations read the history after their change, so this route needs an answer
  // of its own, apart from the one in their rows.
  fake.on("GET", "/api/v1/me/subscriptions/history", FakeBackend::Answer::json(R"({"data":{}})"));
  // Fails when a row is removed or a new operation's row is added without a look at this number,
  // so the table can't shrink unnoticed.
  EXPECT_EQ(operations.size(), 46u);

  // The form of a random (version 4) UUID: the third group starts with 4, the fourth with 8, 9, a
  // or b, in lower case. \A and \z tie the match to the whole text, so nothing may stand before or
  // after it.
  const QRegularExpression uuid(
      QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The backend's log keeps growing across rows, so its size before the call is also the index
    // of this row's first request.
    const std::size_t before = fake.requests().size();
    EXPECT_NO_THROW(waitTask(row.call(client)));
    const auto log = fake.requests();
    const bool readsHistory = std::string(row.path).ends_with("-auto-renew");
    // Stops the test when the count is wrong, as log[before] below would otherwise read past the
    // end when nothing was sent.
    ASSERT_EQ(log.size(), before + (readsHistory ? 2 : 1));
    if (readsHistory) {
      EXPECT_EQ(log.back().path, "/api/v1/me/subscriptions/history");
    }
    const auto& sent = log[before];

    EXPECT_EQ(sent.method, row.method);
    EXPECT_EQ(sent.path, row.path);
    EXPECT_EQ(sent.query, row.query);
    EXPECT_EQ(sent.body, row.body);
    // Compares optionals, so a missing header differs from an empty one: a row without bearer
    // fails even on an Authorization header with no value.
    EXPECT_EQ(sent.header("Authorization"), row.bearer ? std::optional<std::string>("Bearer at") : std::nullopt);
    for (const char* name : kOwnHeaderNames) {
      // Stays empty unless the row names this header, so one comparison covers both cases: the
      // right value must be present, or the header must be absent.
      std::optional<std::string> expected;
      for (const auto& [own, value] : row.own) {
        if (own == name) expected = value;
      }
      EXPECT_EQ(sent.header(name), expected) << name;
    }
    EXPECT_EQ(sent.header("Accept"), "application/json");
    // Expected on each request, including those without a body.
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("X-Mobile-Session-Protocol"), "refresh-v1");
    EXPECT_EQ(sent.header("X-VPN-Connected"), "0");
    // Just its presence is checked, because the value depends on the time zone of the machine that
    // runs the test.
    EXPECT_TRUE(sent.header("X-Timezone-Offset-Minutes"));
    // A missing header turns into an empty text, which the pattern rejects, so absence fails here
    // as well.
    EXPECT_TRUE(uuid.match(QString::fromStdString(sent.header("X-Request-Id").value_or(""))).hasMatch());
    EXPECT_FALSE(sent.header("Cookie"));
  }
}

// A write that must not be repeated goes to one endpoint: once the connection breaks after the
// request or its answer's head, the next endpoint never sees it.
TEST_F(ApiOperationsTest, NoWriteThatMustNotBeRepeatedReachesASecondEndpoint) {
  tovrin::testing::TestCertificate certificate("origin.test");
  FakeBackend first(certificate);
  FakeBackend second(certificate);
  // Both endpoints present the certificate that is pinned for them, so the second one is set up as
  // a real alternative and its empty log at the end means something.
  const std::vector<PinnedApiOrigin> origins = {{first.url(), QStringLiteral("api.test"), certificate.der()},
                                                {second.url(), QStringLiteral("api.test"), certificate.der()}};
  auto pool = std::make_shared<ApiEndpointPool>(std::vector<QString>{}, origins);
  KelvoClientEnvironment environment;
  environment.deviceHeaders = noDeviceHeaders;
  environment.diagnostics = sinks;
  auto pooled = std::make_shared<KelvoClient>(first.url(), pool, [] { return false; }, environment);

  std::size_t writes = 0;
  for (const auto& row : wireRows()) {
    const std::string name = row.name;
    // Skips reads and the two writes that carry an Idempotency-Key in the table, because the rule
    // under test concerns writes without such a key.
    if (std::string(row.method) == "GET" || name == "refreshSession" || name == "uploadDiagnosticReport") continue;
    SCOPED_TRACE(name);
    ++writes;
    // The second endpoint has a good answer ready. If a write were passed on to it, the call would
    // succeed and EXPECT_THROW would fail, besides the entry in its log.
    second.on(row.method, row.path, FakeBackend::Answer::json(row.answer));
    // In both cases the backend has already received the request, so the client can't know whether
    // the change took effect. That doubt is what forbids another attempt.
    for (const auto fault : {FakeBackend::Fault::closeAfterRequest, FakeBackend::Fault::closeAfterStatusLine}) {
      // A row with an empty answer gets "{}" instead, so each broken answer is set up with a body.
      FakeBackend::Answer broken = FakeBackend::Answer::json(row.answer.empty() ? "{}" : row.answer);
      broken.fault = fault;
      first.enqueue(row.method, row.path, broken);
      const std::size_t before = first.requests().size();
      EXPECT_THROW(waitTask(row.call(pooled)), KelvoException);
      // Exactly one more request: the write is not repeated at the first endpoint either.
      EXPECT_EQ(first.requests().size(), before + 1);
    }
  }
  // The 48 rows less 16 reads and the 2 skipped writes leave 30, with logoutSession counted twice.
  // Without this check, a filter that skipped too much would let the test pass while proving
  // little.
  EXPECT_EQ(writes, 30u);
  // Checked once after the loop, as the log of the second endpoint covers the calls of all rows.
  EXPECT_TRUE(second.requests().empty());
}
