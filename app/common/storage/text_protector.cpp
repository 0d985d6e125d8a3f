/*
 * Seals a text as UTF-8 and stores it as the prefix plus base64; opening reverses the steps and
 * yields nothing at the first that fails. The key is asked for on each use and not kept in the
 * object. Both directions must use the same associated data, or opening fails.
 */
#include "common/storage/text_protector.h"

#include "common/crypto/aes_gcm.h"
#include "common/storage/storage_error.h"
#include "platform/key_protection.h"

namespace tovrin {
namespace {

// Binds the cipher text to its use, so a sealed value from another store is refused.
constexpr char kAssociatedData[] = "tovrin text protection v1";

// The 1 taken off is the literal's terminating zero.
QByteArrayView associatedData() { return QByteArrayView(kAssociatedData, sizeof kAssociatedData - 1); }

}  // namespace

TextProtector::TextProtector(platform::KeyProtection& keys) : keys_(keys) {}

QByteArray TextProtector::key() const {
  try {
    return keys_.keyFor(QString::fromLatin1(kKeyPurpose));
  } catch (const platform::KeyProtectionError& error) {
    throw StorageException(StorageException::Code::KeyUnavailable,
                           QStringLiteral("text protection: no key: ") + QString::fromUtf8(error.what()));
  }
}

bool TextProtector::isProtected(const QString& stored) { return stored.startsWith(QLatin1String(kPrefix)); }

QString TextProtector::protect(const QString& clear) const {
  const QByteArray sealed = crypto::aesGcmSeal(key(), clear.toUtf8(), associatedData());
  return QLatin1String(kPrefix) + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> TextProtector::unprotect(const QString& stored) const {
  if (!isProtected(stored)) {
    return stored;
  }
  // sizeof kPrefix counts the terminating zero, so the cut is at 6 - 1 = 5. Without the abort
  // option the decoder would skip invalid characters and carry on.
  const auto decoded = QByteArray::fromBase64Encoding(stored.mid(qsizetype(sizeof kPrefix - 1)).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    return std::nullopt;
  }
  // The key is fetched only here, so clear or badly encoded values are dealt with without one.
  const std::optional<QByteArray> plain = crypto::aesGcmOpen(key(), *decoded, associatedData());
  if (!plain) {
    return std::nullopt;
  }
  return QString::fromUtf8(*plain);
}

}  // namespace tovrin
