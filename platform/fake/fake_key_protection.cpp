/*
 * Makes a key the first time a purpose is asked for and returns the same one until that purpose is
 * forgotten.
 */
#include "platform/fake_key_protection.h"

#include <openssl/rand.h>

namespace tovrin::platform {

QByteArray FakeKeyProtection::keyFor(const QString& purpose) {
  // Tested first, so while failing is set even purposes that already have a key throw.
  if (failing_) {
    throw KeyProtectionError(QStringLiteral("key \"%1\": key store unavailable").arg(purpose));
  }
  if (!isValidKeyPurpose(purpose)) {
    throw KeyProtectionError(QStringLiteral("invalid key purpose"));
  }
  auto found = keys_.find(purpose);
  if (found == keys_.end()) {
    QByteArray key(kProtectionKeySize, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kProtectionKeySize);
    found = keys_.insert(purpose, key);
  }
  return *found;
}

}  // namespace tovrin::platform
