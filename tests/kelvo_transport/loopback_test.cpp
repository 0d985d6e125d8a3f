// The client over real sockets: the Qt attempt transport against the loopback fake backend.
#include "kelvo/kelvo_client.h"

#include "support/fake_backend.h"
#include "support/shell_recording_log_sink.h"
#include "support/wait_task.h"

#include <gtest/gtest.h>

using namespace tovrin;
using namespace tovrin::kelvo;
using namespace std::chrono_literals;
using tovrin::testing::FakeBackend;
using tovrin::testing::TestCertificate;
using tovrin::testsupport::waitTask;

namespace {

const QString kApiHost = QStringLiteral("api.test");

QCoro::Task<DeviceHeaderValues> fixedDeviceHeaders() {
  co_return DeviceHeaderValues{{"X-App-Version", "1.4.0+27"}, {"X-OS-Version", "6.1.0"}};
}

// A pinned origin for a fake: its IP URL, the API host name and the certificate to trust.
PinnedApiOrigin originOf(const FakeBackend& fake, const QByteArray& trusted) {
  return {fake.url(), kApiHost, trusted};
}

class LoopbackTest : public ::testing::Test {
 protected:
  KelvoClient client(std::shared_ptr<ApiEndpointPool> pool, FailoverSettings failover = {}) {
    KelvoClientEnvironment environment;
    environment.deviceHeaders = fixedDeviceHeaders;
    environment.diagnostics = &sinks;
    environment.failover = failover;
    const QString base = pool->compiledEndpoints().front();
    return KelvoClient(base, std::move(pool), [] { return true; }, environment);
  }

  static std::shared_ptr<ApiEndpointPool> pinnedPool(std::vector<PinnedApiOrigin> origins) {
    return std::make_shared<ApiEndpointPool>(std::vector<QString>{}, std::move(origins));
  }

  static RequestOptions get(const QString& path) {
    RequestOptions options;
    options.method = "GET";
    options.path = path;
    return options;
  }

  static KelvoException failureOf(QCoro::Task<ApiResponse> task) {
    try {
      waitTask(std::move(task));
    } catch (const KelvoException& e) {
      return e;
    }
    ADD_FAILURE() << "expected a KelvoException";
    return KelvoException("", "");
  }

  TestCertificate certificate{"fake-origin.test"};
  TestCertificate otherCertificate{"impostor.test"};
  DiagnosticSinkSlot sinks;
};

TEST_F(LoopbackTest, PinnedOriginIsTrustedOnItsExactCertificateAndGetsTheHostHeader) {
  FakeBackend fake(certificate);
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"data":{"id":"u1"}})"));
  auto api = client(pinnedPool({originOf(fake, certificate.der())}));

  ApiResponse response = waitTask(api.send(get("/me")));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(std::get<nlohmann::ordered_json>(response.data)["data"]["id"], "u1");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].header("Host"), kApiHost.toStdString());
}

TEST_F(LoopbackTest, WrongCertificateFailsAsTlsAndMovesToTheNextEndpoint) {
  FakeBackend impostor(otherCertificate);
  FakeBackend genuine(certificate);
  genuine.on("POST", "/api/v1/auth/device/login", FakeBackend::Answer::json(R"({"data":{}})"));
  // Both origins trust `certificate`; the first presents another one.
  auto api = client(pinnedPool({originOf(impostor, certificate.der()), originOf(genuine, certificate.der())}));

  RequestOptions login;
  login.method = "POST";
  login.path = "/auth/device/login";
  login.body = R"({"device":"d"})";
  ApiResponse response = waitTask(api.send(login));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_TRUE(impostor.requests().empty());
  ASSERT_EQ(genuine.requests().size(), 1u);
  EXPECT_EQ(genuine.requests()[0].body, R"({"device":"d"})");

  // With no other endpoint left, the refusal reaches the caller as our own text.
  auto alone = client(pinnedPool({originOf(impostor, certificate.der())}));
  const auto failure = failureOf(alone.send(get("/me")));
  EXPECT_EQ(failure.code(), "HTTP_0");
  EXPECT_EQ(failure.message(), "Certificate of 127.0.0.1 was not accepted");
  EXPECT_FALSE(failure.statusCode());
}

TEST_F(LoopbackTest, UnpinnedEndpointKeepsOrdinaryVerificationAndSendsNoHostOverride) {
  FakeBackend fake(certificate);
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json("{}"));
  auto pool = std::make_shared<ApiEndpointPool>(std::vector<QString>{fake.url()}, std::vector<PinnedApiOrigin>{});
  auto api = client(pool);
  RequestOptions options = get("/me");
  options.headers.set("Host", "api.test");
  const auto failure = failureOf(api.send(options));
  EXPECT_EQ(failure.message(), "Certificate of 127.0.0.1 was not accepted");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(LoopbackTest, AnswersAndFaultsAsTheCallerSeesThem) {
  FakeBackend fake(certificate);
  // The cap on the wire; the exact 8 MiB boundary is checked on virtual time.
  FailoverSettings capped;
  capped.responseCapBytes = 65'536;
  fake.on("GET", "/api/v1/big", {200, std::string(65'537, 'a'), "text/plain"});
  fake.on("GET", "/api/v1/exact", {200, std::string(65'536, 'a'), "text/plain"});
  fake.on("GET", "/api/v1/moved", {302, "", "text/plain", {{"Location", "https://elsewhere.test/x"}}});
  fake.on("GET", "/api/v1/broken", {200, "{not json", "application/json"});
  fake.on("GET", "/api/v1/html", {500, "<html>oops</html>", "text/html"});
  fake.on("GET", "/api/v1/list", FakeBackend::Answer::json("[1,2]"));
  fake.on("GET", "/api/v1/denied", FakeBackend::Answer::json(R"({"error":{"code":"UNAUTHORIZED","message":"No"}})", 401));
  auto api = client(pinnedPool({originOf(fake, certificate.der())}), capped);

  const auto big = failureOf(api.send(get("/big")));
  EXPECT_EQ(big.code(), "HTTP_0");
  EXPECT_EQ(big.message(), "API response exceeds the size limit");
  EXPECT_EQ(std::get<QString>(waitTask(api.send(get("/exact"))).data).size(), 65'536);

  RequestOptions moved = get("/moved");
  moved.validateStatus = [](int) { return true; };
  ApiResponse redirect = waitTask(api.send(moved));
  EXPECT_EQ(redirect.statusCode, 302);
  EXPECT_EQ(redirect.headers.value("Location"), QByteArray("https://elsewhere.test/x"));
  EXPECT_EQ(failureOf(api.send(get("/moved"))).code(), "HTTP_302");

  const auto broken = failureOf(api.send(get("/broken")));
  EXPECT_EQ(broken.code(), "HTTP_0");
  EXPECT_EQ(broken.message(), "Request failed");
  const auto html = failureOf(api.send(get("/html")));
  EXPECT_EQ(html.code(), "HTTP_500");
  EXPECT_EQ(html.statusCode(), 500);
  RequestOptions list = get("/list");
  list.expectsObject = true;
  EXPECT_EQ(failureOf(api.send(list)).message(), "Request failed");
  const auto denied = failureOf(api.send(get("/denied")));
  EXPECT_EQ(denied.code(), "UNAUTHORIZED");
  EXPECT_EQ(denied.message(), "No");
  EXPECT_EQ(denied.statusCode(), 401);

  // Each request reached the server once: nothing followed the redirect, nothing was retried.
  EXPECT_EQ(fake.requests().size(), 8u);
}

TEST_F(LoopbackTest, RefusedStalledAndSlowAnswers) {
  FakeBackend fake(certificate);
  fake.on("POST", "/api/v1/auth/device/login", FakeBackend::Answer::json("{}"));
  fake.on("GET", "/api/v1/stall", {200, "", "text/plain", {}, FakeBackend::Fault::stall});
  FakeBackend::Answer slow = FakeBackend::Answer::json(std::string(4000, ' ') + "{}");
  slow.fault = FakeBackend::Fault::slowBody;
  slow.slowChunks = 8;
  slow.slowInterval = 300ms;
  fake.on("GET", "/api/v1/slow", slow);

  const PinnedApiOrigin refused{QStringLiteral("https://127.0.0.1:%1/api/v1").arg(FakeBackend::refusingPort()),
                                kApiHost, certificate.der()};
  FailoverSettings quick;
  quick.receiveTimeout = 1500ms;
  auto api = client(pinnedPool({refused, originOf(fake, certificate.der())}), quick);

  RequestOptions login;
  login.method = "POST";
  login.path = "/auth/device/login";
  EXPECT_EQ(waitTask(api.send(login)).statusCode, 200);

  // Slow but steady: each piece comes well within the receive time-out, the whole body does not.
  EXPECT_EQ(waitTask(api.send(get("/slow"))).statusCode, 200);

  const auto stalled = failureOf(api.send(get("/stall")));
  EXPECT_EQ(stalled.code(), "HTTP_0");
  EXPECT_EQ(stalled.message(), "Waiting for 127.0.0.1 timed out");

  auto lonely = client(pinnedPool({refused}));
  const auto failure = failureOf(lonely.send(get("/me")));
  EXPECT_EQ(failure.code(), "HTTP_0");
  EXPECT_EQ(failure.message(), "Connection to 127.0.0.1 failed");
  EXPECT_FALSE(failure.statusCode());
}

TEST_F(LoopbackTest, HeadersOnTheWireAndNoSecretInTheLog) {
  FakeBackend fake(certificate);
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"error":{"code":"UNAUTHORIZED"}})", 401));
  auto api = client(pinnedPool({originOf(fake, certificate.der())}));
  RecordingLogScope logs;

  RequestOptions options = get("/me");
  options.headers.set("Authorization", KelvoClient::bearer("secret-access-token").toUtf8());
  options.headers.set("Idempotency-Key", "secret-idem");
  options.headers.set("X-Pairing-Token", "secret-pairing");
  options.headers.set("X-Telegram-Client-Token", "secret-telegram");
  options.headers.set("x-request-id", " 6F9619FF-8B86-4011-B42D-00CF4FC964FF ");
  failureOf(api.send(options));
  failureOf(api.send(options));

  ASSERT_EQ(fake.requests().size(), 2u);
  const auto wire = fake.requests()[0];
  EXPECT_EQ(wire.header("Accept"), "application/json");
  EXPECT_EQ(wire.header("Content-Type"), "application/json");
  EXPECT_EQ(wire.header("X-Mobile-Session-Protocol"), "refresh-v1");
  EXPECT_EQ(wire.header("X-Request-Id"), "6F9619FF-8B86-4011-B42D-00CF4FC964FF");
  EXPECT_EQ(wire.header("X-App-Version"), "1.4.0+27");
  EXPECT_EQ(wire.header("X-VPN-Connected"), "1");
  EXPECT_TRUE(wire.header("X-Timezone-Offset-Minutes"));
  EXPECT_EQ(wire.header("Authorization"), "Bearer secret-access-token");
  EXPECT_EQ(wire.header("Cookie"), std::nullopt);
  EXPECT_EQ(fake.acceptedConnections(), 1u);

  const auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].loggerName, "tovrin_connect.kelvo");
  EXPECT_EQ(records[0].level, LogLevel::warning);
  const auto message = nlohmann::ordered_json::parse(records[0].message);
  EXPECT_EQ(message["message"], "HTTP request failed");
  EXPECT_EQ(message["context"]["status_code"], 401);
  EXPECT_EQ(message["context"]["path"], "/api/v1/me");
  for (const auto& record : records) {
    for (const char* secret : {"secret", "Bearer", "127.0.0.1", "UNAUTHORIZED"}) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << secret << " in " << record.message;
    }
  }
}

}  // namespace
