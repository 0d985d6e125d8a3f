#include "feature/vpn_home/services/quillon_deep_link_parser.h"

#include "support/quillon_link_record.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tovrin::vpn_home {
namespace {

using model::VpnProtocol;
using testsupport::Record;

// Holds just the four required tags: 1 host name, 2 address, 5 user name and 6 password. With no
// tag 9 the protocol comes out as http2, so a case that expects quic has to add one. Tests copy
// the record before extending it.
Record validRecord() {
  return Record().text(1, "node.example.net").text(2, "203.0.113.7:443").text(5, "alice").text(6, "s3cret pass");
}

std::optional<ParsedEndpointConfig> parse(const QString& link) { return QuillonDeepLinkParser{}.tryParse(link); }

// Folds the three outcomes into one string, so a table row can expect any of them. The
// angle-bracket markers cannot be confused with a parser message, and an exception of another type
// is not caught here and fails the test.
std::string failureOf(const QString& link) {
  try {
    const auto result = parse(link);
    return result ? "<parsed>" : "<none>";
  } catch (const FormatException& e) {
    return e.what();
  }
}

TEST(QuillonDeepLinkParser, ValidLinkFillsEveryServerField) {
  // The value 2 selects quic, which differs from the http2 default, so the check below shows that
  // tag 9 was really read.
  const auto config = parse(Record(validRecord()).entry(9, QByteArray(1, '\x02')).link());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->name, "node.example.net");
  const ServerValues& s = config->server;
  EXPECT_EQ(s.name, "node.example.net");
  EXPECT_EQ(s.domain, "node.example.net");
  EXPECT_EQ(s.ipAddress, "203.0.113.7:443");
  EXPECT_EQ(s.username, "alice");
  EXPECT_EQ(s.password, "s3cret pass");
  EXPECT_EQ(s.vpnProtocol, VpnProtocol::quic);
  // The record has no entry for DNS servers, so these two addresses are defaults supplied during
  // parsing.
  EXPECT_EQ(s.dnsServers, QStringList({"1.1.1.1", "1.0.0.1"}));
  EXPECT_TRUE(s.excludedRoutes.isEmpty());
  EXPECT_EQ(s.routingProfileId, 0);
  EXPECT_FALSE(s.remoteId.has_value());
  // The text form has to leave the password out yet still show the address.
  EXPECT_FALSE(config->toString().contains("s3cret")) << config->toString().toStdString();
  EXPECT_TRUE(config->toString().contains("203.0.113.7:443"));
}

TEST(QuillonDeepLinkParser, LinkSpellingsDecodeToTheSameServer) {
  // Bytes 0xFB 0xEF 0xFF in a skipped tag put "-" / "_" (or "+" / "/") into the text, and the
  // record's length needs padding.
  const Record record = Record(validRecord()).entry(7, QByteArray("\xFB\xEF\xFF\xFB", 4));
  const QByteArray urlSafe = record.bytes().toBase64(QByteArray::Base64UrlEncoding);
  const QByteArray standard = record.bytes().toBase64();
  // Without this guard the test could pass on a record whose encoding has no special characters or
  // padding, and the spellings below would then be nearly identical.
  ASSERT_TRUE(urlSafe.contains('-') && urlSafe.contains('_') && urlSafe.endsWith('='));
  QByteArray unpadded = urlSafe;
  while (unpadded.endsWith('=')) unpadded.chop(1);
  QByteArray escaped = unpadded;
  // Adds one escape for each "=" that was chopped off: two stripped signs become "%3D%3D".
  for (qsizetype i = unpadded.size(); i < urlSafe.size(); ++i) escaped += "%3D";

  const auto bare = parse("zq://" + QString::fromLatin1(unpadded));
  ASSERT_TRUE(bare);
  // The standard spelling carries "+" and "/" inside the payload, so "+" must not turn into a
  // space and an inner slash must survive, although extra slashes after the scheme are dropped. A
  // query or a fragment ends the payload.
  for (const QString& link : {
           "ZQ://" + QString::fromLatin1(unpadded),
           " \t\n zq://" + QString::fromLatin1(unpadded) + "  \n",
           "zq://" + QString::fromLatin1(urlSafe),
           "zq://" + QString::fromLatin1(escaped),
           "zq://" + QString::fromLatin1(standard),
           "zq:////" + QString::fromLatin1(unpadded) + "?name=x&y=2#frag",
           "zq://" + QString::fromLatin1(unpadded) + "#only-fragment",
       }) {
    SCOPED_TRACE(link.toStdString());
    const auto config = parse(link);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->server.ipAddress, bare->server.ipAddress);
    EXPECT_EQ(config->server.password, bare->server.password);
    EXPECT_EQ(config->name, bare->name);
  }
}

TEST(QuillonDeepLinkParser, OtherSchemesGiveNone) {
  EXPECT_EQ(failureOf("https://example.com/zq://abc"), "<none>");
  EXPECT_EQ(failureOf("  HTTP://x"), "<none>");
  EXPECT_EQ(failureOf("zqx://" + validRecord().link("")), "<none>");
}

TEST(QuillonDeepLinkParser, FieldRules) {
  struct Case {
    const char* what;
    Record record;
    // Expected for both the config's name and the server's domain.
    QString name;
    QString address;
    VpnProtocol protocol;
  };
  const Case cases[] = {
      {"later host name wins", Record().text(1, "old").text(2, "a").text(5, "u").text(6, "p").text(1, " new "),
       "new", "a", VpnProtocol::http2},
      {"blank and repeated addresses: first non-empty",
       Record().text(1, "h").text(2, "  ").text(2, " 10.0.0.1 ").text(2, "10.0.0.2").text(5, "u").text(6, "p"),
       "h", "10.0.0.1", VpnProtocol::http2},
      {"override names the server", Record(validRecord()).text(3, "vpn.example.org"), "vpn.example.org",
       "203.0.113.7:443", VpnProtocol::http2},
      {"blank override falls back", Record(validRecord()).text(3, " \t"), "node.example.net", "203.0.113.7:443",
       VpnProtocol::http2},
      {"unknown tags skipped",
       Record(validRecord()).text(4, "x").text(7, "").text(8, "\xFF\xFE").entry(0x3FFFFFFFFFFFFFFFull, "big"),
       "node.example.net", "203.0.113.7:443", VpnProtocol::http2},
      {"two-byte tag 1", Record().varint(1, 2).varint(4).raw("host").text(2, "a").text(5, "u").text(6, "p"), "host",
       "a", VpnProtocol::http2},
      {"eight-byte length", Record().varint(1).varint(4, 8).raw("host").text(2, "a").text(5, "u").text(6, "p"),
       "host", "a", VpnProtocol::http2},
      {"protocol byte 1", Record(validRecord()).entry(9, QByteArray(1, '\x01')), "node.example.net",
       "203.0.113.7:443", VpnProtocol::http2},
      {"last protocol counts", Record(validRecord()).entry(9, QByteArray(1, '\x03')).entry(9, QByteArray(1, '\x02')),
       "node.example.net", "203.0.113.7:443", VpnProtocol::quic},
      {"malformed earlier host name is harmless", Record().entry(1, "\xC3").text(1, "h").text(2, "a").text(5, "u").text(6, "p"),
       "h", "a", VpnProtocol::http2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto config = parse(c.record.link());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->name, c.name);
    // A tag 3 override replaces the domain as well as the displayed name.
    EXPECT_EQ(config->server.domain, c.name);
    EXPECT_EQ(config->server.ipAddress, c.address);
    EXPECT_EQ(config->server.vpnProtocol, c.protocol);
  }
}

TEST(QuillonDeepLinkParser, ErrorMessages) {
  // Also covers an empty scheme, which is an error, unlike a foreign scheme.
  const std::string uri = "Deep link should use URI format like zq://...";
  const std::string empty = "Deep link payload is empty";
  const std::string varint = "Deep link TLV varint is truncated";
  const std::string length = "Deep link TLV value length is invalid";
  const std::string required = "Deep link does not contain required field: ";
  const std::string invalidProtocol = "Deep link contains invalid upstream protocol";
  const std::string unsupportedProtocol = "Deep link contains unsupported upstream protocol";

  // Missing fields are reported in the order host name, addresses, user name, password: tags 1 and
  // 5 alone lack both address and password, and the address is named. A blank value counts as
  // missing, and a blank host name still overrides an earlier good one. A protocol value that is
  // not one byte long is invalid, while a single byte such as 0 or 3 is unsupported. Damage after
  // a complete record still fails the link. The first byte of a varint announces its width, so
  // 0xC0 promises eight bytes where three exist.
  const std::vector<std::pair<QString, std::string>> cases = {
      {"no separator at all", uri},
      {"", uri},
      {"://" + validRecord().link(""), uri},
      {"  zq://  ", empty},
      {"zq:///////", empty},
      {"zq://?a=b", empty},
      {"zq:// / #x", empty},
      {Record().text(7, "x").link(), required + "hostname"},
      {Record().text(1, "h").text(5, "u").link(), required + "addresses"},
      {Record().text(1, "h").text(2, " ").text(2, "\t").text(5, "u").text(6, "p").link(), required + "addresses"},
      {Record().text(2, "a").text(6, "p").link(), required + "hostname"},
      {Record().text(1, "h").text(2, "a").link(), required + "username"},
      {Record().text(1, "h").text(2, "a").text(5, "u").link(), required + "password"},
      {Record().text(1, "h").text(2, "a").text(5, "  ").text(6, "p").link(), required + "username"},
      {Record(validRecord()).text(1, "  ").link(), required + "hostname"},
      {Record(validRecord()).entry(9, QByteArray()).link(), invalidProtocol},
      {Record(validRecord()).entry(9, QByteArray("\x01\x02", 2)).link(), invalidProtocol},
      {Record(validRecord()).entry(9, QByteArray(1, '\x00')).link(), unsupportedProtocol},
      {Record(validRecord()).entry(9, QByteArray(1, '\x03')).link(), unsupportedProtocol},
      // A missing host name is reported before a bad protocol.
      {Record().entry(9, QByteArray(1, '\x07')).link(), required + "hostname"},
      // Lengths that claim more than is left, up to the largest varint.
      {Record(validRecord()).varint(7).varint(3).raw("ab").link(), length},
      {Record(validRecord()).varint(7).varint(0x3FFFFFFFFFFFFFFFull, 8).raw("ab").link(), length},
      {Record(validRecord()).varint(7).varint(0x3FFFFFFFFFFFFFFFull, 8).link(), length},
      {Record(validRecord()).varint(7).link(), varint},
      {Record(validRecord()).raw(QByteArray("\xC0\x00\x00", 3)).link(), varint},
      {Record(validRecord()).varint(7).raw("\x80").link(), varint},
  };
  for (const auto& [link, message] : cases) {
    SCOPED_TRACE(link.toStdString());
    EXPECT_EQ(failureOf(link), message);
  }
}

// Every prefix of a record with wide varints: inside a tag or length the varint is truncated,
// inside a value the length is invalid, at an entry boundary a field is missing.
TEST(QuillonDeepLinkParser, TruncatedRecordsAtEveryLength) {
  Record full;
  std::vector<qsizetype> entryStarts;
  std::vector<qsizetype> valueStarts;
  // Notes where the tag and the value begin, which lets the loop below tell which part a cut falls
  // in. Widths larger than needed create more cut positions inside the headers.
  const auto add = [&](std::uint64_t tag, int tagWidth, const QByteArray& value, int lengthWidth) {
    entryStarts.push_back(full.bytes().size());
    full.varint(tag, tagWidth).varint(static_cast<std::uint64_t>(value.size()), lengthWidth);
    valueStarts.push_back(full.bytes().size());
    full.raw(value);
  };
  add(1, 2, "host", 4);
  add(2, 8, "10.1.2.3", 2);
  add(5, 1, "user", 8);
  add(6, 4, "pw", 1);
  const QByteArray bytes = full.bytes();
  ASSERT_TRUE(parse(full.link()));

  // Starts at 1 because an empty payload has its own message, and stops before the full size,
  // which parses.
  for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Finds the last entry that starts at or before the cut. Entries start at 0, 10, 28 and 41, so
    // a cut at 15 belongs to entry 1.
    std::size_t entry = 0;
    while (entry + 1 < entryStarts.size() && entryStarts[entry + 1] <= cut) ++entry;
    std::string expected;
    // The entry at this boundary is gone completely, so its field is the first one missing. Entry
    // 0 cannot occur here because the cut is at least 1.
    if (cut == entryStarts[entry]) {
      expected = std::string("Deep link does not contain required field: ") +
                 (entry == 1 ? "addresses" : entry == 2 ? "username" : "password");
    } else if (cut < valueStarts[entry]) {
      expected = "Deep link TLV varint is truncated";
    } else {
      // Includes a cut exactly where the value begins: at 20 the length 8 has been read but no
      // bytes follow.
      expected = "Deep link TLV value length is invalid";
    }
    EXPECT_EQ(failureOf(Record().raw(bytes.left(cut)).link()), expected);
  }
}

TEST(QuillonDeepLinkParser, MalformedBase64AndUtf8AreFormatErrors) {
  const QString good = validRecord().link("");
  // Eight characters are two whole base64 groups, so the split leaves white space as the sole
  // fault; around the payload it would be accepted. One character left after whole groups holds 6
  // bits, too few for a byte. The surrogate case sits in a second address, which shows that later
  // addresses are decoded even though the first one is used.
  const QString invalid[] = {
      "zq://" + good.left(8) + " " + good.mid(8),   // white space inside
      "zq://" + good.left(8) + "\n" + good.mid(8),  // line break inside
      "zq://A",                                     // one character past a whole group
      "zq://AAAAA",                                 // ditto
      "zq://AB=",                                   // padding that does not fill the group
      "zq://AB===",                                 // too much padding
      "zq://A=BC",                                  // padding in the middle
      "zq://AB*C",                                  // outside both alphabets
      "zq://ABC\u00e9",                             // non-ASCII
      "zq://AB%2",                                  // cut escape
      "zq://AB%zzCD",                               // not hex
      "zq://AB%20CD",                               // escaped white space
      Record().text(1, "\xC3").text(2, "a").text(5, "u").text(6, "p").link(),          // cut sequence
      Record().text(1, "h").text(2, "\xC0\xAF").text(5, "u").text(6, "p").link(),      // overlong
      Record().text(1, "h").text(2, "a").text(2, "\xED\xA0\x80").text(5, "u").text(6, "p").link(),  // surrogate
      Record().text(1, "h").text(2, "a").text(5, "u").text(6, "\xFF").link(),
  };
  for (const QString& link : invalid) {
    SCOPED_TRACE(link.toStdString());
    EXPECT_THROW(parse(link), FormatException);
  }
}

}  // namespace
}  // namespace tovrin::vpn_home
