/*
 * Checks how network probes are classified, how one run turns API bases and nodes into an ordered
 * list of checks, and when the scheduler lets such a run happen. The TLS and HTTP tests use real
 * loopback sockets, with a refusing port for failures and a silent listener for timeouts. The
 * prober test mixes scripted HTTP answers with real handshakes. The scheduler tests replace the
 * probe, the service and the random source with fixture members that a test changes between calls
 * of maybeRun(), and they move time by hand.
 */
#include "data/services/reachability/reachability_prober.h"
#include "data/services/reachability/reachability_scheduler.h"

#include "common/crypto/random.h"
#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/servers_tls_fixture.h"
#include "support/wait_task.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using tovrin::servers_test::LoopbackTlsServer;
using tovrin::testsupport::waitTask;
using tovrin::testing::FakeBackend;

// The limit for one probe. The silent listener cases wait it out in full, so a larger value slows
// the tests, while a smaller one could turn a slow loopback handshake into a timeout.
constexpr auto kShort = 400ms;

// Runs the real TLS probe to its end and returns the outcome, so that a test can call it like a
// plain function.
ProbeOutcome tls(const QString& host, quint16 port, const QString& name, bool any) {
  return waitTask(ReachabilityProber::defaultTls(host, port, name, any, kShort));
}

TEST(ReachabilityTls, HandshakeOutcomesAgainstLoopbackServers) {
  LoopbackTlsServer h2({"h2"});
  LoopbackTlsServer http11({"http/1.1"});
  // Accepts the TCP connection but never answers, so a probe gets past connecting and then runs
  // out of time.
  LoopbackTlsServer silent({}, false);
  const QString local = QStringLiteral("127.0.0.1");
  const auto closedPort = quint16(FakeBackend::refusingPort());

  struct Case {
    const char* name;
    quint16 port;
    bool acceptAny;
    QString outcome;
    QString stage;
  };
  // The stage names the step where the probe ended: a refused port stops at tcp, while the silent
  // listener has already connected and so times out at tls. The first two rows use the same server
  // and differ only in acceptAny. The third shows that a server without h2 still counts as a
  // completed handshake.
  const Case cases[] = {
      // The self-signed test certificate fails ordinary verification.
      {"h2, verified", h2.boundPort(), false, QStringLiteral("failed"), QStringLiteral("tls")},
      {"h2, neutral", h2.boundPort(), true, QStringLiteral("succeeded"), QStringLiteral("tls")},
      {"http/1.1 only, neutral", http11.boundPort(), true, QStringLiteral("succeeded"), QStringLiteral("tls")},
      {"silent listener", silent.boundPort(), true, QStringLiteral("timeout"), QStringLiteral("tls")},
      {"closed port", closedPort, true, QStringLiteral("failed"), QStringLiteral("tcp")},
  };
  for (const auto& c : cases) {
    const ProbeOutcome o = tls(local, c.port, QStringLiteral("localhost"), c.acceptAny);
    EXPECT_EQ(o.outcome, c.outcome) << c.name;
    EXPECT_EQ(o.stage, c.stage) << c.name;
  }
}

TEST(ReachabilityHttp, AnyAnswerCountsAndFailuresAreClassified) {
  FakeBackend backend;
  backend.on("GET", "/missing", FakeBackend::Answer::json("{}", 404));
  // The redirect points to a private address where no answer is expected. Following it would most
  // likely end in a timeout, so a success shows that the 302 itself was taken as the answer.
  backend.on("GET", "/moved", FakeBackend::Answer{302, "", "text/plain", {{"Location", "http://10.255.255.1/"}}});
  ProbeHttpClient client;
  EXPECT_EQ(waitTask(client.get(QUrl(backend.url(QStringLiteral("/missing"))), kShort)).outcome, "succeeded");
  EXPECT_EQ(waitTask(client.get(QUrl(backend.url(QStringLiteral("/moved"))), kShort)).outcome, "succeeded");
  const QUrl closed(QStringLiteral("http://127.0.0.1:%1/").arg(FakeBackend::refusingPort()));
  EXPECT_EQ(waitTask(client.get(closed, kShort)).outcome, "failed");
  LoopbackTlsServer silent({}, false);
  // Plain HTTP to the silent listener: the connection opens but no response arrives, hence a
  // timeout at the http stage rather than a failure.
  const QUrl stalled(QStringLiteral("http://127.0.0.1:%1/").arg(silent.boundPort()));
  const ProbeOutcome o = waitTask(client.get(stalled, kShort));
  EXPECT_EQ(o.outcome, "timeout");
  EXPECT_EQ(o.stage, "http");
}

TEST(ReachabilityProber, SplitsAddressesAndZones) {
  // Surrounding spaces are trimmed and a missing port becomes 443. Brackets separate an IPv6
  // address from its port and are dropped from the host.
  EXPECT_EQ(ReachabilityProber::split(QStringLiteral(" 10.0.0.1 ")), (std::pair{QStringLiteral("10.0.0.1"), quint16(443)}));
  EXPECT_EQ(ReachabilityProber::split(QStringLiteral("[2001:db8::1]:8443")),
            (std::pair{QStringLiteral("2001:db8::1"), quint16(8443)}));
  // An empty string and a port above 65535 give no value at all, not a pair with defaults.
  EXPECT_FALSE(ReachabilityProber::split(QStringLiteral("")));
  EXPECT_FALSE(ReachabilityProber::split(QStringLiteral("host:99999")));
  // A zone is the last two labels in lower case. An IPv4 address is cut the same way, so just its
  // last two octets remain, and empty labels from stray dots are ignored.
  EXPECT_EQ(ReachabilityProber::zoneOf(QStringLiteral("A.B.Example.COM")), QStringLiteral("example.com"));
  EXPECT_EQ(ReachabilityProber::zoneOf(QStringLiteral("10.1.2.3")), QStringLiteral("2.3"));
  EXPECT_EQ(ReachabilityProber::zoneOf(QStringLiteral("..single.")), QStringLiteral("single"));
}

// Answers at once without touching the network or the clock.
QCoro::Task<ProbeOutcome> scriptedHttp(bool timesOut) {
  co_return ProbeOutcome{timesOut ? QStringLiteral("timeout") : QStringLiteral("succeeded"), QStringLiteral("http")};
}

TEST(ReachabilityProber, RunBuildsTheChecksInOrder) {
  LoopbackTlsServer tlsServer({"h2"});
  const QString node = QStringLiteral("127.0.0.1:%1").arg(tlsServer.boundPort());
  const QString closedNode = QStringLiteral("127.0.0.1:%1").arg(FakeBackend::refusingPort());
  // Filled when httpGet is called, so its order is the order in which the prober issues the
  // requests.
  std::vector<QUrl> fetched;
  tovrin::testing::ManualClock clock;
  ReachabilityProber prober({
      .httpGet = [&](QUrl url, std::chrono::milliseconds) {
        fetched.push_back(url);
        // Only the first control host times out. The run still reports internetOk, so one
        // answering control host is enough.
        return scriptedHttp(url.host() == QStringLiteral("c1.example"));
      },
      .tls = [](QString h, quint16 p, QString n, bool any, std::chrono::milliseconds) {
        return ReachabilityProber::defaultTls(h, p, n, any, kShort);
      },
      .clock = clock,
      .timeout = kShort,
      .controlHosts = {QStringLiteral("c1.example"), QStringLiteral("c2.example")},
      .neutralServerName = QStringLiteral("neutral.example"),
  });
  // The base with a bare IP address is not fetched, and of the five named ones the first four are.
  // After two control requests, a.x is therefore fetched[2] and d is fetched[5], while e gets no
  // check.
  const std::vector<QString> bases = {QStringLiteral("https://10.0.0.1/api/v1"), QStringLiteral("https://a.x.example.com:8443/api/v1"),
                                      QStringLiteral("https://b.example.com/api/v1"), QStringLiteral("https://c.example.com/api/v1"),
                                      QStringLiteral("https://d.example.com/api/v1"), QStringLiteral("https://e.example.com/api/v1")};
  // The two nodes with a working port fail ordinary verification because of the test certificate.
  // The entry with an empty address is skipped, and the last one, which repeats the address before
  // it, adds no check.
  const std::vector<ReachabilityNode> nodes = {
      {closedNode, QStringLiteral("n1.vpn.example"), QStringLiteral("alt.cdn.example")},
      {QStringLiteral(""), QStringLiteral("skipped.example"), std::nullopt},
      {node, QStringLiteral("n2.vpn.example"), QStringLiteral("alt2.cdn.example")},
      {node, QStringLiteral("n4.vpn.example"), std::nullopt},
  };
  const auto result = waitTask(prober.run(bases, nodes));
  EXPECT_TRUE(result.internetOk);
  ASSERT_GE(fetched.size(), 6u);
  // The path of the base is replaced by /up, while host and port are kept.
  EXPECT_EQ(fetched[2], QUrl(QStringLiteral("https://a.x.example.com:8443/up")));
  EXPECT_EQ(fetched[5], QUrl(QStringLiteral("https://d.example.com/up")));

  std::vector<std::string> summary;
  for (const auto& c : result.checks) {
    summary.push_back((c.kind + QLatin1Char('/') + c.zone + QLatin1Char('/') + c.stage + QLatin1Char('/') + c.outcome).toStdString());
  }
  const std::vector<std::string> expected = {
      "control/control/http/timeout", "control/control/http/succeeded", "api/example.com/http/succeeded",
      "api/example.com/http/succeeded", "api/example.com/http/succeeded", "api/example.com/http/succeeded",
      // A node that fails at TCP gets no neutral check; its alternative name is still tried once.
      "node/vpn.example/tcp/failed", "node_alt/cdn.example/tcp/failed",
      // A node that fails at TLS gets the neutral check; no second alternative-name check.
      "node/vpn.example/tls/failed", "node_neutral/neutral/tls/succeeded"};
  EXPECT_EQ(summary, expected);
  // The text is compared as a whole, so key order counts too. The duration is 0 because the manual
  // clock is never advanced during the run.
  EXPECT_EQ(result.checks[0].toJson().dump(),
            R"({"kind":"control","zone":"control","stage":"http","outcome":"timeout","duration_ms":0})");
}

// Gives the same bytes on each call, which makes the scheduler's salt predictable.
class FixedRandom final : public crypto::RandomSource {
 public:
  explicit FixedRandom(std::uint32_t value) : value_(value) {}
  void fill(void* out, std::size_t size) override {
    // The buffer is zeroed first and then gets at most four bytes of the value. On a little-endian
    // machine an integer of four or more bytes therefore reads back as the value itself, here 10.
    std::memset(out, 0, size);
    std::memcpy(out, &value_, std::min(size, sizeof value_));
  }

 private:
  std::uint32_t value_;
};

class SchedulerTest : public ::testing::Test {
 protected:
  // prefs_ keeps its file inside dir_, so dir_ must stay declared before it: members are built in
  // that order and destroyed in reverse.
  SchedulerTest() : prefs_(dir_.filePath(QStringLiteral("p.json"))) {}

  // The callbacks read the fixture's members when they are called, so a test can change settings,
  // tunnel state or the service's answer after the scheduler exists. The fixture must outlive the
  // scheduler.
  ReachabilityScheduler make() {
    return ReachabilityScheduler({
        .readSettings = [this] { return readSettings(); },
        .isTunnelConnected = [this] { return tunnelUp_; },
        .apiBases = [] { return std::vector<QString>{QStringLiteral("https://a.example.com/api/v1")}; },
        .nodes = [this] { return nodes(); },
        .send = [this](Json report) { return send(std::move(report)); },
        .platform = QStringLiteral("windows"),
        .networkType = [] { return QStringLiteral("none"); },
        .probe = [this](std::vector<QString>, std::vector<ReachabilityNode>) { return probe(); },
        .preferences = prefs_,
        .clock = clock_,
        .random = random_,
    });
  }

  QCoro::Task<std::optional<ReachabilityScheduler::Settings>> readSettings() { co_return settings_; }
  QCoro::Task<std::vector<ReachabilityNode>> nodes() { co_return std::vector<ReachabilityNode>{}; }
  // Records the report before answering, so reports_ counts refused reports as well as accepted
  // ones.
  QCoro::Task<bool> send(Json report) {
    reports_.push_back(std::move(report));
    co_return accept_;
  }
  QCoro::Task<ReachabilityRunResult> probe() {
    ++probes_;
    // Simulates a tunnel that connects while the probe is running, after the scheduler's first
    // look at it.
    if (tunnelComesUp_) tunnelUp_ = true;
    co_return ReachabilityRunResult{true, {{"control", "control", "http", "succeeded", 12}}};
  }

  // 6 h × 3600 s × 1000 ms, matching the interval of 6 in the default settings.
  static constexpr std::int64_t kSixHoursMs = 21'600'000;
  QTemporaryDir dir_;
  PreferencesStore prefs_;
  tovrin::testing::ManualClock clock_{Instant::fromMillis(0)};
  FixedRandom random_{10};
  std::optional<ReachabilityScheduler::Settings> settings_ = ReachabilityScheduler::Settings{6, 20};
  bool tunnelUp_ = false;
  bool tunnelComesUp_ = false;
  bool accept_ = true;
  int probes_ = 0;
  std::vector<Json> reports_;
};

TEST_F(SchedulerTest, SamplesBucketsBySalt) {
  auto scheduler = make();
  struct Case {
    std::int64_t bucket;
    bool runs;
  };
  // salt 10: (10 + 5·37) mod 100 = 95, (10 + 6·37) mod 100 = 32, (10 + 8·37) mod 100 = 6.
  for (const Case c : {Case{5, false}, Case{6, false}, Case{8, true}}) {
    // Multiplying by the interval puts the clock exactly at the start of the bucket. With 20
    // percent sampled, 95 and 32 fall outside and 6 falls inside.
    clock_.setNow(Instant::fromMillis(kSixHoursMs * c.bucket));
    EXPECT_EQ(waitTask(scheduler.maybeRun()), c.runs) << c.bucket;
  }
  // The salt drawn on first use is stored, so the sampling choice for a bucket can be repeated
  // later.
  EXPECT_EQ(prefs_.getInt(ReachabilityScheduler::kSaltKey), 10);
  ASSERT_EQ(reports_.size(), 1u);
  // The unlisted network type "none" is reported as "other", and the probe's check passes through
  // unchanged.
  EXPECT_EQ(reports_[0].dump(),
            R"({"platform":"windows","network_type":"other","internet_ok":true,"checks":[{"kind":"control","zone":"control","stage":"http","outcome":"succeeded","duration_ms":12}]})");
}

TEST_F(SchedulerTest, IntervalTunnelAndPercentGates) {
  // At 100 percent each bucket is sampled, which leaves the interval and the tunnel as the gates
  // under test.
  settings_ = ReachabilityScheduler::Settings{6, 100};
  auto scheduler = make();
  clock_.setNow(Instant::fromMillis(kSixHoursMs * 3));
  accept_ = false;
  EXPECT_FALSE(waitTask(scheduler.maybeRun()));  // sampled, probed, refused by the service
  EXPECT_EQ(probes_, 1);
  clock_.advance(std::chrono::milliseconds(kSixHoursMs - 1));
  EXPECT_FALSE(waitTask(scheduler.maybeRun()));  // the failed send still counts as the run
  EXPECT_EQ(probes_, 1);
  // Exactly six hours after the refused run, from 18 h to 24 h, the next one is allowed: the limit
  // is inclusive.
  clock_.advance(1ms);
  accept_ = true;
  EXPECT_TRUE(waitTask(scheduler.maybeRun()));

  // A last run in the future (clock moved back) does not block.
  clock_.setNow(Instant::fromMillis(kSixHoursMs * 2));
  EXPECT_TRUE(waitTask(scheduler.maybeRun()));

  // Seven hours exceed the interval, so the refusals that follow come from the tunnel.
  clock_.advance(std::chrono::hours(7));
  tunnelUp_ = true;
  EXPECT_FALSE(waitTask(scheduler.maybeRun()));
  tunnelUp_ = false;
  tunnelComesUp_ = true;
  const auto sentBefore = reports_.size();
  EXPECT_FALSE(waitTask(scheduler.maybeRun()));  // the tunnel came up during the run: dropped
  EXPECT_EQ(reports_.size(), sentBefore);

  // Clears both tunnel flags and passes the interval again, so that just the settings can stop the
  // next calls: first zero percent, then no settings at all.
  tunnelUp_ = tunnelComesUp_ = false;
  clock_.advance(std::chrono::hours(7));
  settings_ = ReachabilityScheduler::Settings{6, 0};
  EXPECT_FALSE(waitTask(scheduler.maybeRun()));
  settings_.reset();
  EXPECT_FALSE(waitTask(scheduler.maybeRun()));
}

}  // namespace
}  // namespace tovrin
