// The diagnostics settings, the verdict, the support chat link and the report memory.
#include "data/services/diagnostics/diagnostics_settings.h"
#include "data/services/support/support_link_builder.h"
#include "data/services/support/support_report_memory.h"

#include "platform/fake_file_system.h"
#include "support/manual_clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

using namespace tovrin;
using namespace std::chrono_literals;
using tovrin::testing::ManualClock;

namespace {

ProbeResult probe(const char* operation, const char* stage, bool ok, std::optional<QString> target = std::nullopt) {
  return ProbeResult{.operation = QString::fromLatin1(operation),
                     .target = std::move(target),
                     .stage = QString::fromLatin1(stage),
                     .outcome = ok ? QStringLiteral("succeeded") : QStringLiteral("failed")};
}

const QString kControl = QStringLiteral("control.test");
const QString kApi = QStringLiteral("api.tovrin.test");

// A run from a compact description; control hosts are {kControl}.
DiagnosticsRun runOf(std::vector<bool> internet, std::optional<bool> ourDns, std::optional<bool> controlDns,
                     std::vector<bool> api, std::vector<std::pair<bool, std::optional<bool>>> servers) {
  DiagnosticsRun run;
  run.controlHosts = {kControl};
  for (bool ok : internet) run.results[DiagnosticStep::internet].push_back(probe("internet_probe", "api", ok, kControl));
  if (ourDns) run.results[DiagnosticStep::dns].push_back(probe("dns_lookup", "dns", *ourDns, kApi));
  if (controlDns) run.results[DiagnosticStep::dns].push_back(probe("dns_lookup", "dns", *controlDns, kControl));
  for (bool ok : api) run.results[DiagnosticStep::api].push_back(probe("api_probe", "api", ok, kApi));
  for (const auto& [tcp, tls] : servers) {
    run.results[DiagnosticStep::servers].push_back(probe("server_probe", "tcp", tcp));
    if (tls) run.results[DiagnosticStep::servers].push_back(probe("server_probe", "tls", *tls));
  }
  return run;
}

}  // namespace

TEST(DiagnosticVerdict, Rules) {
  using V = DiagnosticVerdict;
  struct Case {
    const char* name;
    DiagnosticsRun run;
    V verdict;
  };
  const Case cases[] = {
      {"nothing at all", DiagnosticsRun{}, V::unknown},
      {"all fine", runOf({true}, true, true, {true}, {{true, true}}), V::healthy},
      {"no server to probe", runOf({true}, true, true, {true}, {}), V::healthy},
      {"no internet beats everything", runOf({false, false}, false, false, {false}, {{false, std::nullopt}}),
       V::noInternet},
      {"our names fail, control resolves", runOf({true}, false, true, {false}, {}), V::dnsBlocked},
      {"our names fail, only a control name resolves", runOf({}, false, true, {}, {}), V::dnsBlocked},
      {"our names fail and nothing else is known", runOf({}, false, false, {true}, {}), V::healthy},
      {"every API probe fails while sites open", runOf({true}, true, true, {false, false}, {}), V::apiBlocked},
      {"API fails without internet results", runOf({}, true, true, {false}, {}), V::healthy},
      {"no server opens", runOf({true}, true, true, {true}, {{false, std::nullopt}, {false, std::nullopt}}),
       V::serversUnreachable},
      {"every handshake fails", runOf({true}, true, true, {true}, {{true, false}, {true, false}}),
       V::serversHandshakeFails},
      {"some servers fail", runOf({true}, true, true, {true}, {{true, true}, {true, true}, {false, std::nullopt}}),
       V::serversPartial},
      {"TCP only, no TLS results", runOf({true}, true, true, {true}, {{true, std::nullopt}}), V::serversPartial},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnosticVerdictOf(c.run), c.verdict) << c.name;
}

TEST(DiagnosticsSettings, NotAnObjectOrBrokenGivesTheEmptySettings) {
  EXPECT_EQ(DiagnosticsSettings::fromJson(Json::array({1, 2})), DiagnosticsSettings{});
  EXPECT_EQ(DiagnosticsSettings::fromJson(Json("diagnostics")), DiagnosticsSettings{});
  EXPECT_EQ(DiagnosticsSettings::fromJson(Json()), DiagnosticsSettings{});
  // A time-out with no integer value spoils the whole object, valid hosts included.
  Json value{{"control_hosts", {"a.example"}}, {"http_timeout_seconds", std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(DiagnosticsSettings::fromJson(value), DiagnosticsSettings{});
}

TEST(DiagnosticsSettings, HostsAreCheckedLowerCasedAndLimited) {
  const Json value{{"control_hosts",
                    {" One.Example ", "two.example", "one.example", "bad_host.example", "host.example:443",
                     ".lead.example", "single", "198.51.100.1", 7, "three.example", "four.example"}},
                   {"neutral_tls_host", "Neutral.Example"}};
  const DiagnosticsSettings settings = DiagnosticsSettings::fromJson(value);
  EXPECT_EQ(settings.controlHosts, (std::vector<QString>{QStringLiteral("one.example"), QStringLiteral("two.example"),
                                                         QStringLiteral("198.51.100.1"),
                                                         QStringLiteral("three.example")}));
  EXPECT_EQ(settings.neutralTlsHost, QStringLiteral("neutral.example"));
  EXPECT_FALSE(DiagnosticsSettings::fromJson(Json{{"neutral_tls_host", "no"}}).neutralTlsHost.has_value());
  EXPECT_FALSE(DiagnosticsSettings::isHost(QString(250, QLatin1Char('a')) + QStringLiteral(".com")));
}

TEST(DiagnosticsSettings, HttpTimeout) {
  const std::vector<std::pair<Json, std::optional<std::chrono::seconds>>> cases = {
      {0, std::nullopt}, {-5, std::nullopt}, {2, 3s},  {7.9, 7s},
      {60, 20s},         {0.5, std::nullopt}, {"7", std::nullopt}};
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(DiagnosticsSettings::fromJson(Json{{"http_timeout_seconds", given}}).httpTimeout, expected)
        << given.dump();
  }
}

TEST(DiagnosticsSettings, TextsAreTrimmedCutAndDroppedWhenEmpty) {
  const Json value{{"texts",
                    {{"ru", {{"healthy", {{"title", std::string(130, 'x')}, {"advice", std::string(700, 'y')}}},
                             {"unknown", {{"advice", "  Only advice  "}}},
                             {"dns_blocked", {{"title", "   "}, {"advice", 5}}}}},
                     {"en", {{"healthy", {{"title", ""}}}}},
                     {"de", "not an object"}}}};
  const DiagnosticsSettings settings = DiagnosticsSettings::fromJson(value);
  ASSERT_EQ(settings.texts.size(), 1u);
  const auto healthy = settings.textFor(QStringLiteral("ru"), QStringLiteral("healthy"));
  ASSERT_TRUE(healthy.has_value());
  EXPECT_EQ(healthy->title->size(), 120);
  EXPECT_EQ(healthy->advice->size(), 600);
  const auto unknown = settings.textFor(QStringLiteral("ru"), QStringLiteral("unknown"));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->title.has_value());
  EXPECT_EQ(unknown->advice, QStringLiteral("Only advice"));
  EXPECT_FALSE(settings.textFor(QStringLiteral("ru"), QStringLiteral("dns_blocked")).has_value());
  EXPECT_FALSE(settings.textFor(QStringLiteral("en"), QStringLiteral("healthy")).has_value());
}

// ---- support chat link ----

namespace {

SupportContext accountWithReport(QString account, QString report) {
  SupportContext context;
  context.accountId = std::move(account);
  context.reportId = std::move(report);
  return context;
}

}  // namespace

TEST(SupportLinkBuilder, TelegramStartCarriesAccountAndReport) {
  const QString base = QStringLiteral("https://t.me/TovrinSupportBot");
  EXPECT_EQ(SupportLinkBuilder::build(base, accountWithReport(QStringLiteral("3f2a-91"), QStringLiteral("01HX"))),
            QStringLiteral("https://t.me/TovrinSupportBot?start=a3f2a91-r01HX&account_id=3f2a-91&report_id=01HX"));
  // A report that would pass 64 characters is left out of the start value.
  const SupportContext longReport = accountWithReport(QStringLiteral("3f2a-91"), QString(60, QLatin1Char('R')));
  EXPECT_EQ(SupportLinkBuilder::telegramStart(longReport), QStringLiteral("a3f2a91"));
  EXPECT_FALSE(SupportLinkBuilder::telegramStart(accountWithReport(QString(64, QLatin1Char('x')), QString())));
  EXPECT_FALSE(SupportLinkBuilder::telegramStart(accountWithReport(QStringLiteral("--"), QString())));
  // Other hosts get no start value; tg links do.
  EXPECT_FALSE(SupportLinkBuilder::build(QStringLiteral("https://support.example/chat"),
                                         accountWithReport(QStringLiteral("a1"), QString()))
                   .contains(QStringLiteral("start=")));
  EXPECT_TRUE(SupportLinkBuilder::build(QStringLiteral("tg://resolve?domain=bot"),
                                        accountWithReport(QStringLiteral("a1"), QString()))
                  .startsWith(QStringLiteral("tg://resolve?domain=bot&start=aa1&")));
}

TEST(SupportLinkBuilder, BaseParametersWinAndValuesAreCleanedAndEncoded) {
  SupportContext context;
  context.accountId = QStringLiteral("acc");
  context.source = QStringLiteral("promo");
  context.name = QStringLiteral("Ann\nLee ") + QString(200, QChar(0x00E9));
  context.subscription = QStringLiteral("active");
  context.lifetime = true;
  context.endsAt = Instant::fromSeconds(1'900'000'000);
  context.startsAt = Instant::fromSeconds(1'700'000'000);
  context.reportAt = Instant::fromSeconds(1'740'820'000);
  const QString link =
      SupportLinkBuilder::build(QStringLiteral("https://t.me/bot?start=own&source=base&flag#frag"), context);
  EXPECT_TRUE(link.startsWith(QStringLiteral("https://t.me/bot?start=own&source=base&flag&account_id=acc&"
                                             "subscription=active&sub_from=2023-11-14&lifetime=1&name=Ann+Lee+")))
      << link.toStdString();
  EXPECT_TRUE(link.endsWith(QStringLiteral("&report_at=2025-03-01T09%3A06Z#frag"))) << link.toStdString();
  EXPECT_FALSE(link.contains(QStringLiteral("sub_to")));
  // 120 code points: "Ann Lee " and 112 accented letters, each two UTF-8 bytes.
  EXPECT_EQ(link.count(QStringLiteral("%C3%A9")), 112);
}

TEST(SupportLinkBuilder, LongLinksLoseParametersFromTheEnd) {
  SupportContext context;
  context.accountId = QStringLiteral("acc");
  context.name = QString(120, QChar(0x044F));  // 120 letters of 6 characters each when encoded
  context.contact = QString(120, QChar(0x044F));
  context.auth = QString(120, QChar(0x044F));
  context.plan = QString(120, QChar(0x044F));
  context.locale = QStringLiteral("ru_RU");
  context.reportId = QStringLiteral("01HX");
  context.reportAt = Instant::fromSeconds(1'740'820'000);
  const QString link = SupportLinkBuilder::build(QStringLiteral("https://t.me/bot?auth=mine"), context);
  EXPECT_LE(link.size(), SupportLinkBuilder::kMaxLinkLength);
  EXPECT_FALSE(link.contains(QStringLiteral("report_at")));
  EXPECT_FALSE(link.contains(QStringLiteral("report_id")));
  EXPECT_FALSE(link.contains(QStringLiteral("locale")));
  EXPECT_FALSE(link.contains(QStringLiteral("contact=")));
  EXPECT_TRUE(link.contains(QStringLiteral("name=")));
  EXPECT_TRUE(link.contains(QStringLiteral("plan=")));
  // The base's own parameter and the start value stay.
  EXPECT_TRUE(link.contains(QStringLiteral("auth=mine")));
  EXPECT_TRUE(link.contains(QStringLiteral("start=aacc-r01HX")));
}

// ---- report memory ----

TEST(SupportReportMemory, CooldownAndRecentReport) {
  QTemporaryDir dir;
  ManualClock clock;
  PreferencesStore prefs(dir.filePath(QStringLiteral("prefs.json")));
  SupportReportMemory memory(prefs, clock);
  EXPECT_FALSE(memory.cooldownRemaining());
  memory.markSubmitted();
  EXPECT_EQ(memory.cooldownRemaining(), 600s);
  clock.advance(599s);
  EXPECT_EQ(memory.cooldownRemaining(), 1s);
  clock.advance(1s);
  EXPECT_FALSE(memory.cooldownRemaining());
  memory.markSubmitted();
  memory.clearSubmitted();
  EXPECT_FALSE(memory.cooldownRemaining());
  // A stamp in the future (the clock was set back) gives more than the full cooldown.
  prefs.setInt(QString::fromLatin1(SupportReportMemory::kLastSubmitAtKey), (clock.now() + 100s).millis());
  EXPECT_EQ(memory.cooldownRemaining(), 700s);

  memory.markDelivered(QStringLiteral("R-1"));
  const Instant deliveredAt = clock.now();
  clock.advance(604'800s);
  EXPECT_EQ(memory.recentReport(), (SupportRecentReport{deliveredAt, QStringLiteral("R-1")}));
  clock.advance(1s);
  EXPECT_FALSE(memory.recentReport());
  prefs.setString(QString::fromLatin1(SupportReportMemory::kLastReportIdKey), QString());
  prefs.setInt(QString::fromLatin1(SupportReportMemory::kLastReportAtKey), clock.now().millis());
  EXPECT_FALSE(memory.recentReport());
}

// The disk refuses one of the writes of a later delivery: the memory keeps one report whole,
// the earlier or the later, never the later number with the earlier time.
TEST(SupportReportMemory, ADeliveryIsKeptWholeOrNotAtAll) {
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    QTemporaryDir dir;
    ManualClock clock;
    platform::FaultyFileSystem disk;
    PreferencesStore prefs(dir.filePath(QStringLiteral("prefs.json")),
                           PreferencesStore::Options{.writer = platform::AtomicFileWriter(disk)});
    SupportReportMemory memory(prefs, clock);
    memory.markDelivered(QStringLiteral("R-1"));
    const SupportRecentReport first{clock.now(), QStringLiteral("R-1")};
    clock.advance(1h);
    disk.failNth(platform::FileOp::Rename, failing, EIO);
    try {
      memory.markDelivered(QStringLiteral("R-2"));
    } catch (const StorageException&) {
    }
    const SupportRecentReport second{clock.now(), QStringLiteral("R-2")};
    EXPECT_TRUE(memory.recentReport() == first || memory.recentReport() == second);
  }
}
