/*
 * Checks how requests are described for diagnostics and logs: path templates, operation names,
 * request ids, durations and masked values. The naming functions are tested directly, while the
 * fixture sends requests through a whole KelvoClient on a manual clock. A test starts a request,
 * moves the clock and then answers it by its index in the scripted transport. The events are read
 * from an in-memory sink, reached through a slot that can be changed while the client lives, and
 * the log lines from a recording scope.
 */
#include "kelvo/transport/network_logging_interceptor.h"

#include "common/async/task.h"
#include "kelvo/kelvo_client.h"
#include "scripted_transport.h"
#include "support/manual_clock.h"
#include "support/shell_recording_log_sink.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace tovrin;
using namespace tovrin::kelvo;
using namespace std::chrono_literals;
using tovrin::kelvo::testing::ScriptedTransport;

namespace {

// Fills in just what the path and operation names depend on; headers are left to the tests that
// need them.
RequestOptions request(const char* method, const QString& path, const QString& base = "https://a.test/api/v1") {
  RequestOptions options;
  options.method = method;
  options.baseUrl = base;
  options.path = path;
  return options;
}

TEST(RequestPathForLog, LiteralsTemplatesAndUnknownPaths) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
    const char* operation;
  };
  // A literal segment wins over a template: "pairings" keeps its name, while "dev-42" in the same
  // place becomes {device}. An encoded slash doesn't split a segment, so "a%2Fb" is still one
  // device. Templates are left out of the operation name and dashes turn into underscores, as in
  // "get_servers_deep_link". A path that matches no route, even by just a trailing slash, is
  // reduced to {unknown} so that its text stays out of the log.
  const Case cases[] = {
      {"https://a.test/api/v1", "/me/devices/pairings", "/api/v1/me/devices/pairings", "get_me_devices_pairings"},
      {"https://a.test/api/v1", "/me/devices/dev-42", "/api/v1/me/devices/{device}", "get_me_devices"},
      {"https://a.test/api/v1", "/me/devices/a%2Fb", "/api/v1/me/devices/{device}", "get_me_devices"},
      {"https://a.test/api/v1", "/me/subscriptions/checkout/tok/status",
       "/api/v1/me/subscriptions/checkout/{checkout}/status", "get_me_subscriptions_checkout_status"},
      {"https://a.test/api/v1", "/auth/telegram/guest-sessions/s1/resolve-widget",
       "/api/v1/auth/telegram/guest-sessions/{session}/resolve-widget", "get_auth_telegram_guest_sessions_resolve_widget"},
      {"https://a.test/api/v1", "/config", "/api/v1/config", "get_config"},
      {"https://a.test/api/v1", "/me/devices/", "/api/v1/{unknown}", "get_"},
      {"https://a.test/api/v1", "/me/devices/x/y", "/api/v1/{unknown}", "get_"},
      {"https://a.test/api/v1", "/servers/s_1/deep-link", "/api/v1/servers/{server}/deep-link", "get_servers_deep_link"},
      {"https://a.test/api/v1", "/auth/social/google", "/api/v1/{unknown}", "get_"},
      {"https://a.test/other", "/config", "/{unknown}", "get_"},
      {"https://a.test", "/config", "/config", "get_config"},
      {"https://a.test", "/api/v1", "/{unknown}", "get_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto options = request("GET", c.path, c.base);
    EXPECT_EQ(NetworkLoggingInterceptor::requestPathForLog(options), c.expected);
    EXPECT_EQ(NetworkLoggingInterceptor::operationForLog(options), c.operation);
  }
  EXPECT_EQ(NetworkLoggingInterceptor::operationForLog(request("DELETE", "/me/devices/x")), "delete_me_devices");
  EXPECT_EQ(NetworkLoggingInterceptor::operationForLog(request("POST", "/nowhere/at/all")), "post_");
  // A method outside the known set is written as "other", which keeps arbitrary text out of the
  // operation name.
  EXPECT_EQ(NetworkLoggingInterceptor::operationForLog(request("BREW", "/me")), "other_me");
}

// The client runs on virtual time with scripted answers, so durations are exact and nothing waits.
// Members are destroyed in reverse order: the client goes before the clock it points to.
class LoggingPipelineTest : public ::testing::Test {
 protected:
  LoggingPipelineTest() {
    sink = std::make_shared<InMemoryDiagnosticSink>();
    slot->install(sink);
    KelvoClientEnvironment environment;
    environment.clock = &clock;
    environment.timers = &clock;
    // The client gets the fixture's own transport, so the tests can look at the requests and
    // answer them. The certificate acceptor is ignored because no connection is made.
    environment.makeTransport = [this](CertificateAcceptor) { return transport; };
    environment.deviceHeaders = {};
    environment.diagnostics = slot;
    environment.timezoneOffset = [] { return 0; };
    // A single endpoint leaves no other place to send a request, so the transport's indexes follow
    // the order of the test's calls.
    auto pool = std::make_shared<ApiEndpointPool>(std::vector<QString>{"https://a.test/api/v1"},
                                                  std::vector<PinnedApiOrigin>{});
    client = std::make_unique<KelvoClient>("https://a.test/api/v1", pool, nullptr, environment);
  }

  // Runs before the members are destroyed, so timers that are due within 11 s meet a client that
  // still exists.
  void TearDown() override { clock.advance(11s); }

  // Turns the coroutine into a future whose state can be checked without an event loop.
  Future<ApiResponse> send(RequestOptions options, CancellationToken cancel = {}) {
    return toFuture(client->send(std::move(options), cancel));
  }

  tovrin::testing::ManualClock clock;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<InMemoryDiagnosticSink> sink;
  std::shared_ptr<DiagnosticSinkSlot> slot = std::make_shared<DiagnosticSinkSlot>();
  std::unique_ptr<KelvoClient> client;
  RecordingLogScope logs;
};

TEST_F(LoggingPipelineTest, RequestIdIsReusedWhenValidElseFresh) {
  struct Case {
    const char* given;
    const char* sent;  // null: a fresh version-4 id
  };
  // The first row shows that outer blanks are trimmed, the second that letter case is kept and
  // that version 8 is accepted. The rest are replaced by a fresh id.
  const Case cases[] = {
      {" 6f9619ff-8b86-4011-b42d-00cf4fc964ff ", "6f9619ff-8b86-4011-b42d-00cf4fc964ff"},
      {"6F9619FF-8B86-8011-B42D-00CF4FC964FF", "6F9619FF-8B86-8011-B42D-00CF4FC964FF"},
      {"not-a-uuid", nullptr},
      {"6f9619ff-8b86-9011-b42d-00cf4fc964ff", nullptr},  // version 9
      {"6f9619ff-8b86-0011-b42d-00cf4fc964ff", nullptr},  // version 0
      {"6f9619ff-8b86-4011-c42d-00cf4fc964ff", nullptr},  // variant c
      {"6f9619ff8-b86-4011-b42d-00cf4fc964ff", nullptr},  // a dash out of place
  };
  static const QRegularExpression v4(
      QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
  // The index serves the table and the transport alike, so each pass must send exactly one
  // request.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].given);
    RequestOptions options = request("GET", "/me");
    options.headers.add("x-request-id", cases[i].given);
    auto result = send(options);
    const auto& headers = (*transport)[i].request.headers;
    // A valid id must be replaced in place, not joined by a second field in other letter case. The
    // assertion also guards the dereference that follows.
    ASSERT_EQ(std::count_if(headers.entries().begin(), headers.entries().end(),
                            [](const auto& e) { return e.first.toLower() == "x-request-id"; }),
              1);
    const QString sent = QString::fromUtf8(*headers.value("X-Request-Id"));
    if (cases[i].sent) {
      EXPECT_EQ(sent, cases[i].sent);
    } else {
      EXPECT_TRUE(v4.match(sent).hasMatch()) << sent.toStdString();
    }
    // Completes this request before the next pass sends its own.
    transport->answer(i, 200);
  }
}

// Each of the three requests yields a "started" event and one with its outcome. Events 0 and 1
// belong to the success, 2 and 3 to the 401, 4 and 5 to the cancellation.
TEST_F(LoggingPipelineTest, EventsAndLogLinesForSuccessHttpFailureAndCancellation) {
  auto ok = send(request("GET", "/me/devices/dev-1"));
  clock.advance(1500us);
  transport->answer(0, 200, "{}", {{"Content-Type", "application/json"}});
  ASSERT_TRUE(ok.isReady());

  auto denied = send(request("GET", "/me"));
  clock.advance(40ms);
  transport->answer(1, 401, R"({"error":{"code":"UNAUTHORIZED"}})", {{"Content-Type", "application/json"}});
  ASSERT_TRUE(denied.hasError());

  CancellationSource cancel;
  auto cancelled = send(request("POST", "/auth/device/login"), cancel.token());
  // The transport never answers this request; the cancellation alone has to end it.
  cancel.cancel();
  ASSERT_TRUE(cancelled.hasError());

  const auto events = sink->takePending();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0]["outcome"], "started");
  EXPECT_FALSE(events[0].contains("duration_ms"));
  EXPECT_EQ(events[1]["name"], "api_request");
  EXPECT_EQ(events[1]["stage"], "api");
  EXPECT_EQ(events[1]["outcome"], "succeeded");
  EXPECT_EQ(events[1]["operation"], "get_me_devices");
  EXPECT_EQ(events[1]["duration_ms"], 2);  // 1.5 ms rounds half away from zero
  EXPECT_EQ(events[1]["request_id"], events[0]["request_id"]);
  EXPECT_FALSE(events[1].contains("error_code"));
  EXPECT_EQ(events[3]["outcome"], "failed");
  EXPECT_EQ(events[3]["error_code"], "HTTP_401");
  EXPECT_EQ(events[3]["duration_ms"], 40);
  EXPECT_EQ(events[5]["outcome"], "cancelled");
  EXPECT_EQ(events[5]["error_code"], "TRANSPORT_CANCEL");
  EXPECT_EQ(events[5]["operation"], "post_auth_device_login");
  // The journal stamps the time when it takes the event.
  EXPECT_FALSE(events[5].contains("at"));

  const auto records = logs.records();
  // The success leaves no record here. The refused request is logged as a warning, the cancelled
  // one as an error.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, LogLevel::warning);
  EXPECT_EQ(records[1].level, LogLevel::error);
  EXPECT_EQ(records[1].error, "TransportFailure(type=cancel, statusCode=none)");
  // An ordered_json keeps the keys as they were written, so the comparison below covers their
  // order too.
  const auto context = nlohmann::ordered_json::parse(records[0].message)["context"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : context.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "method", "path", "protocol", "status_code",
                                            "transport_type", "duration_ms"}));
  EXPECT_EQ(context["transport_type"], "badResponse");
}

TEST_F(LoggingPipelineTest, NoEventsWithoutSinkAndDurationsAreClamped) {
  // Taking the sink out of the slot silences a client that already exists, and putting it back
  // makes the next request report again. That leaves four events for the two later requests.
  slot->install(nullptr);
  auto first = send(request("GET", "/me"));
  transport->answer(0, 200);
  EXPECT_EQ(sink->pendingCount(), 0u);
  slot->install(sink);

  auto backwards = send(request("GET", "/me"));
  // The answer seems to come 5 s before the request. The duration is reported as 0 instead of a
  // negative number.
  clock.setNow(clock.now() - 5s);
  transport->answer(1, 200);
  auto slow = send(request("GET", "/me"));
  // Two hours would be 7,200,000 ms; the reported duration stops at one hour.
  clock.setNow(clock.now() + 2h);
  transport->answer(2, 200);
  const auto events = sink->takePending();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1]["duration_ms"], 0);
  EXPECT_EQ(events[3]["duration_ms"], 3'600'000);
}

TEST(KelvoLoggerMasks, SensitiveKeysAndLongTexts) {
  RecordingLogScope logs;
  // One secret key is in lower case and one in mixed case, and both must be masked. The note is
  // 100 characters too long: the first 600 stay, followed by an ellipsis.
  KelvoLogger::warning({{"refresh_token", "r"}, {"Idempotency-Key", "k"}, {"note", std::string(700, 'x')}});
  const auto message = logs.messages().at(0);
  EXPECT_EQ(logs.records().at(0).loggerName, "tovrin_connect.kelvo");
  EXPECT_EQ(message["message"], "HTTP request failed");
  EXPECT_EQ(message["context"]["refresh_token"], "***");
  EXPECT_EQ(message["context"]["Idempotency-Key"], "***");
  EXPECT_EQ(message["context"]["note"], std::string(600, 'x') + "\u2026");
}

}  // namespace
