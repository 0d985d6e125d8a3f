/*
 * Feeds the encoder one JSON object at a time and checks the resulting row or the exact text of
 * its FormatException. convert parses a literal and encodes it, and failureOf wraps convert to
 * turn the exception into its message. Action, protocol, source and date are required; destination
 * and domain may be absent.
 */
#include "corvel/domain/query_log_encoder.h"

#include <gtest/gtest.h>

namespace tovrin::corvel {
namespace {

QueryLogRow convert(const char* json) { return QueryLogEncoder{}.convert(json::parse(std::string_view(json))); }

// Catches FormatException alone, so another exception type fails the test. The marker text equals
// no expected message, so a conversion that wrongly succeeds shows up as a mismatch.
std::string failureOf(const char* json) {
  try {
    convert(json);
  } catch (const FormatException& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST(QueryLogEncoder, ReadsMixedCaseWordsTrimmedSourceAndUtcTime) {
  const QueryLogRow row =
      convert(R"({"action":"  TuNNel ","proto":"UDP","src":"  10.0.0.2:5353 ","date":"2024-05-01T12:00:00Z"})");
  EXPECT_EQ(row.action, QueryLogAction::tunnel);
  EXPECT_EQ(row.protocol, ConnectionProtocol::udp);
  EXPECT_EQ(row.source, QStringLiteral("10.0.0.2:5353"));
  EXPECT_FALSE(row.destination);
  EXPECT_FALSE(row.domain);
  EXPECT_EQ(row.timeStamp, *Instant::parseIso8601(u"2024-05-01T12:00:00Z"));
  // The text form leaves out the time stamp and prints absent values as null.
  EXPECT_EQ(row.toString(), QStringLiteral("QueryLogRow(action: QueryLogAction.tunnel, protocol: ConnectionProtocol.udp, "
                                           "source: 10.0.0.2:5353, destination: null, domain: null)"));
}

TEST(QueryLogEncoder, NonTextSourceIsReadByItsTextForm) {
  const QueryLogRow row = convert(R"({"action":"reject","proto":"tcp","src":42,"dst":"1.1.1.1","domain":"a.test",)"
                                  R"("date":"2024-05-01T12:00:00.5+02:00"})");
  // A number is accepted for src and becomes its text, while a number for dst is an error, as the
  // failure cases show.
  EXPECT_EQ(row.source, QStringLiteral("42"));
  EXPECT_EQ(row.destination, QStringLiteral("1.1.1.1"));
  EXPECT_EQ(row.domain, QStringLiteral("a.test"));
  // 12:00:00.5 at +02:00 is 10:00:00.5 UTC; the half second is kept.
  EXPECT_EQ(row.timeStamp, *Instant::parseIso8601(u"2024-05-01T10:00:00.5Z"));
}

TEST(QueryLogEncoder, UntrimmedTextsKeepALeadingByteOrderMark) {
  // The mark arrives once as a JSON escape and once as raw UTF-8 bytes. The second literal is
  // split after \xBF because c is a hex digit and would otherwise be taken into the escape.
  const QueryLogRow row = convert("{\"action\":\"bypass\",\"proto\":\"tcp\",\"src\":\"a\",\"dst\":\"\\ufeffb\","
                                  "\"domain\":\"\xEF\xBB\xBF" "c.test\",\"date\":\"2024-05-01T12:00:00Z\"}");
  EXPECT_EQ(row.destination, QString(QChar(0xFEFF)) + QStringLiteral("b"));
  EXPECT_EQ(row.domain, QString(QChar(0xFEFF)) + QStringLiteral("c.test"));
}

TEST(QueryLogEncoder, FailuresCarryTheExactMessages) {
  // Messages that print the object keep the key order of the input, and they say source even when
  // dst, domain or date is at fault.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"action":"drop","proto":"tcp","src":"a","date":"2024-05-01"})",
       "Cannot parse drop into action. Expected one of [bypass, tunnel, reject]"},
      {R"({"action":"bypass","src":"a","date":"2024-05-01"})",
       "Cannot parse null into protocol. Expected one of [tcp, udp]"},
      {R"({"action":"bypass","proto":"tcp","date":"2024-05-01"})",
       "Cannot parse {action: bypass, proto: tcp, date: 2024-05-01} into source. Expected src to be not null"},
      {R"({"action":"bypass","proto":"tcp","src":"a","dst":7,"date":"2024-05-01"})",
       "Cannot parse {action: bypass, proto: tcp, src: a, dst: 7, date: 2024-05-01} into source. "
       "Expected 7 of type int to be String?"},
      {R"({"action":"bypass","proto":"tcp","src":"a","domain":["x"],"date":"2024-05-01"})",
       "Cannot parse {action: bypass, proto: tcp, src: a, domain: [x], date: 2024-05-01} into source. "
       "Expected [x] of type List<dynamic> to be String?"},
      {R"({"action":"bypass","proto":"tcp","src":"a","date":"yesterday"})",
       "Cannot parse {action: bypass, proto: tcp, src: a, date: yesterday} into source. "
       "Expected yesterday of type String to be DateTime?"},
      {R"({"action":"bypass","proto":"tcp","src":"a"})",
       "Cannot parse {action: bypass, proto: tcp, src: a} into source. Expected null of type Null to be DateTime?"},
  };
  for (const auto& [json, message] : cases) EXPECT_EQ(failureOf(json), message) << json;
}

}  // namespace
}  // namespace tovrin::corvel
