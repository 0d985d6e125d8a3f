/*
 * Checks the text, period, routing and URL helpers against tables of inputs and expected outputs,
 * then drives SimpleWebViewScreen with a fake launcher and a recording log. The table loops stream
 * the input into the failure message, so a broken row can be identified. For the screen, run()
 * builds it, turns the event loop until it asks to be closed, deletes it and hands back its log
 * records as JSON. The launcher lives in the fixture, so tests can inspect it after the screen is
 * gone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include "common/utils/common_utils.h"
#include "common/utils/punycode.h"
#include "common/utils/safe_url_summary.h"
#include "common/utils/server_name_presentation.h"
#include "common/utils/split_tunneling_utils.h"
#include "data/model/routing_mode.h"
#include "common/utils/validation_utils.h"
#include "support/shell_fake_url_launcher.h"
#include "support/shell_qt_printers.h"
#include "support/shell_recording_log_sink.h"
#include "widgets/web_view/circular_progress.h"
#include "widgets/web_view/simple_web_view_screen.h"

using namespace tovrin;

namespace {

// Gives the empty result its full type, so both sides of a comparison are optional<QString>.
std::optional<QString> none() { return std::nullopt; }

}  // namespace

TEST(PunycodeTest, EncodesRfcSamples) {
  struct Case {
    QString in;
    QString out;
  };
  // ASCII characters come first, then a hyphen, then the encoded rest: "bücher" gives "bcher" +
  // "-" + "kva". Input without ASCII characters has no hyphen at all, as in "fiq228c". The "xn--"
  // prefix is not part of this result; it appears in the results of tryParseDomain.
  const Case cases[] = {
      {QString::fromUtf8("bücher"), "bcher-kva"},
      {QString::fromUtf8("münchen"), "mnchen-3ya"},
      {QString::fromUtf8("пример"), "e1afmkfd"},
      {QString::fromUtf8("中文"), "fiq228c"},
      {QString::fromUtf8("Bücher"), "Bcher-kva"},  // no case folding
      // RFC 3492 sample (L), mixed case kept.
      {QString::fromUtf8("3年B組金八先生"), "3B-ww4c5e180e575a65lsy2b"},
      {QString::fromUtf8("😀"), "e28h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(punycodeEncode(c.in), std::optional<QString>(c.out)) << c.in.toStdString();
  }
}

TEST(ValidationUtilsTest, TryParseDomain) {
  struct Case {
    QString in;
    std::optional<QString> out;
  };
  // DNS limits a label to 63 bytes, so these two lengths sit on either side of the border.
  const QString label63(63, 'a');
  const QString label64(64, 'a');
  // A leading "*." is kept, a bare leading dot is dropped, and one trailing dot is kept while two
  // are refused. Labels outside ASCII turn into "xn--" plus punycode, and the ideographic full
  // stop separates labels just like ".". Upper case passes in a dotted name, but the single label
  // "AB" is refused where "ab" is accepted. IPv4 addresses and ranges are not domains here.
  const Case cases[] = {
      {"example.com", QString("example.com")},
      {"*.Example.COM", QString("*.Example.COM")},
      {".example.com", QString("example.com")},
      {"example.com.", QString("example.com.")},
      {"ab", QString("ab")},
      {"*.ab", QString("*.ab")},
      {label63, label63},
      {"AB", none()},
      {"localhost", QString("localhost")},
      {QString::fromUtf8("bücher.de"), QString("xn--bcher-kva.de")},
      {QString::fromUtf8("пример.рф"), QString("xn--e1afmkfd.xn--p1ai")},
      {QString::fromUtf8("bücher。de"), QString("xn--bcher-kva.de")},
      {"example.com|8080", QString("example.com|8080")},
      {" example.com", none()},
      {"192.168.0.1", none()},
      {"10.0.0.0/8", none()},
      {"", none()},
      {label64 + ".com", none()},
      {label64, none()},
      {"a", none()},
      {"-ab.com", none()},
      {"ab-.com", none()},
      {"a..com", none()},
      {"example.com\n", none()},
      {"example.com..", none()},
      {"*.", none()},
      {"exa mple.com", none()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidationUtils::tryParseDomain(c.in), c.out) << c.in.toStdString();
  }
}

TEST(SplitTunnelingUtilsTest, NormalizesAndResolvesRoutes) {
  // Rules are trimmed, empty ones dropped and repeats removed, with the first occurrence keeping
  // its place. Case counts, so "A" and "a" both stay, and the no-break space is trimmed like
  // ordinary white space.
  EXPECT_EQ(SplitTunnelingUtils::normalizeRules({" a ", "", "b", "a", "  "}), (QStringList{"a", "b"}));
  EXPECT_EQ(SplitTunnelingUtils::normalizeRules({"A", "a", "\u00A0A\t"}), (QStringList{"A", "a"}));
  const QStringList defaults = {"10.0.0.0/8",     "100.64.0.0/10",  "169.254.0.0/16",    "172.16.0.0/12",
                                "192.0.0.0/24",   "192.168.0.0/16", "255.255.255.255/32"};
  EXPECT_EQ(SplitTunnelingUtils::resolveExcludedRoutes({}), defaults);
  // Entries that are blank after trimming count as no entries, so the defaults apply. One real
  // entry replaces the whole default list instead of adding to it.
  EXPECT_EQ(SplitTunnelingUtils::resolveExcludedRoutes({" ", "\t"}), defaults);
  EXPECT_EQ(SplitTunnelingUtils::resolveExcludedRoutes({" 1.2.3.0/24 "}), (QStringList{"1.2.3.0/24"}));
}

TEST(SplitTunnelingUtilsTest, ParsesRoutingMode) {
  using model::RoutingMode;
  // Just the exact word "bypass", after trimming and ignoring case, selects bypass. The other
  // texts, including the empty one and near misses such as "Bypass.", fall back to vpn.
  const std::pair<QString, RoutingMode> cases[] = {
      {"bypass", RoutingMode::bypass}, {" ByPass\t", RoutingMode::bypass}, {"\u00A0BYPASS\n", RoutingMode::bypass},
      {"vpn", RoutingMode::vpn},       {"", RoutingMode::vpn},              {"by pass", RoutingMode::vpn},
      {"bypass1", RoutingMode::vpn},   {"Bypass.", RoutingMode::vpn},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(model::parseRoutingMode(text), expected) << text.toStdString();
  }
}

TEST(ServerNamePresentationTest, Flags) {
  // A flag emoji is a pair of regional indicator symbols, here D and E, which is how the country
  // code can be read back out of it.
  const QString de = QString::fromUtf8("🇩🇪");
  EXPECT_EQ(extractLeadingFlagEmoji(de + " Berlin"), std::optional<QString>(de));
  EXPECT_EQ(countryCodeFromFlagEmoji(extractLeadingFlagEmoji(de + " Berlin")), std::optional<QString>("DE"));
  EXPECT_EQ(serverDisplayNameWithoutLeadingFlag("  " + de + "  Berlin "), "Berlin");
  // A name that is nothing but a flag is returned whole, so the display name does not end up
  // empty.
  EXPECT_EQ(serverDisplayNameWithoutLeadingFlag(de), de);
  EXPECT_EQ(serverDisplayNameWithoutLeadingFlag("  Berlin "), "Berlin");
  // One indicator followed by a plain letter "E" is not a flag, so the name must come back
  // unchanged.
  const QString oneIndicator = QString::fromUtf8("🇩") + "E Berlin";
  EXPECT_EQ(extractLeadingFlagEmoji(oneIndicator), none());
  EXPECT_EQ(serverDisplayNameWithoutLeadingFlag(oneIndicator), oneIndicator);
  // The code lookup wants the flag and nothing else; even a trailing space gives no result.
  EXPECT_EQ(countryCodeFromFlagEmoji(de + " "), none());
  EXPECT_EQ(countryCodeFromFlagEmoji(std::nullopt), none());
  EXPECT_EQ(countryCodeFromFlagEmoji(QString::fromUtf8("🇺🇸")), std::optional<QString>("US"));
}

TEST(CommonUtilsTest, FormatPeriodLabel) {
  const AppLocalizationsEn en;
  const AppLocalizationsRu ru;
  // From 30 days on, the months are whole blocks of 30 rounded down: 59 / 30 gives 1, 364 / 30
  // gives 12 and 400 / 30 gives 13. The exact multiples 365 and 730 read as years. Below 30, 7 and
  // 14 become weeks while 29 stays in days. A count of one drops its number.
  const std::pair<qint64, const char*> english[] = {
      {1, "Day"},       {3, "3 Days"},     {7, "Week"},        {14, "2 Weeks"},   {29, "29 Days"},
      {30, "Month"},    {59, "Month"},     {90, "3 Months"},   {180, "6 Months"}, {181, "6 Months"},
      {364, "12 Months"}, {365, "Year"},   {400, "13 Months"}, {730, "2 Years"},  {0, "0 Days"},
      {-7, "-7 Days"},
  };
  for (const auto& [days, text] : english) {
    EXPECT_EQ(CommonUtils::formatPeriodLabel(en, days), QString::fromUtf8(text)) << days;
  }
  // Covers the Russian plural forms: 3 and 5 take different endings, and 630 / 30 = 21 takes the
  // singular again because it ends in 1. 180 days has its own word for half a year, unlike the
  // English "6 Months".
  const std::pair<qint64, const char*> russian[] = {
      {90, "3 месяца"}, {150, "5 месяцев"}, {180, "Полгода"}, {730, "2 года"}, {1, "День"}, {630, "21 месяц"},
  };
  for (const auto& [days, text] : russian) {
    EXPECT_EQ(CommonUtils::formatPeriodLabel(ru, days), QString::fromUtf8(text)) << days;
  }
}

TEST(CommonUtilsTest, SmartPeriodLabel) {
  const AppLocalizationsEn en;
  const AppLocalizationsRu ru;
  // Unlike formatPeriodLabel, this rounds to the nearest unit: 10 / 7 = 1.43 gives one week, 11 /
  // 7 = 1.57 gives two, and 45 / 30 = 1.5 goes up to two months. The unit changes between 5 and 6,
  // 24 and 25, and 339 and 340 days. Zero and negative values give the bare word, and 100000 days,
  // about 274 years, is capped at 99.
  const std::pair<qint64, const char*> english[] = {
      {0, "period"},          {1, "per day"},         {5, "per 5 days"},     {6, "per week"},
      {10, "per week"},       {11, "per 2 weeks"},    {24, "per 3 weeks"},   {25, "per month"},
      {45, "per 2 months"},   {180, "per 6 months"},  {339, "per 11 months"}, {340, "per year"},
      {730, "per 2 years"},   {-3, "period"},         {100000, "per 99 years"},
  };
  for (const auto& [days, text] : english) {
    EXPECT_EQ(CommonUtils::smartPeriodLabel(en, days), QString::fromUtf8(text)) << days;
  }
  // The preposition differs between days and the longer units, and 7665 / 365 = 21 years takes the
  // singular form.
  const std::pair<qint64, const char*> russian[] = {
      {3, "в 3 дня"},     {30, "на месяц"}, {90, "на 3 месяца"}, {150, "на 5 месяцев"},
      {180, "на полгода"}, {0, "период"},  {7665, "на 21 год"},
  };
  for (const auto& [days, text] : russian) {
    EXPECT_EQ(CommonUtils::smartPeriodLabel(ru, days), QString::fromUtf8(text)) << days;
  }
}

TEST(SafeUrlSummaryTest, NeverHoldsQueryValues) {
  EXPECT_EQ(safeUrlSummary(std::nullopt).dump(), R"({"valid":false})");
  // The repeated key "x" is listed once and no value appears anywhere. A port is written just when
  // the URL names one, so this summary has none and the next one does.
  EXPECT_EQ(safeUrlSummary(QString("https://example.com/a/b?token=s3cret&x=1&x=2")).dump(),
            R"({"valid":true,"scheme":"https","host":"example.com","path":"/a/b","queryKeys":["token","x"]})");
  EXPECT_EQ(safeUrlSummary(QString("http://example.com:8080")).dump(),
            R"({"valid":true,"scheme":"http","host":"example.com","path":"","port":8080})");
}

class SimpleWebViewScreenTest : public ::testing::Test {
 protected:
  // The log scope opens before the screen is built and is read after the screen is deleted, so the
  // records of both opening and closing are included. `popped` reports whether the screen asked to
  // be closed before that deletion.
  std::vector<nlohmann::ordered_json> run(const QString& url, bool launcherFails, bool& popped) {
    RecordingLogScope logs;
    {
      auto* screen = new SimpleWebViewScreen(url, "Title", "server_banner_webview", Json{{"banner_id", 7}}, launcher);
      // Connecting after construction is early enough because the launch waits for the event loop;
      // the same holds for setting the launcher's failure flag on the next line.
      QSignalSpy pops(screen, &SimpleWebViewScreen::popRequested);
      launcher.fail = launcherFails;
      // Bounded to five rounds, so a screen that never asks to close gives popped = false instead
      // of an endless loop.
      for (int i = 0; i < 5 && pops.isEmpty(); ++i) QCoreApplication::processEvents();
      popped = !pops.isEmpty();
      delete screen;
    }
    std::vector<nlohmann::ordered_json> out;
    for (const auto& r : logs.records()) {
      auto j = nlohmann::ordered_json::parse(r.message);
      // The error is a separate field of the record, so it is copied into the JSON to let tests
      // check it along with the message.
      if (r.error) j["error_part"] = *r.error;
      out.push_back(j);
    }
    return out;
  }

  tovrin::testing::FakeUrlLauncher launcher;
};

TEST_F(SimpleWebViewScreenTest, LaunchesOutsideAndCloses) {
  bool popped = false;
  auto logs = run("https://example.com/page?ref=abc", false, popped);
  EXPECT_TRUE(popped);
  ASSERT_EQ(launcher.launched.size(), 1);
  // The launcher receives the full address, query value included, while the log record checked
  // below holds just the key "ref".
  EXPECT_EQ(launcher.launched[0].toString(), "https://example.com/page?ref=abc");
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0].dump(),
            R"({"message":"Simple WebView screen opened","context":{"source":"server_banner_webview","title":"Title","banner_id":7,"platform":"windows","embeddedWebView":false,"url":{"valid":true,"scheme":"https","host":"example.com","path":"/page","queryKeys":["ref"]}}})");
  EXPECT_EQ(logs[1]["message"], "Simple WebView external fallback launch started");
  EXPECT_EQ(logs[1]["context"]["mode"], "externalApplication");
  EXPECT_EQ(logs[2]["message"], "Simple WebView external fallback launch completed");
  EXPECT_EQ(logs[2]["context"]["launched"], true);
  EXPECT_EQ(logs[3].dump(),
            R"({"message":"Simple WebView screen disposed","context":{"source":"server_banner_webview","title":"Title","banner_id":7,"embeddedWebView":false,"navigationRequests":0,"urlChanges":0}})");
}

TEST_F(SimpleWebViewScreenTest, FailedOrRefusedLaunchIsLoggedAndStillCloses) {
  struct Case {
    const char* url;
    bool fails;
    const char* error;
  };
  // In the first row the launcher itself fails. In the others it is set to succeed, yet nothing
  // may be launched and the error text must name the reason.
  const Case cases[] = {
      {"https://example.com", true, "launch failed"},
      {"file:///etc/passwd", false, "scheme not allowed: file"},
      {"javascript:alert(1)", false, "scheme not allowed: javascript"},
      {"not a url at all", false, "invalid address"}, {"mailto:a@b.c", false, "scheme not allowed: mailto"},
  };
  for (const auto& c : cases) {
    // One launcher serves all rows, so what an earlier row left behind must not count here.
    launcher.launched.clear();
    bool popped = false;
    auto logs = run(c.url, c.fails, popped);
    EXPECT_TRUE(popped) << c.url;
    EXPECT_TRUE(launcher.launched.isEmpty()) << c.url;
    // One record more than on success: the failure comes before "completed", which is still
    // written, with launched = false.
    ASSERT_EQ(logs.size(), 5u) << c.url;
    EXPECT_EQ(logs[2]["message"], "Simple WebView external fallback launch failed");
    EXPECT_EQ(logs[2]["error_part"], c.error);
    EXPECT_EQ(logs[3]["message"], "Simple WebView external fallback launch completed");
    EXPECT_EQ(logs[3]["context"]["launched"], false);
  }
}

// The title shows as written, markup included, over a turning circular indicator.
TEST_F(SimpleWebViewScreenTest, TitleIsPlainTextOverACircularIndicator) {
  // Declared before the screen and therefore destroyed after it, so the record written on closing
  // still lands in this scope.
  RecordingLogScope logs;
  SimpleWebViewScreen screen("https://example.com", "<b>Bold</b> <img src=x>", "whats_new_webview", Json::object(),
                             launcher);
  // The narrow width forces the title to be shortened, which is why the label is checked by its
  // beginning and the full text by the tooltip.
  screen.resize(400, 300);
  screen.show();
  const auto* title = screen.findChild<QLabel*>("simple_web_view_title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_TRUE(title->text().startsWith("<b>B")) << title->text().toStdString();  // elided to the bar's width
  EXPECT_EQ(title->toolTip(), "<b>Bold</b> <img src=x>");
  auto* progress = screen.findChild<CircularProgress*>("simple_web_view_progress");
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isTurning());
  EXPECT_FALSE(progress->grab().toImage().isNull());
  // The indicator must turn just while it is visible; hiding the screen has to stop it without
  // deleting anything.
  screen.hide();
  EXPECT_FALSE(progress->isTurning());
}

TEST_F(SimpleWebViewScreenTest, ClosedBeforeTheFirstFrameLaunchesNothing) {
  RecordingLogScope logs;
  delete new SimpleWebViewScreen("https://example.com", "T", "whats_new_webview", Json::object(), launcher);
  // Gives a launch that was still queued the chance to run, so the empty request list shows that
  // deleting the screen cancelled it.
  QCoreApplication::processEvents();
  EXPECT_TRUE(launcher.requests.isEmpty());
  // One record from opening and one from closing, with none about a launch between them.
  EXPECT_EQ(logs.records().size(), 2u);
}
