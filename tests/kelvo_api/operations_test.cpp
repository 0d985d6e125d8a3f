// The REST operations and the gateway over real sockets against the loopback fake backend.
#include "data/remote/mobile_api_client.h"

#include "common/logging/app_logger.h"
#include "common/utils/app_version.h"

#include "support/fake_backend.h"
#include "support/shell_recording_log_sink.h"
#include "support/wait_task.h"

#include <gtest/gtest.h>

using namespace tovrin;
using namespace tovrin::kelvo;
using tovrin::testing::FakeBackend;
using tovrin::testsupport::waitTask;

namespace {

QCoro::Task<DeviceHeaderValues> noDeviceHeaders() { co_return DeviceHeaderValues{}; }

class ApiOperationsTest : public ::testing::Test {
 protected:
  std::shared_ptr<KelvoClient> makeClient(const QString& base) {
    KelvoClientEnvironment environment;
    environment.deviceHeaders = noDeviceHeaders;
    environment.diagnostics = &sinks;
    return std::make_shared<KelvoClient>(base, nullptr, [] { return false; }, environment);
  }

  FakeBackend::LoggedRequest only() const {
    const auto log = fake.requests();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? FakeBackend::LoggedRequest{} : log.back();
  }

  template <class T>
  static std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
      waitTask(std::move(task));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  DiagnosticSinkSlot sinks;
  FakeBackend fake;
  std::shared_ptr<KelvoClient> client = makeClient(fake.url());
};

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
  auto sent = only();
  EXPECT_EQ(sent.body,
            R"({"uid":"u-1","platform":"windows","form_factor":"desktop","model":"","os_version":"",)"
            R"("app_version":"","firebase_uid":null,"intent":"guest_signin"})");
  EXPECT_FALSE(sent.header("Authorization"));

  fake.on("POST", "/api/v1/auth/session/refresh", FakeBackend::Answer::json(R"({"data":"x","token":"fresh"})"));
  EXPECT_EQ(waitTask(api::refreshSession(client, "key-1", "rt")).token, "fresh");
  sent = fake.requests().back();
  EXPECT_EQ(sent.header("Idempotency-Key"), "key-1");
  EXPECT_EQ(sent.body, R"({"refresh_token":"rt"})");

  fake.on("POST", "/api/v1/auth/session/refresh", FakeBackend::Answer::json(R"({"data":{"token":"  "}})"));
  const auto invalid = as<KelvoException>(failureOf(api::refreshSession(client, "key-2", "rt")));
  EXPECT_EQ(invalid.code(), "INVALID_RESPONSE");
  EXPECT_EQ(invalid.message(), "Mobile session refresh did not return an access token");
  fake.on("POST", "/api/v1/auth/session/refresh", FakeBackend::Answer{200, "", "application/json"});
  EXPECT_EQ(as<KelvoException>(failureOf(api::refreshSession(client, "key-3", "rt"))).message(),
            "Empty response from mobile session refresh");

  fake.on("POST", "/api/v1/auth/session/logout", FakeBackend::Answer{204, ""});
  waitTask(api::logoutSession(client, "", "rt", QStringLiteral("session")));
  sent = fake.requests().back();
  EXPECT_FALSE(sent.header("Authorization"));
  EXPECT_EQ(sent.body, R"({"refresh_token":"rt","scope":"session"})");

  fake.on("POST", "/api/v1/auth/logout", FakeBackend::Answer::json(R"({"ok":true})"));
  EXPECT_THROW(waitTask(api::logout(client, "at")), FormatError);
  EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer at");
}

TEST_F(ApiOperationsTest, PathParametersThatNameAnotherResourceAreRefused) {
  fake.on("DELETE", "/api/v1/me/devices/dev-1", FakeBackend::Answer{204, ""});
  waitTask(api::deleteMeDevice(client, "at", "dev-1"));
  EXPECT_EQ(only().method, "DELETE");
  EXPECT_THROW(waitTask(api::checkoutStatus(client, "at", "..")), std::invalid_argument);
  EXPECT_THROW(waitTask(api::deleteMeDevice(client, "at", "")), std::invalid_argument);
  EXPECT_EQ(fake.requests().size(), 1u) << "a refused parameter sends nothing";
}

TEST_F(ApiOperationsTest, BootstrapAndConfig) {
  fake.enqueue("GET", "/api/v1/bootstrap",
               FakeBackend::Answer{200, R"({"version":1})", "application/json", {{"etag", "\"v1\""}}});
  auto fresh = waitTask(api::fetchBootstrap(client, QStringLiteral("")));
  EXPECT_FALSE(fresh.notModified);
  EXPECT_EQ(fresh.etag, "\"v1\"");
  EXPECT_EQ(std::get<Json>(fresh.data)["version"], 1);
  EXPECT_FALSE(fake.requests().back().header("If-None-Match"));

  fake.enqueue("GET", "/api/v1/bootstrap", FakeBackend::Answer{304, ""});
  auto same = waitTask(api::fetchBootstrap(client, QStringLiteral("\"v1\"")));
  EXPECT_TRUE(same.notModified);
  EXPECT_EQ(same.etag, "\"v1\"");
  EXPECT_EQ(fake.requests().back().header("If-None-Match"), "\"v1\"");

  fake.enqueue("GET", "/api/v1/bootstrap", FakeBackend::Answer::json("{}", 201));
  EXPECT_EQ(as<KelvoException>(failureOf(api::fetchBootstrap(client, std::nullopt))).statusCode(), 201);

  fake.on("GET", "/api/v1/config", FakeBackend::Answer::json(R"({"latest_version":"2.0"})"));
  EXPECT_EQ(waitTask(api::config(client, std::nullopt)).latestVersion, "2.0");
  EXPECT_EQ(fake.requests().back().query, "");
  waitTask(api::config(client, QStringLiteral("windows")));
  EXPECT_EQ(fake.requests().back().query, "platform=windows");
}

TEST_F(ApiOperationsTest, DevicesPairingAndServerAnswers) {
  fake.on("GET", "/api/v1/me/devices", FakeBackend::Answer::json(R"({"data":null})"));
  EXPECT_TRUE(waitTask(api::meDevices(client, "at")).empty());
  fake.on("GET", "/api/v1/me/devices", FakeBackend::Answer{200, ""});
  EXPECT_EQ(as<KelvoException>(failureOf(api::meDevices(client, "at"))).message(), "Empty response from me devices");

  fake.on("POST", "/api/v1/auth/device/pairings/match", FakeBackend::Answer{200, ""});
  EXPECT_EQ(waitTask(api::matchDevicePairingFingerprint(client, {1, 2, "en-US", std::nullopt})).status, "not_found");
  fake.on("POST", "/api/v1/auth/device/pair", FakeBackend::Answer::json(R"({"data":{"token":"p"}})"));
  waitTask(api::pairDevice(client, {}, QStringLiteral("")));
  EXPECT_FALSE(fake.requests().back().header("Authorization"));

  fake.on("GET", "/api/v1/auth/device/pairings/status", FakeBackend::Answer::json(R"({})"));
  EXPECT_EQ(waitTask(api::getDevicePairingStatus(client, "pt")).status, "pending");
  EXPECT_EQ(fake.requests().back().header("X-Pairing-Token"), "pt");

  client->replaceMirrorKeys({{"old", "k"}});
  fake.on("GET", "/api/v1/servers", FakeBackend::Answer::json(R"({"data":{"servers":[{"id":"s1"},{"id":"s2"}]}})"));
  EXPECT_EQ(waitTask(api::servers(client, "at")).size(), 2u);
  EXPECT_TRUE(client->mirrorKeys().empty());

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

  fake.on("POST", "/api/v1/me/subscriptions/sub-1/cancel-auto-renew", FakeBackend::Answer::json("{}"));
  fake.on("GET", "/api/v1/me/subscriptions/history", FakeBackend::Answer::json(R"({"error":{"code":"X"}})", 500));
  EXPECT_EQ(as<KelvoException>(failureOf(api::cancelAutoRenew(client, "at", "sub-1"))).statusCode(), 500);
  EXPECT_EQ(fake.requests().size(), 3u) << "the change was sent before the history read failed";

  fake.on("POST", "/api/v1/me/referral/apply", FakeBackend::Answer::json(R"({"data":{}})"));
  EXPECT_TRUE(waitTask(api::applyReferral(client, "at", "FRIEND")).applied);
  EXPECT_EQ(fake.requests().back().body, R"({"code":"FRIEND"})");

  Json report = Json::object();
  report["client_report_id"] = "r-1";
  fake.on("POST", "/api/v1/me/diagnostic-reports", FakeBackend::Answer::json(R"({"data":{"report_id":"srv"}})"));
  EXPECT_EQ(waitTask(api::uploadDiagnosticReport(client, "at", report))["report_id"], "srv");
  EXPECT_EQ(fake.requests().back().header("Idempotency-Key"), "r-1");
  fake.on("POST", "/api/v1/me/diagnostic-reports", FakeBackend::Answer::json(R"({"data":{}})"));
  EXPECT_EQ(as<KelvoException>(failureOf(api::uploadDiagnosticReport(client, "at", report))).message(),
            "Invalid diagnostic acknowledgement");
}

TEST_F(ApiOperationsTest, ApplicationVersionOfTheBuildOnTheWire) {
  KelvoClientEnvironment environment;  // the real device-header resolver
  environment.diagnostics = &sinks;
  auto real = std::make_shared<KelvoClient>(fake.url(), nullptr, [] { return false; }, environment);
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"data":{"id":"a","status":"active"}})"));
  waitTask(api::me(real, "at"));
  ASSERT_FALSE(kAppVersion.empty());
  EXPECT_EQ(only().header("X-App-Version"), std::string(kAppVersion));
}

// Operations whose answer is optional read any other 2xx shape as their Parts' empty result.
TEST_F(ApiOperationsTest, OptionalAnswersOfAnotherShapeAreNoTransportFailure) {
  for (const FakeBackend::Answer& odd : {FakeBackend::Answer::json("[1]"), FakeBackend::Answer::json("7"),
                                         FakeBackend::Answer{200, "accepted", "text/plain"}}) {
    fake.on("POST", "/api/v1/me/reachability-probes", odd);
    EXPECT_FALSE(waitTask(api::sendReachabilityRun(client, "at", Json::object()))) << odd.body;
    fake.on("POST", "/api/v1/auth/device/pairings/match", odd);
    EXPECT_EQ(waitTask(api::matchDevicePairingFingerprint(client, {1, 2, "en", std::nullopt})).status, "not_found")
        << odd.body;
    fake.on("POST", "/api/v1/me/diagnostic-reports", odd);
    const auto e = as<KelvoException>(failureOf(api::uploadDiagnosticReport(client, "at", Json::object())));
    EXPECT_EQ(e.code(), "INVALID_RESPONSE") << odd.body;
    EXPECT_EQ(e.statusCode(), std::nullopt);
  }
  // A report without an id (or a blank one) goes without an idempotency key, never with an empty one.
  for (const char* report : {"{}", R"({"client_report_id":""})", R"({"client_report_id":"  "})",
                             R"({"client_report_id":7})"}) {
    failureOf(api::uploadDiagnosticReport(client, "at", json::parse(std::string_view(report))));
    EXPECT_FALSE(fake.requests().back().header("Idempotency-Key")) << report;
  }
}

// Nested JSON is refused at 65 levels, before anything recurses into it.
TEST_F(ApiOperationsTest, DeeplyNestedAnswersAreInvalidNotACrash) {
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
  auto e = as<KelvoException>(failureOf(api::me(client, "at")));
  EXPECT_EQ(e.code(), "DEEP");
  EXPECT_EQ(e.statusCode(), 422);

  const std::string hostile[] = {
      R"({"error":{"code":"DEEP","meta":)" + nested(62, "{}") + "}}",
      std::string(50'000, '[') + std::string(50'000, ']'),
      R"({"error":{"code":"X","message":")" + std::string(70, '[') + R"("}})",
  };
  for (std::size_t i = 0; i < 2; ++i) {
    fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(hostile[i], 500));
    e = as<KelvoException>(failureOf(api::me(client, "at")));
    EXPECT_EQ(e.code(), "INVALID_RESPONSE") << i;
    EXPECT_EQ(e.statusCode(), std::nullopt);
  }
  // Brackets inside strings are text, not nesting.
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(hostile[2], 500));
  EXPECT_EQ(as<KelvoException>(failureOf(api::me(client, "at"))).code(), "X");

  fake.on("GET", "/api/v1/config",
          FakeBackend::Answer::json(R"({"data":{"latest_version":"1.0.0","diagnostics":)" + nested(100, "1") + "}}"));
  EXPECT_EQ(as<KelvoException>(failureOf(api::config(client, std::nullopt))).code(), "INVALID_RESPONSE");
}

TEST_F(ApiOperationsTest, GatewayTurnsApiErrorsIntoMobileApiExceptionsAndLogsOnce) {
  RecordingLogScope logs;
  MobileApiClient gateway(client);
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_EQ(logs.messages()[0]["message"], "Mobile API client initialized");

  fake.on("GET", "/api/v1/me",
          FakeBackend::Answer::json(R"({"error":{"code":"UNAUTHORIZED","message":"Token expired"}})", 401));
  const auto e = as<MobileApiException>(failureOf(gateway.me("at")));
  EXPECT_EQ(e.code(), "UNAUTHORIZED");
  EXPECT_EQ(e.message(), "Token expired");
  EXPECT_EQ(e.statusCode(), 401);
  auto last = logs.messages().back();
  EXPECT_EQ(last["message"], "Mobile API error response");
  EXPECT_EQ(json::dump(last["context"]), R"({"operation":"me","code":"UNAUTHORIZED","status_code":401})");

  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"id":"no-envelope"})"));
  EXPECT_THROW(waitTask(gateway.me("at")), FormatError);
  EXPECT_EQ(logs.messages().back()["message"], "Unexpected mobile API failure");
  EXPECT_EQ(logs.records().back().level, LogLevel::error);

  const auto appRecords = [&logs] {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.loggerName == AppLogger::kLoggerName ? 1 : 0;
    return n;
  };
  const auto before = appRecords();
  fake.on("POST", "/api/v1/auth/device/pairings/match", FakeBackend::Answer::json(R"({"data":{"status":5}})"));
  EXPECT_THROW(waitTask(gateway.matchDevicePairingFingerprint({})), FormatError);
  fake.on("POST", "/api/v1/me/diagnostic-reports", FakeBackend::Answer::json("{}", 404));
  EXPECT_EQ(as<MobileApiException>(failureOf(gateway.uploadDiagnosticReport(Json::object(), "at"))).statusCode(), 404);
  EXPECT_EQ(appRecords(), before) << "neither failure writes a gateway record";

  MobileApiClient offline(makeClient(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(FakeBackend::refusingPort())));
  const auto down = as<MobileApiException>(failureOf(offline.getServers("at")));
  EXPECT_EQ(down.code(), "HTTP_0");
  EXPECT_EQ(down.statusCode(), std::nullopt);
  EXPECT_EQ(json::dump(logs.messages().back()["context"]), R"({"operation":"servers","code":"HTTP_0","status_code":null})");
}
