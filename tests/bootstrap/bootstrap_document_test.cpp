/*
 * Checks how a bootstrap document is parsed, normalised and capped, how a signed envelope around
 * one is verified, and how sealed mirror logins are opened. Plain JSON goes straight to tryParse,
 * while the envelope tests build a payload, sign it and hand the result to a verifier that holds
 * one public key and reads a manual clock. A refusal by these parsers shows up as an empty result,
 * whereas HttpPipeline::decodeBody, used for comparison, throws. The refusal tables sit beside an
 * accepted input, so that a failing row points at one rule.
 */
#include "kelvo/bootstrap/bootstrap_document.h"
#include "kelvo/transport/http_pipeline.h"

#include "common/crypto/aes_gcm.h"
#include "common/crypto/random.h"
#include "support/manual_clock.h"
#include "support/mirror_signer.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin::kelvo {
namespace {

using tovrin::testsupport::MirrorSigner;

// Filler with a chosen length and first byte, not a real certificate; the tests below vary just
// those two properties. 0x30 is the DER tag of a SEQUENCE, with which a certificate starts. The
// size must be at least 1, because the first byte is overwritten.
QByteArray fakeDer(qsizetype size, char first = 0x30) {
  QByteArray der(size, 'x');
  der[0] = first;
  return der;
}

Json pinnedEntry(const std::string& url, const std::string& host = "api.example.com",
                 const QByteArray& der = fakeDer(200)) {
  return Json{{"url", url}, {"host", host}, {"cert", der.toBase64().toStdString()}};
}

Json docWithApi(Json api) { return Json{{"api", std::move(api)}}; }

TEST(BootstrapDocument, ApiUrlsAreNormalisedOrRefused) {
  struct Case {
    const char* url;
    std::optional<QString> expected;
  };
  // The first row loses its capitals, the default port 443 and the trailing slash; the second
  // loses its outer blanks. The others are refused over one part of the URL: path version, literal
  // address, query, fragment, other port, user name, plain http, a host without a dot, and an
  // encoded slash that must not pass for a real one.
  const Case cases[] = {
      {"https://API.Example.COM:443/api/v1/", QStringLiteral("https://api.example.com/api/v1")},
      {"  https://a.example.org/api/v1  ", QStringLiteral("https://a.example.org/api/v1")},
      {"https://a.example.org/api/v2", std::nullopt},
      {"https://10.0.0.1/api/v1", std::nullopt},
      {"https://a.example.org/api/v1?x=1", std::nullopt},
      {"https://a.example.org/api/v1#f", std::nullopt},
      {"https://a.example.org:8443/api/v1", std::nullopt},
      {"https://user@a.example.org/api/v1", std::nullopt},
      {"http://a.example.org/api/v1", std::nullopt},
      {"https://localhost/api/v1", std::nullopt},
      {"https://a.example.org/api%2Fv1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BootstrapDocument::normalizeApiBaseUrl(Json(c.url)), c.expected) << c.url;
  }
  // A value that is not text yields no URL rather than an exception.
  EXPECT_EQ(BootstrapDocument::normalizeApiBaseUrl(Json(42)), std::nullopt);
  // A document whose only URL is refused is no document.
  EXPECT_FALSE(BootstrapDocument::tryParse(docWithApi({"https://10.0.0.1/api/v1"})));
  EXPECT_FALSE(BootstrapDocument::tryParse(Json::array()));
}

TEST(BootstrapDocument, ListsAreCappedAndDeduplicated) {
  Json api = Json::array();
  for (int i = 0; i < 9; ++i) api.push_back("https://h" + std::to_string(i) + ".example.com/api/v1");
  // The trailing slash makes this a duplicate of h0 only after normalisation. The list now has 10
  // entries, 9 of them distinct, and the first 8 distinct ones are expected. Capping before
  // removing duplicates would leave 7, because the duplicate would use up a place.
  api.insert(api.begin() + 1, "https://h0.example.com/api/v1/");
  Json aliases = Json::object();
  // These are 301 acceptable aliases, one more than the 300 expected below.
  for (int i = 0; i < 301; ++i) aliases["n" + std::to_string(i) + ".example.com"] = "m.example.net";
  aliases["self.example.com"] = "self.example.com";
  aliases["ip.example.com"] = "10.0.0.2";
  aliases["single"] = "x.example.com";
  Json pinned = Json::array();
  pinned.push_back(pinnedEntry("https://10.0.0.1/api/v1", "api.example.com", fakeDer(99)));
  pinned.push_back(pinnedEntry("https://10.0.0.1/api/v1", "api.example.com", fakeDer(200, 0x31)));
  pinned.push_back(pinnedEntry("https://10.0.0.1/api/v1", "evil.example.com/x"));
  pinned.push_back(pinnedEntry("https://10.0.0.1/api/v1", "evil.example.com:80"));
  pinned.push_back(pinnedEntry("https://10.0.0.1/api/v1", "a@evil.example.com"));
  pinned.push_back(pinnedEntry("https://api.example.com/api/v1"));
  for (int i = 1; i <= 7; ++i) pinned.push_back(pinnedEntry("https://10.0.0." + std::to_string(i) + "/api/v1/"));
  pinned.insert(pinned.begin() + 7, pinnedEntry("https://10.0.0.1/api/v1", "other.example.com"));

  const auto doc = BootstrapDocument::tryParse(Json{{"api", api}, {"aliases", aliases}, {"pinned", pinned}});
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->apiUrls.size(), 8u);
  EXPECT_EQ(doc->apiUrls[0], QStringLiteral("https://h0.example.com/api/v1"));
  EXPECT_EQ(doc->apiUrls[1], QStringLiteral("https://h1.example.com/api/v1"));
  EXPECT_EQ(doc->aliases.size(), 300u);
  EXPECT_FALSE(doc->aliases.contains(QStringLiteral("self.example.com")));
  EXPECT_FALSE(doc->aliases.contains(QStringLiteral("ip.example.com")));
  ASSERT_EQ(doc->pinnedOrigins.size(), 6u);
  EXPECT_EQ(doc->pinnedOrigins[0].url, QStringLiteral("https://10.0.0.1/api/v1"));
  EXPECT_EQ(doc->pinnedOrigins[0].host, QStringLiteral("api.example.com"));  // the first of the same URL
  EXPECT_EQ(doc->pinnedOrigins[5].url, QStringLiteral("https://10.0.0.6/api/v1"));
}

TEST(BootstrapDocument, JsonRoundTripAndSameAs) {
  Json pinned = Json::array({pinnedEntry("https://[2001:db8::1]/api/v1"), pinnedEntry("https://10.0.0.9/api/v1")});
  // The alias key has capitals and a trailing blank, and is looked up below in its trimmed,
  // lower-case form.
  const auto doc = BootstrapDocument::tryParse(Json{{"api", {"https://a.example.com/api/v1"}},
                                                    {"aliases", {{"X.Example.com ", "y.example.com"}}},
                                                    {"pinned", pinned}});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->pinnedOrigins[0].url, QStringLiteral("https://[2001:db8::1]/api/v1"));
  EXPECT_EQ(doc->aliases.at(QStringLiteral("x.example.com")), QStringLiteral("y.example.com"));
  // Parsing the document's own output must change nothing, so the normalised form has to be one
  // that tryParse accepts and leaves as it is.
  const auto again = BootstrapDocument::tryParse(doc->toJson());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *doc);
  EXPECT_TRUE(again->sameAs(*doc));

  auto changed = *doc;
  // Length and first byte stay the same, so the difference is found only if the certificate bytes
  // themselves are compared.
  changed.pinnedOrigins[1].certificate[5] = 'y';
  EXPECT_FALSE(changed.sameAs(*doc));
  changed = *doc;
  changed.aliases[QStringLiteral("z.example.com")] = QStringLiteral("y.example.com");
  EXPECT_FALSE(changed.sameAs(*doc));
}

class MirrorEnvelope : public ::testing::Test {
 protected:
  MirrorEnvelope()
      : signer_(QStringLiteral("0a1b2c3d")),
        verifier_({{signer_.keyId(), signer_.publicKey()}}, clock_) {}

  Json payload() const {
    return Json{{"schema", 1},
                {"version", 5},
                {"expires_at", (clock_.now() + std::chrono::hours(24)).toIso8601().toStdString()},
                {"issued_at", "2026-01-02T03:04:05+02:00"},
                {"api", {"https://m.example.com/api/v1"}},
                {"config", {{"windows", {{"k", 1}}}}},
                {"servers", Json::parse(R"([{"id":"s1"}])")}};
  }

  // The order of these members matters: verifier_ is constructed from the clock and from the
  // signer's key, so both must be declared before it.
  testing::ManualClock clock_;
  MirrorSigner signer_;
  SignedBootstrapVerifier verifier_;
};

TEST_F(MirrorEnvelope, AcceptsAValidDocumentAndRefusesEveryDefect) {
  const auto ok = verifier_.verify(signer_.envelope(payload()));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->version, 5);
  EXPECT_EQ(ok->document.apiUrls, std::vector<QString>{QStringLiteral("https://m.example.com/api/v1")});
  // 03:04:05 at two hours ahead of UTC is 01:04:05Z, so the offset has to be applied and not just
  // dropped.
  EXPECT_EQ(ok->issuedAt, Instant::parseIso8601(u"2026-01-02T01:04:05Z"));
  EXPECT_EQ(ok->config["windows"]["k"], 1);
  EXPECT_EQ(ok->servers.size(), 1u);

  // It has the same key id but is a different signer. The key lookup therefore succeeds, and it is
  // the signature check that has to refuse.
  MirrorSigner stranger(signer_.keyId());
  // Edits made here are signed afterwards, so the signature is valid and the refusal must come
  // from the check of the payload's fields.
  const auto withPayload = [&](const std::function<void(Json&)>& edit) {
    Json p = payload();
    edit(p);
    return signer_.envelope(p);
  };
  // Edits made here come after signing, so they reach the envelope's own fields while the rest
  // stays as signed.
  const auto withEnvelope = [&](const std::function<void(Json&)>& edit) {
    Json e = signer_.envelope(payload());
    edit(e);
    return e;
  };
  const QByteArray bytes = json::dumpBytes(payload());
  struct Case {
    const char* name;
    Json envelope;
  };
  // Some rows sit right on a boundary. An expiry equal to the current time already counts as
  // expired, and the signatures of 63 and 65 bytes lie on either side of the accepted length of
  // 64.
  const Case cases[] = {
      {"schema 2", withPayload([](Json& p) { p["schema"] = 2; })},
      {"version 0", withPayload([](Json& p) { p["version"] = 0; })},
      {"version as text", withPayload([](Json& p) { p["version"] = "5"; })},
      {"version fractional", withPayload([](Json& p) { p["version"] = 5.5; })},
      {"expired", withPayload([&](Json& p) { p["expires_at"] = clock_.now().toIso8601().toStdString(); })},
      {"no expiry", withPayload([](Json& p) { p.erase("expires_at"); })},
      {"no usable API URL", withPayload([](Json& p) { p["api"] = {"https://10.1.1.1/api/v1"}; })},
      {"signed by another key", stranger.envelope(bytes)},
      {"unknown kid", withEnvelope([](Json& e) { e["kid"] = "ffffffff"; })},
      {"kid not text", withEnvelope([](Json& e) { e["kid"] = 1; })},
      {"payload byte changed",
       withEnvelope([&](Json& e) {
         // Writing to the copy detaches it from the shared buffer, so `bytes` stays intact for the
         // signature rows that follow.
         QByteArray changed = bytes;
         changed[changed.size() - 2] = ' ';
         e["payload"] = MirrorSigner::base64Url(changed).toStdString();
       })},
      {"signature 63 bytes",
       withEnvelope([&](Json& e) { e["sig"] = MirrorSigner::base64Url(signer_.sign(bytes).left(63)).toStdString(); })},
      {"signature 65 bytes",
       withEnvelope([&](Json& e) { e["sig"] = MirrorSigner::base64Url(signer_.sign(bytes) + 'x').toStdString(); })},
      {"malformed base64", withEnvelope([](Json& e) { e["payload"] = "@@@@"; })},
      {"payload not JSON", signer_.envelope(QByteArray("not json"))},
      {"payload not UTF-8", signer_.envelope(QByteArray("{\"a\":\"\xff\"}"))},
      {"payload an array", signer_.envelope(QByteArray("[1]"))},
      {"oversized payload", signer_.envelope(QByteArray(kMaxMirrorPayloadBytes + 1, ' ') + "{}")},
      {"envelope not an object", Json::array()},
  };
  for (const auto& c : cases) EXPECT_FALSE(verifier_.verify(c.envelope)) << c.name;
}

TEST_F(MirrorEnvelope, AcceptsPaddedAndStandardAlphabetEncodings) {
  Json e = signer_.envelope(payload());
  QByteArray payloadBytes = json::dumpBytes(payload());
  // The signature is left alone. It covers the decoded bytes, so a different base64 spelling of
  // the same bytes, even with blanks around it, must still verify.
  e["payload"] = (" " + payloadBytes.toBase64().toStdString() + "\n");
  EXPECT_TRUE(verifier_.verify(e));
  // A payload of exactly the largest size is still looked at (and refused only as JSON here).
  Json big = payload();
  // The 9 are the characters the new member adds around its text: a comma, five for the quoted
  // name, a colon and two quotes. A payload of 300 bytes would thus get a pad of the limit minus
  // 309, which lands exactly on the limit.
  big["pad"] = std::string(std::size_t(kMaxMirrorPayloadBytes) - json::dumpBytes(payload()).size() - 9, 'a');
  ASSERT_EQ(json::dumpBytes(big).size(), kMaxMirrorPayloadBytes);
  EXPECT_TRUE(verifier_.verify(signer_.envelope(big)));
}

// The signature vouches for the sender, not for the shape: the payload gets the same nesting
// limit as every answer of the API, at the same depth.
TEST_F(MirrorEnvelope, PayloadNestedPastTheAnswerLimitIsRefusedLikeAnyAnswer) {
  // The payload object is level 1 and the servers array level 2, and the loop wraps one more array
  // around it per further level. A depth of 4 runs the loop for levels 2 and 3, giving the object
  // and three nested arrays. From depth 3 on, no other part of the payload is deeper.
  const auto nestedPayload = [&](int depth) {
    Json servers = Json::array();
    for (int level = 2; level < depth; ++level) servers = Json::array({servers});
    Json p = payload();
    p["servers"] = servers;
    return json::dumpBytes(p);
  };
  const Headers jsonType{{"Content-Type", "application/json"}};
  // Turns the pipeline's exception into a yes or no. A failure for a reason other than shape also
  // fails the test, so a refusal on other grounds cannot pass for the nesting limit.
  const auto pipelineAccepts = [&](const QByteArray& body) {
    try {
      (void)HttpPipeline::decodeBody(jsonType, body);
      return true;
    } catch (const TransportFailure& failure) {
      EXPECT_EQ(failure.cause(), FailureCause::shape);
      return false;
    }
  };

  const QByteArray atLimit = nestedPayload(HttpPipeline::kMaxAnswerNesting);
  const QByteArray pastLimit = nestedPayload(HttpPipeline::kMaxAnswerNesting + 1);
  EXPECT_TRUE(pipelineAccepts(atLimit));
  EXPECT_FALSE(pipelineAccepts(pastLimit));
  // The same bytes go to both readers, so a limit changed in one of them alone shows up here.
  EXPECT_TRUE(verifier_.verify(signer_.envelope(atLimit)));
  EXPECT_FALSE(verifier_.verify(signer_.envelope(pastLimit)));
}

TEST(MirrorSigningKeys, KeysOfTheWrongLengthAreLeftOut) {
  // One key has the required 32 bytes, one is a byte short and one does not decode. A bad entry is
  // left out without spoiling the good one.
  const QByteArray key(32, 'k');
  const auto keys = SignedBootstrapVerifier::decodeKeys({{QStringLiteral("00000001"), MirrorSigner::base64Url(key)},
                                                          {QStringLiteral("00000002"), MirrorSigner::base64Url(key.left(31))},
                                                          {QStringLiteral("00000003"), QStringLiteral("!!")}});
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.at(QStringLiteral("00000001")), key);
  testing::ManualClock clock;
  // Pins the number of built-in keys; adding or retiring one means changing this count.
  EXPECT_EQ(SignedBootstrapVerifier::production(clock).keys().size(), 2u);
}

TEST(MirrorCredentials, OpensOnlyAuthenticBlobs) {
  const QByteArray keyBytes = crypto::secureRandomBytes(32);
  const QString key = QString::fromLatin1(keyBytes.toBase64());
  const QString blob = tovrin::testsupport::sealMirrorCredentials(keyBytes, QStringLiteral("user"), QStringLiteral("pa ss"));
  const auto login = MirrorCredentials::open(blob, key);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->login, QStringLiteral("user"));
  EXPECT_EQ(login->password, QStringLiteral("pa ss"));

  QByteArray flipped = QByteArray::fromBase64(blob.toLatin1());
  // Flipping a bit with XOR is certain to change the byte, which writing a fixed value into random
  // data would not be.
  flipped[flipped.size() - 1] = char(flipped[flipped.size() - 1] ^ 0x01);
  // This blob is properly sealed, so decryption succeeds and the type of the password has to cause
  // the refusal.
  const QByteArray numberPassword =
      crypto::aesGcmSeal(keyBytes, QByteArray(R"({"u":"a","p":5})"));
  // The outer object adds one level to the 64 arrays, which makes 65.
  const QByteArray tooDeep = crypto::aesGcmSeal(
      keyBytes, R"({"u":"a","p":"b","x":)" + QByteArray(64, '[') + QByteArray(64, ']') + '}');
  struct Case {
    const char* name;
    QString blob;
    QString key;
  };
  const Case cases[] = {
      {"blob of 28 bytes", QString::fromLatin1(QByteArray(28, 'a').toBase64()), key},
      {"key of 31 bytes", blob, QString::fromLatin1(keyBytes.left(31).toBase64())},
      {"tag bit flipped", QString::fromLatin1(flipped.toBase64()), key},
      {"password a number", QString::fromLatin1(numberPassword.toBase64()), key},
      {"nested 65 deep", QString::fromLatin1(tooDeep.toBase64()), key},
      {"blob not base64", QStringLiteral("%%%"), key},
      {"wrong key", blob, QString::fromLatin1(crypto::secureRandomBytes(32).toBase64())},
  };
  for (const auto& c : cases) EXPECT_FALSE(MirrorCredentials::open(c.blob, c.key)) << c.name;
}

}  // namespace
}  // namespace tovrin::kelvo
