// Verifying a signed mirror document (endpoints, 100 aliases, 3 pins and 0 or 200 servers):
// signature, parse and document checks (budget: <= 1 ms).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include "common/time/clock.h"
#include "kelvo/bootstrap/bootstrap_document.h"

namespace {

using namespace tovrin;

// Pins the time to 2023-11-14 22:13:20 UTC, which lies after the document's issued_at and before
// its expires_at, so the day of the run cannot change the outcome. A change to either date must
// keep this instant between them.
class FixedClock final : public Clock {
 public:
  Instant now() const override { return Instant::fromSeconds(1'700'000'000); }
  microseconds monotonic() const override { return microseconds(0); }
};

struct Signed {
  QByteArray publicKey;
  Json envelope;
};

// The URL alphabet without trailing padding: a 64-byte signature becomes 86 characters, not 88.
QString base64Url(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Generates a new Ed25519 key pair, signs a document with serverCount servers, and returns the
// envelope together with the raw public key needed to verify it. The private key does not leave
// this function.
Signed makeEnvelope(int serverCount) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  // The context is needed only to generate the key; the key stays valid after it is freed.
  EVP_PKEY_CTX_free(ctx);

  Json aliases = Json::object();
  for (int i = 0; i < 100; ++i) aliases["s" + std::to_string(i) + ".example.com"] = "e" + std::to_string(i) + ".example.net";
  Json servers = Json::array();
  for (int i = 0; i < serverCount; ++i) {
    servers.push_back(Json{{"id", "srv-" + std::to_string(i)}, {"hostname", "s.example.com"}, {"address", "198.51.100.1"},
                           {"credentials", std::string(64, 'A')}, {"credentials_scope", "paid"}});
  }
  // The size is what matters for the timing: 1,200 bytes become 1,600 base64 characters in each of
  // the three pins.
  QByteArray cert(1200, 'x');
  cert[0] = 0x30;
  Json pinned = Json::array();
  for (int i = 1; i <= 3; ++i) {
    pinned.push_back(Json{{"url", "https://203.0.113." + std::to_string(i) + "/api/v1"},
                          {"host", "api.example.com"},
                          {"cert", cert.toBase64().toStdString()}});
  }
  const Json payload{{"schema", 1},
                     {"version", 42},
                     {"expires_at", "2030-01-01T00:00:00Z"},
                     {"issued_at", "2023-11-14T00:00:00Z"},
                     {"api", {"https://a.example.com/api/v1", "https://b.example.com/api/v1"}},
                     {"aliases", aliases},
                     {"pinned", pinned},
                     {"config", {{"windows", {{"k", 1}}}}},
                     {"servers", servers}};
  // The document is serialised once, and these same bytes are both signed and put into the
  // envelope. Serialising again for the envelope could give other bytes, which the signature would
  // not cover.
  const QByteArray bytes = json::dumpBytes(payload);
  QByteArray sig(64, '\0');
  size_t sigSize = 64;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest is named, and OpenSSL signs with it only through the
  // one-shot EVP_DigestSign. The size passed there goes in as the buffer's capacity and comes back
  // as the length written.
  EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &sigSize,
                 reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
  EVP_MD_CTX_free(md);
  QByteArray pub(32, '\0');
  size_t pubSize = 32;
  EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()), &pubSize);
  // Freed only after both signing and exporting the public key, which read from it.
  EVP_PKEY_free(key);
  return Signed{pub, Json{{"kid", "0a0b0c0d"},
                          {"payload", base64Url(bytes).toStdString()},
                          {"sig", base64Url(sig).toStdString()}}};
}

// Key generation and signing happen before the loop and are not timed. The key id given to the
// verifier must equal the envelope's "kid". A refusal is reported as an error, since an early exit
// would otherwise pass for a fast result.
void BM_VerifyMirrorDocument(benchmark::State& state) {
  const Signed s = makeEnvelope(int(state.range(0)));
  FixedClock clock;
  const kelvo::SignedBootstrapVerifier verifier({{QStringLiteral("0a0b0c0d"), s.publicKey}}, clock);
  for (auto _ : state) {
    auto result = verifier.verify(s.envelope);
    if (!result) state.SkipWithError("the document was refused");
    benchmark::DoNotOptimize(result);
  }
}
// Runs without servers and with 200, so the difference between the two shows what the server list
// costs.
BENCHMARK(BM_VerifyMirrorDocument)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
