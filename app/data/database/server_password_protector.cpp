/*
 * Seals server passwords with AES-GCM for storage and opens them again when rows are read.
 * protect() writes a prefix followed by Base64 text, and unprotect() uses that prefix to tell
 * sealed values from clear ones. Failures while opening do not throw: they give an empty password
 * and are gathered in a PasswordReadReport, which logs them when it is destroyed.
 */
#include "data/database/server_password_protector.h"

#include "common/crypto/aes_gcm.h"
#include "common/logging/app_logger.h"
#include "platform/key_protection.h"

namespace tovrin::db {
namespace {

// Binds a sealed value to this column, so it cannot be replayed as another secret.
constexpr char kAssociatedData[] = "servers.password";

}  // namespace

AesGcmServerPasswordProtector::AesGcmServerPasswordProtector(std::function<QByteArray()> loadKey)
    : loadKey_(std::move(loadKey)) {}

// The key source is captured by reference, so it must outlive this object.
AesGcmServerPasswordProtector::AesGcmServerPasswordProtector(platform::KeyProtection& keys)
    : AesGcmServerPasswordProtector([&keys] { return keys.keyFor(QString::fromLatin1(kKeyPurpose)); }) {}

QByteArray AesGcmServerPasswordProtector::key() const {
  std::lock_guard lock(mutex_);
  // The lock is held while loading, so concurrent callers load the key once. If loading throws,
  // nothing is cached and the next call tries again.
  if (!key_) key_ = loadKey_();
  return *key_;
}

QString AesGcmServerPasswordProtector::protect(const QString& clear) const {
  const QByteArray sealed = crypto::aesGcmSeal(key(), clear.toUtf8(), QByteArrayView(kAssociatedData));
  return QString::fromLatin1(kProtectedPrefix) + QString::fromLatin1(sealed.toBase64());
}

QString AesGcmServerPasswordProtector::unprotect(const QString& stored, PasswordReadReport& report) const {
  const QLatin1StringView prefix(kProtectedPrefix);
  if (!stored.startsWith(prefix)) return stored;  // written in clear by an older store
  // After one key failure the remaining values of the same report skip the key request.
  if (report.isKeyUnavailable()) return QString();

  const auto decoded = QByteArray::fromBase64Encoding(stored.mid(prefix.size()).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  std::optional<QByteArray> clear;
  if (decoded) {
    try {
      clear = crypto::aesGcmOpen(key(), *decoded, QByteArrayView(kAssociatedData));
    } catch (const std::exception& e) {
      report.keyUnavailable(e.what());
      return QString();
    }
  }
  // Reached both by broken Base64 and by data that does not open with the key; an exception has
  // already returned above.
  if (!clear) {
    report.undecryptable();
    return QString();
  }
  return QString::fromUtf8(*clear);
}

PasswordReadReport::~PasswordReadReport() {
  if (keyUnavailable_ > 0) AppLogger::warning("Server password key unavailable", {{"error", keyError_.toStdString()}});
  // Five unreadable passwords give one warning with count 5, not five warnings.
  if (undecryptable_ > 0) {
    AppLogger::warning("Stored server password cannot be decrypted; reading it as empty",
                       {{"count", undecryptable_}});
  }
}

void PasswordReadReport::keyUnavailable(const char* error) {
  if (keyUnavailable_++ == 0) keyError_ = QString::fromUtf8(error);
}

}  // namespace tovrin::db
