/*
 * Checks an Ed25519 signature with OpenSSL and folds every failure, from a wrong size to a library
 * error, into false. The size checks come first because the raw key is read by length.
 */
#include "common/crypto/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace tovrin::crypto {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

const unsigned char* bytes(QByteArrayView view) {
  return reinterpret_cast<const unsigned char*>(view.data());
}

}  // namespace

bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature) {
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, bytes(publicKey), static_cast<size_t>(publicKey.size())));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // The digest stays null because Ed25519 does its own hashing; OpenSSL then accepts the message
  // only in one call, not in pieces.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // A mismatch gives 0 and other errors may give a negative value, so only 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), bytes(signature), static_cast<size_t>(signature.size()),
                          bytes(message), static_cast<size_t>(message.size())) == 1;
}

}  // namespace tovrin::crypto
