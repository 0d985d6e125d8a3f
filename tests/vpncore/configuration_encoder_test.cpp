/*
 * Checks the TOML text that ConfigurationEncoder::convert makes from a Configuration. Each test
 * starts from one fixed record, changes the fields it is about on its own copy, encodes that, and
 * then either compares the text itself or parses it back with toml++ and compares values. The text
 * checks pin layout and escaping, while the parsed checks show that a TOML reader gets the
 * record's values back. One test also reads a golden file from VPNCORE_TEST_DATA_DIR, which must
 * change together with the fixed record or the encoder's template.
 */
#include "corvel/domain/configuration_encoder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <toml++/toml.h>

#include <string>

namespace tovrin::corvel {
namespace {

// Golden file, expected literals and line counts below all rest on these values, so an edit here
// has to be carried through to them. The socks settings keep their defaults.
Configuration fixedRecord() {
  Configuration c;
  c.vpnMode = VpnMode::general;
  c.endpoint.name = QStringLiteral("Edge Node");
  c.endpoint.addresses = {QStringLiteral("203.0.113.10")};
  c.endpoint.dnsUpstreams = {QStringLiteral("192.0.2.53"), QStringLiteral("tls://dns.example.com")};
  c.endpoint.exclusions = {QStringLiteral("10.0.0.0/8"), QStringLiteral("alpha.test"), QStringLiteral("*.alpha.test")};
  c.endpoint.hostname = QStringLiteral("edge.example.com");
  c.endpoint.username = QStringLiteral("user-1");
  c.endpoint.password = QStringLiteral("secret");
  c.endpoint.upstreamProtocol = UpStreamProtocol::http2;
  c.tun.excludedRoutes = {QStringLiteral("192.168.0.0/16"), QStringLiteral("fd00::/8")};
  return c;
}

std::string encode(const Configuration& c) { return ConfigurationEncoder{}.convert(c).toStdString(); }

// A syntax error is recorded with ADD_FAILURE, because the fatal ASSERT macros need a function
// returning void. The full text goes into the message so that the bad line can be found.
toml::table parse(const Configuration& c) {
  const std::string text = encode(c);
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    ADD_FAILURE() << "not valid TOML: " << e.description() << "\n" << text;
    return {};
  }
}

// A missing key or a value that is not an array gives an empty vector. An element that is not a
// string becomes a marker, so it keeps its position and shows up in the comparison.
std::vector<std::string> strings(toml::node_view<const toml::node> node) {
  std::vector<std::string> out;
  const toml::array* array = node.as_array();
  if (array == nullptr) return out;
  for (const auto& element : *array) out.push_back(element.value<std::string>().value_or("<not a string>"));
  return out;
}

// The line that starts with `key`, without its line feed.
std::string lineOf(const std::string& text, const std::string& key) {
  // The leading line feed ties the key to the start of a line: "name = " does not match inside
  // "hostname = ", and "password = " skips "# password = ". The very first line of the text
  // therefore cannot be found, and a key present in several tables yields its first occurrence. No
  // match gives an empty string.
  const auto at = text.find("\n" + key);
  if (at == std::string::npos) return {};
  const auto end = text.find('\n', at + 1);
  return text.substr(at + 1, end - at - 1);
}

TEST(ConfigurationEncoder, FixedRecordMatchesGoldenTextByteForByte) {
  QFile golden(QStringLiteral(VPNCORE_TEST_DATA_DIR "/configuration_golden.toml"));
  // Opened without the Text flag, so line endings are not translated and the comparison covers the
  // bytes as stored.
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  const QByteArray expected = golden.readAll();
  const QByteArray actual = ConfigurationEncoder{}.convert(fixedRecord()).toUtf8();
  EXPECT_EQ(actual.toStdString(), expected.toStdString());
  EXPECT_EQ(actual.count('\n'), 117);
  EXPECT_FALSE(actual.contains('\r'));
  // A second encoder must give the same bytes, so the output may not depend on time, random data
  // or earlier calls.
  EXPECT_EQ(ConfigurationEncoder{}.convert(fixedRecord()).toUtf8(), actual);
}

TEST(ConfigurationEncoder, ParsesAsTheKeysAndValuesOfTheRecord) {
  const toml::table t = parse(fixedRecord());
  EXPECT_EQ(t["loglevel"].value<std::string>(), "debug");
  EXPECT_EQ(t["vpn_mode"].value<std::string>(), "general");
  EXPECT_EQ(t["killswitch_enabled"].value<bool>(), true);
  EXPECT_EQ(t["post_quantum_group_enabled"].value<bool>(), false);
  EXPECT_EQ(strings(t["exclusions"]), (std::vector<std::string>{"10.0.0.0/8", "alpha.test", "*.alpha.test"}));
  EXPECT_EQ(strings(t["endpoint"]["addresses"]), std::vector<std::string>{"203.0.113.10:443"});
  EXPECT_EQ(strings(t["endpoint"]["dns_upstreams"]), strings(t["dns_upstreams"]));
  EXPECT_EQ(t["endpoint"]["upstream_protocol"].value<std::string>(), "http2");
  EXPECT_EQ(t["endpoint"]["has_ipv6"].value<bool>(), false);
  EXPECT_EQ(strings(t["listener"]["tun"]["included_routes"]), (std::vector<std::string>{"0.0.0.0/0", "2000::/3"}));
  EXPECT_EQ(t["listener"]["tun"]["mtu_size"].value<int64_t>(), 1500);
  // The socks listener is present in the text only as comment lines, so the parser must not see
  // it.
  EXPECT_FALSE(t["listener"]["socks"]);
  // Only the keys of the template exist.
  EXPECT_EQ(t.size(), 8u);
  EXPECT_EQ(t["endpoint"].as_table()->size(), 13u);
  EXPECT_EQ(t["listener"]["tun"].as_table()->size(), 3u);
}

// Each value holds something that could break out of a quoted string or be altered on the way.
// Unescaped, the fourth one would close its array and begin a new exclusions assignment. The table
// sizes must stay as for the plain record, which shows that no value has added a key.
TEST(ConfigurationEncoder, HostileValuesStayInsideTheirStrings) {
  const std::vector<QString> hostile = {
      QStringLiteral("pa\"ss"),
      QStringLiteral("back\\slash\\"),
      QStringLiteral("line\nbreak = \"x\"\n[endpoint]\nusername = \"evil\""),
      QStringLiteral("\"]\nexclusions = [\"0.0.0.0/0"),
      QStringLiteral("tab\there\r\n\f\b"),
      QString(QChar(0x7F)) + QStringLiteral("del") + QChar(0x00) + QChar(0x1B) + QChar(0x85),
      QStringLiteral("пароль ✓ ") + QString::fromUcs4(U"\U0001F510"),
      QStringLiteral("# not a comment ''' \"\"\" ${x}"),
      QStringLiteral("   "),
  };
  for (const QString& value : hostile) {
    SCOPED_TRACE(value.toStdString());
    Configuration c = fixedRecord();
    // The suffix keeps the value of three spaces from counting as a blank name, which would be
    // replaced by the host name.
    c.endpoint.name = value + QStringLiteral("x");
    c.endpoint.hostname = value;
    c.endpoint.username = value;
    c.endpoint.password = value;
    c.endpoint.dnsUpstreams = {value, QStringLiteral("after")};
    c.endpoint.exclusions = {value, value + value};
    c.tun.excludedRoutes = {value};
    c.socks.password = value;
    const toml::table t = parse(c);
    const std::string v = value.toStdString();
    EXPECT_EQ(t["endpoint"]["name"].value<std::string>(), v + "x");
    EXPECT_EQ(t["endpoint"]["hostname"].value<std::string>(), v);
    EXPECT_EQ(t["endpoint"]["username"].value<std::string>(), v);
    EXPECT_EQ(t["endpoint"]["password"].value<std::string>(), v);
    EXPECT_EQ(strings(t["dns_upstreams"]), (std::vector<std::string>{v, "after"}));
    EXPECT_EQ(strings(t["endpoint"]["dns_upstreams"]), (std::vector<std::string>{v, "after"}));
    EXPECT_EQ(strings(t["exclusions"]), (std::vector<std::string>{v, v + v}));
    EXPECT_EQ(strings(t["listener"]["tun"]["excluded_routes"]), std::vector<std::string>{v});
    EXPECT_EQ(t.size(), 8u);
    EXPECT_EQ(t["endpoint"].as_table()->size(), 13u);
    // The commented-out listener stays one comment line.
    const std::string text = encode(c);
    EXPECT_EQ(lineOf(text, "# password = ").find('\n'), std::string::npos);
    // Same count as for the plain record: a raw line feed from any value, including the one in the
    // commented-out password, would raise it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 117);
  }
}

// JSON string escaping, except where raw JSON would not be valid TOML: U+007F is escaped and a
// lone surrogate becomes U+FFFD. C1 controls and other non-ASCII characters go in as they are.
TEST(ConfigurationEncoder, EscapesLikeJsonPlusDeleteAndLoneSurrogates) {
  Configuration c = fixedRecord();
  // U+D800 is followed by a letter and U+DC00 ends the string, so neither forms a surrogate pair.
  c.endpoint.password = QStringLiteral("a\"b\\c\x01") + QChar(0x7F) + QChar(0x80) + QChar(0x9F) + QChar(0xD800) +
                        QStringLiteral("é") + QChar(0xDC00);
  EXPECT_EQ(lineOf(encode(c), "password = "),
            "password = \"a\\\"b\\\\c\\u0001\\u007f\xC2\x80\xC2\x9F\\ufffdé\\ufffd\"");
  // Both lone surrogates read back as U+FFFD (bytes EF BF BD), so they are the one part of this
  // password that does not survive the round trip.
  EXPECT_EQ(parse(c)["endpoint"]["password"].value<std::string>(),
            "a\"b\\c\x01\x7F\xC2\x80\xC2\x9F\xEF\xBF\xBDé\xEF\xBF\xBD");
}

// The DNS-stamp comment carries no outside link: the tunnel does not read it.
TEST(ConfigurationEncoder, DnsStampCommentCarriesNoLink) {
  const QStringList lines = ConfigurationEncoder{}.convert(fixedRecord()).split(QLatin1Char('\n'));
  // Guards the index below, which counts from zero and so picks the 52nd line.
  ASSERT_GT(lines.size(), 52);
  EXPECT_EQ(lines[51], QStringLiteral("#   * sdns://... -- DNS stamp"));
}

// An empty list keeps its key; a dropped key would make lineOf return an empty string and fail the
// comparison.
TEST(ConfigurationEncoder, EmptyListsAreWrittenAsBrackets) {
  Configuration c = fixedRecord();
  c.endpoint.exclusions.clear();
  c.endpoint.dnsUpstreams.clear();
  c.tun.excludedRoutes.clear();
  const std::string text = encode(c);
  EXPECT_EQ(lineOf(text, "exclusions = "), "exclusions = []");
  EXPECT_EQ(lineOf(text, "dns_upstreams = "), "dns_upstreams = []");
  EXPECT_EQ(lineOf(text, "excluded_routes = "), "excluded_routes = []");
}

// Whitespace matters only in deciding whether the name is blank: " \t " gives way to the host
// name, while "  Edge  " is written with its spaces.
TEST(ConfigurationEncoder, BlankNameFallsBackToHostNameButSpacesAreKept) {
  struct Case {
    QString name;
    std::string line;
  };
  const std::vector<Case> cases = {
      {QString(), "name = \"edge.example.com\""},
      {QStringLiteral(" \t "), "name = \"edge.example.com\""},
      {QStringLiteral("  Edge  "), "name = \"  Edge  \""},
  };
  for (const Case& k : cases) {
    Configuration c = fixedRecord();
    c.endpoint.name = k.name;
    EXPECT_EQ(lineOf(encode(c), "name = "), k.line);
  }
}

// Colons alone do not mean a port: 2001:db8::1 is taken as a bare IPv6 address and gets brackets
// before ":443" is added. An address already in brackets gains only the port, and an explicit port
// such as 8443 is kept.
TEST(ConfigurationEncoder, AddressesAreCompletedWithTheDefaultPort) {
  const std::vector<std::pair<QString, std::string>> cases = {
      {QStringLiteral("203.0.113.10"), "203.0.113.10:443"},
      {QStringLiteral("203.0.113.10:8443"), "203.0.113.10:8443"},
      {QStringLiteral("vpn.example.com"), "vpn.example.com:443"},
      {QStringLiteral("2001:db8::1"), "[2001:db8::1]:443"},
      {QStringLiteral("[2001:db8::1]:8443"), "[2001:db8::1]:8443"},
      {QStringLiteral("[2001:db8::1]"), "[2001:db8::1]:443"},
  };
  for (const auto& [address, expected] : cases) {
    Configuration c = fixedRecord();
    c.endpoint.addresses = {address};
    EXPECT_EQ(lineOf(encode(c), "addresses = "), "addresses = [\"" + expected + "\"]") << address.toStdString();
  }
}

// Covers selective and http3, as the fixed record already exercises general and http2.
TEST(ConfigurationEncoder, ModeAndProtocolWords) {
  Configuration c = fixedRecord();
  c.vpnMode = VpnMode::selective;
  c.endpoint.upstreamProtocol = UpStreamProtocol::http3;
  const std::string text = encode(c);
  EXPECT_EQ(lineOf(text, "vpn_mode = "), "vpn_mode = \"selective\"");
  EXPECT_EQ(lineOf(text, "upstream_protocol = "), "upstream_protocol = \"http3\"");
}

}  // namespace
}  // namespace tovrin::corvel
