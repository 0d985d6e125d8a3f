// Any bytes three times over: as a whole envelope (refused unless signed, never a crash), as the
// payload of an envelope signed with the fuzzer's own key, which reaches every check behind the
// signature, and as the "config" value of an otherwise valid signed payload, which reaches the
// payload's parse and what the program reads from it. A payload that passes nests no deeper than
// any answer may, and what it carries is stored and read back as the program does.
#include "kelvo/bootstrap/bootstrap_document.h"
#include "kelvo/models/remote_config.h"
#include "kelvo/models/server_models.h"
#include "kelvo/transport/http_pipeline.h"

#include <openssl/evp.h>

#include <cstdlib>

using namespace tovrin;

namespace {

class FixedClock final : public Clock {
 public:
  Instant now() const override { return Instant::fromSeconds(1'700'000'000); }
  microseconds monotonic() const override { return microseconds(0); }
};

EVP_PKEY* signingKey() {
  static EVP_PKEY* key = [] {
    const unsigned char seed[32] = {7};
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
  }();
  return key;
}

QByteArray publicKey() {
  QByteArray out(32, '\0');
  size_t size = 32;
  EVP_PKEY_get_raw_public_key(signingKey(), reinterpret_cast<unsigned char*>(out.data()), &size);
  return out;
}

QByteArray sign(const QByteArray& message) {
  QByteArray sig(64, '\0');
  size_t size = 64;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, signingKey());
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
                 reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
  EVP_MD_CTX_free(ctx);
  return sig;
}

std::string base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// What the program does with a verified document: stores config and servers as text, reads the
// configuration and each server record from them.
void useDocument(const kelvo::SignedBootstrap& doc, const QByteArray& payload) {
  if (!json::nestingWithin(std::string_view(payload.constData(), std::size_t(payload.size())),
                           kelvo::HttpPipeline::kMaxAnswerNesting)) {
    std::abort();
  }
  if (doc.version <= 0 || doc.document.apiUrls.empty() || !doc.config.is_object() || !doc.servers.is_array()) {
    std::abort();
  }
  const Json stored{{"config", doc.config}, {"servers", doc.servers}};
  const auto again = json::tryParse(json::dump(stored));
  if (!again) std::abort();
  try {
    (void)kelvo::RemoteConfigData::fromJson((*again)["config"]);
  } catch (const kelvo::FormatError&) {
  }
  for (const Json& server : (*again)["servers"]) {
    if (!server.is_object()) continue;
    try {
      (void)kelvo::ManagedServer::fromJson(server);
    } catch (const kelvo::FormatError&) {
    }
  }
}

void verifySigned(const kelvo::SignedBootstrapVerifier& verifier, const QByteArray& payload) {
  const Json envelope{{"kid", "0a0b0c0d"}, {"payload", base64Url(payload)}, {"sig", base64Url(sign(payload))}};
  if (const auto doc = verifier.verify(envelope)) useDocument(*doc, payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FixedClock clock;
  static const kelvo::SignedBootstrapVerifier verifier({{QStringLiteral("0a0b0c0d"), publicKey()}}, clock);
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

  if (const auto envelope = json::tryParse(std::string_view(bytes.constData(), size))) {
    (void)verifier.verify(*envelope);
  }
  if (size == 0) return 0;
  verifySigned(verifier, bytes);
  verifySigned(verifier, R"({"schema":1,"version":3,"expires_at":"2100-01-01T00:00:00Z",)"
                         R"("api":["https://m.example.com/api/v1"],"servers":[],"config":)" +
                             bytes + '}');
  return 0;
}
