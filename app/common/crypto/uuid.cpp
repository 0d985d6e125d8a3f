#include "common/crypto/uuid.h"

#include "common/crypto/random.h"

namespace tovrin::crypto {

QString uuidV4(RandomSource& source) {
  QByteArray bytes = randomBytes(source, 16);
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  const QString hex = QString::fromLatin1(bytes.toHex());
  return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) +
         u'-' + hex.mid(20, 12);
}

QString uuidV4() {
  SecureRandom source;
  return uuidV4(source);
}

}  // namespace tovrin::crypto
