/*
 * Pins exact results for reading and writing ISO 8601 times, trimming and measuring text, and
 * parsing and escaping JSON. The tests share no state, so their order does not matter. Most
 * expected values are literals; the exceptions compare two routes, such as escaped text against
 * what the JSON writer produces.
 */
#include "common/json/json.h"
#include "common/text/text.h"
#include "common/time/instant.h"

#include <gtest/gtest.h>

using tovrin::Instant;
namespace text = tovrin::text;

TEST(Instant, ParsesLenientIso8601) {
  struct Case {
    const char* in;
    // Microseconds since the Unix epoch, negative before 1970; nullopt means the input must be
    // refused.
    std::optional<std::int64_t> micros;
  };
  // Digits past the sixth are cut, not rounded: .1234567 gives 123456. An offset is subtracted to
  // reach UTC, so 12:30:45+02:00 is 10:30:45Z.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:30:45.123456Z", 1709209845123456},
      {"2024-02-29T12:30:45.1Z", 1709209845100000},
      {"2024-02-29T12:30:45.1234567Z", 1709209845123456},
      {"2024-02-29 12:30:45+02:00", 1709202645000000},
      {"2024-02-29T12:30:45-0130", 1709215245000000},
      {"2024-02-29T12:30Z", 1709209800000000},
      {"1969-12-31T23:59:59.999999Z", -1},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00Z\n", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = Instant::parseIso8601(QString::fromUtf8(c.in), Instant::NoZone::Utc);
    // Ends the test on a mismatch, so *c.micros below is not read from an empty optional.
    ASSERT_EQ(got.has_value(), c.micros.has_value()) << c.in;
    if (got) {
      EXPECT_EQ(got->micros(), *c.micros) << c.in;
    }
  }
  // The text has no zone, so NoZone::Utc decides: midnight UTC.
  EXPECT_EQ(Instant::parseIso8601(u"2024-05-01", Instant::NoZone::Utc)->micros(), 1714521600000000);
}

TEST(Instant, WritesMillisOrMicros) {
  // Whole milliseconds get three fraction digits, finer values six.
  EXPECT_EQ(Instant::fromMicros(0).toIso8601(), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(Instant::fromMicros(1709209845123456).toIso8601(), "2024-02-29T12:30:45.123456Z");
  EXPECT_EQ(Instant::fromMicros(-1).toIso8601(), "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(Instant::fromMicros(1709209845123456).toIso8601Utc(0), "2024-02-29T12:30:45Z");
  const auto round = Instant::parseIso8601(Instant::fromMicros(1709209845123456).toIso8601());
  EXPECT_EQ(round->micros(), 1709209845123456);
}

TEST(Text, TrimAndLengths) {
  EXPECT_EQ(text::trim(u"\uFEFF  code \t\n"), "code");
  EXPECT_TRUE(text::isBlank(u" \uFEFF "));
  const QString flag = QString::fromUtf8("a\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA");  // "a" + a flag
  // Each half of the flag is a surrogate pair: 1 + 2 + 2 units, 1 + 1 + 1 code points, and one
  // grapheme after the "a".
  EXPECT_EQ(text::utf16Length(flag), 5);
  EXPECT_EQ(text::codePointLength(flag), 3);
  EXPECT_EQ(text::graphemeLength(flag), 2);
  // One unit would split the surrogate pair, so the whole character is dropped.
  EXPECT_EQ(text::truncateUtf16(QString::fromUtf8("\xF0\x9F\x98\x80"), 1), "");
}

TEST(Text, FloorModAndAnchoredMatch) {
  // The built-in % would give -1 here; floorMod stays within 0 to 4.
  EXPECT_EQ(text::floorMod(-1, 5), 4);
  EXPECT_EQ(text::floorMod(7, 5), 2);
  EXPECT_EQ(text::floorMod(-10, 5), 0);
  const auto digits = text::anchored(QStringLiteral("[0-9]{6}"));
  EXPECT_TRUE(text::matchesWhole(digits, u"123456"));
  // A plain $ would also match before a final newline.
  EXPECT_FALSE(text::matchesWhole(digits, u"123456\n"));
  EXPECT_FALSE(text::matchesWhole(digits, u"x123456"));
}

TEST(Text, JsonEscapeMatchesJsonWriter) {
  const QString hostile = QString::fromUtf8("q\"b\\n\n\x01\x7f\xD0\xAF");
  const auto written = tovrin::json::dump(tovrin::Json(hostile.toStdString()));
  EXPECT_EQ(QStringLiteral("\"") + text::jsonEscape(hostile) + QStringLiteral("\""), QString::fromStdString(written));
}

TEST(Json, KeepsKeyOrderAndReportsPositionNotInput) {
  auto doc = tovrin::json::parse(std::string_view(R"({"b":1,"a":2.5,"c":null})"));
  EXPECT_EQ(tovrin::json::dump(doc), R"({"b":1,"a":2.5,"c":null})");
  EXPECT_EQ(tovrin::json::intAt(doc, "b"), 1);
  // 2.5 is a number but not an integer, so it is not rounded to fit.
  EXPECT_EQ(tovrin::json::intAt(doc, "a"), std::nullopt);
  EXPECT_EQ(tovrin::json::stringAt(doc, "c"), std::nullopt);
  try {
    // The closing brace is absent, so parsing must throw, and the message must not quote the
    // input.
    tovrin::json::parse(std::string_view("{\"token\":\"secret\""));
    FAIL();
  } catch (const tovrin::JsonParseError& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
}
