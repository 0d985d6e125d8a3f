/*
 * Hashes a byte view in one OpenSSL call, as raw bytes or as hexadecimal text.
 */
#include "common/crypto/sha256.h"

#include <openssl/evp.h>

#include "common/crypto/crypto_error.h"

namespace tovrin::crypto {

QByteArray sha256(QByteArrayView data) {
  QByteArray digest(kSha256Size, Qt::Uninitialized);
  unsigned int size = 0;
  // The buffer starts uninitialized, so it is returned only if the call succeeded and wrote all 32
  // bytes.
  if (EVP_Digest(data.data(), static_cast<size_t>(data.size()),
                 reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(),
                 nullptr) != 1 ||
      size != kSha256Size) {
    throw CryptoError("SHA-256 digest failed");
  }
  return digest;
}

QString sha256Hex(QByteArrayView data) {
  return QString::fromLatin1(sha256(data).toHex());
}

}  // namespace tovrin::crypto
