/*
 * Makes random UUIDs from 16 drawn bytes and checks the form of UUID text. One template serves
 * both UTF-16 and byte text, so the two checks cannot drift apart.
 */
#include "common/crypto/uuid.h"

#include "common/crypto/random.h"

#include <cstddef>

namespace tovrin::crypto {

namespace {

constexpr std::size_t kUuidLength = 36;

template <class Char>
bool isHexDigit(Char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <class Char>
bool isUuidOf(const Char* text, std::size_t size) {
  if (size != kUuidLength) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
    } else if (!isHexDigit(text[i])) {
      return false;
    }
  }
  // The version digit opens the third group and the variant digit the fourth; the length check
  // above makes both indexes valid.
  const Char version = text[14];
  const Char variant = text[19];
  return version >= '1' && version <= '8' &&
         (variant == '8' || variant == '9' || variant == 'a' || variant == 'b' || variant == 'A' || variant == 'B');
}

}  // namespace

QString uuidV4(RandomSource& source) {
  QByteArray bytes = randomBytes(source, 16);
  // Keeps the low four bits and sets the high ones to 4: 0xAB becomes 0x4B.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  // Fixes the top two bits to 10, so this digit is 8, 9, a or b: 0xFF becomes 0xBF.
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  const QString hex = QString::fromLatin1(bytes.toHex());
  return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) +
         u'-' + hex.mid(20, 12);
}

QString uuidV4() {
  SecureRandom source;
  return uuidV4(source);
}

bool isUuid(QStringView text) { return isUuidOf(text.utf16(), static_cast<std::size_t>(text.size())); }

bool isUuid(std::string_view text) { return isUuidOf(text.data(), text.size()); }

}  // namespace tovrin::crypto
