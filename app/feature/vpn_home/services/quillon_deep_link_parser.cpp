#include "feature/vpn_home/services/quillon_deep_link_parser.h"

#include <QStringDecoder>

#include "common/text/text.h"
#include "data/model/text_form.h"
#include "feature/vpn_home/model/builtin_dns.h"

namespace tovrin::vpn_home {
namespace {

const QString kScheme = QStringLiteral("zq");
const QString kSchemeSeparator = QStringLiteral("://");

// Entries with other tags are still split off by their length and then ignored, so a link that
// carries further fields can be read.
constexpr std::uint64_t kTagHostname = 1;
constexpr std::uint64_t kTagAddress = 2;
constexpr std::uint64_t kTagHostnameOverride = 3;
constexpr std::uint64_t kTagUsername = 5;
constexpr std::uint64_t kTagPassword = 6;
constexpr std::uint64_t kTagUpstreamProtocol = 9;

constexpr char kProtocolHttp2 = 1;
constexpr char kProtocolQuic = 2;

const char* const kErrorUriFormat = "Deep link should use URI format like zq://...";
const char* const kErrorPayloadEmpty = "Deep link payload is empty";
const char* const kErrorVarIntTruncated = "Deep link TLV varint is truncated";
const char* const kErrorValueLength = "Deep link TLV value length is invalid";
const char* const kErrorRequiredField = "Deep link does not contain required field: ";
const char* const kErrorInvalidProtocol = "Deep link contains invalid upstream protocol";
const char* const kErrorUnsupportedProtocol = "Deep link contains unsupported upstream protocol";

[[noreturn]] void fail(const std::string& message) { throw FormatException(message); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 0..63 for a character of either base64 alphabet, -1 otherwise.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-' || c == '+') return 62;
  if (c == '_' || c == '/') return 63;
  return -1;
}

// Percent escapes first (a URL may carry an escaped padding sign), then base64 of either alphabet
// with optional, but then exact, "=" padding.
QByteArray decodeBase64(const QString& payload) {
  const QByteArray text = payload.toUtf8();
  QByteArray raw;
  raw.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      raw.append(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%3D" gives 3 * 16 + 13 = 61, the "=" sign, while a
    // payload ending in "%3" fails.
    const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) fail("Invalid percent escape in base64 payload at offset " + std::to_string(i));
    raw.append(static_cast<char>(high * 16 + low));
    i += 2;
  }

  qsizetype dataLength = raw.size();
  while (dataLength > 0 && raw[dataLength - 1] == '=') --dataLength;
  const qsizetype padding = raw.size() - dataLength;
  // Padding may be left out, but if present it must be one or two signs that bring the total to a
  // multiple of four: "QUI" and "QUI=" pass, "QUI==" fails.
  if (padding > 0 && (padding > 2 || raw.size() % 4 != 0)) fail("Invalid base64 padding");
  // A single character left over holds 6 bits, too few for a byte, so no valid encoding has this
  // length.
  if (dataLength % 4 == 1) fail("Invalid base64 length");

  QByteArray out;
  out.reserve(dataLength / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (qsizetype i = 0; i < dataLength; ++i) {
    const int value = base64Value(raw[i]);
    // This offset counts characters after percent escapes were resolved, the one in the escape
    // error counts them before.
    if (value < 0) fail("Invalid base64 character at offset " + std::to_string(i));
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.append(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

QString decodeUtf8(const QByteArray& bytes) {
  // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
  // input. ConvertInitialBom keeps a leading byte order mark as a character.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  // decode() does its work on conversion to QString, so the error flag means something only after
  // this line; holding the result in an auto variable would test it too early.
  QString decoded = decoder.decode(bytes);
  if (decoder.hasError()) fail("Invalid UTF-8 in deep link value");
  return decoded;
}

std::string requiredFieldMessage(const char* fieldName) { return std::string(kErrorRequiredField) + fieldName; }

}  // namespace

QString ParsedEndpointConfig::toString() const {
  return model::detail::TextForm("ParsedEndpointConfig")
      .field("name", name)
      .field("domain", server.domain)
      .field("ipAddress", server.ipAddress)
      .field("username", server.username)
      .field("vpnProtocol", model::toString(server.vpnProtocol))
      .field("dnsServers", server.dnsServers)
      .field("routingProfileId", server.routingProfileId)
      .done();
}

std::optional<ParsedEndpointConfig> QuillonDeepLinkParser::tryParse(const QString& link) const {
  const QString scheme = extractScheme(link);
  if (scheme.toLower() != kScheme) return std::nullopt;

  const QString payload = extractPayload(link);
  if (payload.isEmpty()) fail(kErrorPayloadEmpty);

  const TlvMap map = parseTlv(decodePayload(payload));

  const QString hostname = readRequiredUtf8(map, kTagHostname, "hostname");
  const QStringList addresses = readRepeatedUtf8(map);
  const QString username = readRequiredUtf8(map, kTagUsername, "username");
  const QString password = readRequiredUtf8(map, kTagPassword, "password");
  const std::optional<QString> hostnameOverride = readOptionalUtf8(map, kTagHostnameOverride);
  const auto protocolValues = map.find(kTagUpstreamProtocol);
  const model::VpnProtocol protocol =
      readProtocol(protocolValues == map.end() ? nullptr : &protocolValues->second);

  // The override replaces the hostname as both display name and domain: hostname "a" with override
  // "b" stores "b" twice. The hostname itself is required even then.
  const QString name = hostnameOverride.value_or(hostname);
  ParsedEndpointConfig config;
  config.name = name;
  config.server.name = name;
  config.server.domain = name;
  // The list is never empty here, since readRepeatedUtf8 throws when it finds no address. Further
  // addresses are checked for valid UTF-8 but not stored.
  config.server.ipAddress = addresses.first();
  config.server.username = username;
  config.server.password = password;
  config.server.vpnProtocol = protocol;
  // No DNS entry is read from the link, so the built-in resolvers apply.
  config.server.dnsServers = builtInDnsServers();
  config.server.excludedRoutes = {};
  config.server.routingProfileId = 0;
  config.server.remoteId = std::nullopt;
  return config;
}

QString QuillonDeepLinkParser::extractScheme(const QString& link) {
  const QString trimmed = text::trim(link);
  const qsizetype separator = trimmed.indexOf(kSchemeSeparator);
  // Covers both a missing separator (-1) and an empty scheme, as in "://abc" (0).
  if (separator <= 0) fail(kErrorUriFormat);
  return trimmed.left(separator);
}

QString QuillonDeepLinkParser::extractPayload(const QString& link) {
  const QString trimmed = text::trim(link);
  const qsizetype separator = trimmed.indexOf(kSchemeSeparator);
  QString payload = text::trim(QStringView(trimmed).mid(separator + kSchemeSeparator.size()));
  if (const qsizetype query = payload.indexOf(u'?'); query >= 0) payload.truncate(query);
  if (const qsizetype fragment = payload.indexOf(u'#'); fragment >= 0) payload.truncate(fragment);
  qsizetype slashes = 0;
  while (slashes < payload.size() && payload[slashes] == u'/') ++slashes;
  return text::trim(QStringView(payload).mid(slashes));
}

QByteArray QuillonDeepLinkParser::decodePayload(const QString& payload) { return decodeBase64(payload); }

// The bytes 05 02 61 62 are tag 5, length 2 and the value "ab". A tag with no length after it
// fails as truncated; empty input gives an empty map, and the missing fields are reported by the
// readers later.
QuillonDeepLinkParser::TlvMap QuillonDeepLinkParser::parseTlv(QByteArrayView bytes) {
  TlvMap map;
  qsizetype offset = 0;
  while (offset < bytes.size()) {
    const VarIntReadResult tag = readVarInt(bytes, offset);
    const VarIntReadResult length = readVarInt(bytes, tag.nextOffset);
    // Compared in 64 bits against what is left: a length near 2^62 must not wrap an offset.
    const auto remaining = static_cast<std::uint64_t>(bytes.size() - length.nextOffset);
    if (length.value > remaining) fail(kErrorValueLength);
    const auto valueLength = static_cast<qsizetype>(length.value);
    // The value is copied because the view refers to a temporary buffer in tryParse that is gone
    // once the map is returned.
    map[tag.value].append(bytes.sliced(length.nextOffset, valueLength).toByteArray());
    offset = length.nextOffset + valueLength;
  }
  return map;
}

// The top two bits of the first byte give the size, 1, 2, 4 or 8 bytes, and the other six start a
// big-endian number, as in QUIC. For 41 02 the top bits are 01, so two bytes are read: 1 * 256 + 2
// = 258. The next offset returned never passes the end of the input.
QuillonDeepLinkParser::VarIntReadResult QuillonDeepLinkParser::readVarInt(QByteArrayView bytes, qsizetype offset) {
  if (offset < 0 || offset >= bytes.size()) fail(kErrorVarIntTruncated);
  const auto first = static_cast<std::uint8_t>(bytes[offset]);
  const qsizetype size = qsizetype{1} << (first >> 6);
  if (size > bytes.size() - offset) fail(kErrorVarIntTruncated);
  std::uint64_t value = first & 0x3F;
  for (qsizetype i = 1; i < size; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
  return {value, offset + size};
}

QString QuillonDeepLinkParser::readRequiredUtf8(const TlvMap& map, std::uint64_t tag, const char* fieldName) {
  std::optional<QString> value = readOptionalUtf8(map, tag);
  if (!value) fail(requiredFieldMessage(fieldName));
  return *value;
}

// A value that is empty after trimming counts as absent, so a blank required field is reported as
// missing. With repeats only the last is decoded, but invalid UTF-8 in it throws even for an
// optional field.
std::optional<QString> QuillonDeepLinkParser::readOptionalUtf8(const TlvMap& map, std::uint64_t tag) {
  const auto it = map.find(tag);
  if (it == map.end() || it->second.isEmpty()) return std::nullopt;
  QString value = text::trim(decodeUtf8(it->second.last()));
  if (value.isEmpty()) return std::nullopt;
  return value;
}

// Blank addresses are skipped and the order of the link is kept, which decides the one tryParse
// stores.
QStringList QuillonDeepLinkParser::readRepeatedUtf8(const TlvMap& map) {
  QStringList addresses;
  if (const auto it = map.find(kTagAddress); it != map.end()) {
    for (const QByteArray& raw : it->second) {
      QString value = text::trim(decodeUtf8(raw));
      if (!value.isEmpty()) addresses.append(value);
    }
  }
  if (addresses.isEmpty()) fail(requiredFieldMessage("addresses"));
  return addresses;
}

// A missing entry means http2, but an entry that is present must be exactly one byte, so an empty
// value fails. The byte is a raw number: the character "1", which is 0x31, is unsupported.
model::VpnProtocol QuillonDeepLinkParser::readProtocol(const QList<QByteArray>* values) {
  if (values == nullptr || values->isEmpty()) return model::VpnProtocol::http2;
  const QByteArray& value = values->last();
  if (value.size() != 1) fail(kErrorInvalidProtocol);
  if (value[0] == kProtocolHttp2) return model::VpnProtocol::http2;
  if (value[0] == kProtocolQuic) return model::VpnProtocol::quic;
  fail(kErrorUnsupportedProtocol);
}

}  // namespace tovrin::vpn_home
