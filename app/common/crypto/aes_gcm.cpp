/*
 * Encrypts and decrypts byte strings with AES-256-GCM through OpenSSL's EVP interface. Sealing
 * draws a nonce into the front of one output buffer, encrypts right behind it and appends the tag;
 * opening splits such a buffer by the same fixed sizes and returns the plain text once the tag has
 * matched. Both run their EVP calls as one short-circuit chain in the order the library requires,
 * so the first failing step stops the rest. Sealing reports failure by throwing, opening by an
 * empty optional.
 */
#include "common/crypto/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "common/crypto/crypto_error.h"
#include "common/crypto/random.h"

namespace tovrin::crypto {
namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const unsigned char* bytes(QByteArrayView view) {
  return reinterpret_cast<const unsigned char*>(view.data());
}

// EVP update calls take lengths as int, so a larger view would be cut short by the casts below.
bool fitsInt(QByteArrayView view) { return view.size() <= INT_MAX; }

}  // namespace

QByteArray aesGcmSeal(QByteArrayView key, QByteArrayView plaintext,
                      QByteArrayView associatedData) {
  SecureRandom source;
  return aesGcmSeal(key, plaintext, associatedData, source);
}

QByteArray aesGcmSeal(QByteArrayView key, QByteArrayView plaintext,
                      QByteArrayView associatedData, RandomSource& nonceSource) {
  if (key.size() != kAes256KeySize) {
    throw CryptoError("AES-256-GCM needs a 32-byte key");
  }
  if (!fitsInt(plaintext) || !fitsInt(associatedData)) {
    throw CryptoError("AES-256-GCM input too large");
  }
  // For a 5-byte plain text this is 12 + 5 + 16 = 33 bytes: nonce at 0, cipher text at 12, tag at
  // 17.
  QByteArray out(kGcmNonceSize + plaintext.size() + kGcmTagSize, Qt::Uninitialized);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  auto* cipherText = nonce + kGcmNonceSize;
  // A nonce must not repeat under the same key, or GCM loses both secrecy and authenticity; a
  // caller's own source has to keep to that.
  nonceSource.fill(nonce, kGcmNonceSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int finalLength = 0;
  // The cipher is chosen first, then the nonce length, and only then key and nonce. Associated
  // data goes in with a null output before the plain text, and the tag exists only after the final
  // call. The plain text update overwrites the length left by the associated data.
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) == 1 &&
      (associatedData.isEmpty() ||
       EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData),
                         static_cast<int>(associatedData.size())) == 1) &&
      EVP_EncryptUpdate(ctx.get(), cipherText, &length, bytes(plaintext),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), cipherText + length, &finalLength) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                          cipherText + plaintext.size()) == 1;
  if (!ok) {
    throw CryptoError("AES-256-GCM encryption failed");
  }
  return out;
}

std::optional<QByteArray> aesGcmOpen(QByteArrayView key, QByteArrayView sealed,
                                     QByteArrayView associatedData) {
  // The shortest valid input is 28 bytes, an empty plain text; the check also keeps the size
  // computed below from going negative.
  if (key.size() != kAes256KeySize || sealed.size() < kGcmNonceSize + kGcmTagSize ||
      !fitsInt(sealed) || !fitsInt(associatedData)) {
    return std::nullopt;
  }
  const auto* nonce = bytes(sealed);
  const auto* cipherText = nonce + kGcmNonceSize;
  const qsizetype cipherSize = sealed.size() - kGcmNonceSize - kGcmTagSize;
  // EVP_CTRL_GCM_SET_TAG takes a non-const pointer; copy the tag rather than cast.
  unsigned char tag[kGcmTagSize];
  std::copy_n(cipherText + cipherSize, kGcmTagSize, tag);

  QByteArray plain(cipherSize, Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int finalLength = 0;
  // The final call compares the tag, so the tag must be set before it. Until it returns 1, the
  // decrypted bytes are unverified.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) == 1 &&
      (associatedData.isEmpty() ||
       EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData),
                         static_cast<int>(associatedData.size())) == 1) &&
      EVP_DecryptUpdate(ctx.get(), out, &length, cipherText, static_cast<int>(cipherSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + length, &finalLength) == 1;
  if (!ok) {
    // Wipe what was decrypted before the tag check failed.
    OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
    return std::nullopt;
  }
  return plain;
}

}  // namespace tovrin::crypto
