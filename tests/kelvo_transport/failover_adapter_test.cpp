/*
 * Tests how one API request is spread over several endpoints, and the cap on answer size that the
 * adapter without a pool shares. A fetch starts its first attempt at once; the manual clock then
 * releases further attempts and finally the deadline, while the scripted transport settles
 * attempts by index. Whether a request may run on several endpoints at the same time decides most
 * outcomes: if so, it also moves on after gateway errors, otherwise only after failures that came
 * before anything was sent. A winning answer makes its endpoint the preferred one in the pool,
 * which changes where the next fetch begins, so tests with several rounds reset that.
 */
#include "kelvo/transport/api_failover_adapter.h"

#include "common/async/task.h"
#include "scripted_transport.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace tovrin;
using namespace tovrin::kelvo;
using namespace std::chrono_literals;
using tovrin::kelvo::testing::ScriptedTransport;

namespace {

// 8 * 1024 * 1024 bytes. An answer of exactly this size is still accepted.
constexpr std::int64_t kCap = 8'388'608;

// Turns the expected exception into a value, so a test can check several of its properties. If the
// future holds a result instead, the test is marked as failed and a placeholder is returned so
// that it can run on.
TransportFailure failureOf(const Future<HttpResponse>& future) {
  try {
    future.get();
  } catch (const TransportFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "expected a TransportFailure";
  return TransportFailure(TransportFailureKind::unknown, std::nullopt);
}

class FailoverAdapterTest : public ::testing::Test {
 protected:
  FailoverAdapterTest()
      : pool(std::make_shared<ApiEndpointPool>(
            std::vector<QString>{"https://a.test/api/v1", "https://b.test/api/v1", "https://c.test/api/v1"},
            std::vector<PinnedApiOrigin>{{"https://192.0.2.1/api/v1", "a.test", QByteArray(300, 'x')}})),
        adapter(transport, pool, clock) {}

  // Starts a request and returns without waiting. The first attempt is already recorded by then,
  // so tests can settle call 0 right away.
  Future<HttpResponse> fetch(const char* method, const QString& path, Headers headers = {},
                             std::optional<nlohmann::ordered_json> data = std::nullopt,
                             CancellationToken cancel = {}, const QString& base = "https://a.test/api/v1") {
    RequestOptions options;
    options.method = method;
    options.baseUrl = base;
    options.path = path;
    options.headers = std::move(headers);
    if (data) {
      // The bytes have to be made before data is moved from on the next line. Both are needed:
      // body is what goes on the wire, while data is what the rules for parallel attempts look
      // into.
      options.body = QByteArray::fromStdString(data->dump());
      options.data = std::move(data);
    }
    return toFuture(adapter.fetch(std::move(options), cancel));
  }

  // Every request a test leaves open ends at its deadline, so no coroutine stays suspended.
  void TearDown() override { clock.advance(11s); }

  // The hosts in the order the attempts were started, which shows the order of endpoints actually
  // used.
  std::vector<QString> hosts() const {
    std::vector<QString> result;
    for (std::size_t i = 0; i < transport->size(); ++i) result.push_back(transport->host(i));
    return result;
  }

  // The order of these members matters. The adapter is built from the three above it, so they must
  // be constructed before it and destroyed after it.
  tovrin::testing::ManualClock clock;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<ApiEndpointPool> pool;
  ApiFailoverAdapter adapter;
};

TEST_F(FailoverAdapterTest, GetHedgesOneEndpointPerSecondAndTheFirstAnswerWins) {
  auto result = fetch("GET", "/me");
  // The first attempt needs no timer. The next ones follow at one and two seconds, and the step to
  // 999 ms shows that none comes early.
  EXPECT_EQ(hosts(), (std::vector<QString>{"a.test"}));
  clock.advance(999ms);
  EXPECT_EQ(transport->size(), 1u);
  clock.advance(1ms);
  clock.advance(1s);
  EXPECT_EQ(hosts(), (std::vector<QString>{"a.test", "b.test", "c.test"}));

  // The second endpoint answers while the first and the third are still open. Its answer settles
  // the request, and the other two are aborted.
  transport->answer(1, 200, R"({"data":{}})", {{"Content-Type", "application/json"}});
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.get().statusCode, 200);
  EXPECT_EQ(result.get().body, R"({"data":{}})");
  EXPECT_TRUE((*transport)[0].aborted);
  EXPECT_TRUE((*transport)[2].aborted);
  // Neither the timer for the next attempt nor the deadline may stay behind, or it would fire for
  // a request that is over.
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_EQ(pool->preferred(), "https://b.test/api/v1");

  clock.advance(5s);
  EXPECT_EQ(transport->size(), 3u);
  auto next = fetch("GET", "/me");
  // The winner was remembered, so the next request begins at b.test and not at a.test.
  EXPECT_EQ(transport->host(3), "b.test");
}

TEST_F(FailoverAdapterTest, SingleEndpointStartsNoHedgeTimer) {
  pool = std::make_shared<ApiEndpointPool>(std::vector<QString>{"https://a.test/api/v1"}, std::vector<PinnedApiOrigin>{});
  ApiFailoverAdapter single(transport, pool, clock);
  RequestOptions options;
  options.baseUrl = "https://a.test/api/v1";
  options.path = "/me";
  auto result = toFuture(single.fetch(options, {}));
  // A second pending timer would mean that another attempt was planned although no endpoint is
  // left for it.
  EXPECT_EQ(clock.pendingTimers(), 1u);  // the deadline only
  transport->answer(0, 204);
  EXPECT_EQ(result.get().statusCode, 204);
}

// Such a POST may have an effect on the server, so it is repeated only if it cannot have arrived.
// A refused connection, a connect time-out or a TLS failure before writing meets that condition.
TEST_F(FailoverAdapterTest, NonHedgeablePostMovesOnOnlyAfterConnectionLevelFailures) {
  struct Case {
    const char* name;
    std::function<void(ScriptedTransport&)> firstOutcome;
    std::size_t expectedAttempts;
  };
  // The last argument of fail says that the request had already been written. With it, the same
  // kinds of failure that otherwise move on end the request, because the server may have acted on
  // it. A 503 is an answer and is delivered as it is.
  const std::vector<Case> cases = {
      {"refused", [](ScriptedTransport& t) { t.fail(0, TransportFailureKind::connectionError); }, 2},
      {"connect time-out", [](ScriptedTransport& t) { t.fail(0, TransportFailureKind::connectionTimeout); }, 2},
      {"certificate", [](ScriptedTransport& t) { t.fail(0, TransportFailureKind::badCertificate, FailureCause::tls); }, 2},
      {"tls cause", [](ScriptedTransport& t) { t.fail(0, TransportFailureKind::unknown, FailureCause::tls); }, 2},
      {"receive time-out", [](ScriptedTransport& t) { t.fail(0, TransportFailureKind::receiveTimeout); }, 1},
      {"connection lost once written",
       [](ScriptedTransport& t) { t.fail(0, TransportFailureKind::connectionError, FailureCause::other, true); }, 1},
      {"tls failure once written",
       [](ScriptedTransport& t) { t.fail(0, TransportFailureKind::connectionError, FailureCause::tls, true); }, 1},
      {"unknown", [](ScriptedTransport& t) { t.fail(0, TransportFailureKind::unknown); }, 1},
      {"503", [](ScriptedTransport& t) { t.answer(0, 503); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the record so that each case starts again at call 0.
    transport->calls.clear();
    auto result = fetch("POST", "/auth/device/login", {}, nlohmann::ordered_json{{"device", "x"}});
    // Three seconds would be enough for three more attempts if the request could run in parallel.
    clock.advance(3s);
    EXPECT_EQ(transport->size(), 1u);  // never hedged
    c.firstOutcome(*transport);
    EXPECT_EQ(transport->size(), c.expectedAttempts);
    if (c.expectedAttempts == 1) {
      ASSERT_TRUE(result.isReady());
      if (std::string(c.name) == "503") {
        EXPECT_EQ(result.get().statusCode, 503);
        // A 503 is handed to the caller but does not make its endpoint the preferred one.
        EXPECT_FALSE(pool->preferred());
      } else {
        EXPECT_EQ(failureOf(result).message(), "scripted failure");
      }
    } else {
      EXPECT_EQ(transport->host(1), "b.test");
      // The second attempt must send the same bytes as the first.
      EXPECT_EQ((*transport)[1].request.body, (*transport)[0].request.body);
      transport->answer(1, 201);
      EXPECT_EQ(result.get().statusCode, 201);
    }
    // A success on b.test can leave it preferred. The next case would then begin there, and its
    // check that the second attempt goes to b.test would fail.
    pool->networkChanged();
  }
}

TEST_F(FailoverAdapterTest, HedgeableRulesForPosts) {
  auto options = [](const char* method, std::initializer_list<Headers::Entry> headers,
                    std::optional<nlohmann::ordered_json> data = std::nullopt) {
    RequestOptions o;
    o.method = method;
    o.headers = Headers(headers);
    o.data = std::move(data);
    return o;
  };
  EXPECT_TRUE(ApiFailoverAdapter::isHedgeable(options("GET", {}), "/me"));
  EXPECT_TRUE(ApiFailoverAdapter::isHedgeable(options("HEAD", {}), "/me"));
  // PUT does not qualify. A POST depends on its path and on something that identifies the request,
  // as the lines below show.
  EXPECT_FALSE(ApiFailoverAdapter::isHedgeable(options("PUT", {}), "/me"));
  EXPECT_FALSE(ApiFailoverAdapter::isHedgeable(options("POST", {}), "/auth/session/refresh"));
  // A key of spaces counts as no key. The header name is matched without regard to case.
  EXPECT_FALSE(ApiFailoverAdapter::isHedgeable(options("POST", {{"Idempotency-Key", "   "}}), "/auth/session/refresh"));
  EXPECT_TRUE(ApiFailoverAdapter::isHedgeable(options("POST", {{"idempotency-KEY", " k1 "}}), "/auth/session/refresh"));
  // The key alone is not enough: login is not among the paths where a POST may run in parallel.
  EXPECT_FALSE(ApiFailoverAdapter::isHedgeable(options("POST", {{"Idempotency-Key", "k1"}}), "/auth/device/login"));
  // For diagnostic reports the identifier is in the body instead of a header. It has to be a
  // string; the number 7 below does not count, and neither does a missing body.
  EXPECT_TRUE(ApiFailoverAdapter::isHedgeable(
      options("POST", {}, nlohmann::ordered_json{{"client_report_id", "r-1"}}), "/me/diagnostic-reports"));
  EXPECT_FALSE(ApiFailoverAdapter::isHedgeable(
      options("POST", {}, nlohmann::ordered_json{{"client_report_id", 7}}), "/me/diagnostic-reports"));
  EXPECT_FALSE(ApiFailoverAdapter::isHedgeable(options("POST", {}), "/me/diagnostic-reports"));
}

TEST_F(FailoverAdapterTest, HedgedRefreshReusesTheBufferedBody) {
  auto result = fetch("POST", "/auth/session/refresh", {{"Idempotency-Key", "k1"}},
                      nlohmann::ordered_json{{"refresh_token", "r"}});
  clock.advance(1s);
  ASSERT_EQ(transport->size(), 2u);
  // The second attempt sends the buffered bytes again, and the path below the API base is attached
  // to the other endpoint's base.
  EXPECT_EQ((*transport)[1].request.body, QByteArray(R"({"refresh_token":"r"})"));
  EXPECT_EQ((*transport)[1].request.url.toString(), "https://b.test/api/v1/auth/session/refresh");
  transport->answer(0, 200);
  EXPECT_EQ(result.get().statusCode, 200);
}

TEST_F(FailoverAdapterTest, HedgeableRequestMovesOnAtOnceAndDeliversTheLastGatewayAnswer) {
  auto result = fetch("GET", "/servers");
  // A gateway error from the first endpoint starts the second at once, without any clock step. The
  // receive time-out then starts the third and the 502 the fourth, so the four endpoints are used
  // up in turn.
  transport->answer(0, 504, "first");
  EXPECT_EQ(transport->size(), 2u);  // no waiting for the hedge tick
  transport->fail(1, TransportFailureKind::receiveTimeout);
  EXPECT_EQ(transport->size(), 3u);
  transport->answer(2, 502, "second");
  transport->fail(3, TransportFailureKind::connectionError);
  ASSERT_TRUE(result.isReady());
  // The last event was a connection error, yet the caller gets the 502. A real answer from a
  // gateway is preferred to a transport error, and of the two answers the later one, "second", is
  // kept.
  EXPECT_EQ(result.get().statusCode, 502);
  EXPECT_EQ(result.get().body, "second");
  EXPECT_FALSE(pool->preferred());
}

TEST_F(FailoverAdapterTest, AllEndpointsFailingGivesTheLastErrorOrUnavailable) {
  auto result = fetch("GET", "/servers");
  // After three seconds all four attempts are open, so the failures below start nothing new.
  clock.advance(3s);
  transport->fail(0, TransportFailureKind::connectionError);
  transport->fail(1, TransportFailureKind::connectionTimeout);
  transport->fail(2, TransportFailureKind::connectionError);
  // Three have failed but the fourth is still running and could succeed, so the request has to
  // wait for it.
  EXPECT_FALSE(result.isReady());
  transport->fail(3, TransportFailureKind::badCertificate);
  // No endpoint gave any answer, so the error that came last is the one reported.
  EXPECT_EQ(failureOf(result).kind(), TransportFailureKind::badCertificate);
}

TEST_F(FailoverAdapterTest, OrdinaryAnswersAreDeliveredAtOnceAndPreferTheirEndpoint) {
  // These statuses come from the API itself and would not improve at another endpoint. The first
  // such answer therefore ends the request, even if it is an error.
  for (int status : {404, 500, 302, 401}) {
    SCOPED_TRACE(status);
    transport->calls.clear();
    // The round before left b.test preferred. Without clearing that, call 1 would go to another
    // host.
    pool->networkChanged();
    auto result = fetch("GET", "/me");
    clock.advance(1s);
    transport->answer(1, status, "", {{"Location", "https://elsewhere.test/"}});
    ASSERT_TRUE(result.isReady());
    EXPECT_EQ(result.get().statusCode, status);
    EXPECT_EQ(result.get().headers.value("location"), QByteArray("https://elsewhere.test/"));
    EXPECT_EQ(pool->preferred(), "https://b.test/api/v1");
    // The 302 is not followed: its Location header reaches the caller and no third call is made.
    EXPECT_EQ(transport->size(), 2u);
  }
}

TEST_F(FailoverAdapterTest, PinnedEndpointGetsTheHostHeaderOthersKeepTheirHeaders) {
  // Puts the IP origin first, so call 0 is the pinned attempt and call 1, a second later, an
  // ordinary one.
  pool->prefer("https://192.0.2.1/api/v1");
  auto result = fetch("GET", "/me", {{"X-Custom", "1"}});
  clock.advance(1s);
  ASSERT_EQ(transport->size(), 2u);
  const auto& pinned = (*transport)[0].request;
  EXPECT_EQ(pinned.url.toString(), "https://192.0.2.1/api/v1/me");
  EXPECT_TRUE(pinned.pinned);
  // The URL holds only the IP address, so the name the server should answer for has to travel in
  // the Host header. The caller's own headers are kept beside it.
  EXPECT_EQ(pinned.headers.value("Host"), QByteArray("a.test"));
  EXPECT_EQ(pinned.headers.value("X-Custom"), QByteArray("1"));
  const auto& plain = (*transport)[1].request;
  EXPECT_FALSE(plain.pinned);
  // Headers are made for each attempt: the Host of the pinned attempt must not carry over to the
  // next one.
  EXPECT_FALSE(plain.headers.contains("Host"));
  EXPECT_EQ(plain.connectTimeout, 4s);
  EXPECT_EQ(plain.receiveTimeout, 8s);
}

TEST_F(FailoverAdapterTest, DeadlineEndsTheRequestWhileAttemptsStillRun) {
  auto result = fetch("GET", "/me");
  // One millisecond before the deadline. Attempts began at 0, 1, 2 and 3 seconds; that was all
  // four endpoints, so no fifth follows.
  clock.advance(9999ms);
  EXPECT_FALSE(result.isReady());
  EXPECT_EQ(transport->size(), 4u);
  clock.advance(1ms);
  const auto failure = failureOf(result);
  // The deadline is reported as a receive time-out although no single attempt reported one, and
  // the open attempts are aborted with it.
  EXPECT_EQ(failure.kind(), TransportFailureKind::receiveTimeout);
  EXPECT_TRUE(failure.message()->contains("10 s"));
  for (const auto& call : transport->calls) EXPECT_TRUE(call->aborted);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(FailoverAdapterTest, AnswerCapAllowsExactlyEightMebibytes) {
  auto exact = fetch("POST", "/auth/device/login");
  transport->head(0, 200);
  // The body comes in two pieces that are each below the cap, so it is the running total that is
  // checked. Here kCap - 10 plus 10 is exactly the cap and passes.
  transport->data(0, QByteArray(kCap - 10, 'a'));
  transport->data(0, QByteArray(10, 'b'));
  transport->finish(0);
  EXPECT_EQ(exact.get().body.size(), kCap);

  transport->calls.clear();
  auto over = fetch("POST", "/auth/device/login");
  transport->head(0, 200);
  transport->data(0, QByteArray(kCap - 10, 'a'));
  // One byte more than before. The attempt is aborted on this piece, without waiting for the end
  // of the answer.
  transport->data(0, QByteArray(11, 'b'));
  EXPECT_TRUE((*transport)[0].aborted);
  const auto failure = failureOf(over);
  EXPECT_EQ(failure.kind(), TransportFailureKind::unknown);
  EXPECT_EQ(failure.message(), "API response exceeds the size limit");
  // The request had reached the server, so this POST is not tried at another endpoint.
  EXPECT_EQ(transport->size(), 1u);

  // A hedgeable request treats the oversized answer like any other failed attempt.
  transport->calls.clear();
  auto get = fetch("GET", "/servers");
  transport->head(0, 200);
  transport->data(0, QByteArray(kCap + 1, 'a'));
  EXPECT_EQ(transport->size(), 2u);
}

TEST_F(FailoverAdapterTest, CallerCancellationAbortsEveryAttempt) {
  CancellationSource source;
  auto result = fetch("GET", "/me", {}, std::nullopt, source.token());
  clock.advance(1s);
  source.cancel();
  // Cancelling through the token gives a TransportFailure of kind cancel, so the caller can handle
  // it like other transport outcomes.
  const auto failure = failureOf(result);
  EXPECT_EQ(failure.kind(), TransportFailureKind::cancel);
  EXPECT_EQ(failure.message(), "Request cancelled");
  EXPECT_TRUE((*transport)[0].aborted);
  EXPECT_TRUE((*transport)[1].aborted);
  // Long after the hedge times and the deadline, still no new attempt: cancelling stopped the
  // timers as well.
  clock.advance(20s);
  EXPECT_EQ(transport->size(), 2u);
}

TEST_F(FailoverAdapterTest, UntrustedDestinationSendsNothing) {
  // The base URL is not in the pool. The check comes before the first attempt, so the headers and
  // the body never reach the transport.
  auto result = fetch("GET", "/me", {}, std::nullopt, {}, "https://evil.test/api/v1");
  const auto failure = failureOf(result);
  EXPECT_EQ(failure.kind(), TransportFailureKind::badResponse);
  EXPECT_EQ(failure.message(), "Untrusted API destination");
  EXPECT_EQ(transport->size(), 0u);
}

TEST_F(FailoverAdapterTest, AttemptsKeepTheRelativePathAndQuery) {
  RequestOptions options;
  // The base is the third endpoint, yet the first attempt goes to a.test. The base serves to find
  // the relative path, and the pool decides the order.
  options.baseUrl = "https://c.test/api/v1";
  options.path = "/me/devices/a%2Fb";
  options.query = "platform=windows";
  auto result = toFuture(adapter.fetch(options, {}));
  // The %2F has to stay encoded; decoded, it would split the device name into two path segments.
  // The full encoding is asked for so that the comparison shows it as sent.
  EXPECT_EQ((*transport)[0].request.url.toString(QUrl::FullyEncoded),
            "https://a.test/api/v1/me/devices/a%2Fb?platform=windows");

  options.path = "";
  options.query = "";
  auto root = toFuture(adapter.fetch(options, {}));
  // An empty path still gives the slash after the base, and an empty query adds no question mark.
  EXPECT_EQ((*transport)[1].request.url.toString(), "https://a.test/api/v1/");
}

}  // namespace

// A client without a pool (the banner repository's) keeps the same cap: an answer that outgrows
// it is given up at once, so however large it is only the cap is ever held.
TEST(DirectAdapterTest, AnswerCapAllowsExactlyEightMebibytesAndStopsReadingPastIt) {
  auto transport = std::make_shared<ScriptedTransport>();
  DirectAdapter adapter(transport);
  RequestOptions options;
  options.baseUrl = QStringLiteral("https://a.test/api/v1");
  options.path = QStringLiteral("/mobile/banners");

  // There is no clock here: this adapter is built from the transport alone and calls the one base
  // URL.
  auto exact = toFuture(adapter.fetch(options, {}));
  transport->head(0, 200);
  transport->data(0, QByteArray(kCap, 'a'));
  transport->finish(0);
  EXPECT_EQ(exact.get().body.size(), kCap);

  auto over = toFuture(adapter.fetch(options, {}));
  // The record is not cleared between the two requests, so the second one is call 1.
  transport->head(1, 200);
  const QByteArray mebibyte(1024 * 1024, 'a');
  // Eight pieces of 1,048,576 bytes make 8,388,608, exactly the cap, so the transfer must still be
  // running. The single byte after them is the first one too many.
  for (int i = 0; i < 8; ++i) transport->data(1, mebibyte);
  EXPECT_FALSE((*transport)[1].aborted);
  transport->data(1, "b");
  EXPECT_TRUE((*transport)[1].aborted) << "the transport stops reading";
  const auto failure = failureOf(over);
  EXPECT_EQ(failure.kind(), TransportFailureKind::unknown);
  EXPECT_EQ(failure.message(), "API response exceeds the size limit");
}
