/*
 * Turns JSON from the backend or a mirror into checked lists of API URLs, host aliases and pinned
 * origins, and opens encrypted logins. A mirror envelope passes through key lookup, base64
 * decoding, signature check, shape check, JSON parsing and expiry check before its body reaches
 * the same parser that handles a plain document. Within a document bad entries are dropped one by
 * one, while a failed check on the envelope refuses the whole. Public entry points that parse
 * catch every exception and answer with nothing, so callers have a single failure case to handle.
 */
#include "kelvo/bootstrap/bootstrap_document.h"

#include "common/crypto/aes_gcm.h"
#include "common/crypto/ed25519.h"
#include "common/text/text.h"
#include "kelvo/build_config.h"
#include "kelvo/transport/http_pipeline.h"

#include <QHostAddress>
#include <QUrl>

#include <set>

namespace tovrin::kelvo {

namespace {

constexpr int kHttpsPort = 443;
constexpr qsizetype kMaxDnsNameLength = 253;
constexpr qsizetype kMirrorKeySize = 32;
// Nonce, at least one byte of cipher text, and tag: 12 + 1 + 16 = 29 bytes. A blob that seals an
// empty text is therefore refused.
constexpr qsizetype kMinCredentialBlobBytes = crypto::kGcmNonceSize + 1 + crypto::kGcmTagSize;
// Base64 of the largest payload plus padding and a little white space: anything longer is refused
// before it is decoded.
constexpr qsizetype kMaxPayloadTextLength = (kMaxMirrorPayloadBytes + 2) / 3 * 4 + 64;
// A 64-byte signature takes 88 characters of padded base64, so the limit leaves room for white
// space around it.
constexpr qsizetype kMaxSignatureTextLength = 256;
const QString kApiPath = QStringLiteral("/api/v1");

// Compiled once, on first use. At least one dot is required, so "localhost" does not match, and
// capitals do not match either: callers lower the text first.
const QRegularExpression& dnsPattern() {
  static const QRegularExpression re =
      text::anchored(QStringLiteral("[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+"));
  return re;
}

bool isIpLiteral(const QString& host) { return !QHostAddress(host).isNull(); }

// Any value that is not a string becomes an empty text, which later checks such as isDnsName
// refuse. That spares callers a type check of their own.
QString textOf(const Json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// The parsed https URL when it has no user-info, query or fragment, no port but 443, and the API
// path once trailing slashes are gone.
std::optional<QUrl> parseApiUrl(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  // Strict mode makes QUrl refuse malformed text instead of repairing it. White space is trimmed
  // beforehand because it would count as an error.
  const QUrl url(text::trim(textOf(value)), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https")) return std::nullopt;
  // hasQuery and hasFragment are true even for a bare "?" or "#", so empty ones are refused too.
  if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) return std::nullopt;
  // QUrl reports -1 when the text names no port.
  if (url.port() != -1 && url.port() != kHttpsPort) return std::nullopt;
  QString path = url.path(QUrl::FullyEncoded);
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  if (path != kApiPath) return std::nullopt;
  return url;
}

// Here the URL must hold an IP literal, the reverse of normalizeApiBaseUrl, and the DNS name comes
// separately in "host". One bad part drops the whole entry.
std::optional<PinnedApiOrigin> pinnedFrom(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* url = json::find(value, "url");
  const Json* host = json::find(value, "host");
  const Json* cert = json::find(value, "cert");
  if (!url || !host || !cert || !url->is_string() || !host->is_string() || !cert->is_string()) return std::nullopt;
  const auto parsed = parseApiUrl(*url);
  if (!parsed) return std::nullopt;
  const QString ip = parsed->host();
  if (ip.isEmpty() || !isIpLiteral(ip)) return std::nullopt;
  // The host goes into the Host header of requests to that IP: a DNS name and nothing else.
  const QString hostName = text::trim(textOf(*host)).toLower();
  if (!BootstrapDocument::isDnsName(hostName)) return std::nullopt;
  const QByteArray certText = text::trim(textOf(*cert)).toLatin1();
  const auto decoded = QByteArray::fromBase64Encoding(certText, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  const QByteArray& der = *decoded;
  if (der.size() < kMinPinnedCertificateBytes || der.size() > kMaxPinnedCertificateBytes) return std::nullopt;
  // A DER certificate is an ASN.1 SEQUENCE, whose first byte is 0x30. This is a cheap look at the
  // start, not a parse of the certificate. The size check above guarantees that byte 0 exists.
  if (static_cast<unsigned char>(der.at(0)) != 0x30) return std::nullopt;
  const bool v6 = ip.contains(QLatin1Char(':'));
  // QUrl returns an IPv6 host without its brackets, so they are put back. Rebuilding also drops an
  // explicit 443 and trailing slashes, which gives equal origins equal text for the duplicate
  // check in parseOrThrow.
  const QString rebuilt = QStringLiteral("https://") + (v6 ? QLatin1Char('[') + ip + QLatin1Char(']') : ip) + kApiPath;
  return PinnedApiOrigin{rebuilt, hostName, der};
}

std::optional<BootstrapDocument> parseOrThrow(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  BootstrapDocument doc;

  if (const Json* api = json::find(value, "api"); api && api->is_array()) {
    for (const auto& element : *api) {
      // The limit counts accepted URLs, so invalid or repeated entries ahead of good ones do not
      // use up places.
      if (doc.apiUrls.size() >= kMaxBootstrapApiUrls) break;
      auto url = BootstrapDocument::normalizeApiBaseUrl(element);
      if (!url) continue;
      // Compares normalized texts: two spellings that differ only in an explicit 443 or a trailing
      // slash count as one. Order of first appearance is kept.
      if (std::find(doc.apiUrls.begin(), doc.apiUrls.end(), *url) != doc.apiUrls.end()) continue;
      doc.apiUrls.push_back(std::move(*url));
    }
  }
  // Aliases and pinned origins are optional extras; without one usable URL they are not enough for
  // a document.
  if (doc.apiUrls.empty()) return std::nullopt;

  if (const Json* aliases = json::find(value, "aliases"); aliases && aliases->is_object()) {
    for (const auto& [key, target] : aliases->items()) {
      // Lowering the key can make two JSON keys equal; the one visited later then replaces the
      // earlier.
      const QString from = text::trim(QString::fromStdString(key)).toLower();
      const QString to = text::trim(textOf(target)).toLower();
      if (!BootstrapDocument::isDnsName(from) || !BootstrapDocument::isDnsName(to) || from == to) continue;
      // Replacing a held alias does not grow the map.
      if (doc.aliases.size() >= kMaxBootstrapAliases && !doc.aliases.contains(from)) continue;
      // With 300 aliases held, a new name is skipped but the loop goes on, since a later entry may
      // still update a name already in the map.
      doc.aliases[from] = to;
    }
  }

  if (const Json* pinned = json::find(value, "pinned"); pinned && pinned->is_array()) {
    for (const auto& element : *pinned) {
      if (doc.pinnedOrigins.size() >= kMaxBootstrapPinnedOrigins) break;
      auto origin = pinnedFrom(element);
      if (!origin) continue;
      // Only the URL decides what is a duplicate. A second entry for the same URL with another
      // host or certificate is dropped, and the first one stays.
      const bool seen = std::any_of(doc.pinnedOrigins.begin(), doc.pinnedOrigins.end(),
                                    [&](const PinnedApiOrigin& o) { return o.url == origin->url; });
      if (!seen) doc.pinnedOrigins.push_back(std::move(*origin));
    }
  }
  return doc;
}

QString pinnedKey(const PinnedApiOrigin& o) {
  return o.url + QLatin1Char(' ') + o.host + QLatin1Char(' ') + QString::fromLatin1(o.certificate.toBase64());
}

}  // namespace

// The length is checked before the pattern runs. Four dotted numbers fit the pattern as well,
// which is why IP literals are ruled out separately at the end.
bool BootstrapDocument::isDnsName(const QString& value) {
  if (value.isEmpty() || value.size() > kMaxDnsNameLength) return false;
  if (!text::matchesWhole(dnsPattern(), value)) return false;
  return !isIpLiteral(value);
}

std::optional<QString> BootstrapDocument::normalizeApiBaseUrl(const Json& value) {
  try {
    const auto url = parseApiUrl(value);
    if (!url) return std::nullopt;
    const QString host = url->host();
    if (!isDnsName(host)) return std::nullopt;
    // Rebuilt from the host alone, so nothing else of the input text, such as a port, survives.
    return QStringLiteral("https://") + host + kApiPath;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<BootstrapDocument> BootstrapDocument::tryParse(const Json& value) {
  try {
    return parseOrThrow(value);
  } catch (...) {
    return std::nullopt;
  }
}

// Writes the shape that tryParse reads, with certificates in standard base64 as pinnedFrom
// expects. A document without API URLs can be written but would not be read back.
Json BootstrapDocument::toJson() const {
  Json api = Json::array();
  for (const auto& url : apiUrls) api.push_back(url.toStdString());
  Json aliasObject = Json::object();
  for (const auto& [from, to] : aliases) aliasObject[from.toStdString()] = to.toStdString();
  Json pinned = Json::array();
  for (const auto& o : pinnedOrigins) {
    pinned.push_back(Json{{"url", o.url.toStdString()},
                          {"host", o.host.toStdString()},
                          {"cert", o.certificate.toBase64().toStdString()}});
  }
  return Json{{"api", std::move(api)}, {"aliases", std::move(aliasObject)}, {"pinned", std::move(pinned)}};
}

// Order counts for URLs and pinned origins: the same entries in another order are a difference.
// Aliases sit in a sorted map, so their order in the JSON has no effect.
bool BootstrapDocument::sameAs(const BootstrapDocument& other) const {
  if (apiUrls != other.apiUrls || aliases != other.aliases) return false;
  if (pinnedOrigins.size() != other.pinnedOrigins.size()) return false;
  for (std::size_t i = 0; i < pinnedOrigins.size(); ++i) {
    if (pinnedKey(pinnedOrigins[i]) != pinnedKey(other.pinnedOrigins[i])) return false;
  }
  return true;
}

std::optional<QByteArray> decodeBase64UrlLenient(const QString& input) {
  // Characters outside Latin-1 become "?", which is not in the alphabet, so the strict decoder
  // refuses them.
  QByteArray bytes = text::trim(input).toLatin1();
  for (char& c : bytes) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  // One character left over carries 6 bits, less than a byte, so no valid text has this length.
  // Otherwise padding is filled up: 43 characters leave 3 over, get one "=" and decode to 32
  // bytes. Empty input decodes to an empty array, which callers must rule out by size.
  if (bytes.size() % 4 == 1) return std::nullopt;
  while (bytes.size() % 4 != 0) bytes.append('=');
  auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::Base64UrlEncoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The clock is kept by reference and must outlive the verifier.
SignedBootstrapVerifier::SignedBootstrapVerifier(KeyMap keys, const Clock& clock)
    : keys_(std::move(keys)), clock_(clock) {}

SignedBootstrapVerifier::KeyMap SignedBootstrapVerifier::decodeKeys(
    const std::vector<std::pair<QString, QString>>& encoded) {
  KeyMap keys;
  for (const auto& [id, text] : encoded) {
    const auto key = decodeBase64UrlLenient(text);
    // A key that fails to decode or has the wrong size is left out without notice; envelopes
    // naming it then fail as having an unknown key. A repeated id keeps the last valid key.
    if (key && key->size() == crypto::kEd25519PublicKeySize) keys[id] = *key;
  }
  return keys;
}

SignedBootstrapVerifier SignedBootstrapVerifier::production(const Clock& clock) {
  std::vector<std::pair<QString, QString>> encoded;
  for (const auto& k : build_config::kMirrorSigningKeys) {
    // Lengths are passed explicitly, so the texts need no terminating zero.
    encoded.emplace_back(QString::fromLatin1(k.keyId.data(), qsizetype(k.keyId.size())),
                         QString::fromLatin1(k.publicKeyBase64Url.data(), qsizetype(k.publicKeyBase64Url.size())));
  }
  return SignedBootstrapVerifier(decodeKeys(encoded), clock);
}

std::optional<SignedBootstrap> SignedBootstrapVerifier::verify(const Json& envelope) const {
  try {
    return verifyOrThrow(envelope);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<SignedBootstrap> SignedBootstrapVerifier::verifyOrThrow(const Json& envelope) const {
  if (!envelope.is_object()) return std::nullopt;
  const Json* kid = json::find(envelope, "kid");
  const Json* payloadText = json::find(envelope, "payload");
  const Json* sigText = json::find(envelope, "sig");
  if (!kid || !payloadText || !sigText || !kid->is_string() || !payloadText->is_string() || !sigText->is_string()) {
    return std::nullopt;
  }
  const auto key = keys_.find(textOf(*kid));
  if (key == keys_.end()) return std::nullopt;
  const QString payloadEncoded = textOf(*payloadText);
  const QString sigEncoded = textOf(*sigText);
  // The payload text may have at most (262144 + 2) / 3 * 4 + 64 = 349592 characters.
  if (payloadEncoded.size() > kMaxPayloadTextLength || sigEncoded.size() > kMaxSignatureTextLength) {
    return std::nullopt;
  }
  const auto payload = decodeBase64UrlLenient(payloadEncoded);
  const auto signature = decodeBase64UrlLenient(sigEncoded);
  if (!payload || !signature) return std::nullopt;
  if (payload->isEmpty() || payload->size() > kMaxMirrorPayloadBytes) return std::nullopt;
  if (signature->size() != crypto::kEd25519SignatureSize) return std::nullopt;
  // The signature covers the decoded payload bytes, not their base64 text. Everything below works
  // on those same bytes, so nothing in the payload is interpreted before this check has passed.
  if (!crypto::ed25519Verify(key->second, *payload, *signature)) return std::nullopt;

  // Signed is not harmless: past what the client reads from any answer, it is refused before it
  // is parsed. Strict JSON parsing also refuses text that is not UTF-8.
  const std::string_view payloadJson(payload->constData(), std::size_t(payload->size()));
  if (json::checkShape(payloadJson, HttpPipeline::kAnswerShape) != json::Shape::within) return std::nullopt;
  auto body = json::tryParse(payloadJson);
  if (!body || !body->is_object()) return std::nullopt;

  const Json* schema = json::find(*body, "schema");
  // Compared as a number, so both 1 and 1.0 are accepted.
  if (!schema || !schema->is_number() || schema->get<double>() != 1.0) return std::nullopt;
  const Json* version = json::find(*body, "version");
  if (!version || !version->is_number_integer()) return std::nullopt;
  // Has to come before the conversion to a signed type, where 18446744073709551615 would turn into
  // -1.
  if (version->is_number_unsigned() && version->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
  const std::int64_t versionValue = version->get<std::int64_t>();
  if (versionValue <= 0) return std::nullopt;
  const Json* expires = json::find(*body, "expires_at");
  if (!expires || !expires->is_string()) return std::nullopt;
  const auto expiresAt = Instant::parseIso8601(textOf(*expires));
  // A document that expires at this very instant is already refused.
  if (!expiresAt || *expiresAt <= clock_.now()) return std::nullopt;

  auto document = BootstrapDocument::tryParse(*body);
  if (!document) return std::nullopt;

  SignedBootstrap out;
  out.document = std::move(*document);
  out.version = versionValue;
  // Optional, unlike the expiry: a missing or unreadable time leaves issuedAt empty and does not
  // refuse the document.
  if (const Json* issued = json::find(*body, "issued_at"); issued && issued->is_string()) {
    out.issuedAt = Instant::parseIso8601(textOf(*issued));
  }
  // The body is ours: its large members are moved, not copied.
  if (auto config = body->find("config"); config != body->end() && config->is_object()) out.config = std::move(*config);
  // A member of the wrong type is ignored, which leaves the empty array, or for config the empty
  // object, from the defaults.
  if (auto servers = body->find("servers"); servers != body->end() && servers->is_array()) out.servers = std::move(*servers);
  return out;
}

std::optional<MirrorCredentials::Login> MirrorCredentials::open(const QString& blob, const QString& key) {
  try {
    // Uses the standard alphabet with strict decoding, not decodeBase64UrlLenient, so "-" and "_"
    // are refused here.
    const auto sealed = QByteArray::fromBase64Encoding(text::trim(blob).toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    const auto keyBytes = QByteArray::fromBase64Encoding(text::trim(key).toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
    if (!sealed || !keyBytes) return std::nullopt;
    // Sizes are checked before decryption, so the cipher gets a full key and a blob long enough to
    // be split into its parts.
    if ((*sealed).size() < kMinCredentialBlobBytes || (*keyBytes).size() != kMirrorKeySize) return std::nullopt;
    const auto plain = crypto::aesGcmOpen(*keyBytes, *sealed);
    if (!plain) return std::nullopt;
    const std::string_view plainText(plain->constData(), std::size_t(plain->size()));
    if (json::checkShape(plainText, HttpPipeline::kAnswerShape) != json::Shape::within) return std::nullopt;
    const auto body = json::tryParse(plainText);
    if (!body || !body->is_object()) return std::nullopt;
    const Json* u = json::find(*body, "u");
    const Json* p = json::find(*body, "p");
    // Both members must be strings, but empty ones pass, so a returned Login can hold empty texts.
    if (!u || !p || !u->is_string() || !p->is_string()) return std::nullopt;
    return Login{textOf(*u), textOf(*p)};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tovrin::kelvo
