/*
 * Exercises the Kelvo client from its pure helpers up to whole requests, with no network and no
 * real time. The helper tests feed parseError, encodePathSegment and decodeBody fixed input and
 * compare the results. The pipeline tests build real clients on an environment whose transport,
 * clock and timers belong to the fixture. A send runs as far as the scripted transport at once, so
 * a test can read the recorded request, then answer it by its call index and look at the future.
 * Calls from different clients land in the same record, so an index counts over the whole test.
 */
#include "kelvo/kelvo_client.h"

#include "common/async/task.h"
#include "kelvo/transport/api_path.h"
#include "kelvo/transport/network_logging_interceptor.h"
#include "scripted_transport.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace tovrin;
using namespace tovrin::kelvo;
using namespace std::chrono_literals;
using tovrin::kelvo::testing::ScriptedTransport;

namespace {

// Builds the failure that parseError sees once an answer has arrived: kind badResponse, with the
// status and the decoded body attached. Passing std::nullopt as the message takes away the
// transport's own text, which leaves only parseError's last fallback.
TransportFailure badAnswer(int status, DecodedBody body, std::optional<QString> message = QStringLiteral("The API answered with status")) {
  TransportFailure failure(TransportFailureKind::badResponse, std::move(message));
  ApiResponse response;
  response.statusCode = status;
  response.data = std::move(body);
  failure.setResponse(std::move(response));
  return failure;
}

// The counter goes up each time the coroutine body runs, so it counts real resolutions and not
// header uses. It is written through a pointer, so the int must outlive the coroutine. The model
// name holds a non-ASCII letter on purpose, to show what becomes of it in a header.
QCoro::Task<DeviceHeaderValues> countedDeviceHeaders(int* resolutions) {
  ++*resolutions;
  co_return DeviceHeaderValues{{"X-App-Version", "1.4.0+27"}, {"X-Device-Model", "Desk\u00e9top"}};
}

// The ordered type keeps members in the order they were written, which the comparisons with dump()
// further down depend on.
nlohmann::ordered_json json(const char* text) { return nlohmann::ordered_json::parse(text); }

// A usable envelope supplies both code and message. Without one the code becomes HTTP_ plus the
// status, and the message is the first one found among the body's top-level text, the failure's
// own message and "Request failed".
TEST(KelvoClientParseError, EnvelopeMessageAndFallbacks) {
  struct Case {
    const char* name;
    TransportFailure failure;
    const char* code;
    const char* message;
    std::optional<int> status;
  };
  // An envelope is taken whole or not at all: with meta as an array, even the valid code "X" is
  // dropped and the result is HTTP_400. An envelope without a message gets "Request failed", not
  // the transport's text. A message that is not a string is passed over, so the numeric 7 falls
  // through to "The API answered with status".
  const std::vector<Case> cases = {
      {"envelope with code only", badAnswer(404, json(R"({"error":{"code":"NOT_FOUND"}})")), "NOT_FOUND",
       "Request failed", 404},
      {"envelope", badAnswer(401, json(R"({"error":{"code":"UNAUTHORIZED","message":"No","meta":{"a":1}}})")),
       "UNAUTHORIZED", "No", 401},
      {"top-level message", badAnswer(422, json(R"({"message":"Bad input"})")), "HTTP_422", "Bad input", 422},
      {"numeric code, text message", badAnswer(422, json(R"({"error":{"code":5},"message":"Use this"})")), "HTTP_422",
       "Use this", 422},
      {"numeric code, numeric message", badAnswer(422, json(R"({"error":{"code":5},"message":7})")), "HTTP_422",
       "The API answered with status", 422},
      {"meta not an object", badAnswer(400, json(R"({"error":{"code":"X","meta":[1]}})")), "HTTP_400",
       "The API answered with status", 400},
      {"html", badAnswer(500, QStringLiteral("<html/>")), "HTTP_500", "The API answered with status", 500},
      {"empty message", badAnswer(502, NoBody{}, std::nullopt), "HTTP_502", "Request failed", 502},
      {"refused", TransportFailure(TransportFailureKind::connectionError, QStringLiteral("Connection to h failed")),
       "HTTP_0", "Connection to h failed", std::nullopt},
      {"undecodable", TransportFailure(TransportFailureKind::unknown, std::nullopt, FailureCause::format), "HTTP_0",
       "Request failed", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KelvoException e = KelvoClient::parseError(c.failure);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
    // Failures without a response still get the code HTTP_0, but their status stays empty and is
    // not 0.
    EXPECT_EQ(e.statusCode(), c.status);
  }
}

TEST(KelvoClientParseError, TextFormsAndBearer) {
  EXPECT_EQ(KelvoException("X", "Y", 404).toString(), "KelvoException(code: X, statusCode: 404, message: Y)");
  EXPECT_EQ(KelvoException("X", "Y").toString(), "KelvoException(code: X, statusCode: null, message: Y)");
  // The envelope leaves out its message, so the default is filled in while parsing. From then on
  // it is an ordinary value: it shows up in toString and toJson and takes part in equality.
  const auto envelope = ApiErrorEnvelope::fromJson(json(R"({"error":{"code":"C","meta":{"k":"v"}}})"));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->toString(), "ApiErrorEnvelope(error: ApiError(code: C, message: Request failed, meta: {k: v}))");
  EXPECT_EQ(envelope->error().toJson().dump(), R"({"code":"C","message":"Request failed","meta":{"k":"v"}})");
  EXPECT_EQ(ApiError("C", "Request failed", json(R"({"k":"v"})")), envelope->error());
  // Equal errors must hash alike, or lookups in hashed containers would miss them.
  EXPECT_EQ(ApiError("C", "M").hash(), ApiError("C", "M").hash());
  // The error member has to be an object. Both null and a plain string give an empty result, not
  // an exception.
  EXPECT_FALSE(ApiErrorEnvelope::fromJson(json(R"({"error":null})")));
  EXPECT_FALSE(ApiErrorEnvelope::fromJson(json(R"({"error":"x"})")));
  EXPECT_EQ(KelvoClient::bearer(""), "Bearer ");
  // The token is not trimmed: " t " keeps both of its spaces, so two spaces follow the word
  // Bearer.
  EXPECT_EQ(KelvoClient::bearer(" t "), "Bearer  t ");
}

TEST(PathSegments, EncodedAsOneSegmentAndDotsRefused) {
  // A raw slash would split the segment, and a raw ? or # would end the path. The percent sign is
  // escaped as well, so text that already looks encoded is not decoded into something else.
  EXPECT_EQ(encodePathSegment("a/b c?d#e%"), "a%2Fb%20c%3Fd%23e%25");
  EXPECT_EQ(encodePathSegment("dev-1_x.y~z"), "dev-1_x.y~z");
  // Three dots are an ordinary name. Just "." and ".." have a meaning in URL paths, where
  // resolving them would change which resource is addressed, and an empty segment would name
  // nothing.
  EXPECT_EQ(encodePathSegment("..."), "...");
  for (const char* bad : {"", ".", ".."}) EXPECT_THROW(encodePathSegment(bad), std::invalid_argument) << bad;
}

TEST(DecodeBody, MediaTypesDecideTheShape) {
  // The media type carries both a +json suffix and a charset parameter, so a plain comparison with
  // application/json would not recognise it.
  const Headers json{{"Content-Type", "application/problem+json; charset=utf-8"}};
  EXPECT_EQ(std::get<nlohmann::ordered_json>(HttpPipeline::decodeBody(json, R"({"a":1})"))["a"], 1);
  // An empty body is no answer data even under a JSON type. Parsing it would fail, because empty
  // text is not valid JSON.
  EXPECT_TRUE(std::holds_alternative<NoBody>(HttpPipeline::decodeBody(json, "")));
  // The two bytes c3 a9 are UTF-8 for one letter, so the result has two characters and not three.
  EXPECT_EQ(std::get<QString>(HttpPipeline::decodeBody({{"Content-Type", "text/html"}}, "h\xc3\xa9")), u"h\u00e9");
  // Neither the header name nor the media type is compared by case.
  EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(HttpPipeline::decodeBody({{"content-type", "TEXT/JSON"}}, "[1]")));
  // Malformed JSON surfaces as a TransportFailure, so callers need not catch the JSON library's
  // own exceptions.
  EXPECT_THROW(HttpPipeline::decodeBody(json, "{oops"), TransportFailure);
}

// Values are counted on the bytes before anything is parsed; so is the depth. Member names count
// as values, and text inside strings never does.
TEST(DecodeBody, AnswersBeyondTheValueOrDepthLimitAreRefusedUnparsed) {
  const Headers json{{"Content-Type", "application/json"}};
  // The array counts as a value itself, so the loop starts at 1 and adds one element fewer than
  // asked: list(4, "0") gives [0,0,0], which is four values.
  const auto list = [](std::int64_t values, const std::string& each) {
    std::string text = "[";
    for (std::int64_t i = 1; i < values; ++i) text += (i > 1 ? "," : "") + each;
    return QByteArray::fromStdString(text + "]");
  };
  // Each pair is two values, name and number, and the object adds one more, so the total is 2 *
  // pairs + 1. If the limit were 10, (10 - 1) / 2 = 4 pairs would make 9 values and pass, while 10
  // / 2 = 5 pairs would make 11 and be refused.
  const auto members = [](std::int64_t pairs) {
    std::string text = "{";
    for (std::int64_t i = 0; i < pairs; ++i) text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return QByteArray::fromStdString(text + "}");
  };
  // The pieces used below end in a space, so a scanner that lost track of the string would see
  // that many separate numbers.
  const auto repeated = [](const std::string& piece, std::int64_t times) {
    std::string text;
    for (std::int64_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  constexpr auto kMax = HttpPipeline::kMaxAnswerValues;
  struct Case {
    const char* name;
    QByteArray body;
    std::optional<QString> refusal;
  };
  const QString tooMany = QStringLiteral("The API answer holds too many values");
  const Case cases[] = {
      {"numbers at the limit", list(kMax, "-1.5e+3"), std::nullopt},
      {"numbers past the limit", list(kMax + 1, "0"), tooMany},
      {"literals past the limit", list(kMax + 1, "true"), tooMany},
      {"empty objects past the limit", list(kMax + 1, "{}"), tooMany},
      {"an object and its members at the limit", members((kMax - 1) / 2), std::nullopt},
      {"member names count", members(kMax / 2), tooMany},
      {"numbers inside a string are no values", QByteArray::fromStdString("[\"" + repeated("0 ", kMax) + "\"]"),
       std::nullopt},
      {"an escaped quote keeps the string open",
       QByteArray::fromStdString("[\"\\\"" + repeated("0 ", kMax) + "\"]"), std::nullopt},
      {"65 levels", QByteArray(65, '[') + QByteArray(65, ']'), QStringLiteral("The API answer is nested too deeply")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const DecodedBody body = HttpPipeline::decodeBody(json, c.body);
      // Reached when nothing was thrown, so a row that expects a refusal fails here. A refusal
      // that nobody expected fails in the handler, where its message is compared with an empty
      // optional.
      EXPECT_FALSE(c.refusal);
      EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(body));
    } catch (const TransportFailure& failure) {
      EXPECT_EQ(failure.message(), c.refusal);
      EXPECT_EQ(failure.cause(), FailureCause::shape);
      // The shape cause has a code of its own. Other failures without a response, such as a
      // refused connection, become HTTP_0.
      EXPECT_EQ(KelvoClient::parseError(failure).code(), QStringLiteral("INVALID_RESPONSE"));
    }
  }
}

class ClientPipelineTest : public ::testing::Test {
 protected:
  // Each call returns a fresh environment, but its callbacks capture the fixture and its
  // transport, clock and sink are shared. A client built from it must therefore not outlive the
  // test.
  KelvoClientEnvironment environment() {
    KelvoClientEnvironment env;
    env.clock = &clock;
    env.timers = &clock;
    // Keeps every acceptor it is given, empty ones too, so the size of the list tells how many
    // transports were made and the index tells for which client.
    env.makeTransport = [this](CertificateAcceptor acceptor) {
      acceptors.push_back(acceptor);
      return transport;
    };
    env.deviceHeaders = [this] { return countedDeviceHeaders(&resolutions); };
    env.diagnostics = slot;
    // The offset is in seconds and deliberately not a whole minute: -19800 - 59 = -19859. Dividing
    // by 60 gives about -330.98, which must be cut toward zero to -330; rounding down would give
    // -331.
    env.timezoneOffset = [] { return -(5 * 3600 + 1800) - 59; };
    return env;
  }

  // Eleven seconds is past the ten second deadline of a failover request, so requests still open
  // end here, while the clock and the transport exist.
  void TearDown() override { clock.advance(11s); }

  // Members are destroyed in reverse order, so the clock, declared first, goes last.
  tovrin::testing::ManualClock clock;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::vector<CertificateAcceptor> acceptors;
  int resolutions = 0;
  std::shared_ptr<DiagnosticSinkSlot> slot = std::make_shared<DiagnosticSinkSlot>();
  // One ordinary URL and one pinned IP origin. The pinned origin matters: it makes the client pass
  // a certificate acceptor to the transport factory.
  std::shared_ptr<ApiEndpointPool> pool = std::make_shared<ApiEndpointPool>(
      std::vector<QString>{"https://a.test/api/v1"},
      std::vector<PinnedApiOrigin>{{"https://192.0.2.1/api/v1", "a.test", QByteArray(300, 'p')}});
};

TEST_F(ClientPipelineTest, DefaultAndInterceptorHeadersOnEveryRequest) {
  bool vpn = false;
  KelvoClient client("https://a.test/api/v1", pool, [&vpn] { return vpn; }, environment());
  RequestOptions first;
  first.path = "/me";
  // Written in lower case to show that a caller's header replaces the device or default value
  // whatever its case, and is not added beside it.
  first.headers.set("x-app-version", "9.9");
  first.headers.set("accept", "text/plain");
  auto a = toFuture(client.send(first));
  // Changed between the two sends. The callback is asked for each request, so the first carries 0
  // and the second 1.
  vpn = true;
  RequestOptions second;
  second.path = "/config";
  auto b = toFuture(client.send(second));

  const Headers& h1 = (*transport)[0].request.headers;
  EXPECT_EQ(h1.value("Accept"), QByteArray("text/plain"));
  EXPECT_EQ(h1.value("Content-Type"), QByteArray("application/json"));
  EXPECT_EQ(h1.value("X-Mobile-Session-Protocol"), QByteArray("refresh-v1"));
  EXPECT_EQ(h1.value("X-App-Version"), QByteArray("9.9"));
  EXPECT_EQ(h1.value("X-Device-Model"), QByteArray("Desktop"));
  EXPECT_EQ(h1.value("X-VPN-Connected"), QByteArray("0"));
  EXPECT_EQ(h1.value("X-Timezone-Offset-Minutes"), QByteArray("-330"));
  const Headers& h2 = (*transport)[1].request.headers;
  // The override belonged to the first request alone; the second gets the resolved device value
  // again.
  EXPECT_EQ(h2.value("X-App-Version"), QByteArray("1.4.0+27"));
  EXPECT_EQ(h2.value("X-VPN-Connected"), QByteArray("1"));
  EXPECT_EQ(h2.value("Accept"), QByteArray("application/json"));
  // Two requests but one resolution: the device headers are kept after the first use.
  EXPECT_EQ(resolutions, 1);
  transport->answer(0, 200);
  transport->answer(1, 200);
}

TEST_F(ClientPipelineTest, PreparingTwiceAddsNothingTwiceAndThePinUsesThePool) {
  KelvoClient client("https://a.test/api/v1", pool, nullptr, environment());
  const auto adapter = client.transport().adapter();
  // Preparing the same transport again must leave it as it is. The adapter stays the same object,
  // there are still three interceptors, and the factory is not asked for another transport, as the
  // single acceptor shows.
  KelvoClient::prepareTransport(client.transport(), "https://a.test/api/v1", pool, nullptr, environment());
  EXPECT_EQ(client.transport().adapter(), adapter);
  EXPECT_EQ(client.transport().interceptors().size(), 3u);
  EXPECT_TRUE(dynamic_cast<NetworkLoggingInterceptor*>(client.transport().interceptors()[0].get()));
  EXPECT_TRUE(dynamic_cast<TimezoneHeaderInterceptor*>(client.transport().interceptors()[1].get()));
  EXPECT_TRUE(dynamic_cast<DeviceHeadersInterceptor*>(client.transport().interceptors()[2].get()));

  ASSERT_EQ(acceptors.size(), 1u);
  ASSERT_TRUE(acceptors[0]);
  EXPECT_TRUE(acceptors[0]("192.0.2.1", 443, QByteArray(300, 'p')));
  // Origins the pool gains later are honoured by the same client.
  pool->updateRemote({}, {{"https://192.0.2.9/api/v1", "a.test", QByteArray(300, 'q')}});
  // The acceptor consults the pool when it is called. A copy of the origins taken at construction
  // would refuse this address.
  EXPECT_TRUE(acceptors[0]("192.0.2.9", 443, QByteArray(300, 'q')));

  auto plainPool = std::make_shared<ApiEndpointPool>(std::vector<QString>{"https://a.test/api/v1"},
                                                     std::vector<PinnedApiOrigin>{});
  KelvoClient plain("https://a.test/api/v1", plainPool, nullptr, environment());
  ASSERT_EQ(acceptors.size(), 2u);
  // Without pinned origins the factory receives an empty acceptor, so code that uses it must test
  // it before calling.
  EXPECT_FALSE(acceptors[1]);

  KelvoClient other("https://a.test/api/v1", pool, nullptr, environment());
  EXPECT_NE(other.transport().adapter(), client.transport().adapter());
  other.replaceMirrorKeys({{"k", "v"}});
  // Mirror keys belong to one client, even when two clients share a pool and a transport.
  EXPECT_TRUE(client.mirrorKeys().empty());
}

TEST_F(ClientPipelineTest, WrongShapeAndUndecodableSuccessFailWithoutAnswer) {
  KelvoClient client("https://a.test/api/v1", pool, nullptr, environment());
  RequestOptions options;
  options.path = "/me";
  // Each request is answered before the next is sent, so the call indexes are 0, 1 and 2, and no
  // time passes that could start a second attempt.
  auto list = toFuture(client.sendForObject(options));
  transport->answer(0, 200, "[1]", {{"Content-Type", "application/json"}});
  auto empty = toFuture(client.sendForObject(options));
  transport->answer(1, 200);
  auto object = toFuture(client.sendForObject(options));
  transport->answer(2, 200, R"({"data":1})", {{"Content-Type", "application/json"}});

  try {
    list.get();
    FAIL();
  } catch (const KelvoException& e) {
    // The server did answer 200, but an array is not the expected object. The error therefore
    // reads like a failure without an answer: code HTTP_0 and no status.
    EXPECT_EQ(e.code(), "HTTP_0");
    EXPECT_EQ(e.message(), "Request failed");
    EXPECT_FALSE(e.statusCode());
  }
  // An empty success is a valid outcome and gives an empty optional, not an exception.
  EXPECT_FALSE(empty.get());
  EXPECT_EQ((*object.get())["data"], 1);
}

// A client that goes while its request is on the wire ends the request there: the attempt is
// aborted, the failover timers stop and the caller is told of a cancellation, not a failure.
TEST_F(ClientPipelineTest, ClientDestroyedMidRequestAbortsItAndCancelsTheCaller) {
  // The pool pointer chooses the adapter: with a null pool the client talks to its base URL
  // directly.
  const std::vector<std::pair<const char*, std::shared_ptr<ApiEndpointPool>>> cases = {
      {"failover adapter", pool},
      {"direct adapter", nullptr},
  };
  for (const auto& [name, endpoints] : cases) {
    SCOPED_TRACE(name);
    // The transport is shared by both rounds, so the index of the new call is its size before the
    // send.
    const std::size_t call = transport->size();
    auto client = std::make_unique<KelvoClient>("https://a.test/api/v1", endpoints, nullptr, environment());
    RequestOptions options;
    options.path = "/me";
    const Future<ApiResponse> answer = toFuture(client->send(options));
    ASSERT_EQ(transport->size(), call + 1);
    client.reset();
    // Nothing advances the clock between the reset and this check: destroying the client has to
    // settle the future by itself.
    ASSERT_TRUE(answer.isReady());
    EXPECT_THROW(answer.get(), CancelledException);
    EXPECT_TRUE((*transport)[call].aborted);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // A late answer to the aborted call arrives when the client is already gone, so handling it
    // must not reach into the destroyed object.
    transport->answer(call, 200);
  }
}

}  // namespace
