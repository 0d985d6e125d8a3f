#pragma once

#include "common/json/json.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tovrin::testsupport {

// An Ed25519 key pair made at test time, signing mirror envelopes the way the service does.
class MirrorSigner {
 public:
  explicit MirrorSigner(QString keyId);
  ~MirrorSigner();
  MirrorSigner(const MirrorSigner&) = delete;
  MirrorSigner& operator=(const MirrorSigner&) = delete;

  const QString& keyId() const { return keyId_; }
  // The raw 32-byte public key.
  QByteArray publicKey() const;
  QByteArray sign(const QByteArray& message) const;

  // {"kid", "payload", "sig"} over exactly these payload bytes, unpadded base64url.
  tovrin::Json envelope(const QByteArray& payload) const;
  tovrin::Json envelope(const tovrin::Json& payload) const;

  static QString base64Url(const QByteArray& bytes);

 private:
  struct Key;
  QString keyId_;
  std::unique_ptr<Key> key_;
};

// Seals {"u","p"} the way the mirror does: standard base64 of nonce | cipher text | tag.
QString sealMirrorCredentials(const QByteArray& key, const QString& login, const QString& password);

}  // namespace tovrin::testsupport
