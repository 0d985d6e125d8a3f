#pragma once

#include "common/json/json.h"
#include "common/time/clock.h"
#include "kelvo/transport/api_endpoint_pool.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// Attack surface: the bootstrap document comes from the API (GET "/bootstrap", trusted as far as
// the TLS channel is) or from public object storage, where only the Ed25519 signature makes it
// trustworthy. Both are parsed by keeping what is valid and dropping the rest, with hard limits on
// every list, so a hostile or broken document can neither grow the pool without bound nor put a
// host text into a header that is anything but a DNS name.
namespace tovrin::kelvo {

inline constexpr std::size_t kMaxBootstrapApiUrls = 8;
inline constexpr std::size_t kMaxBootstrapAliases = 300;
inline constexpr std::size_t kMaxBootstrapPinnedOrigins = 6;
inline constexpr qsizetype kMinPinnedCertificateBytes = 100;
inline constexpr qsizetype kMaxPinnedCertificateBytes = 8192;

// The extension of the endpoint pool that the backend hands out.
struct BootstrapDocument {
  std::vector<QString> apiUrls;
  std::map<QString, QString> aliases;
  std::vector<PinnedApiOrigin> pinnedOrigins;

  // The valid part of a JSON document, or nothing when it has no usable API URL. Never throws.
  static std::optional<BootstrapDocument> tryParse(const Json& value);
  // "https://" + host + "/api/v1" for an https URL on a DNS host with that path, else nothing.
  static std::optional<QString> normalizeApiBaseUrl(const Json& value);
  // Two or more lower-case labels of letters, digits and inner hyphens; never an IP literal.
  static bool isDnsName(const QString& text);

  Json toJson() const;
  bool sameAs(const BootstrapDocument& other) const;

  bool operator==(const BootstrapDocument&) const = default;
};

// A verified mirror document.
struct SignedBootstrap {
  BootstrapDocument document;
  std::optional<Instant> issuedAt;
  Json config = Json::object();
  Json servers = Json::array();
  std::int64_t version = 0;
};

inline constexpr qsizetype kMaxMirrorPayloadBytes = 262144;

// Checks the Ed25519-signed mirror envelope {"kid", "payload", "sig"} against the compiled keys.
class SignedBootstrapVerifier {
 public:
  // Key id → raw 32-byte public key.
  using KeyMap = std::map<QString, QByteArray>;

  SignedBootstrapVerifier(KeyMap keys, const Clock& clock);
  // The keys of the build configuration.
  static SignedBootstrapVerifier production(const Clock& clock);
  // Key id → unpadded base64url text; a text that is not exactly 32 bytes is left out.
  static KeyMap decodeKeys(const std::vector<std::pair<QString, QString>>& encoded);

  // The document, or nothing for anything that is not a valid, unexpired, signed payload.
  // Never throws.
  std::optional<SignedBootstrap> verify(const Json& envelope) const;

  const KeyMap& keys() const { return keys_; }

 private:
  std::optional<SignedBootstrap> verifyOrThrow(const Json& envelope) const;

  KeyMap keys_;
  const Clock& clock_;
};

// Opens the per-server credentials a mirror document carries: standard base64 of
// nonce (12) | cipher text | GCM tag (16) under a 32-byte key given as standard base64.
struct MirrorCredentials {
  struct Login {
    QString login;
    QString password;
  };
  // Nothing for a malformed blob or key, a failed authentication or an unexpected plain text.
  static std::optional<Login> open(const QString& blob, const QString& key);
};

// Base64url (standard-alphabet characters and missing padding accepted), strictly; nothing on
// any other character. Shared by the verifier and its tests.
std::optional<QByteArray> decodeBase64UrlLenient(const QString& text);

}  // namespace tovrin::kelvo
