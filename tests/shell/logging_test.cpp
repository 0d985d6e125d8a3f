/*
 * Runs log calls inside a RecordingLogScope and compares what was captured with exact expected
 * text, which pins key order, masking and cutting together. Each test opens its own scope before
 * it logs, then reads back either raw records or messages parsed as JSON. The json alias is the
 * ordered variant, so keys keep their insertion order and the literal strings can be compared
 * directly. The last test runs a second logger, with its own word list and length limit, beside
 * the application logger.
 */
#include <gtest/gtest.h>

#include "common/logging/app_logger.h"
#include "support/shell_recording_log_sink.h"

using namespace tovrin;

using json = nlohmann::ordered_json;

namespace {

// An empty log yields an empty string, so a missing record shows up as a failed comparison instead
// of calling back() on an empty vector.
std::string lastRecord(const RecordingLogScope& logs) {
  auto records = logs.records();
  return records.empty() ? std::string() : records.back().message;
}

}  // namespace

TEST(AppLoggerTest, WritesLevelsAndLoggerName) {
  RecordingLogScope logs;
  AppLogger::info("a");
  AppLogger::warning("b", json{{"k", 1}});
  AppLogger::error("c", std::runtime_error("boom"), json::object(), std::string("trace"));
  auto records = logs.records();
  // ASSERT rather than EXPECT: the indexing below would run past the end if a record were missing.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, LogLevel::info);
  EXPECT_EQ(static_cast<int>(records[1].level), 900);
  EXPECT_EQ(static_cast<int>(records[2].level), 1000);
  for (const auto& r : records) {
    EXPECT_EQ(r.loggerName, "tovrin_connect.app");
  }
  EXPECT_EQ(records[0].message, R"({"message":"a"})");
  EXPECT_EQ(records[1].message, R"({"message":"b","context":{"k":1}})");
  // An empty context object leaves the "context" key out altogether, and the error and stack trace
  // travel in their own fields instead of the message text.
  EXPECT_EQ(records[2].message, R"({"message":"c"})");
  EXPECT_EQ(records[2].error, "boom");
  EXPECT_EQ(records[2].stackTrace, "trace");
  EXPECT_FALSE(records[0].error.has_value());
}

struct MaskCase {
  const char* name;
  json context;
  const char* expected;
};

class AppLoggerMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(AppLoggerMaskTest, MasksAndCuts) {
  RecordingLogScope logs;
  // This has to be a copy: a reference would change along with the context, and the last
  // comparison could never fail.
  const json before = GetParam().context;
  AppLogger::info("m", GetParam().context);
  EXPECT_EQ(lastRecord(logs), GetParam().expected);
  EXPECT_EQ(GetParam().context, before);  // the caller's context is untouched
}

// The cases show keys matched by substring and without regard to case: "tokens_count" and
// "myApiKey" are both masked. A matching key hides its whole value whatever the type, so the
// number 3, an object and an array each become "***", while null under "other" stays null.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppLoggerMaskTest,
    ::testing::Values(
        MaskCase{"nested_map",
                 json{{"access_token", "abc"}, {"user", json{{"Password", "p"}, {"name", "n"}}}},
                 R"({"message":"m","context":{"access_token":"***","user":{"Password":"***","name":"n"}}})"},
        MaskCase{"list_of_map",
                 json{{"items", json::array({json{{"secret", "s"}}, "plain"})}},
                 R"({"message":"m","context":{"items":[{"secret":"***"},"plain"]}})"},
        MaskCase{"substring", json{{"tokens_count", 3}}, R"({"message":"m","context":{"tokens_count":"***"}})"},
        MaskCase{"whole_map_under_key", json{{"Authorization", json{{"a", 1}}}, {"x-api_key", json::array({1})}},
                 R"({"message":"m","context":{"Authorization":"***","x-api_key":"***"}})"},
        MaskCase{"apikey_and_secret_words", json{{"myApiKey", "k"}, {"clientSecretValue", "v"}, {"other", nullptr}},
                 R"({"message":"m","context":{"myApiKey":"***","clientSecretValue":"***","other":null}})"},
        MaskCase{"empty_context", json::object(), R"({"message":"m"})"},
        MaskCase{"number_key_as_text", json{{"1", true}}, R"({"message":"m","context":{"1":true}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// 800 is the last length left alone. At 801 the first 800 characters stay and an ellipsis follows,
// also for strings inside an array.
TEST(AppLoggerTest, CutsLongTextsAt800Units) {
  RecordingLogScope logs;
  const std::string exact(800, 'x');
  const std::string longer(801, 'y');
  AppLogger::info(longer, json{{"a", exact}, {"b", longer}, {"c", json::array({longer})}});
  auto parsed = logs.messages().back();
  EXPECT_EQ(parsed["message"], longer);  // the message itself is never cut
  EXPECT_EQ(parsed["context"]["a"], exact);
  EXPECT_EQ(parsed["context"]["b"], std::string(800, 'y') + "\u2026");
  EXPECT_EQ(parsed["context"]["c"][0], std::string(800, 'y') + "\u2026");
}

TEST(AppLoggerTest, CutsByUtf16UnitsNotBytes) {
  RecordingLogScope logs;
  // 800 Cyrillic letters are 1600 bytes but 800 units: unchanged.
  QString cyr(800, QChar(u'ж'));
  // 400 emoji are 800 units; one more letter pushes it over.
  QString emoji;
  for (int i = 0; i < 400; ++i) emoji += QString::fromUtf8("\U0001F600");
  // With the "z" the second text has 801 units, so the cut falls exactly between the last emoji
  // and the "z", and just the letter is lost.
  AppLogger::info("m", json{{"a", cyr.toStdString()}, {"b", (emoji + "z").toStdString()}});
  auto parsed = logs.messages().back();
  EXPECT_EQ(parsed["context"]["a"], cyr.toStdString());
  EXPECT_EQ(parsed["context"]["b"], (emoji + QChar(0x2026)).toStdString());
}

TEST(AppLoggerTest, NeverSplitsASurrogatePair) {
  RecordingLogScope logs;
  QString text(799, QChar('a'));
  // The text is 799 + 2 + 2 = 803 units long. A cut at 800 would keep the first half of the first
  // emoji, so the result steps back to 799 letters plus the ellipsis.
  text += QString::fromUtf8("\U0001F600\U0001F600");
  AppLogger::info("m", json{{"a", text.toStdString()}});
  auto parsed = logs.messages().back();
  EXPECT_EQ(parsed["context"]["a"], (QString(799, QChar('a')) + QChar(0x2026)).toStdString());
}

TEST(AppLoggerTest, InvalidUtf8DoesNotThrow) {
  RecordingLogScope logs;
  // The byte ff cannot occur in UTF-8, and c3 opens a sequence that never ends. nlohmann's dump()
  // throws on such text by default, so the logger must handle it first. The replacement text is
  // not pinned, just that the record parses.
  EXPECT_NO_THROW(AppLogger::info(std::string("bad \xff text"), json{{"v", std::string("\xc3")}}));
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_TRUE(json::accept(logs.records()[0].message));
}

TEST(AppLoggerTest, KelvoLoggerMasksIdempotencyAndCutsAt600) {
  RecordingLogScope logs;
  KelvoLogPolicy::logger().warning("w", json{{"Idempotency-Key", "k"}, {"t", std::string(601, 'q')}});
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].loggerName, "tovrin_connect.kelvo");
  EXPECT_EQ(records[0].message,
            R"({"message":"w","context":{"Idempotency-Key":"***","t":")" + std::string(600, 'q') + "\u2026\"}}");
  // The application logger does not mask that word.
  AppLogger::info("i", json{{"idempotency", "v"}});
  EXPECT_EQ(logs.records().back().message, R"({"message":"i","context":{"idempotency":"v"}})");
}
