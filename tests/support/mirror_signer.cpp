/*
 * Makes a fresh Ed25519 key for each signer and wraps payloads in signed envelopes with it through
 * OpenSSL. Both envelope forms end in the same signing of raw bytes, and failures to make a key or
 * sign are thrown.
 */
#include "support/mirror_signer.h"

#include "common/crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tovrin::testsupport {

struct MirrorSigner::Key {
  EVP_PKEY* pkey = nullptr;
  // Freeing null does nothing, so this also holds when key generation failed and the constructor
  // threw.
  ~Key() { EVP_PKEY_free(pkey); }
};

MirrorSigner::MirrorSigner(QString keyId) : keyId_(std::move(keyId)), key_(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_->pkey) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
}

MirrorSigner::~MirrorSigner() = default;

QByteArray MirrorSigner::publicKey() const {
  QByteArray out(32, '\0');
  // In: the room in the buffer; out: the bytes written. A raw Ed25519 key is 32 bytes.
  size_t size = 32;
  EVP_PKEY_get_raw_public_key(key_->pkey, reinterpret_cast<unsigned char*>(out.data()), &size);
  return out;
}

QByteArray MirrorSigner::sign(const QByteArray& message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  QByteArray sig(64, '\0');
  size_t size = 64;
  // Ed25519 hashes internally, so no digest is named and the message has to be signed in one call.
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
                                 reinterpret_cast<const unsigned char*>(message.constData()),
                                 size_t(message.size())) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("Ed25519 signing failed");
  return sig;
}

QString MirrorSigner::base64Url(const QByteArray& bytes) {
  // Without padding, a 32-byte key gives 43 characters and a 64-byte signature 86.
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

tovrin::Json MirrorSigner::envelope(const QByteArray& payload) const {
  return tovrin::Json{{"kid", keyId_.toStdString()},
                      {"payload", base64Url(payload).toStdString()},
                      {"sig", base64Url(sign(payload)).toStdString()}};
}

tovrin::Json MirrorSigner::envelope(const tovrin::Json& payload) const {
  // Serialized once, so the bytes signed are exactly the bytes carried.
  return envelope(tovrin::json::dumpBytes(payload));
}

QString sealMirrorCredentials(const QByteArray& key, const QString& login, const QString& password) {
  const tovrin::Json plain{{"u", login.toStdString()}, {"p", password.toStdString()}};
  return QString::fromLatin1(tovrin::crypto::aesGcmSeal(key, tovrin::json::dumpBytes(plain)).toBase64());
}

}  // namespace tovrin::testsupport
