/*
 * Runs the managed API transport against local backends to check mirror decoding, the sharing of
 * connections between clients, and the fallback from a dead API to a signed mirror. The fixture
 * builds a transport over a plain base URL or over a pinned origin; requests then go through
 * short-lived clients, as in the application. The backend's connection count and the port of each
 * request show which connection was used. Preferences and the clock belong to the fixture and must
 * outlive the transport.
 */
#include "data/remote/managed_api_transport.h"

#include "kelvo/transport/api_failover_adapter.h"
#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/mirror_signer.h"
#include "support/wait_task.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tovrin {
namespace {

using tovrin::testsupport::waitTask;
using tovrin::testing::FakeBackend;

class ManagedApiTransportTest : public ::testing::Test {
 protected:
  ManagedApiTransportTest() : signer_(QStringLiteral("12345678")) {
    prefs_ = std::make_unique<PreferencesStore>(dir_.filePath(QStringLiteral("prefs.json")));
  }

  // Over `base` alone, or over `pool` when one is given.
  std::unique_ptr<ManagedApiTransport> make(const QString& base, std::vector<QString> mirrors,
                                            std::shared_ptr<kelvo::ApiEndpointPool> pool = nullptr) {
    // Without a pool of its own, a test gets one with the base as its single endpoint and no pins.
    if (!pool) pool = std::make_shared<kelvo::ApiEndpointPool>(std::vector<QString>{base}, std::vector<kelvo::PinnedApiOrigin>{});
    // The one mirror key is that of signer_, so a document has to be signed by it to be accepted.
    // The VPN is reported as off throughout.
    return std::make_unique<ManagedApiTransport>(ManagedApiTransport::Dependencies{
        .baseUrl = base,
        .pool = std::move(pool),
        .isVpnConnected = [] { return false; },
        .preferences = *prefs_,
        .clock = clock_,
        .mirrorUrls = std::move(mirrors),
        .mirrorKeys = {{signer_.keyId(), signer_.publicKey()}},
        .mirrorHandOff = {},
        .clientEnvironment = {},
        .mirrorTransport = {},
    });
  }

  // Over `backend` as a pinned origin: the shared connections are checked against the endpoint
  // pool's pins.
  std::unique_ptr<ManagedApiTransport> makePinned(const FakeBackend& backend,
                                                  const tovrin::testing::TestCertificate& certificate) {
    const kelvo::PinnedApiOrigin origin{backend.url(), QStringLiteral("api.test"), certificate.der()};
    // The pool has no ordinary endpoints, so requests have to take the pinned origin and pass its
    // certificate check.
    return make(backend.url(), {},
                std::make_shared<kelvo::ApiEndpointPool>(std::vector<QString>{}, std::vector{origin}));
  }

  // A GET through a fresh client, as each screen and service makes its own; the answer's status.
  static int get(ManagedApiTransport& transport, const QString& path) {
    kelvo::RequestOptions request;
    request.method = "GET";
    request.path = path;
    // The client is a temporary that lives until the end of this full expression, so it is still
    // there while waitTask waits for the answer. Splitting the line would need a variable to hold
    // it.
    return waitTask(transport.create()->send(request)).statusCode;
  }

  QTemporaryDir dir_;
  std::unique_ptr<PreferencesStore> prefs_;
  tovrin::testsupport::MirrorSigner signer_;
  tovrin::testing::ManualClock clock_;
};

TEST_F(ManagedApiTransportTest, MirrorBodyIsJsonOnlyForAJsonMediaTypeAndIsCapped) {
  FakeBackend backend;
  backend.on("GET", "/json", FakeBackend::Answer::json(R"({"kid":"x"})"));
  backend.on("GET", "/html", FakeBackend::Answer{200, R"({"kid":"x"})", "text/html"});
  backend.on("GET", "/text-json", FakeBackend::Answer{200, R"({"kid":"x"})", "Text/JSON; charset=utf-8"});
  backend.on("GET", "/problem", FakeBackend::Answer{200, R"({"kid":"x"})", "application/problem+json"});
  // One byte over the cap, to hit the limit itself rather than something far beyond it.
  backend.on("GET", "/big", FakeBackend::Answer::json(std::string(ManagedApiTransport::kMaxMirrorBodyBytes + 1, ' ')));
  // The API base is a placeholder: this test calls fetchMirror directly with complete URLs.
  auto transport = make(QStringLiteral("https://127.0.0.1:1/api/v1"), {});
  EXPECT_EQ(waitTask(transport->fetchMirror(backend.url(QStringLiteral("/json")))), (Json{{"kid", "x"}}));
  // The body would parse as JSON, but its media type says otherwise, so it comes back as one JSON
  // string holding the raw text.
  EXPECT_EQ(waitTask(transport->fetchMirror(backend.url(QStringLiteral("/html")))), Json(R"({"kid":"x"})"));
  // The API's decoding rule: every JSON media type.
  EXPECT_EQ(waitTask(transport->fetchMirror(backend.url(QStringLiteral("/text-json")))), (Json{{"kid", "x"}}));
  EXPECT_EQ(waitTask(transport->fetchMirror(backend.url(QStringLiteral("/problem")))), (Json{{"kid", "x"}}));
  // Too large a body is an error, unlike one that cannot be decoded, which is handed on as text.
  EXPECT_THROW(waitTask(transport->fetchMirror(backend.url(QStringLiteral("/big")))), kelvo::TransportFailure);
  // The body is well-formed JSON nested 50,000 deep. It must not be parsed at that depth, and it
  // falls back to text like a body of another type.
  backend.on("GET", "/deep", FakeBackend::Answer::json(std::string(50'000, '[') + std::string(50'000, ']')));
  EXPECT_TRUE(waitTask(transport->fetchMirror(backend.url(QStringLiteral("/deep")))).is_string());
}

TEST_F(ManagedApiTransportTest, ClientsGoOutOnEachOthersOpenConnectionUntilTheRouteChanges) {
  const tovrin::testing::TestCertificate certificate("api.test");
  FakeBackend backend(certificate);
  // The clients ask for "/me"; the base URL supplies the "/api/v1" in front.
  backend.on("GET", "/api/v1/me", FakeBackend::Answer::json(R"({"data":{}})"));
  auto transport = makePinned(backend, certificate);
  EXPECT_EQ(get(*transport, QStringLiteral("/me")), 200);
  EXPECT_EQ(get(*transport, QStringLiteral("/me")), 200);
  // Two requests by two separate clients used one connection, so the open connection belongs to
  // the transport and not to the client that opened it.
  EXPECT_EQ(backend.acceptedConnections(), 1u);
  // A tunnel that came or went: the next request opens a connection of its own.
  transport->dropIdleConnections();
  EXPECT_EQ(get(*transport, QStringLiteral("/me")), 200);
  // One connection from before the drop and one from after it.
  EXPECT_EQ(backend.acceptedConnections(), 2u);
}

// The configuration fetch starts an unawaited refresh just before its own request: that request,
// which the first page waits for, goes out on the connection left open; the refresh opens another.
TEST_F(ManagedApiTransportTest, UnawaitedBootstrapRefreshLeavesTheOpenConnectionToTheCallersNextRequest) {
  const tovrin::testing::TestCertificate certificate("api.test");
  FakeBackend backend(certificate);
  backend.on("GET", "/api/v1/config", FakeBackend::Answer::json(R"({"data":{}})"));
  auto transport = makePinned(backend, certificate);
  // Leaves one idle connection behind, which the refresh and the next request could both take.
  ASSERT_EQ(get(*transport, QStringLiteral("/config")), 200);
  // Must come directly before the request below and must not be awaited, or the two would no
  // longer compete for the idle connection.
  transport->startBootstrapRefresh();
  ASSERT_EQ(get(*transport, QStringLiteral("/config")), 200);
  // Joins the refresh if it is still running; one that has ended is not repeated this soon.
  waitTask(transport->refreshBootstrap(false));

  // The remote port tells connections apart, because two connections open to the backend at once
  // differ in it. Requests for a path other than "/api/v1/config" are counted as the refresh.
  std::vector<int> configPorts;
  std::vector<int> bootstrapPorts;
  for (const auto& request : backend.requests()) {
    (request.path == "/api/v1/config" ? configPorts : bootstrapPorts).push_back(request.remotePort);
  }
  // The sizes are asserted before the lists are indexed. A single bootstrap request also shows
  // that the joining call did not start a second one.
  ASSERT_EQ(configPorts.size(), 2u);
  ASSERT_EQ(bootstrapPorts.size(), 1u);
  EXPECT_EQ(configPorts[1], configPorts[0]);
  EXPECT_NE(bootstrapPorts[0], configPorts[0]);
}

TEST_F(ManagedApiTransportTest, UnreachableApiFallsBackToTheSignedMirror) {
  FakeBackend mirror;
  Json payload{{"schema", 1},
               {"version", 3},
               {"expires_at", (clock_.now() + std::chrono::hours(1)).toIso8601().toStdString()},
               {"api", {"https://m.example.com/api/v1"}}};
  mirror.on("GET", "/b/c/v1.json", FakeBackend::Answer::json(json::dump(signer_.envelope(payload))));
  // Nothing accepts connections on this port, so the API attempt fails and the mirror gets its
  // turn.
  const QString deadBase = QStringLiteral("https://127.0.0.1:%1/api/v1").arg(FakeBackend::refusingPort());
  auto transport = make(deadBase, {mirror.url(QStringLiteral("/b/c/v1.json"))});
  waitTask(transport->refreshBootstrap(true));
  // The endpoint from the mirror now stands ahead of the configured base.
  EXPECT_EQ(transport->apiBases().front(), QStringLiteral("https://m.example.com/api/v1"));
  EXPECT_EQ(prefs_->getInt(kelvo::BootstrapService::kMirrorVersionKey), 3);

  transport->pool()->prefer(deadBase);
  transport->networkChanged();
  // A preference learned on one network may not hold on the next, so a network change clears it.
  EXPECT_FALSE(transport->pool()->preferred());
}

}  // namespace
}  // namespace tovrin
