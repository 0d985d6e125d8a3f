// Any bytes twice over: as a whole envelope (refused unless signed, never a crash) and as the
// payload of an envelope signed with the fuzzer's own key, which reaches every check behind the
// signature.
#include "kelvo/bootstrap/bootstrap_document.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FixedClock clock;
  static const kelvo::SignedBootstrapVerifier verifier({{QStringLiteral("0a0b0c0d"), publicKey()}}, clock);
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

  if (const auto envelope = json::tryParse(std::string_view(bytes.constData(), size))) {
    (void)verifier.verify(*envelope);
  }
  if (size == 0) return 0;
  const Json signedEnvelope{{"kid", "0a0b0c0d"}, {"payload", base64Url(bytes)}, {"sig", base64Url(sign(bytes))}};
  if (const auto doc = verifier.verify(signedEnvelope)) {
    if (doc->version <= 0 || doc->document.apiUrls.empty() || !doc->config.is_object() || !doc->servers.is_array()) {
      std::abort();
    }
  }
  return 0;
}
