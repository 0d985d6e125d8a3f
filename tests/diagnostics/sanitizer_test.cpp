// The whitelist: what of an event, a report context and the report metadata may be kept.
#include "data/services/diagnostics/diagnostic_sanitizer.h"

#include <gtest/gtest.h>

#include <string>

using namespace tovrin;
using namespace std::chrono_literals;

namespace {

const Instant kNow = Instant::fromSeconds(1'700'000'000);
constexpr const char* kUuid = "123e4567-e89b-42d3-a456-426614174000";
constexpr const char* kUlid = "01HZY3V7K9Q8R2M4N6P8T0W2X4";

Json event(Json fields) {
  Json e = Json::object();
  e["name"] = "connection";
  for (auto& [k, v] : fields.items()) e[k] = v;
  return e;
}

}  // namespace

TEST(DiagnosticSanitizerTest, SecretsInEveryFieldAreDropped) {
  // Each row: a field given a value that carries something private; the field must go, the event stay.
  struct Row {
    const char* key;
    Json value;
  };
  const std::vector<Row> rows = {
      {"access_token", "eyJhbGciOiJIUzI1NiJ9.payload.sig"},
      {"password", "hunter2"},
      {"url", "https://api.example.test/me?token=abc"},
      {"stage", "Bearer abc"},
      {"outcome", "failed: token=abc"},
      {"network_type", "wifi password=x"},
      {"protocol", "h2 secret"},
      {"attempt_id", "not-a-uuid?token=1"},
      {"request_id", "123e4567-e89b-42d3-a456-426614174000\n"},
      {"server_id", "vless://user:pass@host"},
      {"error_code", "failed for user@example.com"},
      {"native_error_domain", "C:\\Users\\alice\\secret"},
      {"operation", "/me/devices?code=1234"},
      {"selection_mode", "manual user"},
      {"target", "-leading.example"},
      {"target", "10.0.0.1:443/path?q=secret"},
      {"target", "user@host.example"},
      {"count", 65},
      {"count", 3.0},
      {"http_status", 99},
      {"http_status", "200"},
      {"anti_dpi_enabled", "true"},
      {"duration_ms", 3'600'001},
      {"native_error_code", 2'147'483'648LL},
      {"error_code", std::string(97, 'a')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " = " + json::dump(row.value));
    const auto out = DiagnosticSanitizer::sanitizeEvent(event({{row.key, row.value}}), kNow);
    ASSERT_TRUE(out);
    EXPECT_EQ(json::dump(*out), R"({"at":"2023-11-14T22:13:20.000Z","name":"connection"})");
  }
}

TEST(DiagnosticSanitizerTest, KeptFieldsComeInTheirOwnOrder) {
  Json in = event({{"native_error_code", -2'147'483'648LL}, {"count", 64}, {"target", "a.b-c.example"},
                   {"request_id", kUuid}, {"server_id", "01hzy3v7k9q8r2m4n6p8t0w2x4"}, {"stage", "tls"},
                   {"error_code", std::string(96, 'e')}, {"anti_dpi_enabled", false}, {"http_status", 599},
                   {"duration_ms", 0}, {"selection_mode", "smart"}, {"operation", "get_me"}, {"protocol", "h3"}});
  const auto out = DiagnosticSanitizer::sanitizeEvent(in, kNow);
  ASSERT_TRUE(out);
  std::vector<std::string> keys;
  for (auto& [k, v] : out->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "name", "stage", "protocol", "request_id", "server_id", "error_code",
                                            "operation", "selection_mode", "target", "count", "http_status",
                                            "anti_dpi_enabled", "duration_ms", "native_error_code"}));
  EXPECT_EQ((*out)["native_error_code"], -2'147'483'648LL);
}

TEST(DiagnosticSanitizerTest, NameAndTimeDecideWhetherTheEventIsKept) {
  struct Row {
    Json event;
    const char* expectedAt;  // null: rejected
  };
  const std::vector<Row> rows = {
      {Json{{"name", "connection"}}, "2023-11-14T22:13:20.000Z"},
      {Json{{"name", "tunnel_secret"}}, nullptr},
      {Json{{"name", 5}}, nullptr},
      {Json{{"name", "support"}, {"at", "2023-11-14T21:43:20Z"}}, "2023-11-14T21:43:20.000Z"},        // exactly 1800 s
      {Json{{"name", "support"}, {"at", "2023-11-14T21:43:19.999Z"}}, nullptr},                       // 1 ms older
      {Json{{"name", "support"}, {"at", "2023-11-14T22:14:20Z"}}, "2023-11-14T22:14:20.000Z"},        // exactly 60 s ahead
      {Json{{"name", "support"}, {"at", "2023-11-14T22:14:20.001Z"}}, nullptr},
      {Json{{"name", "support"}, {"at", "2023-11-14T23:13:20+01:00"}}, "2023-11-14T22:13:20.000Z"},
      {Json{{"name", "support"}, {"at", "2023-11-14T22:13:20.000123Z"}}, "2023-11-14T22:13:20.000123Z"},
      {Json{{"name", "support"}, {"at", "yesterday"}}, nullptr},
      {Json{{"name", "support"}, {"at", 17}}, "2023-11-14T22:13:20.000Z"},  // not text: stamped now
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(json::dump(row.event));
    const auto out = DiagnosticSanitizer::sanitizeEvent(row.event, kNow);
    if (!row.expectedAt) {
      EXPECT_FALSE(out);
    } else {
      ASSERT_TRUE(out);
      EXPECT_EQ((*out)["at"], row.expectedAt);
    }
  }
}

TEST(DiagnosticSanitizerTest, NetworkKeepsOnlyKnownValues) {
  Json network = {{"type", "wifi"},
                  {"ssid", "HomeNet"},
                  {"ip", "192.168.1.5"},
                  {"transports", {"wifi", "bluetooth", "wifi", 3, "vpn"}},
                  {"vpn_active", "yes"},
                  {"operator_source", "sim"},
                  {"operator_name", "  Beeline \u2764  "},
                  {"registered_operator_name", "Op\u200Dx"}};
  const auto out = DiagnosticSanitizer::sanitizeEvent(event({{"network", network}, {"at", "2023-11-14T22:00:00Z"}}), kNow);
  ASSERT_TRUE(out);
  EXPECT_EQ(json::dump((*out)["network"]),
            R"({"type":"wifi","transports":["wifi","vpn"],"observed_at":"2023-11-14T22:00:00.000Z",)"
            R"("operator_source":"unknown","operator_name":"Beeline ❤"})");
}

TEST(DiagnosticSanitizerTest, OperatorNamesAreBoundedAndPrintable) {
  std::string emoji80;
  for (int i = 0; i < 80; ++i) emoji80 += "\U0001F600";
  EXPECT_TRUE(DiagnosticSanitizer::sanitizeOperator(emoji80));
  EXPECT_FALSE(DiagnosticSanitizer::sanitizeOperator(emoji80 + "\U0001F600"));
  EXPECT_FALSE(DiagnosticSanitizer::sanitizeOperator("MTS\u200D"));
  EXPECT_FALSE(DiagnosticSanitizer::sanitizeOperator("MTS\nline"));
  EXPECT_FALSE(DiagnosticSanitizer::sanitizeOperator("   "));
  EXPECT_FALSE(DiagnosticSanitizer::sanitizeOperator(Json(nullptr)));
  EXPECT_EQ(DiagnosticSanitizer::sanitizeOperator(" Tele2 "), QStringLiteral("Tele2"));
}

TEST(DiagnosticSanitizerTest, ContextRules) {
  Json in = {{"window_start", "2023-11-14T22:00:00Z"}, {"window_end", "2023-11-14T21:00:00Z"},
             {"utc_offset_minutes", -840}, {"locale", "abcdefghijklmn_p"}, {"vpn_state", "connected"},
             {"email", "a@b.c"}, {"selected_server_id", kUlid}, {"user_reported_operator", "\u200B"}};
  EXPECT_EQ(json::dump(DiagnosticSanitizer::sanitizeContext(in, kNow)),
            R"({"vpn_state":"connected","selected_server_id":"01HZY3V7K9Q8R2M4N6P8T0W2X4",)"
            R"("locale":"abcdefghijklmn_p","utc_offset_minutes":-840})");
  in["utc_offset_minutes"] = 841;
  in["locale"] = "abcdefghijklmn_pq";
  in["window_end"] = "2023-11-14T22:00:00+00:00";
  const Json out = DiagnosticSanitizer::sanitizeContext(in, kNow);
  EXPECT_FALSE(out.contains("utc_offset_minutes"));
  EXPECT_FALSE(out.contains("locale"));
  EXPECT_EQ(out["window_end"], "2023-11-14T22:00:00+00:00") << "copied as given, not re-formatted";
}

TEST(DiagnosticSanitizerTest, MetadataFallsBackToDefaults) {
  Json in = {{"app", {{"version", "1.2.3 beta"}, {"build", "42"}, {"sdk_version", "3.4"}}},
             {"device", {{"platform", "haiku"}, {"model", "ThinkPad X1 (Gen 9)"}, {"manufacturer", "Lenovo<script>"},
                         {"serial", "ABC123"}}}};
  EXPECT_EQ(json::dump(DiagnosticSanitizer::sanitizeMetadata(in)),
            R"({"app":{"version":"0","build":"42","sdk_version":"3.4"},)"
            R"x("device":{"platform":"windows","model":"ThinkPad X1 (Gen 9)"}})x");
}

TEST(DiagnosticSanitizerTest, LegacyProjectionDropsNewFields) {
  Json payload = {{"schema_version", 1},
                  {"client_report_id", kUuid},
                  {"app", {{"version", "1"}, {"build", "1"}}},
                  {"device", {{"platform", "windows"}, {"manufacturer", "Dell"}}},
                  {"context", {{"network_type", "wifi"}, {"window_start", "x"}, {"internet_available", true}}},
                  {"events",
                   {{{"at", "2023-11-14T22:00:00.000Z"}, {"name", "user_action"}},
                    {{"at", "2023-11-14T22:00:00.000Z"}, {"name", "connection"}, {"count", 2}, {"stage", "tls"}}}}};
  EXPECT_TRUE(DiagnosticSanitizer::hasNewMetadata(payload));
  const Json legacy = DiagnosticSanitizer::legacyProjection(payload, kNow);
  EXPECT_EQ(json::dump(legacy),
            R"({"schema_version":1,"client_report_id":"123e4567-e89b-42d3-a456-426614174000",)"
            R"("app":{"version":"1","build":"1"},"device":{"platform":"windows"},)"
            R"("context":{"network_type":"wifi","internet_available":true},)"
            R"("events":[{"at":"2023-11-14T22:00:00.000Z","name":"connection","stage":"tls"}]})");
  EXPECT_FALSE(DiagnosticSanitizer::hasNewMetadata(legacy));

  payload["events"] = Json::array({{{"at", "2023-11-14T22:00:00.000Z"}, {"name", "diagnostic_check"}}});
  EXPECT_EQ(json::dump(DiagnosticSanitizer::legacyProjection(payload, kNow)["events"]),
            R"([{"at":"2023-11-14T22:13:20.000Z","name":"support"}])");
}

TEST(DiagnosticSanitizerTest, IdShapes) {
  EXPECT_TRUE(DiagnosticSanitizer::isUuid(QString::fromLatin1(kUuid)));
  EXPECT_FALSE(DiagnosticSanitizer::isUuid(QStringLiteral("123e4567-e89b-92d3-a456-426614174000")));  // version 9
  EXPECT_FALSE(DiagnosticSanitizer::isUuid(QStringLiteral("123e4567-e89b-42d3-c456-426614174000")));  // variant c
  EXPECT_TRUE(DiagnosticSanitizer::isUlid(QString::fromLatin1(kUlid)));
  EXPECT_FALSE(DiagnosticSanitizer::isUlid(QStringLiteral("01HZY3V7K9Q8R2M4N6P8T0W2XU")));  // U is not Crockford
  EXPECT_FALSE(DiagnosticSanitizer::isOwner(QString(64, QLatin1Char('A'))));
  EXPECT_TRUE(DiagnosticSanitizer::isOwner(QString(64, QLatin1Char('a'))));
}
