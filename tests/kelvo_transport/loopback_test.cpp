// The client over real sockets: the Qt attempt transport against the loopback fake backend.
#include "kelvo/kelvo_client.h"
#include "kelvo/kelvo_operations.h"
#include "kelvo/transport/qt_attempt_transport.h"

#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/shell_recording_log_sink.h"
#include "support/wait_task.h"

#include <QNetworkProxyFactory>
#include <QSemaphore>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tovrin;
using namespace tovrin::kelvo;
using namespace std::chrono_literals;
using tovrin::testing::FakeBackend;
using tovrin::testing::TestCertificate;
using tovrin::testsupport::waitTask;

namespace {

const QString kApiHost = QStringLiteral("api.test");

// Resolves at once with values that pass the header filter, so the tests don't depend on the
// machine they run on.
QCoro::Task<DeviceHeaderValues> fixedDeviceHeaders() {
  co_return DeviceHeaderValues{{"X-App-Version", "1.4.0+27"}, {"X-OS-Version", "6.1.0"}};
}

// A pinned origin for a fake: its IP URL, the API host name and the certificate to trust.
PinnedApiOrigin originOf(const FakeBackend& fake, const QByteArray& trusted) {
  return {fake.url(), kApiHost, trusted};
}

// Builds clients against fakes on the loopback address, with two certificates that don't match
// each other. Tests choose the endpoints through the pool and read afterwards what each fake
// received, which shows where a request went and how often.
class LoopbackTest : public ::testing::Test {
 protected:
  // Clock, timers and transport keep their defaults, so these clients use real time and real
  // sockets unless a test replaces them.
  KelvoClientEnvironment environment(FailoverSettings failover) const {
    KelvoClientEnvironment environment;
    environment.deviceHeaders = fixedDeviceHeaders;
    environment.diagnostics = sinks;
    environment.failover = failover;
    return environment;
  }

  KelvoClient client(std::shared_ptr<ApiEndpointPool> pool, FailoverSettings failover = {}) {
    // Read before the pool is moved into the client, since the pointer is empty after the move.
    const QString base = pool->compiledEndpoints().front();
    // The callback reports a connected VPN, which appears on the wire as "X-VPN-Connected: 1".
    return KelvoClient(base, std::move(pool), [] { return true; }, environment(failover));
  }

  // With no ordinary endpoints given, the pinned origins are the whole list. Their order matters:
  // the first one is tried first.
  static std::shared_ptr<ApiEndpointPool> pinnedPool(std::vector<PinnedApiOrigin> origins) {
    return std::make_shared<ApiEndpointPool>(std::vector<QString>{}, std::move(origins));
  }

  static RequestOptions get(const QString& path) {
    RequestOptions options;
    options.method = "GET";
    options.path = path;
    return options;
  }

  // Expects the task to fail and returns the exception for inspection. If the task succeeds, the
  // test is marked as failed and an empty exception comes back, so the caller's own checks still
  // run. Exceptions of other types pass through.
  static KelvoException failureOf(QCoro::Task<ApiResponse> task) {
    try {
      waitTask(std::move(task));
    } catch (const KelvoException& e) {
      return e;
    }
    ADD_FAILURE() << "expected a KelvoException";
    return KelvoException("", "");
  }

  // The same client, shared, for the REST operations.
  std::shared_ptr<KelvoClient> sharedClient(std::shared_ptr<ApiEndpointPool> pool, FailoverSettings failover = {}) {
    // As in client(), the base has to be read before the move empties the pool pointer.
    const QString base = pool->compiledEndpoints().front();
    return std::make_shared<KelvoClient>(base, std::move(pool), [] { return true; }, environment(failover));
  }

  TestCertificate certificate{"fake-origin.test"};
  TestCertificate otherCertificate{"impostor.test"};
  // No sink is installed in this slot, so diagnostic events go nowhere.
  std::shared_ptr<DiagnosticSinkSlot> sinks = std::make_shared<DiagnosticSinkSlot>();
};

TEST_F(LoopbackTest, PinnedOriginIsTrustedOnItsExactCertificateAndGetsTheHostHeader) {
  FakeBackend fake(certificate);
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"data":{"id":"u1"}})"));
  // The certificate is made out to "fake-origin.test" but the connection goes to 127.0.0.1. It is
  // accepted because its DER bytes equal the pinned ones.
  auto api = client(pinnedPool({originOf(fake, certificate.der())}));

  ApiResponse response = waitTask(api.send(get("/me")));
  EXPECT_EQ(response.statusCode, 200);
  // std::get throws if the body was not parsed as JSON, so this also checks the type of the data.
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
  // A login must not be sent twice, yet it may move on here: the certificate is refused during the
  // handshake, before any part of the request is written. The impostor's empty request list
  // confirms that.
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
  // No HTTP answer was received, so there is no status to report, even though the code reads
  // "HTTP_0".
  EXPECT_FALSE(failure.statusCode());
}

TEST_F(LoopbackTest, UnpinnedEndpointKeepsOrdinaryVerificationAndSendsNoHostOverride) {
  FakeBackend fake(certificate);
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json("{}"));
  // The fake is listed as an ordinary endpoint without a pin. Nothing vouches for its self-made
  // certificate, so the usual verification has to refuse it.
  auto pool = std::make_shared<ApiEndpointPool>(std::vector<QString>{fake.url()}, std::vector<PinnedApiOrigin>{});
  auto api = client(pool);
  RequestOptions options = get("/me");
  options.headers.set("Host", "api.test");
  const auto failure = failureOf(api.send(options));
  EXPECT_EQ(failure.message(), "Certificate of 127.0.0.1 was not accepted");
  // The refusal comes before the request is written, so neither the path nor the headers reach the
  // server.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(LoopbackTest, AnswersAndFaultsAsTheCallerSeesThem) {
  FakeBackend fake(certificate);
  // The cap on the wire; the exact 8 MiB boundary is checked on virtual time.
  FailoverSettings capped;
  // The two bodies below lie on either side of this cap: 65,537 bytes are refused and exactly
  // 65,536 are accepted.
  capped.responseCapBytes = 65'536;
  fake.on("GET", "/api/v1/big", {200, std::string(65'537, 'a'), "text/plain"});
  fake.on("GET", "/api/v1/exact", {200, std::string(65'536, 'a'), "text/plain"});
  fake.on("GET", "/api/v1/moved", {302, "", "text/plain", {{"Location", "https://elsewhere.test/x"}}});
  fake.on("GET", "/api/v1/broken", {200, "{not json", "application/json"});
  fake.on("GET", "/api/v1/html", {500, "<html>oops</html>", "text/html"});
  fake.on("GET", "/api/v1/list", FakeBackend::Answer::json("[1,2]"));
  fake.on("GET", "/api/v1/denied",
          FakeBackend::Answer::json(R"({"error":{"code":"UNAUTHORIZED","message":"No"}})", 401));
  auto api = client(pinnedPool({originOf(fake, certificate.der())}), capped);

  const auto big = failureOf(api.send(get("/big")));
  EXPECT_EQ(big.code(), "HTTP_0");
  EXPECT_EQ(big.message(), "API response exceeds the size limit");
  EXPECT_EQ(std::get<QString>(waitTask(api.send(get("/exact"))).data).size(), 65'536);

  RequestOptions moved = get("/moved");
  // Every status counts as a success here, so the 302 comes back as a plain answer and its headers
  // can be read. Without this the same answer becomes an HTTP_302 failure.
  moved.validateStatus = [](int) { return true; };
  ApiResponse redirect = waitTask(api.send(moved));
  EXPECT_EQ(redirect.statusCode, 302);
  EXPECT_EQ(redirect.headers.value("Location"), QByteArray("https://elsewhere.test/x"));
  EXPECT_EQ(failureOf(api.send(get("/moved"))).code(), "HTTP_302");

  // The status was 200 but the body isn't valid JSON. The failure therefore carries no HTTP status
  // code in its name and none of the parser's text.
  const auto broken = failureOf(api.send(get("/broken")));
  EXPECT_EQ(broken.code(), "HTTP_0");
  EXPECT_EQ(broken.message(), "Request failed");
  const auto html = failureOf(api.send(get("/html")));
  EXPECT_EQ(html.code(), "HTTP_500");
  EXPECT_EQ(html.statusCode(), 500);
  RequestOptions list = get("/list");
  // "[1,2]" is valid JSON, but a caller that expects an object must not be handed an array.
  list.expectsObject = true;
  EXPECT_EQ(failureOf(api.send(list)).message(), "Request failed");
  // When the body has an error object, its code and message replace the generic ones and the
  // status is still kept.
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
  // JSON allows blanks before a value, so the padding gives a body of 4,002 bytes that can be sent
  // in pieces and still parses as "{}".
  FakeBackend::Answer slow = FakeBackend::Answer::json(std::string(4000, ' ') + "{}");
  slow.fault = FakeBackend::Fault::slowBody;
  // Eight pieces 300 ms apart take more than 2 s in total, longer than the 1.5 s receive time-out
  // below, while each gap stays well under it.
  slow.slowChunks = 8;
  slow.slowInterval = 300ms;
  fake.on("GET", "/api/v1/slow", slow);

  // Nothing accepts connections on this port, so the attempt fails before a byte is sent. It
  // stands first in the pool, which makes every client here deal with it.
  const PinnedApiOrigin refused{QStringLiteral("https://127.0.0.1:%1/api/v1").arg(FakeBackend::refusingPort()),
                                kApiHost, certificate.der()};
  FailoverSettings quick;
  quick.receiveTimeout = 1500ms;
  auto api = client(pinnedPool({refused, originOf(fake, certificate.der())}), quick);

  RequestOptions login;
  login.method = "POST";
  login.path = "/auth/device/login";
  // The refused connection is no failure for the caller: the login goes to the second endpoint.
  EXPECT_EQ(waitTask(api.send(login)).statusCode, 200);

  // Slow but steady: each piece comes well within the receive time-out, the whole body does not.
  EXPECT_EQ(waitTask(api.send(get("/slow"))).statusCode, 200);

  const auto stalled = failureOf(api.send(get("/stall")));
  // The stalled endpoint was the last one to try, so its time-out is what the caller sees.
  EXPECT_EQ(stalled.code(), "HTTP_0");
  EXPECT_EQ(stalled.message(), "Waiting for 127.0.0.1 timed out");

  auto lonely = client(pinnedPool({refused}));
  const auto failure = failureOf(lonely.send(get("/me")));
  EXPECT_EQ(failure.code(), "HTTP_0");
  EXPECT_EQ(failure.message(), "Connection to 127.0.0.1 failed");
  // The connection never opened, so the failure has no status.
  EXPECT_FALSE(failure.statusCode());
}

TEST_F(LoopbackTest, HeadersOnTheWireAndNoSecretInTheLog) {
  FakeBackend fake(certificate);
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"error":{"code":"UNAUTHORIZED"}})", 401));
  auto api = client(pinnedPool({originOf(fake, certificate.der())}));
  RecordingLogScope logs;

  // The values share the word "secret", so a single search in the log finds any of them.
  RequestOptions options = get("/me");
  options.headers.set("Authorization", KelvoClient::bearer("secret-access-token").toUtf8());
  options.headers.set("Idempotency-Key", "secret-idem");
  options.headers.set("X-Pairing-Token", "secret-pairing");
  options.headers.set("X-Telegram-Client-Token", "secret-telegram");
  // The blanks around the id are removed on the wire, while its upper-case letters stay.
  options.headers.set("x-request-id", " 6F9619FF-8B86-4011-B42D-00CF4FC964FF ");
  failureOf(api.send(options));
  // The same request again: both must arrive over one connection, and each must leave one log
  // record.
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
  // The client keeps no cookies, so the header must be absent, not merely empty.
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
    // Besides the tokens, the address of the endpoint and the server's error code must stay out of
    // the message. The path and the status may appear.
    for (const char* secret : {"secret", "Bearer", "127.0.0.1", "UNAUTHORIZED"}) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << secret << " in " << record.message;
    }
  }
}

// Requests that must not arrive twice, as each goes on the wire.
struct OnceOnly {
  const char* name;
  const char* method;
  const char* path;
  // A plain function pointer is enough because the operations capture nothing. They reduce calls
  // with different arguments and results to one shape, so one loop can run them.
  QCoro::Task<void> (*call)(api::Client);
};

// The client is taken by value and the request is a local, so both live in the coroutine's frame
// for as long as the call is suspended.
QCoro::Task<void> checkout(api::Client c) {
  CheckoutSessionRequest request;
  request.planId = "year";
  co_await api::createCheckoutSession(c, "at", request);
}
QCoro::Task<void> redeem(api::Client c) {
  PromoRedeemRequest request;
  request.code = "PROMO";
  co_await api::redeemPromo(c, "at", request);
}
// The result is dropped: the tests that use this table look only at where the request arrived and
// how it failed.
QCoro::Task<void> login(api::Client c) { co_await api::loginDevice(c, DeviceLoginRequest{}); }
QCoro::Task<void> createPairing(api::Client c) { co_await api::createDevicePairing(c, {}); }
QCoro::Task<void> pair(api::Client c) { co_await api::pairDevice(c, {}, std::nullopt); }
QCoro::Task<void> deleteAccount(api::Client c) { co_await api::deleteMe(c, "at"); }

// The paths include the "/api/v1" prefix because the fake matches and records the full path.
const OnceOnly kOnceOnly[] = {
    {"checkout", "POST", "/api/v1/me/subscriptions/checkout", checkout},
    {"promo", "POST", "/api/v1/me/access/redeem-promo", redeem},
    {"device login", "POST", "/api/v1/auth/device/login", login},
    {"pairing", "POST", "/api/v1/auth/device/pairings", createPairing},
    {"pair", "POST", "/api/v1/auth/device/pair", pair},
    {"account deletion", "DELETE", "/api/v1/me", deleteAccount},
};

// A connection that breaks once the request may have arrived is no reason to send it elsewhere:
// the first server may have acted on it. Only a connection that never opened moves on.
TEST_F(LoopbackTest, RequestsThatMustNotArriveTwiceAreNeverSentAgainOnceWritten) {
  // The first fake breaks each answer and the second would answer correctly. A request that
  // wrongly moved on would succeed, and it would show up in the second fake's list.
  FakeBackend first(certificate);
  FakeBackend second(certificate);
  FakeBackend::Answer droppedAfterRequest = FakeBackend::Answer::json(R"({"data":{}})");
  droppedAfterRequest.fault = FakeBackend::Fault::closeAfterRequest;
  FakeBackend::Answer droppedAfterHead = FakeBackend::Answer::json(R"({"data":{"token":"t"}})");
  droppedAfterHead.fault = FakeBackend::Fault::closeAfterStatusLine;
  FakeBackend::Answer oversizedHead = FakeBackend::Answer::json(R"({"data":{}})");
  // A head of more than 70,000 bytes exceeds the 64 KiB limit. The server has clearly handled the
  // request by then, so this failure must not lead to another attempt either.
  oversizedHead.headers = {{"X-Filler", std::string(70'000, 'h')}};

  for (const auto& operation : kOnceOnly) {
    second.on(operation.method, operation.path, FakeBackend::Answer::json(R"({"data":{"token":"t"}})"));
    for (const auto* fault : {&droppedAfterRequest, &droppedAfterHead, &oversizedHead}) {
      // Queued for one request. Each pass uses up the fault it put in.
      first.enqueue(operation.method, operation.path, *fault);
      // A new client for each fault starts at the first endpoint, with no connection or endpoint
      // choice left over from the pass before.
      auto api = sharedClient(pinnedPool({originOf(first, certificate.der()), originOf(second, certificate.der())}));
      try {
        waitTask(operation.call(api));
        ADD_FAILURE() << operation.name << ": expected a failure";
      } catch (const KelvoException& e) {
        EXPECT_EQ(e.code(), "HTTP_0") << operation.name;
        EXPECT_FALSE(e.statusCode()) << operation.name;
      }
    }
    std::size_t reached = 0;
    for (const auto& request : first.requests()) reached += request.path == operation.path ? 1 : 0;
    // Three faults and three arrivals: one for each call, with no repeat on the same server.
    EXPECT_EQ(reached, 3u) << operation.name;
  }
  EXPECT_TRUE(second.requests().empty());

  // Before the connection stands nothing was sent: the request moves to the next endpoint.
  const PinnedApiOrigin refused{QStringLiteral("https://127.0.0.1:%1/api/v1").arg(FakeBackend::refusingPort()),
                                kApiHost, certificate.der()};
  auto api = sharedClient(pinnedPool({refused, originOf(second, certificate.der())}));
  waitTask(checkout(api));
  // The list was empty before this call, so the one entry is the checkout that moved on from the
  // refused endpoint.
  EXPECT_EQ(second.requests().size(), 1u);

  // A request that may be repeated still goes on after a dropped connection.
  first.enqueue("GET", "/api/v1/me", droppedAfterRequest);
  // The first fake drops this read after receiving it, so the 200 below can only come from this
  // answer.
  second.on("GET", "/api/v1/me", FakeBackend::Answer::json("{}"));
  auto hedged = client(pinnedPool({originOf(first, certificate.der()), originOf(second, certificate.der())}));
  EXPECT_EQ(waitTask(hedged.send(get("/me"))).statusCode, 200);
}

TEST_F(LoopbackTest, TheTransportsOwnTextsForBrokenAnswers) {
  FakeBackend fake(certificate);
  FakeBackend::Answer dropped = FakeBackend::Answer::json("{}");
  dropped.fault = FakeBackend::Fault::closeAfterStatusLine;
  fake.on("GET", "/api/v1/dropped", dropped);
  FakeBackend::Answer manyFields = FakeBackend::Answer::json("{}");
  // These 101 fields are small; together with those the fake adds itself they exceed the limit on
  // their number.
  for (int i = 0; i < 101; ++i) manyFields.headers.emplace_back("X-Field-" + std::to_string(i), "v");
  fake.on("GET", "/api/v1/many", manyFields);
  FakeBackend::Answer enoughFields = FakeBackend::Answer::json("{}");
  // Ninety fields of 600 bytes make about 55 KB with their names. That is close to both limits but
  // within them, so the head must be read in full, down to its last field.
  for (int i = 0; i < 90; ++i) enoughFields.headers.emplace_back("X-Field-" + std::to_string(i), std::string(600, 'v'));
  fake.on("GET", "/api/v1/enough", enoughFields);
  auto api = client(pinnedPool({originOf(fake, certificate.der())}));

  EXPECT_EQ(failureOf(api.send(get("/dropped"))).message(),
            "Connection to 127.0.0.1 was lost before the answer was complete");
  EXPECT_EQ(failureOf(api.send(get("/many"))).message(), "API response headers exceed the size limit");
  ApiResponse enough = waitTask(api.send(get("/enough")));
  EXPECT_EQ(enough.statusCode, 200);
  // The last of the long fields arrives whole, which shows that the head wasn't cut short.
  EXPECT_EQ(enough.headers.value("X-Field-89"), QByteArray(600, 'v'));
}

// The connect time-out covers making a connection; a slow answer, on a reused connection or
// while other requests hold the connections, is only slow. The client's time runs only when the
// test moves it, once the connections are made and the answers held.
TEST_F(LoopbackTest, SlowAnswersAreNoConnectTimeOut) {
  FakeBackend first(certificate);
  FakeBackend second(certificate);
  FakeBackend::Answer slow = FakeBackend::Answer::json(R"({"data":{"token":"t"}})");
  slow.fault = FakeBackend::Fault::holdUntilReleased;
  first.on("GET", "/api/v1/me", FakeBackend::Answer::json("{}"));
  first.on("GET", "/api/v1/slow", slow);
  second.on("GET", "/api/v1/slow", slow);  // reads are hedged after a second
  // Queued for the first login only. The standing answer below serves the second one at once.
  first.enqueue("POST", "/api/v1/auth/device/login", slow);
  first.on("POST", "/api/v1/auth/device/login", FakeBackend::Answer::json(R"({"data":{"token":"t"}})"));
  second.on("POST", "/api/v1/auth/device/login", FakeBackend::Answer::json(R"({"data":{"token":"t"}})"));
  FailoverSettings settings;
  settings.connectTimeout = 800ms;
  // Declared before the client that holds a pointer to it, so it is destroyed later.
  tovrin::testing::ManualClock clientTime;
  KelvoClientEnvironment env = environment(settings);
  env.timers = &clientTime;
  // The transport has to share the client's clock. With a clock of its own its connect time-out
  // would run in real time and the test could not tell when it had passed.
  env.makeTransport = [&clientTime](CertificateAcceptor acceptor) {
    return std::make_shared<QtAttemptTransport>(std::move(acceptor), QList<QSslCertificate>{}, clientTime);
  };
  auto pool = pinnedPool({originOf(first, certificate.der()), originOf(second, certificate.der())});
  const QString base = pool->compiledEndpoints().front();
  auto api = std::make_shared<KelvoClient>(base, std::move(pool), [] { return true; }, env);
  const auto logins = [](const FakeBackend& backend) {
    std::size_t n = 0;
    for (const auto& request : backend.requests()) n += request.method == "POST" ? 1 : 0;
    return n;
  };
  // Past the connect time-out, well short of the receive time-out, then the held answers go.
  const auto outwaitConnectTimeOut = [&] {
    // Moves the clock by 1.6 s. That is also past the point where reads are hedged, so the second
    // fake may be holding copies of the slow reads and has to release them as well.
    clientTime.advance(2 * settings.connectTimeout);
    first.releaseHeld();
    second.releaseHeld();
  };

  // Leaves an open, idle connection behind for the login to use.
  EXPECT_EQ(waitTask(api->send(get("/me"))).statusCode, 200);
  auto login = api::loginDevice(api, DeviceLoginRequest{});
  // Waits in real time until the fake has the login. Moving the clock sooner could hit the
  // connection phase, where a time-out would be right.
  ASSERT_TRUE(QTest::qWaitFor([&] { return logins(first) == 1; }, 10000));
  outwaitConnectTimeOut();
  EXPECT_EQ(waitTask(std::move(login)).token, "t");
  EXPECT_EQ(first.acceptedConnections(), 1u) << "the login went on the connection of the first request";

  // Six slow requests in flight, then a login: it waits for no connection of theirs.
  std::vector<QCoro::Task<ApiResponse>> busy;
  for (int i = 0; i < 6; ++i) busy.push_back(api->send(get("/slow")));
  // The eight are the first read, the first login and the six slow reads.
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.requests().size() == 8; }, 10000)) << "the six reads are held";
  auto secondLogin = api::loginDevice(api, DeviceLoginRequest{});
  // The login must arrive while the reads are still held, which shows that it isn't queued behind
  // them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return logins(first) == 2; }, 10000));
  outwaitConnectTimeOut();
  EXPECT_EQ(waitTask(std::move(secondLogin)).token, "t");
  for (auto& task : busy) EXPECT_EQ(waitTask(std::move(task)).statusCode, 200);
  EXPECT_EQ(logins(first), 2u);
  // Hedging applies to reads only; however long a login takes, no copy may go to the second
  // endpoint.
  EXPECT_EQ(logins(second), 0u);
}

// A server may close an idle connection just as the next request goes out on it: a read is sent
// once more on a new connection, a write never.
TEST_F(LoopbackTest, ReusedConnectionClosedBeforeAnyAnswerResendsOnlyAReadAndOnlyOnce) {
  FakeBackend fake(certificate);
  FakeBackend::Answer dropped = FakeBackend::Answer::json("{}");
  dropped.fault = FakeBackend::Fault::closeAfterRequest;
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json("{}"));
  fake.on("POST", "/api/v1/auth/device/login", FakeBackend::Answer::json(R"({"data":{"token":"t"}})"));
  auto api = sharedClient(pinnedPool({originOf(fake, certificate.der())}));
  // Counts what arrived at the server, so a repeat made inside the transport is visible although
  // the caller sees one call.
  const auto count = [&](const std::string& method) {
    std::size_t n = 0;
    for (const auto& request : fake.requests()) n += request.method == method ? 1 : 0;
    return n;
  };

  EXPECT_EQ(waitTask(api->send(get("/me"))).statusCode, 200);
  // Applies to the next read, which goes out on the connection the first one left open.
  fake.enqueue("GET", "/api/v1/me", dropped);
  EXPECT_EQ(waitTask(api->send(get("/me"))).statusCode, 200);
  // One for the first read, one that was dropped and one that was sent again, the last on a second
  // connection.
  EXPECT_EQ(count("GET"), 3u);
  EXPECT_EQ(fake.acceptedConnections(), 2u);

  // Dropped again on the new connection: that one was fresh, so the failure stands.
  fake.enqueue("GET", "/api/v1/me", dropped);
  // The first drop hits the reused connection, the second hits the new one made for the repeat. A
  // third attempt would find the standing answer and succeed, so the failure shows that there was
  // none.
  fake.enqueue("GET", "/api/v1/me", dropped);
  EXPECT_EQ(failureOf(api->send(get("/me"))).message(),
            "Connection to 127.0.0.1 was lost before the answer was complete");
  EXPECT_EQ(count("GET"), 5u);

  // Succeeds and leaves its connection open, which puts the next login on a reused one.
  EXPECT_EQ(waitTask(api::loginDevice(api, DeviceLoginRequest{})).token, "t");
  fake.enqueue("POST", "/api/v1/auth/device/login", dropped);
  EXPECT_THROW(waitTask(api::loginDevice(api, DeviceLoginRequest{})), KelvoException);
  // One successful and one dropped login. The second was not repeated, although a read in the same
  // position would have been.
  EXPECT_EQ(count("POST"), 2u);
}

// A plain-HTTP server that answers the first request of each connection with a head carrying two
// Connection fields, "keep-alive" then "close", and keeps the connection open; a second request on
// it gets no answer, only the close it was told of.
class SaysCloseInASecondField : public QObject {
 public:
  SaysCloseInASecondField() {
    // No port is given, so the system picks a free one; base() reports it.
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several waiting connections, so they are taken until none is
      // left.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
      }
    });
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1/api/v1").arg(server_.serverPort()); }

  // Set against the number of answers, this tells whether a client opened a new connection for its
  // second request.
  int connections = 0;
  int answered = 0;

 private:
  void read(QTcpSocket* socket) {
    // Bytes are kept per socket because a request may arrive over several readyRead signals.
    QByteArray& pending = buffers_[socket];
    pending += socket->readAll();
    const qsizetype headEnd = pending.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    qsizetype length = 0;
    // Splitting at LF leaves a CR on each line, which trimmed() removes below. The 15 in mid() is
    // the length of "content-length:".
    for (const QByteArray& line : pending.first(headEnd).split('\n')) {
      if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    }
    // The 4 covers the blank line that ends the head. Answering before the body is complete would
    // leave its rest to be taken for a second request.
    if (pending.size() < headEnd + 4 + length) return;
    pending.clear();
    // A second request on the same connection gets the close it was promised. A client that
    // overlooked the later field would lose its login here.
    if (served_.contains(socket)) {
      socket->close();
      return;
    }
    served_.insert(socket);
    ++answered;
    // The token satisfies the login and the status-only read ignores it, so one body serves both.
    const QByteArray body = R"({"data":{"token":"t"}})";
    socket->write("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: application/json\r\n"
                  "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
  }

  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  QSet<QTcpSocket*> served_;
};

// Every Connection field counts: a "close" in the second one keeps the connection from being used
// again, so the next write goes out on a new one instead of being lost on a closed one.
TEST(LoopbackConnectionFields, ACloseInALaterFieldIsHonoured) {
  SaysCloseInASecondField server;
  KelvoClientEnvironment environment;
  environment.deviceHeaders = fixedDeviceHeaders;
  environment.diagnostics = std::make_shared<DiagnosticSinkSlot>();
  // With no pool the client has just the base URL, so a lost login could not be rescued by another
  // endpoint.
  auto api = std::make_shared<KelvoClient>(server.base(), nullptr, [] { return false; }, environment);
  RequestOptions me;
  me.method = "GET";
  me.path = QStringLiteral("/me");
  EXPECT_EQ(waitTask(api->send(me)).statusCode, 200);
  EXPECT_EQ(waitTask(api::loginDevice(api, DeviceLoginRequest{})).token, "t");
  // Two connections for two answers: the login did not try the first connection again.
  EXPECT_EQ(server.connections, 2);
  EXPECT_EQ(server.answered, 2);
}

// The system's proxy answer for a new connection is awaited off the GUI thread: a proxy helper
// that takes its time freezes nothing, and its answer is the one the connection goes through.
// (Qt asks no proxy for loopback addresses, so the endpoint here is a name.)
struct SlowProxyFactory : QNetworkProxyFactory {
  explicit SlowProxyFactory(quint16 closedPort) : closedPort(closedPort) {}
  const quint16 closedPort;
  // Starts without permits, so a query blocks until the test releases it.
  QSemaphore gate;
  // Raised on the thread that asks and read by the test, hence atomic.
  std::atomic<int> asked{0};
  std::atomic<bool> askedOnGuiThread{false};
  QString askedFor;
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) askedOnGuiThread = true;
    // Written before the count goes up, so once the test has seen the count this text is complete.
    askedFor = QStringLiteral("%1:%2").arg(query.peerHostName()).arg(query.peerPort());
    ++asked;
    gate.tryAcquire(1, 5000);  // released by the test; the bound only ends a broken run
    // A proxy nobody listens at: the connection fails at once, without a name lookup.
    return {QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), closedPort)};
  }
};

TEST_F(LoopbackTest, SlowSystemProxyAnswerNeverBlocksTheEventLoop) {
  // Installing a factory replaces this setting for the whole process, so it is saved for the tests
  // that follow.
  const bool systemProxies = QNetworkProxyFactory::usesSystemConfiguration();
  quint16 closedPort = 0;
  {
    // Listening briefly finds a port that was free. The probe closes at the end of the block, and
    // after that nothing listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    closedPort = probe.serverPort();
  }
  // Qt takes ownership once the factory is installed. The pointer stays usable only until another
  // factory is set.
  auto* factory = new SlowProxyFactory(closedPort);
  QNetworkProxyFactory::setApplicationProxyFactory(factory);
  // The name ends in the reserved ".invalid" domain and can't resolve, so no real host is
  // contacted.
  const QString endpoint = QStringLiteral("https://api.invalid");
  KelvoClientEnvironment environment;
  environment.deviceHeaders = fixedDeviceHeaders;
  environment.diagnostics = sinks;
  auto pool = std::make_shared<ApiEndpointPool>(std::vector<QString>{endpoint}, std::vector<PinnedApiOrigin>{});
  KelvoClient api(endpoint, pool, [] { return false; }, environment);

  auto pending = api.send(get("/me"));
  bool loopTurned = false;
  // Fires only if the event loop keeps turning. Were the query made on this thread, it would wait
  // at the gate and the flag would stay false.
  QTimer::singleShot(0, [&] { loopTurned = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return factory->asked.load() > 0 && loopTurned; }, 3000));
  EXPECT_FALSE(factory->askedOnGuiThread.load());
  // Far more permits than one query needs, so any further ones pass without waiting.
  factory->gate.release(100);
  // The answer names a proxy where nothing listens, so the request has to fail. A direct
  // connection would ignore the factory's answer.
  EXPECT_THROW(waitTask(std::move(pending)), KelvoException);
  // Must come before the factory is replaced below, which deletes it. Port 443 is filled in from
  // the https scheme.
  EXPECT_EQ(factory->askedFor, QStringLiteral("api.invalid:443"));

  QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
  QNetworkProxyFactory::setUseSystemConfiguration(systemProxies);
}

// An endpoint without a pin is verified as usual and reached by its own name, whatever Host the
// request carried.
TEST_F(LoopbackTest, UnpinnedEndpointGetsItsOwnHostOnTheWire) {
  // Made out to the address itself, so the ordinary name check can succeed without a pin.
  TestCertificate addressed("127.0.0.1", "127.0.0.1");
  FakeBackend fake(addressed);
  fake.on("GET", "/api/v1/me", FakeBackend::Answer::json("{}"));
  KelvoClientEnvironment environment;
  environment.deviceHeaders = fixedDeviceHeaders;
  environment.diagnostics = sinks;
  // The certificate is handed over as a trusted one and verification stays on. The fake would
  // otherwise be refused, as the unpinned endpoint above is.
  const QList<QSslCertificate> trusted{QSslCertificate(addressed.der(), QSsl::Der)};
  // The list is captured by value, so the factory doesn't depend on the local variable.
  environment.makeTransport = [trusted](CertificateAcceptor acceptor) {
    return std::make_shared<QtAttemptTransport>(std::move(acceptor), trusted);
  };
  auto pool = std::make_shared<ApiEndpointPool>(std::vector<QString>{fake.url()}, std::vector<PinnedApiOrigin>{});
  KelvoClient api(fake.url(), pool, [] { return false; }, environment);

  RequestOptions options = get("/me");
  // A foreign Host value that must not reach the server; the check below expects the endpoint's
  // own address and port in its place.
  options.headers.set("Host", "api.test");
  EXPECT_EQ(waitTask(api.send(options)).statusCode, 200);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].header("Host"), QStringLiteral("127.0.0.1:%1").arg(fake.port()).toStdString());
}

}  // namespace
