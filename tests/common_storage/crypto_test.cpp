/*
 * Checks hashing, authenticated encryption, signature verification, UUIDs and bounded random
 * numbers against reference vectors and deliberately altered input. Sealed data is laid out as
 * nonce, cipher text, tag, and the GCM tests build and cut their input by that layout. Where a
 * result depends on randomness, a scripted source takes the place of the system's, so the exact
 * output can be stated.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <deque>

#include "common/crypto/aes_gcm.h"
#include "common/crypto/crypto_error.h"
#include "common/crypto/ed25519.h"
#include "common/crypto/random.h"
#include "common/crypto/sha256.h"
#include "common/crypto/uuid.h"

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Hands out scripted 32-bit words, then a fixed byte.
class ScriptedRandom final : public tovrin::crypto::RandomSource {
 public:
  explicit ScriptedRandom(std::deque<std::uint32_t> words = {}, unsigned char fillByte = 0xFF)
      : words_(std::move(words)), fillByte_(fillByte) {}
  void fill(void* out, std::size_t size) override {
    // Only a request for exactly four bytes takes a word, copied in host byte order so that a
    // uint32_t reads back the scripted number. Other sizes get the fill byte and leave the queue
    // as it was.
    if (size == sizeof(std::uint32_t) && !words_.empty()) {
      std::memcpy(out, &words_.front(), size);
      words_.pop_front();
      return;
    }
    std::memset(out, fillByte_, size);
  }

 private:
  std::deque<std::uint32_t> words_;
  unsigned char fillByte_;
};

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(tovrin::crypto::sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(tovrin::crypto::sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(tovrin::crypto::sha256("abc").size(), 32);
}

// AES-256 with associated data, from the GCM reference test set.
const QByteArray kGcmKey = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
// 12 bytes, the nonce length that sealed data starts with.
const QByteArray kGcmNonce = hex("cafebabefacedbaddecaf888");
// 60 bytes, so the last 16-byte block is only partly filled.
const QByteArray kGcmPlain = hex(
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
const QByteArray kGcmAad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
// 60 bytes of cipher text followed by the 16-byte tag.
const QByteArray kGcmCipherAndTag = hex(
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
    "76fc6ece0f4e1768cddf8853bb2d551b");

// Only opening can be compared with the fixed vector, because sealing picks its own nonce.
TEST(AesGcm, OpensKnownVector) {
  const auto plain = tovrin::crypto::aesGcmOpen(kGcmKey, kGcmNonce + kGcmCipherAndTag, kGcmAad);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, kGcmPlain);
}

TEST(AesGcm, SealUsesFreshNonceAndRoundTrips) {
  const QByteArray key = tovrin::crypto::secureRandomBytes(32);
  const QByteArray a = tovrin::crypto::aesGcmSeal(key, "secret value", "ctx");
  const QByteArray b = tovrin::crypto::aesGcmSeal(key, "secret value", "ctx");
  // 12 bytes of nonce, 12 of cipher text (as long as "secret value") and 16 of tag.
  EXPECT_EQ(a.size(), 12 + 12 + 16);
  // Repeating a nonce under one key breaks GCM's secrecy and its authentication, so two seals of
  // the same input must differ here.
  EXPECT_NE(a.left(12), b.left(12));
  EXPECT_EQ(tovrin::crypto::aesGcmOpen(key, a, "ctx"), QByteArray("secret value"));
  EXPECT_EQ(tovrin::crypto::aesGcmOpen(key, tovrin::crypto::aesGcmSeal(key, ""), {}), QByteArray(""));
}

TEST(AesGcm, RefusesAnythingThatDoesNotAuthenticate) {
  // 88 bytes: nonce at 0 to 11, cipher text at 12 to 71, tag at 72 to 87.
  const QByteArray sealed = kGcmNonce + kGcmCipherAndTag;
  // One bit flipped in the nonce, the cipher text and the tag.
  for (const qsizetype at : {qsizetype{0}, qsizetype{20}, sealed.size() - 1}) {
    QByteArray tampered = sealed;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    EXPECT_FALSE(tovrin::crypto::aesGcmOpen(kGcmKey, tampered, kGcmAad)) << "byte " << at;
  }
  EXPECT_FALSE(tovrin::crypto::aesGcmOpen(kGcmKey, sealed, "other aad"));
  // With the last byte gone, the final 16 bytes are no longer the tag that was written.
  EXPECT_FALSE(tovrin::crypto::aesGcmOpen(kGcmKey, sealed.chopped(1), kGcmAad));
  // Nonce and tag alone take 12 + 16 = 28 bytes, so 27 cannot be split into its parts.
  EXPECT_FALSE(tovrin::crypto::aesGcmOpen(kGcmKey, sealed.left(27), kGcmAad));
  // A key of the wrong size gives an empty result when opening, whereas sealing throws
  // CryptoError.
  EXPECT_FALSE(tovrin::crypto::aesGcmOpen(kGcmKey.left(31), sealed, kGcmAad));
  QByteArray otherKey = kGcmKey;
  otherKey[0] = static_cast<char>(otherKey[0] ^ 0x80);
  EXPECT_FALSE(tovrin::crypto::aesGcmOpen(otherKey, sealed, kGcmAad));
}

TEST(AesGcm, SealRefusesWrongKeySize) {
  EXPECT_THROW(tovrin::crypto::aesGcmSeal(QByteArray(31, 'k'), "x"), tovrin::crypto::CryptoError);
}

// RFC 8032 section 7.1, tests 1 and 2.
TEST(Ed25519, VerifiesReferenceVectorsAndRejectsChanges) {
  const QByteArray key1 = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const QByteArray sig1 = hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
      "1cf9b46bd25bf5f0595bbe24655141438e7a100b");
  const QByteArray key2 = hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const QByteArray sig2 = hex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
      "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(tovrin::crypto::ed25519Verify(key1, "", sig1));
  EXPECT_TRUE(tovrin::crypto::ed25519Verify(key2, hex("72"), sig2));

  // The message differs from the signed one, here and in the next check by content alone: 0x73 in
  // place of 0x72.
  EXPECT_FALSE(tovrin::crypto::ed25519Verify(key1, hex("00"), sig1));
  EXPECT_FALSE(tovrin::crypto::ed25519Verify(key2, hex("73"), sig2));
  // A signature made with one key must not verify under another.
  EXPECT_FALSE(tovrin::crypto::ed25519Verify(key2, "", sig1));
  QByteArray badSig = sig1;
  // Byte 10 goes from 0xe2 to 0xe6, a single flipped bit.
  badSig[10] = static_cast<char>(badSig[10] ^ 0x04);
  EXPECT_FALSE(tovrin::crypto::ed25519Verify(key1, "", badSig));
  // Lengths are exact: signatures of 63 and 65 bytes and a key of 31 are refused, not padded or
  // cut.
  EXPECT_FALSE(tovrin::crypto::ed25519Verify(key1, "", sig1.chopped(1)));
  EXPECT_FALSE(tovrin::crypto::ed25519Verify(key1, "", sig1 + hex("00")));
  EXPECT_FALSE(tovrin::crypto::ed25519Verify(key1.chopped(1), "", sig1));
}

TEST(Uuid, SetsVersionAndVariantBits) {
  // With no words queued, the fill byte supplies the randomness. Six bits are then fixed: the
  // version digit becomes 4, and the top two bits of the variant digit become 10, turning f into b
  // and 0 into 8.
  ScriptedRandom allOnes({}, 0xFF);
  EXPECT_EQ(tovrin::crypto::uuidV4(allOnes), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  ScriptedRandom allZeros({}, 0x00);
  EXPECT_EQ(tovrin::crypto::uuidV4(allZeros), "00000000-0000-4000-8000-000000000000");

  // \z, unlike $, does not accept a trailing newline. The variant digit has two free bits, hence
  // 8, 9, a or b.
  const QRegularExpression form(
      QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
  const QString a = tovrin::crypto::uuidV4();
  EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
  EXPECT_NE(a, tovrin::crypto::uuidV4());
}

TEST(RandomBelow, RedrawsValuesThatWouldBiasTheResult) {
  // 4294967200 is the first value past the largest multiple of 100 below 2^32.
  ScriptedRandom source({4294967200u, 4294967295u, 205u});
  // The first two words fall in the incomplete last block of 96 values and are skipped; 205 is
  // accepted and 205 % 100 = 5.
  EXPECT_EQ(tovrin::crypto::randomBelow(source, 100), 5u);
  // The highest accepted word, ending in 99. A script for this bound must end in an accepted word:
  // once the queue is empty, the default fill yields 4294967295, which is redrawn.
  ScriptedRandom edge({4294967199u});
  EXPECT_EQ(tovrin::crypto::randomBelow(edge, 100), 99u);
  // No number lies below zero, so this bound is an error.
  EXPECT_THROW(tovrin::crypto::randomBelow(edge, 0), tovrin::crypto::CryptoError);
}

}  // namespace
